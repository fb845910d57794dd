// The engine's interface: creation, the asynchronous front end, control calls and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "audio_dsp/audio_dsp.h"
#include "audio_dsp/engine.h"
#include "tests/support/capture_output.h"
#include "tests/support/temp_dir.h"

namespace quentava::test {
namespace {

// Drives the engine through its C interface and checks return codes, printed messages, output
// frames and some fields of the engine itself. The fixture gives each of its tests a new engine;
// SendRef and SendMic push one frame, check the code that comes back and return what was printed.
// Frames mostly hold one repeated value, so ref_frame and mic_frame tell which queued frame was
// read last. There is one engine per process, so tests that create their own must destroy it
// before they end. Alignment happens at the first microphone frame after init or reset, so each
// new delay case starts with a reset.
constexpr int kN = 160;

using Frame = std::vector<int16_t>;

// The value acts as a label: a frame found later in the engine shows which call brought it.
Frame Filled(int16_t value) {
    return Frame(kN, value);
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        // Output is captured to keep the engine's messages out of the test log. The fatal check
        // that follows keeps the test body from running on a null engine.
        CaptureStdout([&] { e = audio_dsp_init(10, 16000); });
        ASSERT_NE(nullptr, e);
    }
    void TearDown() override {
        CaptureStdout([&] { audio_dsp_deinit(e); });
    }
    // The expected code defaults to success, so a plain SendRef in a test body also asserts that
    // the frame was accepted.
    std::string SendRef(const Frame& frame, int spk_dly = 0, int expected = 0) {
        return CaptureStdout(
            [&] { EXPECT_EQ(expected, audio_dsp_send_ref_frame(e, frame.data(), spk_dly)); });
    }
    // The result lands in the fixture's out, which tests compare with the microphone frame after a
    // refusal.
    std::string SendMic(const Frame& frame, int mic_dly = 0, int expected = 0) {
        return CaptureStdout([&] {
            EXPECT_EQ(expected, audio_dsp_process_async(e, frame.data(), out.data(), mic_dly));
        });
    }
    // The far end on a thread of its own, the capture side on this one.
    void RunBothSides(int frames);
    audio_dsp_engine* e = nullptr;
    Frame out = Filled(0);
};

TEST(EngineInit, RefusesOddRatesAndReturnsTheEngineThatExists) {
    // A copy of the defaults, so that only the rate is wrong and the shared default stays as it
    // is.
    audio_dsp_param param = audio_param_default;
    param.sample_rate = 16050;
    std::string said =
        CaptureStdout([&] { EXPECT_EQ(nullptr, audio_dsp_init_with_param(&param)); });
    EXPECT_TRUE(Has(said, "param err:(sample_rate 10 sample_rate 16050)\r\n")) << said;
    EXPECT_EQ(16050u, audio_param_current.sample_rate);  // copied before anything else
    said = CaptureStdout([&] { EXPECT_EQ(nullptr, audio_dsp_init_with_param(nullptr)); });
    EXPECT_TRUE(Has(said, "param err:(pparam (nil))\r\n"));

    audio_dsp_engine* first = nullptr;
    CaptureStdout([&] { first = audio_dsp_init(10, 16000); });
    ASSERT_NE(nullptr, first);
    // A second init is no error to the caller: it returns the existing pointer and only prints a
    // message.
    said = CaptureStdout([&] { EXPECT_EQ(first, audio_dsp_init(10, 16000)); });
    char expected[64];
    // Formatted with the same %p, so the text matches however the platform prints pointers.
    std::snprintf(expected, sizeof expected, "module already initiated(%p),deinit first",
                  static_cast<void*>(first));
    EXPECT_TRUE(Has(said, expected));
    int other = 0;
    // The address of a local int is a non-null pointer that is not the engine, so this covers the
    // handle check beyond the null case.
    said = CaptureStdout(
        [&] { EXPECT_EQ(-1, audio_dsp_deinit(reinterpret_cast<audio_dsp_engine*>(&other))); });
    EXPECT_TRUE(Has(said, "deinit failed:("));
    CaptureStdout([&] { EXPECT_EQ(0, audio_dsp_deinit(first)); });
    // The global pointer must be cleared, or the next init would return a freed engine.
    EXPECT_EQ(nullptr, paudio_proc);
}

TEST_F(Engine, MicrophoneBeforeAnyFarEndPassesUnchanged) {
    const Frame mic = Filled(1234);
    // The refusal still copies the microphone to the output, so the caller has audio to pass on.
    const std::string said = SendMic(mic, 0, AUDIO_DSP_NO_REF_YET);
    EXPECT_TRUE(Has(said, "pls input ref frame first\r\n"));
    EXPECT_EQ(mic, out);
}

TEST_F(Engine, RefusesTheSixteenthFarEndFrameAhead) {
    // Fifteen frames with no microphone frame between them are accepted; the next one meets counts
    // of 0 and 15 and is refused.
    for (int i = 0; i < 15; ++i)
        SendRef(Filled(1));
    const std::string said = SendRef(Filled(1), 0, AUDIO_DSP_REF_TOO_MANY);
    EXPECT_TRUE(Has(said, "too many ref frames,discard it(mic:0 ref:15)\r\n")) << said;
}

TEST_F(Engine, RefusesMicrophoneFramesFifteenAhead) {
    SendRef(Filled(1), 20);  // 20 frames of zeros go in front of the far end
    // Sixteen frames pass, since the zeros supply the far end they need. The counts are then 16
    // and 1, a lead of 15, and the next frame is refused. The zeros do not show in the far-end
    // count.
    for (int i = 0; i < 16; ++i)
        SendMic(Filled(2));
    const Frame mic = Filled(3);
    const std::string said = SendMic(mic, 0, AUDIO_DSP_MIC_TOO_MANY);
    EXPECT_TRUE(Has(said, "too many mic frames,discard it(mic:16 ref:1)\r\n")) << said;
    EXPECT_EQ(mic, out);
}

TEST_F(Engine, PositiveDelayPutsZerosBehindTheQueuedFarEnd) {
    SendRef(Filled(7));
    SendRef(Filled(8));
    std::string said = SendMic(Filled(0), 0);
    // This mic_dly of 3 would ask for 480 zeros if alignment ran again.
    said += SendMic(Filled(0), 3);
    EXPECT_TRUE(Has(said, "set total delay: 0 = spk_dly:0 + mic_dly:0")) << said;
    // Aligned once, at the first microphone frame: a later delay changes nothing.
    EXPECT_FALSE(Has(said, "insert"));
    // Reset makes the next microphone frame align again.
    CaptureStdout([&] { audio_dsp_reset(e); });
    SendRef(Filled(7), 3);
    SendRef(Filled(8), 3);
    const std::string aligned = SendMic(Filled(0), 0);
    EXPECT_TRUE(Has(aligned, "set total delay: 3 = spk_dly:3 + mic_dly:0"));
    // Three frames of 160 samples. They go in behind the two frames already queued, so the order
    // read below is 7, 8, then zeros.
    EXPECT_TRUE(Has(aligned, "insert 480 zeros to spk data\r\n"));
    EXPECT_EQ(Filled(7), Frame(e->ref_frame, e->ref_frame + kN));  // the queued far end first
    SendMic(Filled(0));
    EXPECT_EQ(Filled(8), Frame(e->ref_frame, e->ref_frame + kN));
    SendMic(Filled(0));
    EXPECT_EQ(Filled(0), Frame(e->ref_frame, e->ref_frame + kN));
}

TEST_F(Engine, NegativeDelayDiscardsFarEndOrDelaysTheMicrophone) {
    struct Row {
        int queued;
        const char* said;  // null: neither discarded nor inserted
        int16_t first_far;
    };
    // A delay of -2 asks for a shift of 320 samples. With four frames queued, 1 and 2 are dropped
    // and 3 is read first. With one frame queued nothing can be spared, so the microphone is
    // delayed instead. With three queued, the two frames beyond the one being read already make up
    // the 320.
    const Row rows[] = {{4, "discard 320 spk data\r\n", 3},
                        {1, "insert 320 zeros to mic data\r\n", 1},
                        {3, nullptr, 1}};
    for (const Row& row : rows) {
        CaptureStdout([&] { audio_dsp_reset(e); });
        // Frames are numbered from 1, so the first one read shows how many were dropped.
        for (int i = 1; i <= row.queued; ++i)
            SendRef(Filled(static_cast<int16_t>(i)), -2);
        const std::string said = SendMic(Filled(5), 0);
        if (row.said != nullptr) {
            EXPECT_TRUE(Has(said, row.said)) << said;
        } else {
            EXPECT_FALSE(Has(said, "discard") || Has(said, "insert")) << said;
        }
        EXPECT_EQ(Filled(row.first_far), Frame(e->ref_frame, e->ref_frame + kN)) << row.queued;
        // Delayed microphone: the zeros are read after the frame written first.
        EXPECT_EQ(Filled(5), Frame(e->mic_frame, e->mic_frame + kN));
    }
}

// Delays far beyond what a ring holds are refused by the rings: they never wrap into a small or a
// negative shift that would drop or delay queued far-end audio.
TEST_F(Engine, DelaysBeyondTheRingsShiftNothing) {
    struct Row {
        int spk_dly;
        int mic_dly;
        const char* said;
    };
    // The sum in the first row is 2 * 2147483647, which does not fit in 32 bits. In the last row
    // 26844 * 160 gives 4295040. For the matching negative delay the message says 480 less, which
    // is three of the four queued frames; INT32_MIN shows the same difference from 343597383680.
    const Row rows[] = {{INT32_MAX, INT32_MAX, "set total delay: 4294967294 ="},
                        {INT32_MIN, 0, "insert 343597383200 zeros to mic data\r\n"},
                        {-26844, 0, "insert 4294560 zeros to mic data\r\n"},
                        {26844, 0, "insert 4295040 zeros to spk data\r\n"}};
    for (const Row& row : rows) {
        CaptureStdout([&] { audio_dsp_reset(e); });
        for (int i = 1; i <= 4; ++i)
            SendRef(Filled(static_cast<int16_t>(i)), row.spk_dly);
        const std::string said = SendMic(Filled(5), row.mic_dly);
        EXPECT_TRUE(Has(said, row.said)) << said;
        // The message reports the shift that was asked for; the frame read here shows that it did
        // not happen. Far-end frame 1 is still first in the queue.
        EXPECT_EQ(Filled(1), Frame(e->ref_frame, e->ref_frame + kN)) << row.spk_dly;
        EXPECT_EQ(Filled(5), Frame(e->mic_frame, e->mic_frame + kN)) << row.spk_dly;
    }
}

TEST_F(Engine, ShortFarEndKeepsTheMicrophoneFrame) {
    // One far-end frame serves one microphone frame, so the next microphone frame finds the
    // far-end ring empty.
    SendRef(Filled(1));
    SendMic(Filled(2));
    const Frame mic = Filled(3);
    const std::string said = SendMic(mic, 0, AUDIO_DSP_REF_SHORT);
    EXPECT_TRUE(Has(said, "aec no ref data\r\n"));
    EXPECT_EQ(mic, out);
    // The ring size counts bytes: 2 * 160 is one frame of 16-bit samples. The microphone frame
    // stays queued even though the output already received it unprocessed.
    EXPECT_EQ(2 * kN, audio_dsp_rbf_dat_size(e->cap_rbf));
}

TEST_F(Engine, PausedSidesDropTheirFrames) {
    // Both sides are paused, so that each refusal below shows its own code and message.
    CaptureStdout([&] {
        audio_dsp_aec_pause(e, 1);
        audio_dsp_aec_pause(e, 0);
    });
    EXPECT_TRUE(Has(SendRef(Filled(1), 0, AUDIO_DSP_REF_PAUSED), "aec ref paused"));
    const Frame mic = Filled(9);
    EXPECT_TRUE(Has(SendMic(mic, 0, AUDIO_DSP_CAP_PAUSED), "aec cap paused"));
    EXPECT_EQ(mic, out);
    CaptureStdout([&] {
        audio_dsp_aec_resume(e, 1);
        audio_dsp_aec_resume(e, 0);
    });
    // Both helpers expect success here, so resuming must be enough without a reset.
    SendRef(Filled(1));
    SendMic(mic);
}

TEST_F(Engine, ReportsTheCountsEveryThousandFrames) {
    std::string said;
    for (int i = 1; i <= 1000; ++i) {
        SendRef(Filled(0));
        const std::string line = SendMic(Filled(0));
        // One frame earlier the report must not appear; checking only frame 1000 would also accept
        // a report on every frame.
        if (i == 999) {
            EXPECT_FALSE(Has(line, "cap_cnt"));
        }
        said = line;
    }
    EXPECT_TRUE(
        Has(said, "ref_cnt: 1000 cap_cnt: 1000 diff: 0 ref_rbf frm cnt: 0 cap_rbf frm cnt: 0\r\n"))
        << said;
}

TEST_F(Engine, WithEveryStageOffTheMicrophoneComesBackDelayedByTheFilterBank) {
    CaptureStdout([&] {
        for (unsigned m = 0; m < 5; ++m)
            audio_dsp_set_mod_switch(e, m, 0);
    });
    std::vector<int16_t> mic(16000);
    // A 440 Hz sine at a quarter of full scale, so clipping plays no part in the error measured
    // below.
    for (size_t i = 0; i < mic.size(); ++i) {
        mic[i] = static_cast<int16_t>(
            8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
    }
    std::vector<int16_t> result(mic.size());
    const Frame silent = Filled(0);
    CaptureStdout([&] {
        // 16000 is a multiple of 160, so the last step ends exactly at the end of the buffers.
        for (size_t i = 0; i < mic.size(); i += kN) {
            audio_dsp_process_sync(e, silent.data(), mic.data() + i, result.data() + i);
        }
    });
    // Delayed by exactly 480 samples: one sample off would leave an error of 17 %.
    double error = 0.0;
    double signal = 0.0;
    // Starting at 2000 leaves out the filter bank's start-up and keeps i - 480 inside the buffer.
    for (size_t i = 2000; i < mic.size(); ++i) {
        error += std::pow(result[i] - mic[i - 480], 2.0);
        signal += std::pow(static_cast<double>(mic[i - 480]), 2.0);
    }
    // The root of the power ratio is a relative error of 3 %, far below what a shift by one sample
    // would give.
    EXPECT_LT(std::sqrt(error / signal), 0.03);
}

TEST_F(Engine, ControlCallsAndTheirRefusals) {
    std::string said = CaptureStdout([&] {
        // Modules run from 0 to 4 and switches take 0 or 1, so 5 and 2 are the first values past
        // each range.
        EXPECT_EQ(-1, audio_dsp_set_mod_switch(e, 5, 0));
        EXPECT_EQ(-1, audio_dsp_set_mod_switch(e, 0, 2));
        EXPECT_EQ(0, audio_dsp_set_mod_switch(e, 0, 0));
        EXPECT_EQ(-1, audio_dsp_set_dmp_switch(e, 2));
        EXPECT_EQ(-1, audio_dsp_process_sync(nullptr, out.data(), out.data(), out.data()));
        EXPECT_EQ(-1, audio_dsp_process_sync(e, nullptr, out.data(), out.data()));
        EXPECT_EQ(-1, audio_dsp_send_ref_frame(e, nullptr, 0));
        EXPECT_EQ(-1, audio_dsp_reset(nullptr));
    });
    EXPECT_TRUE(Has(said, "set aes switch:(0)\r\n"));
    // The message alone could be printed without effect, so the field is checked as well.
    EXPECT_EQ(0, e->aes_on);
    EXPECT_TRUE(Has(said, "invalid handle:((nil))\r\n"));
    int version = 0;
    int build = 0;
    EXPECT_EQ(0, audio_dsp_get_version(&version, &build));
    EXPECT_EQ(0x00010005, version);
    EXPECT_EQ(0x20200507, build);
    CaptureStdout([&] { EXPECT_EQ(-1, audio_dsp_get_version(nullptr, &build)); });
    // Dumping with no debug log started: each dump point says so, and the frame is processed.
    CaptureStdout([&] { EXPECT_EQ(0, audio_dsp_set_dmp_switch(e, 1)); });
    // One buffer serves as far end, microphone and output in the same call.
    said = CaptureStdout([&] { audio_dsp_process_sync(e, out.data(), out.data(), out.data()); });
    EXPECT_TRUE(Has(said, "context err((nil))\r\n"));
    EXPECT_TRUE(Has(said, "audio_dbg_log_file: param err((nil))\r\n"));
}

// Every frame length and rate that init accepts: the sizes, the microphone passing with the stages
// off, and the echo of a far end that the microphone hears at half its level.
struct Framing {
    uint32_t frame_ms;
    uint32_t sample_rate;
    uint32_t frame_len;
    // Expected value of last_band. It is below frame_len in every row, for example 279 against 480
    // for 10 ms at 48 kHz.
    uint32_t last_band;
};

class EngineFraming : public ::testing::TestWithParam<Framing> {};

TEST_P(EngineFraming, PassesTheMicrophoneAndCancelsEcho) {
    const Framing f = GetParam();
    audio_dsp_engine* e = nullptr;
    CaptureStdout([&] { e = audio_dsp_init(f.frame_ms, f.sample_rate); });
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(f.frame_len, e->frame_len);
    EXPECT_EQ(f.last_band, e->last_band);
    // Sized from the expected frame length, which is frame_ms times the rate over 1000: 16 ms at
    // 48 kHz gives 768.
    std::vector<int16_t> far(f.frame_len);
    std::vector<int16_t> mic(f.frame_len);
    std::vector<int16_t> result(f.frame_len);
    uint32_t state = 7;
    // The top 12 bits of the state give 0 to 4095, shifted to -2048 to 2047. The state runs on
    // across calls, so no frame repeats the one before, and every run gets the same numbers.
    auto noise = [&](std::vector<int16_t>& frame) {
        for (int16_t& v : frame) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<int16_t>(static_cast<int32_t>(state >> 20) - 2048);
        }
    };
    // Integer division: 4 ms gives 250 frames, 16 ms gives 62 rather than 62.5. The phases below
    // are therefore only about as long as their fractions of a second.
    const int per_second = static_cast<int>(1000 / f.frame_ms);
    double mic_power = 0.0;
    double out_power = 0.0;
    // Adds to the running sums, so they must be cleared between the two phases.
    auto measure = [&] {
        for (size_t i = 0; i < mic.size(); ++i) {
            mic_power += static_cast<double>(mic[i]) * mic[i];
            out_power += static_cast<double>(result[i]) * result[i];
        }
    };
    // A silent far end with every stage off: the microphone comes back (less the bins above the
    // processed band), never silence.
    const std::string said = CaptureStdout([&] {
        for (unsigned m = 0; m < 5; ++m)
            audio_dsp_set_mod_switch(e, m, 0);
        std::fill(far.begin(), far.end(), int16_t{0});
        for (int frame = 0; frame < per_second / 2; ++frame) {
            noise(mic);
            ASSERT_EQ(0, audio_dsp_process_sync(e, far.data(), mic.data(), result.data()));
            // The first quarter second only fills the filter bank; the second quarter is measured.
            if (frame >= per_second / 4) measure();
        }
    });
    EXPECT_FALSE(Has(said, "dim & bands err")) << said.substr(0, 500);
    // The lower bound leaves room for the bins that are not processed. White noise in 279 of 480
    // bins keeps about 58 % of its power, well above 0.3.
    EXPECT_GT(out_power, 0.3 * mic_power);
    EXPECT_LT(out_power, 1.5 * mic_power);

    mic_power = out_power = 0.0;
    CaptureStdout([&] {
        // The same engine goes on with all stages on again, without a reset in between.
        for (unsigned m = 0; m < 5; ++m)
            audio_dsp_set_mod_switch(e, m, 1);
        for (int frame = 0; frame < 4 * per_second; ++frame) {
            noise(far);
            // The microphone hears nothing but the far end at half level, so whatever is left in
            // the output is echo.
            for (size_t i = 0; i < far.size(); ++i)
                mic[i] = static_cast<int16_t>(far[i] / 2);
            ASSERT_EQ(0, audio_dsp_process_sync(e, far.data(), mic.data(), result.data()));
            // Three seconds to adapt, then the fourth is measured.
            if (frame >= 3 * per_second) measure();
        }
    });
    // A hundredth of the power is 20 dB of cancellation.
    EXPECT_LT(out_power, mic_power / 100.0);
    CaptureStdout([&] { audio_dsp_deinit(e); });
}

INSTANTIATE_TEST_SUITE_P(AcceptedFramings, EngineFraming,
                         ::testing::Values(Framing{10, 16000, 160, 155}, Framing{4, 16000, 64, 61},
                                           Framing{8, 16000, 128, 124},
                                           Framing{16, 16000, 256, 250},
                                           Framing{20, 16000, 320, 311},
                                           Framing{10, 48000, 480, 279},
                                           Framing{16, 48000, 768, 450}),
                         [](const ::testing::TestParamInfo<Framing>& framing) {
                             return std::to_string(framing.param.frame_ms) + "ms_" +
                                    std::to_string(framing.param.sample_rate) + "Hz";
                         });

TEST(EngineFolders, AcceptsPathsUpTo255Characters) {
    TempDir dir;
    // The one extra character is the separator, so base plus the length of the name is the length
    // of the full path: exactly 255 for the first and 256 for the second.
    const size_t base = dir.path().string().size() + 1;
    const auto at_limit = dir / std::string(255 - base, 'a');
    const auto over = dir / std::string(256 - base, 'b');
    std::filesystem::create_directory(at_limit);
    // The longer directory is created too, so its refusal can only come from its length and not
    // from a missing path.
    std::filesystem::create_directory(over);
    ASSERT_EQ(255u, at_limit.string().size());
    EXPECT_EQ(0, audio_dsp_set_log_dir(at_limit.c_str()));
    EXPECT_STREQ(at_limit.c_str(), clogpath_dft);
    std::string said = CaptureStdout([&] { EXPECT_EQ(-1, audio_dsp_set_dmp_dir(over.c_str())); });
    EXPECT_TRUE(Has(said, "dir path too long(")) << said;
    said = CaptureStdout([&] { EXPECT_EQ(-1, audio_dsp_set_dmp_dir((dir / "missing").c_str())); });
    EXPECT_TRUE(Has(said, "dir can't access("));
    // The log directory is a global setting that outlives this test, so it is moved off the
    // temporary directory.
    EXPECT_EQ(0, audio_dsp_set_log_dir("."));
}

TEST_F(Engine, LoudLoopbackNeverSticksTheOutput) {
    // The far end played straight back into the microphone at full scale, for 20 s.
    std::vector<int16_t> far(20 * 16000);
    uint32_t state = 1;
    for (int16_t& v : far) {
        state = state * 1664525u + 1013904223u;
        // The top 16 bits cover the full range from -32768 to 32767.
        v = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768);
    }
    std::vector<int16_t> result(far.size());
    CaptureStdout([&] {
        for (size_t i = 0; i < far.size(); i += kN) {
            audio_dsp_process_sync(e, far.data() + i, far.data() + i, result.data() + i);
        }
    });
    // State is checked for NaN and infinity directly, since either one would spread through later
    // sums and products.
    for (uint32_t k = 0; k < e->aes->gain->len; ++k)
        ASSERT_TRUE(std::isfinite(e->aes->gain->data[k]));
    for (uint32_t k = 0; k < e->noise_res->len; ++k)
        ASSERT_TRUE(std::isfinite(e->noise_res->data[k]));
    // Conversion to 16 bits turns a NaN into -32768, so a broken state would show as a long run of
    // that value. Noise that peaks may hit it now and then, hence a limit of 100 in the last
    // second instead of zero.
    size_t stuck = 0;
    for (size_t i = result.size() - 16000; i < result.size(); ++i)
        stuck += result[i] == -32768;
    EXPECT_LT(stuck, 100u);
}

