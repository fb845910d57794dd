#include "voice_ext/echo_cancellation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace quentava::voice {
namespace {

constexpr size_t kFrame = 160;
constexpr size_t kMaxLine = 1023;

int16_t ToPcm(float value) {
    return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

}  // namespace

DspTuning ReadDspTuning(const std::filesystem::path& path) {
    DspTuning tuning;
    std::ifstream file(path);
    if (!file) return tuning;
    tuning.found = true;
    std::string line;
    while (std::getline(file, line)) {
        if (line.size() > kMaxLine) line.resize(kMaxLine);
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos || equals + 1 >= line.size()) continue;
        std::string key = line.substr(0, equals);
        int value = line[equals + 1] - '0';
        if (key == "es_mode") tuning.es_mode = value;
        if (key == "es_level") tuning.es_level = value;
        if (key == "nr_level") tuning.nr_level = value;
        if (key == "dervb_level") tuning.dervb_level = value;
        if (key == "mode_drb") tuning.mode_drb = value;
        if (key == "mode_ans") tuning.mode_ans = value;
        if (key == "mode_agc") tuning.mode_agc = value;
        if (key == "mode_drc") tuning.mode_drc = value;
    }
    return tuning;
}

audio_dsp_param DspParameters(int suppression_level, const DspTuning& tuning) {
    audio_dsp_param param{10, 16000, 7800, 500, 1, 3, 2, -21.0F, 0.25F, 20.0F, 1.0F, 0};
    if (suppression_level != 0) param.es_level = static_cast<uint32_t>(suppression_level);
    auto take = [](uint32_t& field, const std::optional<int>& value) {
        if (value) field = static_cast<uint32_t>(*value);
    };
    take(param.es_mode, tuning.es_mode);
    take(param.es_level, tuning.es_level);
    take(param.nr_level, tuning.nr_level);
    take(param.dervb_level, tuning.dervb_level);
    return param;
}

EchoCancellationImpl::Canceller::Canceller(int level, const std::filesystem::path& tuning_path) {
    DspTuning tuning = ReadDspTuning(tuning_path);
    std::printf("Canceller eslevel[%d]\n", level);
    int suppressor = level != 0 ? 1 : 0;
    if (!tuning.found) std::printf("dsp_norvi read config file error!");
    audio_dsp_param param = DspParameters(level, tuning);
    es_level_ = static_cast<int>(param.es_level);
    std::printf(
        "dsp_norvi es_level = %d, nr_level=%d, dervb_level=%d mode_drb=%d mode_ans:%d "
        "mode_agc:%d mode_drc:%d\n",
        es_level_, static_cast<int>(param.nr_level), static_cast<int>(param.dervb_level),
        tuning.mode_drb, tuning.mode_ans, tuning.mode_agc, tuning.mode_drc);
    switches_ = {suppressor, tuning.mode_drb, tuning.mode_ans, tuning.mode_agc, tuning.mode_drc};
    audio_dsp_set_log_dir("/tmp/");
    audio_dsp_set_dmp_dir("/tmp/");
    engine_ = audio_dsp_init_with_param(&param);
    if (engine_ == nullptr) return;
    std::printf("dsp_norvi init state_[%p]\n", static_cast<void*>(engine_));
    audio_dsp_set_mod_switch(engine_, AUDIO_DSP_MOD_DVB, static_cast<unsigned>(tuning.mode_drb));
    audio_dsp_set_mod_switch(engine_, AUDIO_DSP_MOD_ANS, static_cast<unsigned>(tuning.mode_ans));
    audio_dsp_set_mod_switch(engine_, AUDIO_DSP_MOD_AGC, static_cast<unsigned>(tuning.mode_agc));
    audio_dsp_set_mod_switch(engine_, AUDIO_DSP_MOD_DRC, static_cast<unsigned>(tuning.mode_drc));
    audio_dsp_set_mod_switch(engine_, AUDIO_DSP_MOD_AES, static_cast<unsigned>(suppressor));
    audio_dsp_aec_pause(engine_, 0);
    audio_dsp_aec_pause(engine_, 1);
    int version = 0;
    int build = 0;
    audio_dsp_get_version(&version, &build);
    std::printf("dsp_norvi version[0x%x], buildnum[0x%x]\n", static_cast<unsigned>(version),
                static_cast<unsigned>(build));
    std::printf("aec Ec_init %p \n", static_cast<void*>(engine_));
}

EchoCancellationImpl::Canceller::~Canceller() {
    if (engine_ == nullptr) return;
    audio_dsp_deinit(engine_);
    std::printf("dsp_norvi audio_dsp_deinit");
    std::printf("aec Ec_deInit");
}

