// The engine on speech through a synthetic room: echo, a change of echo path, double talk and
// stationary noise, with the engine's defaults and with the parameters of the voice engine's echo
// stage (a longer tail, the strong suppressor mode, only echo cancellation and suppression on).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "audio_dsp/audio_dsp.h"
#include "tests/support/capture_output.h"
#include "tests/support/speech.h"

namespace quentava::test {
namespace {

// Runs synthetic speech and noise through the engine and compares signal power before and after,
// in dB, to show that echo and noise go down while the near-end voice stays. The echo tests share
// one constant set of signals from TheCall; each mixes its own microphone signal in float,
// converts it to 16 bits, feeds it frame by frame through a fresh Engine and measures a window
// with DownBy. The windows begin some seconds in, so that the engine has time to adapt. The
// process holds one engine at a time, so an Engine must be gone before the next is made.
constexpr size_t kFrame = 160;
constexpr size_t kSecond = 16000;
constexpr size_t kLength = 24 * kSecond;

const char* kFarText =
    "The quick brown fox jumps over the lazy dog. We will meet again tomorrow morning at the "
    "station, and then we shall travel together to the coast where the weather is warm. Please "
    "bring the documents and the maps, because the roads are long and the signs are old.";
const char* kNearText =
    "Hello, can you hear me? I think the connection is fine now. Let us talk about the plan for "
    "next week and the budget for the project.";

enum class Setup { kDefaults, kEchoStage };

// The initialiser is positional, so the values must follow the field order of audio_dsp_param. The
// leading 10 and 16000 match the defaults setup, which is why kFrame fits both.
const audio_dsp_param kEchoStage = {10, 16000, 7800, 500, 1, 2, 2, -21.0f, 0.25f, 20.0f, 1.0f, 0};

class Engine {
  public:
    explicit Engine(Setup setup) {
        CaptureStdout([&] {
            if (setup == Setup::kDefaults) {
                handle_ = audio_dsp_init(10, 16000);
            } else {
                handle_ = audio_dsp_init_with_param(&kEchoStage);
                // Module 0, the switch behind aes_on, stays as init left it; the other four of the
                // accepted range 0 to 4 go off.
                for (unsigned module : {1u, 2u, 3u, 4u})
                    audio_dsp_set_mod_switch(handle_, module, 0);
            }
        });
    }
    // Without this the next init would hand back this same engine, with its adapted state and its
    // switches.
    ~Engine() {
        CaptureStdout([&] { audio_dsp_deinit(handle_); });
    }
    // A copy would pass the same handle to deinit twice.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Both streams through the synchronous step, frame by frame.
    std::vector<int16_t> Process(const std::vector<int16_t>& far, const std::vector<int16_t>& mic) {
        std::vector<int16_t> out(mic.size());
        CaptureStdout([&] {
            // Stops at the last whole frame; a shorter remainder would stay zero in the output.
            // The bound looks at mic alone, so far must be at least as long.
            for (size_t i = 0; i + kFrame <= mic.size(); i += kFrame) {
                audio_dsp_process_sync(handle_, far.data() + i, mic.data() + i, out.data() + i);
            }
        });
        return out;
    }
    // The same through the asynchronous front end, each side reporting its delay.
    std::vector<int16_t> ProcessAsync(const std::vector<int16_t>& far,
                                      const std::vector<int16_t>& mic, int spk_dly, int mic_dly) {
        std::vector<int16_t> out(mic.size());
        CaptureStdout([&] {
            for (size_t i = 0; i + kFrame <= mic.size(); i += kFrame) {
                // The far end goes first, because a microphone frame before any far end is
                // refused. One frame in and one out per round also keeps the two counts level. The
                // delays count frames, so 3 means 480 samples.
                audio_dsp_send_ref_frame(handle_, far.data() + i, spk_dly);
                audio_dsp_process_async(handle_, mic.data() + i, out.data() + i, mic_dly);
            }
        });
        return out;
    }