TEST_F(Engine, FarEndAndCaptureSidesRunAtTheSameTime) {
    constexpr int kFrames = 2000;
    CaptureStdout([&] { RunBothSides(kFrames); });
    // Only accepted frames are sent on by RunBothSides, so both counts must equal the number asked
    // for; a lost update would leave one short.
    EXPECT_EQ(static_cast<uint32_t>(kFrames), e->cap_cnt.load());
    EXPECT_EQ(static_cast<uint32_t>(kFrames), e->ref_cnt.load());
}

void Engine::RunBothSides(int frames) {
    const int kFrames = frames;
    std::thread far([&] {
        const Frame frame = Filled(100);
        // The counter moves only when a frame is accepted. A full far end is expected when this
        // thread runs ahead, so the frame is offered again after a yield.
        for (int sent = 0; sent < kFrames;) {
            const int result = audio_dsp_send_ref_frame(e, frame.data(), 0);
            if (result == 0) {
                ++sent;
            } else {
                ASSERT_EQ(AUDIO_DSP_REF_TOO_MANY, result);
                std::this_thread::yield();
            }
        }
    });
    const Frame mic = Filled(50);
    Frame processed_out = Filled(0);
    int processed = 0;
    while (processed < kFrames) {
        // Only with a far-end frame waiting, so that no microphone frame is left behind.
        if (e->ref_seen == 0 || audio_dsp_rbf_dat_size(e->ref_rbf) < 2 * kN) {
            // Reached before the first far-end frame or with less than one frame, 320 bytes, in
            // the ring.
            std::this_thread::yield();
            continue;
        }
        const int result = audio_dsp_process_async(e, mic.data(), processed_out.data(), 0);
        // Being too far ahead is the one refusal allowed here, and that frame is sent again
        // because only results of 0 are counted.
        ASSERT_TRUE(result == 0 || result == AUDIO_DSP_MIC_TOO_MANY) << result;
        processed += result == 0;
    }
    // The thread uses the engine and the locals by reference, so it must end before this function
    // returns.
    far.join();
}

