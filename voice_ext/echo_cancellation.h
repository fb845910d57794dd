// The echo-cancellation stage of the capture processing, over the DSP engine. Far-end frames (the
// playout) go to the engine's far-end side, microphone frames to its capture side, and the engine's
// output replaces the microphone signal. Frame counters keep the two sides within a few frames of
// where they started; frames that run too far ahead are dropped and counted.
//
// Called under the capture processing's lock, which guards everything here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio_dsp/audio_dsp.h"
#include "modules/audio_processing/audio_buffer.h"

namespace quentava::voice {

// The DSP tuning file: key=value lines, one decimal digit each, "#" comments.
struct DspTuning {
    bool found = false;
    std::optional<int> es_mode, es_level, nr_level, dervb_level;
    int mode_drb = 0, mode_ans = 0, mode_agc = 0, mode_drc = 0;
};
inline constexpr const char* kDspTuningPath = "/tmp/norvi_dsp_process.cfg";
// The echo suppression level that the engine's Init sets, and so the level of every canceller.
inline constexpr int kEngineSuppressionLevel = 3;
DspTuning ReadDspTuning(const std::filesystem::path& path);

// The engine parameters the stage starts from, with a suppression level and the tuning applied.
audio_dsp_param DspParameters(int suppression_level, const DspTuning& tuning);

class EchoCancellationImpl {
  public:
    static constexpr int kErrorNotEnabled = -12;
    static constexpr int kErrorBadParameter = -6;
    static constexpr int kErrorNullPointer = -5;
    static constexpr int kErrorStreamParameterNotSet = -11;

    struct Statistic {
        int instant = 0, average = 0, maximum = 0, minimum = 0;
    };
    // The canceller keeps no statistics: every metric reads 0.
    struct Metrics {
        Statistic residual_echo_return_loss, echo_return_loss, echo_return_loss_enhancement, a_nlp;
        float divergent_filter_fraction = 0;
    };

    // One DSP engine, made from the tuning file.
    class Canceller {
      public:
        Canceller(int suppression_level, const std::filesystem::path& tuning);
        ~Canceller();
        Canceller(const Canceller&) = delete;
        Canceller& operator=(const Canceller&) = delete;
        audio_dsp_engine* engine() const { return engine_; }
        // The switches given to the engine, in module order aes, dvb, ans, agc, drc.
        const std::array<int, 5>& switches() const { return switches_; }
        int es_level() const { return es_level_; }

      private:
        audio_dsp_engine* engine_ = nullptr;
        std::array<int, 5> switches_{};
        int es_level_ = 0;
    };

    explicit EchoCancellationImpl(std::filesystem::path tuning = kDspTuningPath);
    ~EchoCancellationImpl();

    int Enable(bool enable);
    bool is_enabled() const { return enabled_; }
    int set_suppression_level(int level);
    int suppression_level() const { return suppression_level_; }
    int enable_drift_compensation(bool enable);
    int enable_metrics(bool enable);
    int enable_delay_logging(bool enable);
    // The clock drift of this capture frame, needed by every frame while drift compensation is on.
    // The canceller does not use the value.
    void set_stream_drift_samples(int drift);
    void Initialize(int sample_rate_hz, size_t reverse_channels, size_t output_channels,
                    size_t processing_channels);

    // One 10 ms far-end frame of 160 samples.
    void ProcessRenderAudio(std::span<const float> far_end);
    int ProcessCaptureAudio(webrtc::AudioBuffer* audio, int stream_delay_ms);

    void set_aec_delayAudioIn(int offset_ms);  // NOLINT(readability-identifier-naming)
    int GetSystemDelayInSamples() const { return 100; }
    int GetMetrics(Metrics* metrics) const;
    // The outputs are left as they are: the canceller measures no delay.
    int GetDelayMetrics(int* median, int* std) const;
    int GetDelayMetrics(int* median, int* std, float* fraction_poor_delays) const;
    bool stream_has_echo() const { return stream_has_echo_; }

    struct Counters {
        int64_t ref_count, src_count, ref_src_diff_startup;
        int32_t ref_throw, src_throw;
        bool src_started, ref_started;
    };
    Counters counters() const;
    const Canceller* canceller() const { return canceller_.get(); }

  private:
    const std::filesystem::path tuning_;
    bool enabled_ = false;
    bool drift_compensation_ = false;
    bool metrics_ = false;
    bool delay_logging_ = false;
    int suppression_level_ = 2;
    bool drift_set_ = false;
    int sample_rate_hz_ = 16000;
    size_t reverse_channels_ = 1;
    size_t output_channels_ = 1;
    size_t processing_channels_ = 1;
    std::vector<int16_t> ref_frame_, src_frame_, out_frame_;
    int64_t aec_ref_count_ = 0;
    int64_t aec_src_count_ = 0;
    int64_t aec_ref_src_diff_startup_ = 0;
    int32_t aec_ref_throw_ = 0;
    int32_t aec_src_throw_ = 0;
    int32_t jitter_large_ = 0;
    int32_t aec_system_delay_ = 30;
    bool sendsrc_start_ = false;
    bool sendref_start_ = false;
    bool stream_has_echo_ = false;
    uint64_t render_blocks_ = 0;
    std::unique_ptr<Canceller> canceller_;
};

}  // namespace quentava::voice
