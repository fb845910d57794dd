// The echo stage's bookkeeping around the DSP engine: the tuning file's switches, and which frames
// each side takes before the other has started.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/capture_output.h"
#include "tests/support/temp_dir.h"
#include "voice_ext/capture_processing.h"
#include "voice_ext/echo_cancellation.h"

namespace quentava::voice {
namespace {

class EchoStageUnit : public ::testing::Test {
  protected:
    EchoStageUnit() : buffer_(16000, 1, 16000, 1, 16000, 1) {}

    std::unique_ptr<EchoCancellationImpl> Stage(const std::string& tuning) {
        std::ofstream(dir_ / "tuning.cfg") << tuning;
        auto stage = std::make_unique<EchoCancellationImpl>(dir_ / "tuning.cfg");
        stage->Enable(true);
        stage->Initialize(16000, 1, 1, 1);
        return stage;
    }
    void Capture(EchoCancellationImpl& stage, int16_t value) {
        std::vector<int16_t> frame(160, value);
        buffer_.CopyFrom(frame.data(), webrtc::StreamConfig(16000, 1));
        stage.ProcessCaptureAudio(&buffer_, 110);
    }
    int16_t Captured() {
        std::vector<int16_t> frame(160);
        buffer_.CopyTo(webrtc::StreamConfig(16000, 1), frame.data());
        return frame[80];
    }