// The voice engine's three threads at once: the far end and the microphone fed in step, and a
// control thread that resets the engine while frames are on their way. A reset that a frame in
// flight undid would leave a count far ahead of the other, and that side refused until the next
// reset; after every reset the engine must process again within a few frames.
TEST_F(Engine, ResetsThatMeetFramesLeaveTheEngineWorking) {
    constexpr int kResets = 300;
    constexpr int kFramesPerReset = 100;
    // One stretch of 100 frames more than there are resets, so the final results come well after
    // the last reset.
    constexpr int kFrames = (kResets + 1) * kFramesPerReset;
    // The two counters pass the turn back and forth: far frame i waits for i microphone frames,
    // and microphone frame i waits for far frame i. Only the reset is free to fall in the middle
    // of a call.
    std::atomic<int> far_sent{0};
    std::atomic<int> mic_sent{0};
    // Sized before the threads start; each vector has one writer and is read only after the joins.
    std::vector<int> far_results(kFrames);
    std::vector<int> mic_results(kFrames);
    CaptureStdout([&] {
        std::thread far([&] {
            const Frame frame = Filled(100);
            for (int i = 0; i < kFrames; ++i) {
                while (mic_sent.load() < i)
                    std::this_thread::yield();
                far_results[i] = audio_dsp_send_ref_frame(e, frame.data(), 0);
                far_sent.store(i + 1);
            }
        });
        std::thread control([&] {
            uint32_t state = 7;
            for (int r = 1; r <= kResets; ++r) {
                // Reset r waits for 100 * r microphone frames, which spreads the resets over the
                // run.
                while (mic_sent.load() < r * kFramesPerReset)
                    std::this_thread::yield();
                // Lands anywhere in the next frame or two.
                state = state * 1664525u + 1013904223u;
                // The top 6 bits give 0 to 63 microseconds.
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::microseconds(state >> 26);
                // Spins instead of sleeping, because a sleep may overshoot such short times and
                // would blur where the reset lands.
                while (std::chrono::steady_clock::now() < until) {
                }
                audio_dsp_reset(e);
            }
        });
        const Frame mic = Filled(50);
        Frame processed = Filled(0);
        for (int i = 0; i < kFrames; ++i) {
            while (far_sent.load() <= i)
                std::this_thread::yield();
            mic_results[i] = audio_dsp_process_async(e, mic.data(), processed.data(), 0);
            mic_sent.store(i + 1);
        }
        far.join();
        control.join();
    });
    // Returns the longest unbroken series of refusals: results of 0, -1, -1, 0, -1 give 2.
    auto longest_failing_run = [](const std::vector<int>& results) {
        int longest = 0;
        int run = 0;
        for (int result : results) {
            run = result == 0 ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        return longest;
    };
    // A reset may cost a few frames, for instance a microphone frame that now comes before any far
    // end. A side that stayed refused until the next reset would fail for far more than 10.
    EXPECT_LT(longest_failing_run(far_results), 10);
    EXPECT_LT(longest_failing_run(mic_results), 10);
    EXPECT_EQ(0, far_results.back());
    EXPECT_EQ(0, mic_results.back());
}

// Each message is headed by the interface function that was called, whichever helper wrote it;
// a stage whose init failed leaves its handle empty, and reset and alignment report that too.
TEST_F(Engine, MessagesAreHeadedByTheInterfaceFunction) {
    // The handle is kept so that it can be put back; with the field left null, deinit at teardown
    // could not reach the suppressor.
    audio_dsp_aes* const aes = e->aes;
    e->aes = nullptr;
    std::string said = CaptureStdout([&] {
        audio_dsp_reset(e);
        audio_dsp_send_ref_frame(e, Filled(1).data(), 2);
        audio_dsp_process_async(e, Filled(2).data(), out.data(), 0);
    });
    e->aes = aes;
    struct Row {
        const char* heading;
        const char* message;
    };
    const Row rows[] = {
        {"audio_dsp_aes_reset:", "param err:((nil))"},
        {"audio_dsp_process_async:", "set total delay: 2 = spk_dly:2 + mic_dly:0"},
        {"audio_dsp_process_async:", "insert 320 zeros to spk data"},
    };
    // Heading and message must be on adjacent lines, so a message printed under another function's
    // heading does not match.
    auto has_headed = [](const std::string& text, const Row& row) {
        return Has(text, std::string(row.heading) + "\n" + row.message);
    };
    for (const Row& row : rows)
        EXPECT_TRUE(has_headed(said, row)) << row.message << "\n" << said;
    // Two reports of the suppressor's empty handle: the reset and the alignment.
    EXPECT_EQ(2u, [&] {
        size_t count = 0;
        // Searching on from at + 1 finds every heading; a single find could not tell one report
        // from two.
        for (size_t at = said.find("audio_dsp_aes_reset:"); at != std::string::npos;
             at = said.find("audio_dsp_aes_reset:", at + 1))
            ++count;
        return count;
    }());

    TempDir dir;
    // Apart from the missing directory, each call gets a null argument, which leads straight to
    // its refusal.
    said = CaptureStdout([&] {
        audio_dsp_aec_pause(nullptr, 1);
        audio_dsp_aec_resume(nullptr, 0);
        audio_dsp_set_log_dir(nullptr);
        audio_dsp_set_dmp_dir((dir / "missing").c_str());
        audio_dsp_ifft_compute(nullptr);
    });
    const Row refusals[] = {
        {"audio_dsp_aec_pause:", "invalid handle:((nil))"},
        {"audio_dsp_aec_resume:", "invalid handle:((nil))"},
        {"audio_dsp_set_log_dir:", "param error((nil))"},
        {"audio_dsp_set_dmp_dir:", "dir can't access("},
        {"audio_dsp_ifft_compute:", "param err:((nil))"},
    };
    for (const Row& row : refusals)
        EXPECT_TRUE(has_headed(said, row)) << row.heading << "\n" << said;
}

}  // namespace
}  // namespace quentava::test
