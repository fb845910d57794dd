// The audio processing of the capture path, at 16 kHz mono: low-cut filter, echo cancellation,
// noise suppression, digital gain control and voice detection, in that order. The far-end (the
// mixed playout) is queued by the render side and handed to the echo stage on the capture side.
//
// Threads: ProcessStream on the encoder queue, ProcessReverseStream on the sound system's playout
// thread, the setters on any thread. One lock (capture_mutex_) guards the components; the far-end
// queue has its own.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common_audio/vad/include/vad.h"
#include "modules/audio_processing/agc/gain_control.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/high_pass_filter.h"
#include "voice_ext/echo_cancellation.h"
#include "voice_ext/noise_suppression.h"

namespace quentava::voice {

class CaptureProcessing {
  public:
    static constexpr int kRate = 16000;
    static constexpr size_t kFrame = 160;

    CaptureProcessing();
    ~CaptureProcessing();

    // In place, one 10 ms frame.
    int ProcessStream(std::span<int16_t> frame);
    // One 10 ms frame of what is played.
    void ProcessReverseStream(std::span<const int16_t> frame);

    // The echo path's delay as the devices report it, per frame; the offset is added to it.
    void set_stream_delay_ms(int delay);
    void set_delay_offset_ms(int offset);
    int delay_offset_ms() const;

    int EnableHighPassFilter(bool enable);
    int EnableEchoCancellation(bool enable);
    int SetEchoSuppressionLevel(int level);
    int EnableGainControl(bool enable);
    int SetGainTarget(int target_dbfs, int compression_gain_db, bool limiter);
    int SetAnalogLevelLimits(int minimum, int maximum);
    int EnableNoiseSuppression(bool enable);
    int SetNoiseSuppressionLevel(NoiseSuppressionImpl::Level level);
    int EnableVoiceDetection(bool enable);
    int SetVoiceLikelihood(int likelihood);  // 0 very low .. 3 high

    bool stream_has_voice() const;
    EchoCancellationImpl& echo_cancellation() { return echo_; }

  private:
    void Reinitialize();  // under capture_mutex_

    mutable std::mutex capture_mutex_;
    webrtc::AudioBuffer buffer_;        // guarded by capture_mutex_
    webrtc::HighPassFilter high_pass_;  // guarded by capture_mutex_
    bool high_pass_on_ = false;         // guarded by capture_mutex_
    EchoCancellationImpl echo_;         // guarded by capture_mutex_
    NoiseSuppressionImpl noise_;        // guarded by capture_mutex_
    webrtc::GainControlImpl gain_;      // guarded by capture_mutex_
    bool gain_on_ = false;              // guarded by capture_mutex_
    std::unique_ptr<webrtc::Vad> vad_;  // guarded by capture_mutex_; null while off
    int vad_likelihood_ = 1;            // guarded by capture_mutex_
    bool has_voice_ = false;            // guarded by capture_mutex_
    bool format_set_ = false;           // guarded by capture_mutex_; by the first captured frame
    int stream_delay_ms_ = 0;           // guarded by capture_mutex_
    bool stream_delay_set_ = false;     // guarded by capture_mutex_
    int delay_offset_ms_ = 0;           // guarded by capture_mutex_

    std::mutex render_mutex_;
    std::deque<std::vector<float>> render_queue_;  // guarded by render_mutex_
};

}  // namespace quentava::voice
