// Noise suppression of the capture signal: every level takes stationary noise down, the moderate
// level through speex at its stronger setting, and a disabled stage leaves the signal alone.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/support/capture_output.h"
#include "voice_ext/noise_suppression.h"

namespace quentava::voice {
namespace {

using Level = NoiseSuppressionImpl::Level;

// The power of the last second of three seconds of white noise (RMS 1000) through the stage, in dB
// below the power that went in.
double Reduction(NoiseSuppressionImpl& stage) {
    constexpr int kRate = 16000;
    constexpr int kFrame = 160;
    webrtc::AudioBuffer buffer(kRate, 1, kRate, 1, kRate, 1);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0F, 1000.0F);
    double in = 0, out = 0;
    for (int frame = 0; frame < 3 * kRate / kFrame; ++frame) {
        std::vector<int16_t> samples(kFrame);
        for (int16_t& s : samples)
            s = static_cast<int16_t>(std::lround(noise(random)));
        buffer.CopyFrom(samples.data(), webrtc::StreamConfig(kRate, 1));
        stage.AnalyzeCaptureAudio(buffer);
        stage.ProcessCaptureAudio(&buffer);
        std::vector<int16_t> processed(kFrame);
        buffer.CopyTo(webrtc::StreamConfig(kRate, 1), processed.data());
        if (frame < 2 * kRate / kFrame) continue;
        for (int i = 0; i < kFrame; ++i) {
            in += double(samples[i]) * samples[i];
            out += double(processed[i]) * processed[i];
        }
    }
    return 10 * std::log10(in / std::max(out, 1.0));
}

TEST(NoiseSuppression, EveryLevelTakesStationaryNoiseDown) {
    for (Level level : {Level::kLow, Level::kModerate, Level::kHigh, Level::kVeryHigh}) {
        SCOPED_TRACE(static_cast<int>(level));
        NoiseSuppressionImpl stage;
        stage.Initialize(1, 16000);
        stage.Enable(true);
        stage.set_level(level);
        EXPECT_GT(Reduction(stage), 5.0);
        if (level == Level::kModerate) {
            EXPECT_EQ(stage.SpeexNoiseSuppress(), NoiseSuppressionImpl::kSpeexNoiseSuppressDb);
        }
    }
}

TEST(NoiseSuppression, ADisabledStageLeavesTheSignalAlone) {
    NoiseSuppressionImpl stage;
    stage.Initialize(1, 16000);
    stage.set_level(Level::kHigh);
    EXPECT_NEAR(Reduction(stage), 0.0, 0.01);
}

// The speex state is made when the stage is enabled or initialised; a level set during a call
// keeps it, with all it has learnt of the noise.
TEST(NoiseSuppression, SettingTheLevelKeepsTheSpeexState) {
    NoiseSuppressionImpl stage;
    stage.Initialize(1, 16000);
    const std::string made = test::CaptureStdout([&] { stage.Enable(true); });
    EXPECT_NE(made.find("speex speex_preprocess_state_init:16000\n"), std::string::npos) << made;
    const std::string said = test::CaptureStdout([&] {
        stage.set_level(Level::kHigh);
        stage.set_level(Level::kModerate);
    });
    EXPECT_EQ(said.find("speex_preprocess_state_init"), std::string::npos) << said;
    EXPECT_NE(said.find("ns set_level:1\nspeex if level:1 == 1 enable speex ns\n"),
              std::string::npos);
    EXPECT_EQ(stage.SpeexNoiseSuppress(), NoiseSuppressionImpl::kSpeexNoiseSuppressDb);
    const std::string again = test::CaptureStdout([&] { stage.Initialize(1, 16000); });
    EXPECT_NE(again.find("speex speex_preprocess_state_init:16000\n"), std::string::npos);
}

}  // namespace
}  // namespace quentava::voice
