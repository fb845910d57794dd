/*
 * Keeps two denoisers and chooses between them on each call by the current level. Initialize,
 * Enable and set_level decide when the denoisers are made again, while AnalyzeCaptureAudio and
 * ProcessCaptureAudio do nothing until the stage has been enabled. Audio is changed in place in
 * the caller's buffer.
 */
#include "voice_ext/noise_suppression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace quentava::voice {
namespace {

constexpr int kSpeexFrame = 160;

webrtc::NsConfig ConfigFor(NoiseSuppressionImpl::Level level) {
    using Target = webrtc::NsConfig::SuppressionLevel;
    webrtc::NsConfig config;
    switch (level) {
        case NoiseSuppressionImpl::Level::kLow:
            config.target_level = Target::k6dB;
            break;
        case NoiseSuppressionImpl::Level::kModerate:
            config.target_level = Target::k12dB;
            break;
        case NoiseSuppressionImpl::Level::kHigh:
            config.target_level = Target::k18dB;
            break;
        case NoiseSuppressionImpl::Level::kVeryHigh:
            config.target_level = Target::k21dB;
            break;
    }
    return config;
}

}  // namespace

// While the stage is disabled this only records the format; Enable later builds the denoisers from
// these values.
void NoiseSuppressionImpl::Initialize(size_t channels, int sample_rate_hz) {
    channels_ = channels;
    sample_rate_hz_ = sample_rate_hz;
    MakeSuppressors();
}

int NoiseSuppressionImpl::Enable(bool enable) {
    // Enabling twice keeps the running denoisers, and with them the noise estimate they have built
    // up.
    if (enable != enabled_) {
        enabled_ = enable;
        MakeSuppressors();
    }
    return 0;
}

int NoiseSuppressionImpl::set_level(Level level) {
    level_ = level;
    std::printf("ns set_level:%d\n", static_cast<int>(level));
    std::printf("speex if level:%d == 1 enable speex ns\n", static_cast<int>(level));
    // The library's suppressor takes its level only when it is made; the speex state stays.
    if (enabled_) MakeLibrarySuppressor();
    return 0;
}

void NoiseSuppressionImpl::MakeLibrarySuppressor() {
    suppressor_ = std::make_unique<webrtc::NoiseSuppressor>(
        ConfigFor(level_), static_cast<size_t>(sample_rate_hz_), channels_);
}

void NoiseSuppressionImpl::MakeSuppressors() {
    // The reset comes before the enabled check so that disabling frees the library's suppressor.
    // The speex state stays until the next enabling replaces it.
    suppressor_.reset();
    if (!enabled_) return;
    MakeLibrarySuppressor();
    // Made at every level, since set_level rebuilds only the library's suppressor and may switch
    // to kModerate later.
    speex_.reset(speex_preprocess_state_init(kSpeexFrame, sample_rate_hz_));
    std::printf("speex speex_preprocess_state_init:%d\n", sample_rate_hz_);
    if (!speex_) return;
    int on = 1;
    int off = 0;
    float zero = 0.0F;
    int suppress = kSpeexNoiseSuppressDb;
    // speex_preprocess_ctl takes its values by pointer, hence the locals.
    speex_preprocess_ctl(speex_.get(), SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(speex_.get(), SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(speex_.get(), SPEEX_PREPROCESS_SET_DEREVERB, &off);
    speex_preprocess_ctl(speex_.get(), SPEEX_PREPROCESS_SET_DEREVERB_DECAY, &zero);
    speex_preprocess_ctl(speex_.get(), SPEEX_PREPROCESS_SET_DEREVERB_LEVEL, &zero);
    speex_preprocess_ctl(speex_.get(), SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
}

void NoiseSuppressionImpl::AnalyzeCaptureAudio(const webrtc::AudioBuffer& audio) {
    if (enabled_ && suppressor_) suppressor_->Analyze(audio);
}

void NoiseSuppressionImpl::ProcessCaptureAudio(webrtc::AudioBuffer* audio) {
    if (!enabled_ || !suppressor_) return;
    if (level_ != Level::kModerate) {
        suppressor_->Process(audio);
        return;
    }
    for (size_t channel = 0; channel < audio->num_channels(); ++channel) {
        float* band = audio->split_bands(channel)[0];
        size_t count = std::min<size_t>(audio->num_frames_per_band(), kSpeexFrame);
        // speex_preprocess_run works on all 160 samples, so a shorter band is padded with zeros.
        std::array<spx_int16_t, kSpeexFrame> frame{};
        for (size_t i = 0; i < count; ++i) {
            // The band holds floats on the 16-bit scale: 12.6 becomes 13, and 40000.0 is held at
            // 32767 instead of wrapping. The long literals match what lround returns.
            frame[i] = static_cast<spx_int16_t>(std::clamp(std::lround(band[i]), -32768L, 32767L));
        }
        if (!speex_) {
            std::printf("speex st==NULL");
            continue;
        }
        // Denoises the frame in place; the loop below copies the result back.
        speex_preprocess_run(speex_.get(), frame.data());
        for (size_t i = 0; i < count; ++i)
            band[i] = frame[i];
    }
}

// Gives 0 when no speex state has been made yet.
int NoiseSuppressionImpl::SpeexNoiseSuppress() const {
    int value = 0;
    if (speex_) speex_preprocess_ctl(speex_.get(), SPEEX_PREPROCESS_GET_NOISE_SUPPRESS, &value);
    return value;
}

}  // namespace quentava::voice
