// WAV files of 16-bit PCM. The reader checks every size it reads against the file, so a damaged or
// hostile file is refused, never read past; the writer reports a path it cannot write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quentava::voice {

class WavReader {
  public:
    // Null when the file is missing or not 16-bit PCM WAV.
    static std::unique_ptr<WavReader> Open(const std::filesystem::path& path);

    int sample_rate() const { return rate_; }
    int channels() const { return channels_; }

    // Up to out.size() interleaved samples; fewer at the end of the data, 0 past it.
    size_t Read(std::span<int16_t> out);
    void Rewind();

  private:
    WavReader(std::ifstream file, int rate, int channels, std::streamoff data, uint64_t bytes);

    std::ifstream file_;
    int rate_;
    int channels_;
    std::streamoff data_start_;
    uint64_t data_bytes_;
    uint64_t read_bytes_ = 0;
};

class WavWriter {
  public:
    // Null when the file cannot be created.
    static std::unique_ptr<WavWriter> Create(const std::filesystem::path& path, int sample_rate,
                                             int channels);
    ~WavWriter();  // completes the header

    bool Write(std::span<const int16_t> samples);

  private:
    WavWriter(std::ofstream file, int rate, int channels);
    void WriteHeader();

    std::ofstream file_;
    int rate_;
    int channels_;
    uint64_t data_bytes_ = 0;
};

}  // namespace quentava::voice