EchoCancellationImpl::EchoCancellationImpl(std::filesystem::path tuning)
    : tuning_(std::move(tuning)), ref_frame_(kFrame), src_frame_(kFrame), out_frame_(kFrame) {
    std::printf("dsp_norvi EchoCancellationImpl sendsrc_start[%d] sendref_start[%d]\n", 0, 0);
}

EchoCancellationImpl::~EchoCancellationImpl() = default;

int EchoCancellationImpl::Enable(bool enable) {
    if (enable && !enabled_) {
        std::printf(
            "echo_cancellation_impl Enable sample_rate_hz:%d "
            "stream_properties_->num_reverse_channels:%d num_output_channels:%d "
            "stream_properties_->num_proc_channels:%d\n",
            sample_rate_hz_, static_cast<int>(reverse_channels_),
            static_cast<int>(output_channels_), static_cast<int>(processing_channels_));
    }
    enabled_ = enable;
    return 0;
}

int EchoCancellationImpl::set_suppression_level(int level) {
    std::printf("EchoCancellationImpl::set_suppression_level: eslevel[%d]\n", level);
    if (level < 1 || level > 3) return kErrorBadParameter;
    suppression_level_ = level;
    return 0;
}

int EchoCancellationImpl::enable_drift_compensation(bool enable) {
    drift_compensation_ = enable;
    return 0;
}
int EchoCancellationImpl::enable_metrics(bool enable) {
    metrics_ = enable;
    return 0;
}
int EchoCancellationImpl::enable_delay_logging(bool enable) {
    delay_logging_ = enable;
    return 0;
}

void EchoCancellationImpl::set_stream_drift_samples(int) {
    drift_set_ = true;
}

int EchoCancellationImpl::GetMetrics(Metrics* metrics) const {
    if (metrics == nullptr) return kErrorNullPointer;
    if (!enabled_ || !metrics_) return kErrorNotEnabled;
    *metrics = Metrics{};
    auto print = [](const char* name, const Statistic& s) {
        std::printf("%s instant:%d average:%d maximum:%d minimum:%d \n", name, s.instant, s.average,
                    s.maximum, s.minimum);
    };
    print("residual_echo_return_loss", metrics->residual_echo_return_loss);
    print("echo_return_loss", metrics->echo_return_loss);
    print("echo_return_loss_enhancement", metrics->echo_return_loss_enhancement);
    print("a_nlp", metrics->a_nlp);
    std::printf("divergent_filter_fraction:%d\n",
                static_cast<int>(metrics->divergent_filter_fraction));
    return 0;
}

int EchoCancellationImpl::GetDelayMetrics(int* median, int* std) const {
    float fraction = 0;
    return GetDelayMetrics(median, std, &fraction);
}

int EchoCancellationImpl::GetDelayMetrics(int* median, int* std,
                                          float* fraction_poor_delays) const {
    if (median == nullptr || std == nullptr || fraction_poor_delays == nullptr) {
        return kErrorNullPointer;
    }
    if (!enabled_ || !delay_logging_) return kErrorNotEnabled;
    return 0;
}

void EchoCancellationImpl::Initialize(int sample_rate_hz, size_t reverse_channels,
                                      size_t output_channels, size_t processing_channels) {
    std::printf("EchoCancellationImpl::Initialize");
    aec_ref_count_ = aec_src_count_ = aec_ref_src_diff_startup_ = 0;
    aec_ref_throw_ = aec_src_throw_ = 0;
    sendsrc_start_ = sendref_start_ = false;
    std::printf("dsp_norvi Initialize sendsrc_start[0] sendref_start[%d]\n", 0);
    sample_rate_hz_ = sample_rate_hz;
    reverse_channels_ = reverse_channels;
    output_channels_ = output_channels;
    processing_channels_ = processing_channels;
    if (!enabled_) return;
    if (!canceller_) canceller_ = std::make_unique<Canceller>(suppression_level_, tuning_);
    if (canceller_->engine() != nullptr) {
        audio_dsp_reset(canceller_->engine());
        std::printf("dsp_norvi audio_dsp_reset");
    }
}

