/*
 * Runs a captured frame through the processing stages in place and reports whether it held voice.
 * Far-end frames arrive on another thread and wait in a queue; ProcessStream empties that queue
 * into the echo stage before it touches the captured frame. The setters change the stages under
 * the same lock that ProcessStream holds, so a change falls between two frames. While echo
 * cancellation is on, set_stream_delay_ms must come before each ProcessStream call, because a
 * successful frame uses the delay up.
 */
#include "voice_ext/capture_processing.h"

#include <algorithm>

#include "modules/audio_processing/include/audio_processing.h"

namespace quentava::voice {
namespace {

constexpr size_t kMaxQueuedRender = 50;  // 500 ms; older far-end frames are of no use
constexpr int kMaxStreamDelay = 500;

// A higher likelihood setting picks a more aggressive detector, one that is slower to call a frame
// voice. SetVoiceLikelihood admits 0 to 3, so the default case stands for 3.
webrtc::Vad::Aggressiveness AggressivenessFor(int likelihood) {
    switch (likelihood) {
        case 0:
            return webrtc::Vad::kVadNormal;
        case 1:
            return webrtc::Vad::kVadLowBitrate;
        case 2:
            return webrtc::Vad::kVadAggressive;
        default:
            return webrtc::Vad::kVadVeryAggressive;
    }
}

}  // namespace

CaptureProcessing::CaptureProcessing()
    : buffer_(kRate, 1, kRate, 1, kRate, 1), high_pass_(kRate, 1) {
    std::lock_guard guard(capture_mutex_);
    Reinitialize();
}

CaptureProcessing::~CaptureProcessing() = default;

// Brings the stages to 16 kHz mono and clears the filter's memory. It takes no lock itself, as the
// mutex is not recursive and both callers already hold it.
void CaptureProcessing::Reinitialize() {
    noise_.Initialize(1, kRate);
    gain_.Initialize(1, kRate);
    echo_.Initialize(kRate, 1, 1, 1);
    high_pass_.Reset();
}

int CaptureProcessing::ProcessStream(std::span<int16_t> frame) {
    if (frame.size() != kFrame) return -1;
    std::deque<std::vector<float>> render;
    {
        // Taking the whole queue in one swap keeps this lock short, so the playout thread does not
        // wait while a captured frame is processed.
        std::lock_guard guard(render_mutex_);
        render.swap(render_queue_);
    }
    std::lock_guard guard(capture_mutex_);
    // The first captured frame sets the stream's format and initialises every stage for it; the
    // echo stage makes its canceller then, with the level configured by that time.
    if (!format_set_) {
        format_set_ = true;
        Reinitialize();
    }
    // The echo stage needs the played sound before the captured frame that may contain its echo.
    // The queued frames are used up here even if the captured frame is refused below.
    for (const auto& far_end : render)
        echo_.ProcessRenderAudio(far_end);

    const webrtc::StreamConfig config(kRate, 1);
    buffer_.CopyFrom(frame.data(), config);
    if (high_pass_on_) high_pass_.Process(&buffer_, false);

    // With echo cancellation on, a frame without its echo-path delay is refused, as it stands.
    if (echo_.is_enabled() && !stream_delay_set_) {
        return webrtc::AudioProcessing::kStreamParameterNotSetError;
    }
    noise_.AnalyzeCaptureAudio(buffer_);
    // A stage that refuses the frame ends its processing; the caller keeps the frame as it came.
    if (int refused = echo_.ProcessCaptureAudio(
            &buffer_, std::clamp(stream_delay_ms_ + delay_offset_ms_, 0, kMaxStreamDelay));
        refused != 0) {
        return refused;
    }
    noise_.ProcessCaptureAudio(&buffer_);
    // Voice detection sees the signal before the gain control, which would lift noise into it.
    buffer_.CopyTo(config, frame.data());
    // With detection off vad_ is null and the result is false. A frame refused earlier leaves the
    // previous answer standing.
    has_voice_ =
        vad_ && vad_->VoiceActivity(frame.data(), frame.size(), kRate) == webrtc::Vad::kActive;
    if (gain_on_) {
        if (int refused = gain_.ProcessCaptureAudio(&buffer_, echo_.stream_has_echo());
            refused != 0) {
            return refused;
        }
        buffer_.CopyTo(config, frame.data());
    }
    // The delay belongs to one frame. Clearing the flag makes the next frame wait for a fresh
    // value when echo cancellation is on.
    stream_delay_set_ = false;
    return 0;
}

void CaptureProcessing::ProcessReverseStream(std::span<const int16_t> frame) {
    // The samples become float but keep their 16-bit range; nothing is scaled to -1..1. The copy
    // is made before the lock is taken.
    std::vector<float> far_end(frame.begin(), frame.end());
    std::lock_guard guard(render_mutex_);
    render_queue_.push_back(std::move(far_end));
    while (render_queue_.size() > kMaxQueuedRender)
        render_queue_.pop_front();
}

void CaptureProcessing::set_stream_delay_ms(int delay) {
    std::lock_guard guard(capture_mutex_);
    stream_delay_ms_ = delay;
    stream_delay_set_ = true;
}

void CaptureProcessing::set_delay_offset_ms(int offset) {
    std::lock_guard guard(capture_mutex_);
    delay_offset_ms_ = offset;
    if (echo_.is_enabled()) echo_.set_aec_delayAudioIn(offset);
}

int CaptureProcessing::delay_offset_ms() const {
    std::lock_guard guard(capture_mutex_);
    return delay_offset_ms_;
}

int CaptureProcessing::EnableHighPassFilter(bool enable) {
    std::lock_guard guard(capture_mutex_);
    high_pass_on_ = enable;
    return 0;
}

int CaptureProcessing::EnableEchoCancellation(bool enable) {
    std::lock_guard guard(capture_mutex_);
    // Enabling does not initialise: the stage makes its canceller at the next initialisation.
    return echo_.Enable(enable);
}

int CaptureProcessing::SetEchoSuppressionLevel(int level) {
    std::lock_guard guard(capture_mutex_);
    return echo_.set_suppression_level(level);
}

int CaptureProcessing::EnableGainControl(bool enable) {
    std::lock_guard guard(capture_mutex_);
    gain_on_ = enable;
    return 0;
}

int CaptureProcessing::SetGainTarget(int target_dbfs, int compression_gain_db, bool limiter) {
    std::lock_guard guard(capture_mutex_);
    // The chain stops at the first refusal, and the settings accepted before it stay in force.
    if (gain_.set_target_level_dbfs(target_dbfs) != 0 ||
        gain_.set_compression_gain_db(compression_gain_db) != 0 ||
        gain_.enable_limiter(limiter) != 0 ||
        gain_.set_mode(webrtc::GainControl::kAdaptiveDigital) != 0) {
        return -1;
    }
    return 0;
}

int CaptureProcessing::SetAnalogLevelLimits(int minimum, int maximum) {
    std::lock_guard guard(capture_mutex_);
    return gain_.set_analog_level_limits(minimum, maximum);
}

int CaptureProcessing::EnableNoiseSuppression(bool enable) {
    std::lock_guard guard(capture_mutex_);
    return noise_.Enable(enable);
}

int CaptureProcessing::SetNoiseSuppressionLevel(NoiseSuppressionImpl::Level level) {
    std::lock_guard guard(capture_mutex_);
    return noise_.set_level(level);
}

int CaptureProcessing::EnableVoiceDetection(bool enable) {
    std::lock_guard guard(capture_mutex_);
    if (!enable) {
        vad_.reset();
    } else if (!vad_) {
        // Enabling twice keeps the running detector and what it has adapted to.
        vad_ = webrtc::CreateVad(AggressivenessFor(vad_likelihood_));
    }
    return 0;
}

int CaptureProcessing::SetVoiceLikelihood(int likelihood) {
    if (likelihood < 0 || likelihood > 3) return -1;
    std::lock_guard guard(capture_mutex_);
    vad_likelihood_ = likelihood;
    // A running detector is replaced by a new one, which starts without the old one's history.
    // While detection is off the value is just stored for EnableVoiceDetection.
    if (vad_) vad_ = webrtc::CreateVad(AggressivenessFor(likelihood));
    return 0;
}

bool CaptureProcessing::stream_has_voice() const {
    std::lock_guard guard(capture_mutex_);
    return has_voice_;
}

}  // namespace quentava::voice