  private:
    audio_dsp_engine* handle_ = nullptr;
};

// How much weaker b is than a over [from, to) seconds, in dB.
double DownBy(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from,
              size_t to) {
    // Seconds 6 to 24 become 288000 samples from index 96000. The window must lie inside both
    // signals and not be empty. A result of 20 dB means that b has a hundredth of a's power.
    const size_t begin = from * kSecond;
    const size_t count = (to - from) * kSecond;
    return Db(Power(a.data() + begin, count) / Power(b.data() + begin, count));
}

struct Call {
    Call() {
        const auto far_speech = Loop(Speech("en-us", kFarText), kLength, 0.7f);
        far = ToPcm(far_speech);
        // Built from the float speech rather than from its 16-bit form, so no rounding is added
        // before the room.
        echo = Convolve(far_speech, ImpulseResponse(Room{}));
        Room moved;
        moved.seed = 7;
        moved.delay = 900;
        moved.gain = 0.7f;
        moved_echo = Convolve(far_speech, ImpulseResponse(moved));
        near = Loop(Speech("en-gb+f3", kNearText), kLength, 0.5f);
        // Near-end speech is left only from 14 s up to 20 s: the engine adapts to the echo alone
        // first, and the double-talk test measures exactly this window.
        for (size_t i = 0; i < kLength; ++i) {
            if (i < 14 * kSecond || i >= 20 * kSecond) near[i] = 0.0f;
        }
    }
    std::vector<int16_t> far;
    // The microphone parts stay in float so that tests can splice or add them before the
    // conversion to 16 bits.
    std::vector<float> echo;
    std::vector<float> moved_echo;
    std::vector<float> near;
};

const Call& TheCall() {
    // Built at the first call and then reused by every test that asks; const keeps one test from
    // changing another's input.
    static const Call call;
    return call;
}

struct Figures {
    Setup setup;
    const char* name;
    double converged;  // echo down, dB, from 6 s on
    double near_loss;  // near-end speech down in double talk, dB, at most
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of Figures.
// Failures then show the name instead of raw bytes.
void PrintTo(const Figures& figures, std::ostream* out) {
    *out << figures.name;
}

class EchoTest : public ::testing::TestWithParam<Figures> {};

TEST_P(EchoTest, RemovesConvergedEcho) {
    const Call& call = TheCall();
    const auto mic = ToPcm(call.echo);
    Engine engine(GetParam().setup);
    const double down = DownBy(mic, engine.Process(call.far, mic), 6, 24);
    std::printf("%s: echo down %.1f dB once converged\n", GetParam().name, down);
    EXPECT_GE(down, GetParam().converged);
}

TEST_P(EchoTest, FollowsAChangeOfEchoPath) {
    const Call& call = TheCall();
    std::vector<float> changed = call.echo;
    // The path switches abruptly at sample 192000. Both echoes come from the same far-end speech,
    // so only the room differs.
    std::copy(call.moved_echo.begin() + 12 * kSecond, call.moved_echo.end(),
              changed.begin() + 12 * kSecond);
    const auto mic = ToPcm(changed);
    Engine engine(GetParam().setup);
    const auto out = engine.Process(call.far, mic);
    const double before = DownBy(mic, out, 6, 12);
    const double again = DownBy(mic, out, 14, 15);  // the third second after the change
    std::printf("%s: echo down %.1f dB before the change, %.1f dB 2 to 3 s after it\n",
                GetParam().name, before, again);
    EXPECT_GE(before, GetParam().converged);
    EXPECT_GE(again, 20.0);
}

TEST_P(EchoTest, KeepsNearEndSpeechInDoubleTalk) {
    const Call& call = TheCall();
    std::vector<float> both(kLength);
    for (size_t i = 0; i < kLength; ++i)
        both[i] = call.echo[i] + call.near[i];
    Engine engine(GetParam().setup);
    const auto out = engine.Process(call.far, ToPcm(both));
    // Measured against the near-end speech alone, so the echo that was rightly removed does not
    // count as loss.
    const double loss = DownBy(ToPcm(call.near), out, 14, 20);
    std::printf("%s: near-end speech down %.1f dB in double talk\n", GetParam().name, loss);
    EXPECT_LE(loss, GetParam().near_loss);
}

// Both setups must reach 45 dB on echo; the echo stage may take 11 dB off the near end instead of
// 6, since its suppressor mode is the stronger one.
INSTANTIATE_TEST_SUITE_P(Setups, EchoTest,
                         ::testing::Values(Figures{Setup::kDefaults, "defaults", 45.0, 6.0},
                                           Figures{Setup::kEchoStage, "echo stage", 45.0, 11.0}),
                         [](const ::testing::TestParamInfo<Figures>& setup) {
                             // Test names allow only letters, digits and underscores, so the
                             // printed name "echo stage" with its space cannot serve here.
                             return setup.param.setup == Setup::kDefaults ? "Defaults"
                                                                          : "EchoStage";
                         });

TEST(EchoStage, AlignsThroughTheAsynchronousFrontEnd) {
    // The microphone's echo comes 30 ms later than in the room: the far end reports it.
    const Call& call = TheCall();
    std::vector<float> late(kLength, 0.0f);
    // 480 samples are 30 ms at 16 kHz, or three frames, which is the spk_dly of 3 passed below.
    // The last 480 samples of echo fall off the end, so the length stays the same.
    std::copy(call.echo.begin(), call.echo.end() - 480, late.begin() + 480);
    const auto mic = ToPcm(late);
    Engine engine(Setup::kEchoStage);
    const double down = DownBy(mic, engine.ProcessAsync(call.far, mic, 3, 0), 6, 24);
    std::printf("echo stage, asynchronous: echo down %.1f dB once converged\n", down);
    EXPECT_GE(down, 45.0);
}

TEST(NoiseSuppression, LowersStationaryNoise) {
    const auto mic = ToPcm(Noise(10 * kSecond, 0.003f, 5));
    Engine engine(Setup::kDefaults);
    const double down =
        DownBy(mic, engine.Process(std::vector<int16_t>(mic.size(), 0), mic), 3, 10);
    std::printf("defaults: stationary noise down %.1f dB\n", down);
    EXPECT_GE(down, 12.0);
}

TEST(NoiseSuppression, AnUnknownLevelFromTheTuningFileStillSuppresses) {
    // The engine sets the suppressor's level every frame, so a level it has no constants for
    // lasts one frame.
    audio_dsp_param param = {10, 16000, 7800, 400, 2, 3, 7, -21.0f, 0.25f, 31.6f, 1.0f, 2};
    // The same noise as in the test above, so the same 12 dB applies.
    const auto mic = ToPcm(Noise(10 * kSecond, 0.003f, 5));
    std::vector<int16_t> out(mic.size());
    const std::vector<int16_t> silent(mic.size(), 0);
    // The engine's whole life runs inside the capture, because messages from init or deinit count
    // too; the Engine class would throw them away.
    const std::string said = CaptureStdout([&] {
        audio_dsp_engine* e = audio_dsp_init_with_param(&param);
        for (size_t i = 0; i + kFrame <= mic.size(); i += kFrame) {
            audio_dsp_process_sync(e, silent.data() + i, mic.data() + i, out.data() + i);
        }
        audio_dsp_deinit(e);
    });
    EXPECT_GE(DownBy(mic, out, 3, 10), 12.0);
    EXPECT_EQ(std::string::npos, said.find("level err"));
    EXPECT_EQ(std::string::npos, said.find("param err((nil) "));  // a stage without its record
}

}  // namespace
}  // namespace quentava::test
