// A WAV file as a source of 16 kHz mono 10 ms frames, converted from its own rate and channels,
// optionally looped. Any rate the reader takes plays, also those without a whole number of samples
// in 10 ms (22050, 11025): the resampler pulls the file's samples as it needs them. Used by one
// thread at a time (its channel's lock).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "common_audio/resampler/sinc_resampler.h"
#include "voice_ext/wav_file.h"

namespace quentava::voice {

class FilePlayer final : private webrtc::SincResamplerCallback {
  public:
    // Null when the file cannot be played: missing, or not 16-bit PCM WAV.
    static std::unique_ptr<FilePlayer> Open(const std::filesystem::path& path, bool loop,
                                            float scale);
    ~FilePlayer() override;

    // The next frame of 160 samples; false (and silence) once a file that does not loop ended.
    bool Next(std::span<int16_t> frame);

  private:
    FilePlayer(std::unique_ptr<WavReader> reader, bool loop, float scale);

    // The resampler asks for the file's next frames (mono, scaled); past its end: silence.
    void Run(size_t frames, float* destination) override;

    std::unique_ptr<WavReader> reader_;
    const bool loop_;
    const float scale_;
    webrtc::SincResampler resampler_;
    std::vector<int16_t> interleaved_;
    std::array<float, 160> out_{};
    uint64_t file_frames_ = 0;  // the file's frames handed to the resampler
    bool file_ended_ = false;   // set once a file that does not loop ran out
    uint64_t played_ = 0;       // 16 kHz samples given out
    bool ended_ = false;
};

}  // namespace quentava::voice
