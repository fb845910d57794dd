// The processing stages one by one, on synthetic spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "audio_dsp/aec.h"
#include "audio_dsp/aes.h"
#include "audio_dsp/agc.h"
#include "audio_dsp/derevb.h"
#include "audio_dsp/ne.h"
#include "audio_dsp/ns.h"
#include "tests/support/capture_output.h"

namespace quentava::test {
namespace {

// Feeds made-up spectra straight into the single stages: echo canceller, echo suppressor, noise
// estimator, noise reduction, dereverberation, gain control and limiter. No filter bank is
// involved, so expected gains, powers and delays can be worked out by hand. Fixtures own the
// spectra and the stage, and a helper runs one frame in the order the stage needs. The stages
// carry smoothed state from frame to frame, which is why many tests run dozens or hundreds of
// frames before they check. Random input comes from fixed seeds.
constexpr uint32_t kBins = 161;
// Bins 0 to 155, the part of the spectrum that the canceller tests compare and the noise stages
// work on here.
constexpr uint32_t kBand = 156;

// Both parts get variance scale², so the mean power of a bin is 2 · scale²: a scale of 0.1 gives
// 0.02. The generator is the caller's and moves on, so successive frames differ.
void Randomise(cpx_vec* v, std::mt19937& random, float scale) {
    std::normal_distribution<float> gauss(0.0f, scale);
    for (uint32_t k = 0; k < v->len; ++k) {
        v->re[k] = gauss(random);
        v->im[k] = gauss(random);
    }
}

// The same bits, element by element: the stages must not change what they leave alone.
bool SameBits(const float* a, const float* b, size_t count) {
    // Stricter than comparing floats: 0.0 and -0.0 count as different.
    return std::memcmp(a, b, sizeof(float) * count) ==
           0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

// The last bin is included, so callers pass kBand - 1 for the whole band.
double BandPower(const cpx_vec* v, uint32_t last) {
    double sum = 0.0;
    for (uint32_t k = 0; k <= last; ++k)
        sum += v->re[k] * v->re[k] + v->im[k] * v->im[k];
    return sum;
}

// Owns a canceller, its common part, and the spectra of the microphone y and the output e. The six
// far-end spectra let a test build an echo up to five frames old.
class Canceller : public ::testing::Test {
  protected:
    void SetUp() override {
        CaptureStdout([&] {
            aec = audio_dsp_aec_init(10, 16000, 2, 1, 0, 400.0f, 1.0f, 0.8f, 400.0f);
            common = audio_dsp_aec_common_init(aec);
        });
        for (cpx_vec*& v : history)
            v = matrix_cpx_vec_init(kBins);
        y = matrix_cpx_vec_init(kBins);
        e = matrix_cpx_vec_init(kBins);
    }
    void TearDown() override {
        // The convergence test reorders these pointers but keeps each one exactly once, so each
        // vector is freed once.
        for (cpx_vec* v : history)
            matrix_cpx_vec_free(v);
        matrix_cpx_vec_free(y);
        matrix_cpx_vec_free(e);
        audio_dsp_aec_common_deinit(common);
        audio_dsp_aec_deinit(aec);
    }
    // One frame: the far end x, the microphone y; returns what was printed.
    std::string Frame(cpx_vec* x) {
        return CaptureStdout([&] {
            // The far end goes in first, then the frame is processed into e, and the common state
            // is updated last from the same y.
            audio_dsp_aec_input_ref_frame(aec, common, x);
            audio_dsp_aec_process_frame(aec, common, y, e);
            audio_dsp_aec_common_update(aec, common, 1, y);
        });
    }
    audio_dsp_aec* aec = nullptr;
    audio_dsp_aec_common* common = nullptr;
    cpx_vec* history[6] = {};
    cpx_vec* y = nullptr;
    cpx_vec* e = nullptr;
};

TEST_F(Canceller, ConvergesOnAnEchoAndFindsItsDelay) {
    std::mt19937 random(3);
    double mic = 0.0;
    double residual = 0.0;
    for (int frame = 0; frame < 400; ++frame) {
        // Shift the far-end history: history[j] is the spectrum of j frames ago.
        cpx_vec* oldest = history[5];
        for (int j = 5; j > 0; --j)
            history[j] = history[j - 1];
        history[0] = oldest;
        Randomise(history[0], random, 0.1f);
        for (uint32_t k = 0; k < kBins; ++k) {
            // The microphone is pure echo: half the far end of five frames ago, and silence until
            // that history has filled.
            y->re[k] = 0.5f * history[5]->re[k];
            y->im[k] = 0.5f * history[5]->im[k];
        }
        Frame(history[0]);
        // Only the last 50 frames are measured, after the filter has had 350 to converge.
        if (frame >= 350) {
            mic += BandPower(y, kBand - 1);
            residual += BandPower(e, kBand - 1);
        }
    }
    EXPECT_EQ(5u, common->nlms_common->delay);
    // The residual must be at least 30 dB below the microphone, which agrees with the enhancement
    // checked next.
    EXPECT_LT(residual, mic * 1e-3);
    EXPECT_GT(common->erle_s, 30.0f);
    // The far end handed on is the one five frames old.
    cpx_vec* x = matrix_cpx_vec_init(kBins);
    audio_dsp_aec_get_spec_ref(aec, common, x);
    EXPECT_TRUE(SameBits(x->re, history[5]->re, kBand));
    matrix_cpx_vec_free(x);
}

TEST_F(Canceller, SilentFarEndPassesTheMicrophone) {
    std::mt19937 random(4);
    // Used as silence straight from init, so the test relies on new vectors being zero.
    cpx_vec* silent = matrix_cpx_vec_init(kBins);
    for (int frame = 0; frame < 20; ++frame) {
        Randomise(y, random, 0.2f);
        Frame(silent);
        // With a far end silent from the start there is nothing to learn, and the output must
        // equal the microphone to the bit.
        ASSERT_TRUE(SameBits(y->re, e->re, kBand));
        ASSERT_TRUE(SameBits(y->im, e->im, kBand));
    }
    matrix_cpx_vec_free(silent);
}

TEST_F(Canceller, FarEndPowerReturnsToZeroAfterLoudAudio) {
    std::mt19937 random(5);
    for (int frame = 0; frame < 3000; ++frame) {
        // Every seventh frame has a mean bin power of 3200, the others 2e-6. The ratio of 1.6e9 is
        // beyond the precision of a float, so a sum kept by adding and subtracting would retain
        // rounding errors.
        Randomise(history[0], random, frame % 7 == 0 ? 40.0f : 0.001f);
        Frame(history[0]);
    }
    cpx_vec* silent = matrix_cpx_vec_init(kBins);
    // Enough silent frames to push the loud ones out of the history.
    for (int frame = 0; frame < 40; ++frame)
        Frame(silent);
    // Exactly zero is required, since a small remainder, above all a negative one, would count as
    // far-end power.
    for (uint32_t k = 0; k < kBand; ++k)
        ASSERT_EQ(0.0f, common->nlms_common->ref_sum->data[k]);
    matrix_cpx_vec_free(silent);
}

TEST_F(Canceller, DigitallySilentMicrophoneIsNoError) {
    std::mt19937 random(6);
    Randomise(history[0], random, 0.1f);
    // A microphone at exact zero leaves no ordinary power ratio for the enhancement, which must
    // not be reported as invalid.
    std::memset(y->re, 0, sizeof(float) * kBins);
    std::memset(y->im, 0, sizeof(float) * kBins);
    std::string said;
    for (int frame = 0; frame < 10; ++frame)
        said += Frame(history[0]);
    EXPECT_EQ(std::string::npos, said.find("Invalid erle")) << said;
    // Each of the ten frames was counted, so none was dropped on the way.
    EXPECT_EQ(10u, common->count);
}

TEST_F(Canceller, FirstFrameAfterResetTakesItsPowersAsTheyAre) {
    std::mt19937 random(13);
    // Thirty frames build up smoothed powers that the reset has to clear.
    for (int frame = 0; frame < 30; ++frame) {
        Randomise(history[0], random, 0.1f);
        Randomise(y, random, 0.1f);
        Frame(history[0]);
    }
    // The state is split between the two objects, so both are reset.
    audio_dsp_aec_common_reset(common);
    audio_dsp_aec_reset(aec);
    Randomise(history[0], random, 0.1f);
    Randomise(y, random, 0.1f);
    Frame(history[0]);
    const aec_nlms_common& c = *common->nlms_common;
    // Smoothing up from zero would give only a fraction of the first power; equality shows that
    // the first frame set the value directly.
    for (uint32_t k = 0; k < kBand; ++k)
        ASSERT_EQ(c.p_mic->data[k], aec->nlms->s_mic->data[k]);
    // Both filters are zero again, so every bin puts out the microphone: an enhancement of 0 dB.
    EXPECT_NEAR(0.0, common->erle_s, 1e-4);
    EXPECT_EQ(1u, common->count);
}

TEST(CancellerInit, RefusesWhatItCannotRun) {
    const std::string said = CaptureStdout([] {
        EXPECT_EQ(nullptr, audio_dsp_aec_init(10, 8000, 2, 1, 0, 400.0f, 1.0f, 0.8f, 400.0f));
        // Init accepts type 2, and the refusal comes only when a frame is processed.
        audio_dsp_aec* named = audio_dsp_aec_init(10, 16000, 2, 1, 2, 400.0f, 1.0f, 0.8f, 400.0f);
        audio_dsp_aec_common* common = audio_dsp_aec_common_init(named);
        cpx_vec* y = matrix_cpx_vec_init(kBins);
        cpx_vec* e = matrix_cpx_vec_init(kBins);
        // A marker value, which shows that the refused call leaves the output alone.
        e->re[3] = 9.0f;
        EXPECT_EQ(-1, audio_dsp_aec_process_frame(named, common, y, e));
        EXPECT_EQ(9.0f, e->re[3]);
        // One bin short of the 161 that the canceller expects.
        cpx_vec* narrow = matrix_cpx_vec_init(160);
        EXPECT_EQ(-1, audio_dsp_aec_input_ref_frame(named, common, narrow));
        for (cpx_vec* v : {y, e, narrow})
            matrix_cpx_vec_free(v);
        audio_dsp_aec_common_deinit(common);
        audio_dsp_aec_deinit(named);
    });
    EXPECT_NE(std::string::npos, said.find("param err:(sample_rate 8000 oversample)\r\n"));
    EXPECT_NE(std::string::npos, said.find("unsupport aec type:(2)\r\n"));
    EXPECT_NE(std::string::npos, said.find("dim & bands err:(160 320)\r\n"));
}

// Owns the spectra y, x and e and the noise vector. The suppressor itself is created by each test
// through Make, because mode and level differ.
class Suppressor : public ::testing::Test {
  protected:
    void Make(uint32_t mode, uint32_t level) {
        CaptureStdout([&] { aes = audio_dsp_aes_init(16000, 10, 2, 0, level, mode); });
        audio_dsp_aes_reset(aes);
    }
    void SetUp() override {
        // The references make the loop assign the members themselves; a plain list of pointers
        // would hold copies and leave the members null.
        for (cpx_vec*& v : {std::ref(y), std::ref(x), std::ref(e), std::ref(before)}) {
            v = matrix_cpx_vec_init(kBins);
        }
        noise = matrix_flt_vec_init(kBins);
    }
    void TearDown() override {
        for (cpx_vec* v : {y, x, e, before})
            matrix_cpx_vec_free(v);
        matrix_flt_vec_free(noise);
        // Null if the test ended before calling Make.
        if (aes != nullptr) audio_dsp_aes_deinit(aes);
    }
    void Process() {
        // The outputs are changed in place, so the input is kept first; the copy goes from the
        // first argument to the second.
        matrix_cpx_vec_copy(e, before);
        cpx_vec* outputs[] = {e};
        ASSERT_EQ(0, audio_dsp_aes_process_frame(aes, y, x, noise, outputs, 1));
    }
    audio_dsp_aes* aes = nullptr;
    cpx_vec* y = nullptr;
    cpx_vec* x = nullptr;
    cpx_vec* e = nullptr;
    cpx_vec* before = nullptr;
    flt_vec* noise = nullptr;
};

TEST_F(Suppressor, LeavesTheOutputAloneWithoutFarEnd) {
    // The far end x is left as SetUp made it, at zero, so there is no echo to suppress.
    Make(2, 3);
    std::mt19937 random(7);
    for (int frame = 0; frame < 50; ++frame) {
        Randomise(y, random, 0.1f);
        Randomise(e, random, 0.1f);
        Process();
        ASSERT_TRUE(SameBits(before->re, e->re, kBins));
    }
}

TEST_F(Suppressor, WarmUpOfModeOneAttenuates40dBMore) {
    Make(1, 3);
    std::mt19937 random(8);
    for (int frame = 0; frame < 20; ++frame) {
        Randomise(x, random, 0.1f);
        matrix_cpx_vec_copy(x, y);  // all echo
        Randomise(e, random, 0.01f);
        Process();
        for (uint32_t k = 0; k < kBins; ++k) {
            // The expected gain is the smaller of two measures: how little y resembles x, and how
            // much e resembles y. With y equal to x the first is close to zero. The factor 0.01 is
            // the additional 40 dB.
            const float h = std::min(1.0f - aes->coh_xy->data[k], aes->coh_ye->data[k]);
            ASSERT_FLOAT_EQ(before->re[k] * h * 0.01f, e->re[k]) << k;
        }
    }
    // Each frame with far-end signal counts towards the warm-up.
    EXPECT_EQ(20u, aes->warm_frames);
}

TEST_F(Suppressor, FaintFarEndNeitherWarmsUpNorAttenuates) {
    Make(2, 3);
    std::mt19937 random(9);
    for (int frame = 0; frame < 30; ++frame) {
        Randomise(x, random, 1e-4f);  // mean power 2e-8 in the decision band
        Randomise(y, random, 0.1f);
        Randomise(e, random, 0.1f);
        Process();
        ASSERT_TRUE(SameBits(before->re, e->re, kBins));
    }
    // A far end this weak does not count as active, so the warm-up has not begun.
    EXPECT_EQ(0u, aes->warm_frames);
}

TEST_F(Suppressor, DigitalLoopbackGivesFiniteGains) {
    Make(2, 3);
    // Puts the counter past the warm-up, so the normal gain rule is tested from the first frame.
    aes->warm_frames = aes->warm_len + 1;
    std::mt19937 random(10);
    for (int frame = 0; frame < 3000; ++frame) {
        Randomise(x, random, frame % 3 == 0 ? 0.3f : 0.01f);
        matrix_cpx_vec_copy(x, y);
        matrix_cpx_vec_scale(y, 0.7f);  // the far end looped back at a lower volume
        matrix_cpx_vec_copy(y, e);      // nothing removed: coherences at 1, rounding both ways
        Process();
        for (uint32_t k = 0; k < kBins; ++k) {
            // A coherence rounded to just above 1 makes one minus it slightly negative; the gain
            // must still be finite and not below zero.
            ASSERT_TRUE(std::isfinite(e->re[k]) && std::isfinite(aes->gain->data[k])) << k;
            ASSERT_GE(aes->gain->data[k], 0.0f);
        }
    }
}

TEST(NoiseEstimator, FollowsTheFloorByMinimumStatistics) {
    audio_dsp_ne_simple* ne = nullptr;
    CaptureStdout([&] { ne = audio_dsp_ne_simple_init(16000, 10); });
    flt_vec* power = matrix_flt_vec_init(kBand);
    flt_vec* noise = matrix_flt_vec_init(kBand);
    // Feeds the same power in all bins for a number of frames; the estimator's state carries over
    // from one call to the next.
    auto feed = [&](float p, int frames) {
        for (uint32_t k = 0; k < kBand; ++k)
            power->data[k] = p;
        for (int i = 0; i < frames; ++i)
            audio_dsp_ne_simple_process(ne, power, noise);
    };
    feed(1.0f, 20);
    // The estimate is four times the tracked minimum: 1.0 gives 4.0, and 0.01 gives 0.04 further
    // down.
    EXPECT_FLOAT_EQ(4.0f, noise->data[10]);
    feed(0.0f, 50);  // digital silence says nothing of the noise
    EXPECT_FLOAT_EQ(4.0f, noise->data[10]);
    feed(0.01f, 5);  // a floor 20 dB lower is followed as soon as the mean has it
    EXPECT_FLOAT_EQ(0.04f, noise->data[10]);
    feed(1.0f, 390);  // a rising floor waits for the window
    EXPECT_FLOAT_EQ(0.04f, noise->data[10]);
    // After 390 + 20 = 410 frames at the higher level the old minimum has left the window.
    feed(1.0f, 20);
    EXPECT_FLOAT_EQ(4.0f, noise->data[10]);
    matrix_flt_vec_free(power);
    matrix_flt_vec_free(noise);
    audio_dsp_ne_simple_deinit(ne);

    const std::string said = CaptureStdout([] {
        EXPECT_EQ(nullptr, audio_dsp_ne_simple_init(16000, 12));
        EXPECT_EQ(nullptr, audio_dsp_ane_init(2, 16000, 10, 2));
        EXPECT_EQ(nullptr, audio_dsp_ane_init(3, 16000, 10, 2));
    });
    EXPECT_NE(std::string::npos, said.find("frame_len err(12)\r\n"));
    // glibc prints a null pointer as (nil), so this text is tied to that library.
    EXPECT_NE(std::string::npos, said.find("ne_imcra_init failed((nil))\r\n"));
    EXPECT_NE(std::string::npos, said.find("ne_type error(3)\r\n"));
}

TEST(Wiener, KeepsItsFloorAndRefusesUnknownLevels) {
    audio_dsp_ans* ans = nullptr;
    audio_dsp_ans* omlsa = nullptr;
    const std::string inits = CaptureStdout([&] {
        // Type 1 is the Wiener variant and type 2 the OMLSA one; both can be created.
        ans = audio_dsp_ans_init(1, 16000, 10, 1);
        omlsa = audio_dsp_ans_init(2, 16000, 10, 1);
    });
    // Each init's line is headed by its own name.
    for (const char* head : {"audio_dsp_ans_wiener_init:", "audio_dsp_ans_omlsa_init:"})
        EXPECT_NE(std::string::npos, inits.find(std::string(head) + "\nANS init: 16000, 10, 1"))
            << inits;
    flt_vec* power = matrix_flt_vec_init(kBand);
    flt_vec* noise = matrix_flt_vec_init(kBand);
    cpx_vec* spectrum = matrix_cpx_vec_init(kBand);
    std::mt19937 random(12);
    for (int frame = 0; frame < 50; ++frame) {
        Randomise(spectrum, random, 0.01f);
        // The power is taken before the stage runs, since the stage changes the spectrum in place.
        matrix_cpx_vec_power(spectrum, power);
        for (uint32_t k = 0; k < kBand; ++k)
            noise->data[k] = 1.0f;  // far above the signal
        audio_dsp_ans_process_frame(ans, power, noise, spectrum);
    }
    // The cast holds only because this object was created with type 1.
    auto* wiener = static_cast<audio_dsp_ans_wiener*>(ans->handle);
    for (uint32_t k = 0; k < kBand; ++k)
        EXPECT_FLOAT_EQ(0.4f, wiener->gain->data[k]);
    EXPECT_EQ(0, audio_dsp_ans_level_reset(ans, 1));
    const std::string said = CaptureStdout([&] {
        EXPECT_EQ(-1, audio_dsp_ans_level_reset(ans, 4));
        cpx_vec* kept = matrix_cpx_vec_init(kBand);
        matrix_cpx_vec_copy(spectrum, kept);
        // OMLSA can be created but not run; the call must fail and leave the spectrum as it was.
        EXPECT_EQ(-1, audio_dsp_ans_process_frame(omlsa, power, noise, spectrum));
        EXPECT_TRUE(SameBits(kept->re, spectrum->re, kBand));
        matrix_cpx_vec_free(kept);
    });
    EXPECT_NE(std::string::npos, said.find("Not implemented!\r\n"));
    matrix_flt_vec_free(power);
    matrix_flt_vec_free(noise);
    matrix_cpx_vec_free(spectrum);
    audio_dsp_ans_deinit(ans);
    audio_dsp_ans_deinit(omlsa);
}

TEST(Dereverberation, StationaryAndDecayingSpectra) {
    audio_dsp_derevb* dvb = nullptr;
    CaptureStdout([&] { dvb = audio_dsp_derevb_init(kBins, 10, 4, 2, 600.0f, 4.0f, 2.8f); });
    // 0.398 is 10^-0.4, a fall of 4 dB: what a decay of 60 dB in 600 ms loses in 40 ms.
    EXPECT_NEAR(0.398, dvb->decay, 0.001);
    cpx_vec* in = matrix_cpx_vec_init(kBins);
    cpx_vec* out = matrix_cpx_vec_init(kBins);
    for (uint32_t k = 0; k < kBins; ++k)
        in->re[k] = 1.0f;
    for (int frame = 0; frame < 300; ++frame)
        audio_dsp_derevb_process_frame(dvb, in, out);
    // For a steady input of 1 the output is (1 - 0.631) · 2.8, about 1.03.
    EXPECT_NEAR((1.0 - std::sqrt(0.398)) * 2.8, out->re[7], 0.01);
    // Silence after it: the gain falls by 0.9 a frame to the floor.
    std::memset(in->re, 0, sizeof(float) * kBins);
    // Even from 1.03, a factor of 0.9 a frame goes below 0.1 after 23 frames, so 40 are plenty.
    for (int frame = 0; frame < 40; ++frame)
        audio_dsp_derevb_process_frame(dvb, in, out);
    EXPECT_FLOAT_EQ(0.1f, dvb->gain_s->data[7]);
    matrix_cpx_vec_free(in);
    matrix_cpx_vec_free(out);
    audio_dsp_derevb_deinit(dvb);

    audio_dsp_derevb* five = nullptr;
    // Level 5 at init gives a floor of 0.03, while level_reset refuses 5 and turns level 3 into a
    // floor of 0.3.
    CaptureStdout([&] { five = audio_dsp_derevb_init(kBins, 10, 4, 5, 600.0f, 4.0f, 2.8f); });
    EXPECT_FLOAT_EQ(0.03f, five->floor);
    CaptureStdout([&] { EXPECT_EQ(-1, audio_dsp_derevb_level_reset(five, 5)); });
    EXPECT_EQ(0, audio_dsp_derevb_level_reset(five, 3));
    EXPECT_FLOAT_EQ(0.3f, five->floor);
    audio_dsp_derevb_deinit(five);
}

// Feeds the gain control with flat spectra of a chosen loudness and a time signal of ones, so the
// returned samples are the applied gains.
class Agc : public ::testing::Test {
  protected:
    void SetUp() override {
        CaptureStdout([&] {
            agc = audio_dsp_agc_init(16000, 10, 2, 100, 100, 1.6815f, 0.25f, 31.6f, 1.0f, -21.0f);
        });
        power = matrix_flt_vec_init(kBins);
        noise = matrix_flt_vec_init(kBins);
        spectrum = matrix_cpx_vec_init(kBins);
    }
    void TearDown() override {
        matrix_flt_vec_free(power);
        matrix_flt_vec_free(noise);
        matrix_cpx_vec_free(spectrum);
        audio_dsp_agc_deinit(agc);
    }
    // A speech-like frame of the given mean square; returns the frame after the gain.
    std::vector<float> Frame(double mean_square, float far_power) {
        // Solves p · 1.6815 · 154 / 160 = mean_square for the power of one bin. At -41 dBFS the
        // mean square is 7.94e-5 and p is about 4.9e-5.
        const auto p = static_cast<float>(mean_square * 160.0 / (1.6815 * 154.0));
        for (uint32_t k = 0; k < kBins; ++k) {
            power->data[k] = p;
            spectrum->re[k] = std::sqrt(p);
            spectrum->im[k] = 0.0f;
            // Tiny next to the signal, so the frame stands far above the noise.
            noise->data[k] = 1e-12f;
        }
        std::vector<float> x(160, 1.0f);
        audio_dsp_agc_process_frame(agc, power, noise, spectrum, x.data(), 160, &far_power);
        return x;
    }
    audio_dsp_agc* agc = nullptr;
    flt_vec* power = nullptr;
    flt_vec* noise = nullptr;
    cpx_vec* spectrum = nullptr;
};

TEST_F(Agc, HoldsWhileTheFarEndTalks) {
    for (int i = 0; i < 400; ++i) {
        const auto x = Frame(std::pow(10.0, -4.1), 1e-3f);
        // Exactly 1: quiet speech alone would call for more gain, but far-end activity must block
        // any change.
        ASSERT_EQ(1.0f, x[0]);
        ASSERT_EQ(1.0f, x[159]);
    }
}

TEST_F(Agc, RaisesQuietSpeechTowardsTheTargetInOneRampAFrame) {
    const double quiet = std::pow(10.0, -4.1);  // -41 dBFS
    for (int i = 0; i < 200; ++i)
        Frame(quiet, 0.0f);
    EXPECT_NEAR(1.04, agc->gain, 1e-5);  // the first adapted frame
    float previous = agc->gain;
    for (int i = 0; i < 30; ++i) {
        const auto x = Frame(quiet, 0.0f);
        ASSERT_FLOAT_EQ(previous, x[0]);  // each ramp starts where the last ended
        // The ramp rises by 1/160 of the change per sample, so the last sample is one step short
        // of the new gain, which the next frame starts with.
        ASSERT_NEAR(agc->gain, x[159] + (agc->gain - previous) / 160.0f, 1e-5);
        previous = agc->gain;
    }
    // The far end talking holds the gain: a flat frame, no repeated ramp.
    const auto held = Frame(quiet, 1e-3f);
    EXPECT_FLOAT_EQ(previous, held[0]);
    EXPECT_FLOAT_EQ(previous, held[159]);
    for (int i = 0; i < 400; ++i)
        Frame(quiet, 0.0f);
    // Speech at -41 dBFS is 20 dB under the target of -21, a factor of 10, which the gain
    // approaches gradually.
    EXPECT_NEAR(10.0, agc->gain, 0.6);  // need = 10^(20/20)
}

TEST_F(Agc, NeverPassesItsLargestGain) {
    agc->max_gain = 20.0f;  // the need of -49 dBFS speech is 25
    for (int i = 0; i < 600; ++i)
        Frame(std::pow(10.0, -4.9), 0.0f);
    EXPECT_LE(agc->gain, 20.0f);
    // The lower bound shows that the gain did reach its limit, so the check above is not passed by
    // a gain that stayed low.
    EXPECT_GT(agc->gain, 19.0f);
}

TEST(Drc, LimitsPeaksOneBlockLate) {
    audio_dsp_drc* drc = nullptr;
    CaptureStdout([&] { drc = audio_dsp_drc_init(16000, 1, 1.0f, 0.0f, 0.81f, 0.9f); });
    std::vector<float> sine(1600);
    // A full-scale 500 Hz tone with a period of 32 samples, above the limit of 0.9 at its peaks.
    for (size_t i = 0; i < sine.size(); ++i) {
        sine[i] = std::sin(2.0f * static_cast<float>(M_PI) * 500.0f * i / 16000.0f);
    }
    std::vector<float> out(sine.size());
    audio_dsp_drc_process_frame(drc, sine.data(), out.data(), 1600);
    float peak = 0.0f;
    // The first ten blocks are skipped while the gain settles.
    for (size_t i = 160; i < out.size(); ++i)
        peak = std::max(peak, std::fabs(out[i]));
    EXPECT_LT(peak, 0.9f);
    EXPECT_GT(peak, 0.89f);
    audio_dsp_drc_deinit(drc);

    // A new limiter, so no reduced gain is left over from the loud tone.
    CaptureStdout([&] { drc = audio_dsp_drc_init(16000, 1, 1.0f, 0.0f, 0.81f, 0.9f); });
    for (float& v : sine)
        v *= 0.5f;
    // The limiter writes over its input here, so the original stays in sine for comparison.
    std::vector<float> half = sine;
    audio_dsp_drc_process_frame(drc, half.data(), half.data(), 1600);  // in place
    // One block of 16 samples, 1 ms at 16 kHz, is held back, so the output begins with that many
    // zeros.
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(0.0f, half[i]);
    for (size_t i = 16; i < half.size(); ++i)
        ASSERT_FLOAT_EQ(sine[i - 16], half[i]) << i;
    // 150 is nine blocks of 16 and six samples over; only whole blocks are accepted.
    const std::string said = CaptureStdout(
        [&] { EXPECT_EQ(-1, audio_dsp_drc_process_frame(drc, half.data(), half.data(), 150)); });
    EXPECT_NE(std::string::npos, said.find("len & frame_size err(150 16)\r\n"));
    audio_dsp_drc_deinit(drc);
}

}  // namespace
}  // namespace quentava::test