void EchoCancellationImpl::ProcessRenderAudio(std::span<const float> far_end) {
    if (!enabled_) return;
    for (size_t at = 0; at + kFrame <= far_end.size(); at += kFrame) {
        if (render_blocks_++ % 500 == 0) {
            std::printf(
                "dsp_norvi ProcessRenderAudio\taec_ref_count = %lld ,aec_src_count =%lld, "
                "aec_ref_src_diff_startup=%lld, aec_ref_throw=%d, aec_src_throw=%d, "
                "aec_system_delay=%d\n",
                static_cast<long long>(aec_ref_count_), static_cast<long long>(aec_src_count_),
                static_cast<long long>(aec_ref_src_diff_startup_), aec_ref_throw_, aec_src_throw_,
                aec_system_delay_);
        }
        int64_t n = aec_ref_count_;
        aec_ref_count_ = n + 1;
        bool idle_capture = n >= 3 && !sendsrc_start_;
        bool ahead = sendsrc_start_ && sendref_start_ &&
                     (n + 1) - aec_src_count_ - (jitter_large_ + 5) > aec_ref_src_diff_startup_;
        if (idle_capture || ahead) {
            aec_ref_count_ = n;
            ++aec_ref_throw_;
            continue;
        }
        for (size_t i = 0; i < kFrame; ++i)
            ref_frame_[i] = ToPcm(far_end[at + i]);
        if (!canceller_) continue;
        audio_dsp_engine* engine = canceller_->engine();
        if (engine == nullptr) continue;
        if (!sendref_start_) {
            sendref_start_ = true;
            audio_dsp_aec_resume(engine, 1);
        }
        int result = audio_dsp_send_ref_frame(engine, ref_frame_.data(), 0);
        if (result == 0) continue;
        std::printf("dsp_norvi ProcessRenderAudio audio_dsp_send_ref_frame err[%d]\n", result);
        if (result == AUDIO_DSP_REF_TOO_MANY || result == AUDIO_DSP_REF_WRITE ||
            result == AUDIO_DSP_REF_PAUSED) {
            --aec_ref_count_;
            ++aec_ref_throw_;
            std::printf(
                "dsp_norvi ProcessRenderAudio ref throw aec_ref_count[%lld] aec_ref_throw[%d] "
                "jitter_large[%d]\n",
                static_cast<long long>(aec_ref_count_), aec_ref_throw_, jitter_large_);
        }
    }
}

int EchoCancellationImpl::ProcessCaptureAudio(webrtc::AudioBuffer* audio, int stream_delay_ms) {
    if (!enabled_) return 0;
    if (drift_compensation_ && !drift_set_) return kErrorStreamParameterNotSet;
    stream_has_echo_ = false;
    int delay = stream_delay_ms / 20 - 5;
    for (size_t channel = 0; channel < audio->num_channels(); ++channel) {
        for (size_t reverse = 0; reverse < reverse_channels_; ++reverse) {
            int64_t m = aec_src_count_;
            aec_src_count_ = m + 1;
            if (!sendref_start_ || (sendsrc_start_ && aec_ref_count_ - (m + 1) + jitter_large_ + 5 <
                                                          aec_ref_src_diff_startup_)) {
                aec_src_count_ = m;
                ++aec_src_throw_;
                continue;
            }
            float* band = audio->split_bands(channel)[0];
            size_t count = std::min(audio->num_frames_per_band(), kFrame);
            for (size_t i = 0; i < count; ++i)
                src_frame_[i] = ToPcm(band[i]);
            audio_dsp_engine* engine = canceller_ ? canceller_->engine() : nullptr;
            if (engine != nullptr) {
                if (!sendsrc_start_) {
                    sendsrc_start_ = true;
                    audio_dsp_aec_resume(engine, 0);
                    if (sendref_start_) {
                        aec_ref_src_diff_startup_ = aec_ref_count_ - aec_src_count_;
                    }
                }
                int result =
                    audio_dsp_process_async(engine, src_frame_.data(), out_frame_.data(), delay);
                if (result == AUDIO_DSP_MIC_TOO_MANY || result == AUDIO_DSP_MIC_WRITE ||
                    result == AUDIO_DSP_CAP_PAUSED) {
                    --aec_src_count_;
                    ++aec_src_throw_;
                    std::printf(
                        "dsp_norvi ProcessCaptureAudio src throw aec_ref_count[%lld] "
                        "aec_ref_throw[%d] jitter_large[%d]\n",
                        static_cast<long long>(aec_ref_count_), aec_ref_throw_, jitter_large_);
                }
                for (size_t i = 0; i < count; ++i)
                    band[i] = out_frame_[i];
            }
            stream_has_echo_ = true;
        }
    }
    drift_set_ = false;
    return 0;
}

void EchoCancellationImpl::set_aec_delayAudioIn(int offset_ms) {
    if (!canceller_ || canceller_->engine() == nullptr) return;
    audio_dsp_set_dmp_switch(canceller_->engine(), offset_ms >= 4000 ? 1 : 0);
}

EchoCancellationImpl::Counters EchoCancellationImpl::counters() const {
    return {aec_ref_count_, aec_src_count_, aec_ref_src_diff_startup_,
            aec_ref_throw_, aec_src_throw_, sendsrc_start_,
            sendref_start_};
}

}  // namespace quentava::voice
