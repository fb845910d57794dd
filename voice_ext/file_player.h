// A WAV file as a source of 16 kHz mono 10 ms frames, converted from its own rate and channels,
// optionally looped. Used by one thread at a time (its channel's lock).
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"
#include "voice_ext/wav_file.h"

namespace quentava::voice {

class FilePlayer {
  public:
    // Null when the file cannot be played: missing, not 16-bit PCM WAV, or at a rate that has no
    // whole number of samples in 10 ms.
    static std::unique_ptr<FilePlayer> Open(const std::filesystem::path& path, bool loop,
                                            float scale);

    // The next frame of 160 samples; false (and silence) once a file that does not loop ended.
    bool Next(std::span<int16_t> frame);

  private:
    FilePlayer(std::unique_ptr<WavReader> reader, bool loop, float scale);

    std::unique_ptr<WavReader> reader_;
    const bool loop_;
    const float scale_;
    webrtc::PushResampler<int16_t> resampler_;
    std::vector<int16_t> interleaved_;
    std::vector<int16_t> mono_;
    bool ended_ = false;
};

}  // namespace quentava::voice