    test::TempDir dir_;
    webrtc::AudioBuffer buffer_;
    std::vector<float> far_end_ = std::vector<float>(160, 1000.0F);
};

TEST_F(EchoStageUnit, TheTuningFileSwitchesTheEngine) {
    auto stage = Stage("mode_ans=1\nes_level=2\n");
    ASSERT_NE(stage->canceller(), nullptr);
    EXPECT_NE(stage->canceller()->engine(), nullptr);
    // aes, dvb, ans, agc, drc
    EXPECT_EQ(stage->canceller()->switches(), (std::array<int, 5>{1, 0, 1, 0, 0}));
    EXPECT_EQ(stage->canceller()->es_level(), 2);
    EXPECT_EQ(stage->set_suppression_level(0), EchoCancellationImpl::kErrorBadParameter);
}

TEST_F(EchoStageUnit, AFarEndWithoutCaptureIsTakenForThreeFramesOnly) {
    auto stage = Stage("");
    for (int i = 0; i < 10; ++i)
        stage->ProcessRenderAudio(far_end_);
    auto counters = stage->counters();
    EXPECT_EQ(counters.ref_count, 3);
    EXPECT_EQ(counters.ref_throw, 7);
}

TEST_F(EchoStageUnit, CaptureBeforeAnyFarEndPassesUntouched) {
    auto stage = Stage("");
    for (int i = 0; i < 5; ++i)
        Capture(*stage, 1234);
    EXPECT_EQ(Captured(), 1234);
    EXPECT_EQ(stage->counters().src_throw, 5);
    EXPECT_FALSE(stage->counters().src_started);
    stage->ProcessRenderAudio(far_end_);
    Capture(*stage, 1234);
    EXPECT_TRUE(stage->counters().src_started) << "once the far end started, capture goes in";
    EXPECT_TRUE(stage->stream_has_echo());
}

TEST_F(EchoStageUnit, DriftCompensationWantsTheDriftOfEveryFrame) {
    auto stage = Stage("");
    stage->enable_drift_compensation(true);
    std::vector<int16_t> frame(160, 5);
    buffer_.CopyFrom(frame.data(), webrtc::StreamConfig(16000, 1));
    EXPECT_EQ(stage->ProcessCaptureAudio(&buffer_, 110),
              EchoCancellationImpl::kErrorStreamParameterNotSet);
    stage->set_stream_drift_samples(0);
    EXPECT_EQ(stage->ProcessCaptureAudio(&buffer_, 110), 0);
    EXPECT_EQ(stage->ProcessCaptureAudio(&buffer_, 110),
              EchoCancellationImpl::kErrorStreamParameterNotSet)
        << "the drift holds for one frame";
}

// The canceller measures nothing; what the metrics calls answer depends only on the switches.
TEST_F(EchoStageUnit, MetricsAnswerByTheirSwitchesAndPrintZeros) {
    EchoCancellationImpl::Metrics metrics;
    metrics.a_nlp.maximum = 7;
    int median = 11, deviation = 12;
    float poor = 0.5F;
    EchoCancellationImpl stage(dir_ / "none.cfg");
    EXPECT_EQ(stage.GetMetrics(nullptr), EchoCancellationImpl::kErrorNullPointer);
    EXPECT_EQ(stage.GetDelayMetrics(nullptr, &deviation), EchoCancellationImpl::kErrorNullPointer);
    EXPECT_EQ(stage.GetDelayMetrics(&median, &deviation, nullptr),
              EchoCancellationImpl::kErrorNullPointer);
    stage.enable_metrics(true);
    stage.enable_delay_logging(true);
    EXPECT_EQ(stage.GetMetrics(&metrics), EchoCancellationImpl::kErrorNotEnabled) << "disabled";
    EXPECT_EQ(stage.GetDelayMetrics(&median, &deviation), EchoCancellationImpl::kErrorNotEnabled);

    stage.Enable(true);
    std::string printed = test::CaptureStdout([&] { EXPECT_EQ(stage.GetMetrics(&metrics), 0); });
    EXPECT_EQ(metrics.a_nlp.maximum, 0);
    EXPECT_EQ(printed,
              "residual_echo_return_loss instant:0 average:0 maximum:0 minimum:0 \n"
              "echo_return_loss instant:0 average:0 maximum:0 minimum:0 \n"
              "echo_return_loss_enhancement instant:0 average:0 maximum:0 minimum:0 \n"
              "a_nlp instant:0 average:0 maximum:0 minimum:0 \n"
              "divergent_filter_fraction:0\n");
    EXPECT_EQ(stage.GetDelayMetrics(&median, &deviation, &poor), 0);
    EXPECT_EQ(median, 11) << "the outputs are left as they are";
    EXPECT_EQ(poor, 0.5F);

    stage.enable_metrics(false);
    stage.enable_delay_logging(false);
    EXPECT_EQ(stage.GetMetrics(&metrics), EchoCancellationImpl::kErrorNotEnabled);
    EXPECT_EQ(stage.GetDelayMetrics(&median, &deviation), EchoCancellationImpl::kErrorNotEnabled);
}

// These texts go out exactly as they are, with no line end of their own: each runs into the next.
TEST_F(EchoStageUnit, QuotedTextsCarryNoLineEndOfTheirOwn) {
    const std::string said = test::CaptureStdout([&] {
        EchoCancellationImpl stage(dir_ / "none.cfg");
        stage.Enable(true);
        stage.Initialize(16000, 1, 1, 1);
    });
    for (const std::string text :
         {"dsp_norvi read config file error!", "EchoCancellationImpl::Initialize",
          "dsp_norvi audio_dsp_reset", "dsp_norvi audio_dsp_deinit", "aec Ec_deInit"}) {
        const size_t at = said.find(text);
        ASSERT_NE(at, std::string::npos) << text << "\n" << said;
        const size_t after = at + text.size();
        EXPECT_TRUE(after == said.size() || (said[after] != '\n' && said[after] != '\r'))
            << text << "\n"
            << said;
    }
}

// A frame that the echo stage refuses goes no further: the capture processing returns the stage's
// result and leaves the frame as it came.
TEST(CaptureProcessingOrder, TheEchoStagesRefusalStopsTheFrame) {
    CaptureProcessing processing;
    test::CaptureStdout([&] { processing.EnableEchoCancellation(true); });
    processing.EnableGainControl(true);
    processing.SetGainTarget(3, 20, false);  // would lift the frame
    processing.echo_cancellation().enable_drift_compensation(true);
    std::vector<int16_t> frame(160, 100);
    processing.set_stream_delay_ms(110);
    test::CaptureStdout([&] {
        EXPECT_EQ(processing.ProcessStream(frame),
                  EchoCancellationImpl::kErrorStreamParameterNotSet);
    });
    EXPECT_EQ(frame, std::vector<int16_t>(160, 100));
}

}  // namespace
}  // namespace quentava::voice
