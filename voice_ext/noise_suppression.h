// Noise suppression of the capture signal. At the moderate level the speex denoiser runs on each
// 160-sample frame; at the other levels the library's own suppressor does.
//
// Called under the capture processing's lock.
#pragma once

#include <speex/speex_preprocess.h>

#include <memory>
#include <vector>

#include "common/c_handle.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/ns/noise_suppressor.h"

namespace quentava::voice {

class NoiseSuppressionImpl {
  public:
    enum class Level { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };
    static constexpr int kSpeexNoiseSuppressDb = -20;  // speex starts at -15

    void Initialize(size_t channels, int sample_rate_hz);
    int Enable(bool enable);
    bool is_enabled() const { return enabled_; }
    int set_level(Level level);
    Level level() const { return level_; }

    void AnalyzeCaptureAudio(const webrtc::AudioBuffer& audio);
    void ProcessCaptureAudio(webrtc::AudioBuffer* audio);

    // The speex state's noise suppression in dB, for checks.
    int SpeexNoiseSuppress() const;

  private:
    // The suppressor of each channel and the library's speex state, as the stage is enabled or
    // initialised.
    void MakeSuppressors();
    void MakeLibrarySuppressor();

    using SpeexState = CHandle<SpeexPreprocessState, speex_preprocess_state_destroy>;

    bool enabled_ = false;
    Level level_ = Level::kModerate;
    size_t channels_ = 1;
    int sample_rate_hz_ = 16000;
    std::unique_ptr<webrtc::NoiseSuppressor> suppressor_;
    SpeexState speex_;
};

}  // namespace quentava::voice
