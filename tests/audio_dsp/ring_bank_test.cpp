// The byte rings, the OS lock, and the filter bank.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>

#include "audio_dsp/audio_fb.h"
#include "audio_dsp/os.h"
#include "audio_dsp/rbf.h"
#include "tests/support/capture_output.h"

namespace quentava::test {
namespace {

// Checks the byte ring, the semaphore wrapper and the filter bank through their C interfaces. The
// ring tests share a fixture with a new 16-byte ring per test, whose library must be initialised
// before the ring is created and shut down after it is freed. The semaphore test blocks one thread
// and interrupts it with signals from another. The bank tests pass frames through an analysis bank
// into a shared spectrum and on to a synthesis bank; both keep history between calls, so results
// depend on the frames that came before.
class Ring : public ::testing::Test {
  protected:
    void SetUp() override {
        audio_dsp_rbf_init();
        ring = audio_dsp_rbf_create(16);
    }
    void TearDown() override {
        audio_dsp_rbf_free(ring);
        audio_dsp_rbf_deinit();
    }
    audio_dsp_rbf* ring = nullptr;
    // Twice the ring's size, so even the oversized write request has enough source bytes behind
    // it.
    uint8_t bytes[32] = {};
};

TEST_F(Ring, HoldsOneByteLessThanItsSize) {
    EXPECT_EQ(15, audio_dsp_rbf_write(ring, bytes, 15));
    EXPECT_EQ(15, audio_dsp_rbf_dat_size(ring));
    // One byte does not fit in a full ring; the message gives the bytes asked for and the bytes
    // free.
    std::string said = CaptureStdout([&] { EXPECT_EQ(-1, audio_dsp_rbf_write(ring, bytes, 1)); });
    EXPECT_EQ("no more space to write(1 0)\r\n", said);
    // A request as large as the ring could not fit even if it were empty, so it gets a message of
    // its own.
    said = CaptureStdout([&] { EXPECT_EQ(-1, audio_dsp_rbf_write(ring, bytes, 16)); });
    EXPECT_EQ("too large size to write(16 16)\r\n", said);
    // Reset on a full ring: the next read fails, a 15-byte write fits again.
    EXPECT_EQ(0, audio_dsp_rbf_reset(ring));
    EXPECT_EQ(-1, audio_dsp_rbf_read(ring, bytes, 1));
    EXPECT_EQ(15, audio_dsp_rbf_write(ring, bytes, 15));
}

TEST_F(Ring, WrapsAndKeepsOrder) {
    // Values start at 1, so data can be told from the zeros inserted later.
    for (int i = 0; i < 12; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    uint8_t out[12] = {};
    // Writing and reading ten bytes leaves the ring empty with its position at 10, which forces
    // the next write to wrap.
    EXPECT_EQ(10, audio_dsp_rbf_write(ring, bytes, 10));
    EXPECT_EQ(10, audio_dsp_rbf_read(ring, out, 10));
    EXPECT_EQ(12, audio_dsp_rbf_write(ring, bytes, 12));  // 6 at the end, 6 at the start
    EXPECT_EQ(12, audio_dsp_rbf_read(ring, out, 12));
    EXPECT_EQ(0, std::memcmp(bytes, out, 12));
    // Zeros appended after bytes already held come out after them.
    EXPECT_EQ(3, audio_dsp_rbf_write(ring, bytes, 3));
    // The zeros count as ordinary content: 3 + 4 = 7 bytes can then be read.
    EXPECT_EQ(4, audio_dsp_rbf_insert_zero(ring, 4));
    EXPECT_EQ(7, audio_dsp_rbf_read(ring, out, 7));
    EXPECT_EQ(0, std::memcmp(bytes, out, 3));
    for (int i = 3; i < 7; ++i)
        EXPECT_EQ(0, out[i]);
}

TEST_F(Ring, ShortReadsFailQuietly) {
    const std::string said = CaptureStdout([&] {
        // Asking an empty ring for data is a normal event for a consumer, so it fails without the
        // message a refused write prints.
        EXPECT_EQ(-1, audio_dsp_rbf_read(ring, bytes, 4));
        EXPECT_EQ(-1, audio_dsp_rbf_discard(ring, 4));
    });
    EXPECT_EQ("", said);
    EXPECT_EQ(4, audio_dsp_rbf_write(ring, bytes, 4));
    // Discard moves on without copying: two of the four bytes go and two stay.
    EXPECT_EQ(2, audio_dsp_rbf_discard(ring, 2));
    EXPECT_EQ(2, audio_dsp_rbf_dat_size(ring));
}

// Global because a signal handler gets no context argument, and atomic because the handler runs in
// one thread while the test reads in another.
std::atomic<int> signals{0};
void CountSignal(int) {
    signals.fetch_add(1);
}

TEST(OsLock, WaitInterruptedBySignalKeepsWaiting) {
    struct sigaction action {};
    action.sa_handler = CountSignal;  // no SA_RESTART: the wait itself is interrupted
    struct sigaction previous {};
    // Installed before the thread starts and any signal is sent, since the default action of
    // SIGUSR1 ends the process.
    sigaction(SIGUSR1, &action, &previous);
    os_sem lock;
    os_sem_init(&lock);
    // Starts at a value other than success, so the 0 checked at the end must come from
    // os_sem_down.
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        // The result is stored before done is set, so whoever sees done also sees the result.
        result = os_sem_down(&lock);
        done = true;
    });
    // Signals of one kind do not queue: send again until the handler has run this many times.
    for (int handled = 1; handled <= 20; ++handled) {
        while (signals.load() < handled) {
            pthread_kill(waiter.native_handle(), SIGUSR1);
            std::this_thread::yield();
        }
    }
    // A wait that returned on an interruption would have set done by now, as nobody has raised the
    // semaphore yet.
    EXPECT_FALSE(done.load());
    os_sem_up(&lock);
    // The thread must have left the semaphore before it is destroyed below.
    waiter.join();
    EXPECT_EQ(0, result.load());
    os_sem_destroy(&lock);
    sigaction(SIGUSR1, &previous, nullptr);
}

// Holds one window shared by an analysis bank (type 0) and a synthesis bank (type 1), with a
// spectrum that carries each frame from one to the other.
class Bank : public ::testing::Test {
  protected:
    void SetUp() override {
        CaptureStdout([&] {
            window = audio_win_data_init(960, 0, 0);
            analysis = audio_dsp_fb_init(0, 160, 3, 2, window, nullptr);
            synthesis = audio_dsp_fb_init(1, 160, 3, 2, window, nullptr);
            // 161 bins are 320 / 2 + 1, the count the bank demands for its processing size.
            spectrum = matrix_cpx_vec_init(161);
        });
    }
    void TearDown() override {
        // The banks go before the window they were given at init.
        audio_dsp_fb_deinit(analysis);
        audio_dsp_fb_deinit(synthesis);
        audio_win_data_deinit(window);
        matrix_cpx_vec_free(spectrum);
    }
    // Analysis then synthesis of a signal, frame by frame.
    std::vector<float> RoundTrip(const std::vector<float>& in) {
        std::vector<float> out(in.size());
        // Takes whole frames only; samples left over at the end stay zero in the output.
        for (size_t i = 0; i + 160 <= in.size(); i += 160) {
            // The spectrum is overwritten by each frame, so synthesis has to use it before the
            // next analysis.
            audio_dsp_fb_frqconvert(analysis, in.data() + i, 160, spectrum);
            audio_dsp_fb_timrecover(synthesis, spectrum, out.data() + i);
        }
        return out;
    }
    audio_win_data* window = nullptr;
    audio_dsp_fb* analysis = nullptr;
    audio_dsp_fb* synthesis = nullptr;
    cpx_vec* spectrum = nullptr;
};

TEST_F(Bank, WindowHasItsLowDelayShape) {
    const float* w = window->syn;
    // The peak lies well before the middle of the 960 points; in the reversed analysis window it
    // falls at 959 - 368 = 591.
    const auto peak = std::max_element(w, w + 960) - w;
    EXPECT_EQ(368, peak);
    EXPECT_NEAR(0.054, w[peak], 0.001);
    double energy = 0.0;
    for (int i = 0; i < 960; ++i)
        energy += static_cast<double>(w[i]) * w[i];
    EXPECT_NEAR(0.5947, energy, 0.0005);
    // The analysis window must be the synthesis window reversed in time, bit for bit.
    for (int i = 0; i < 960; ++i)
        ASSERT_EQ(w[i], window->ana[959 - i]);
}

TEST_F(Bank, GivesTheSignalBack480SamplesLaterAtUnityGain) {
    std::vector<float> sine(16000);
    for (size_t i = 0; i < sine.size(); ++i) {
        sine[i] = 0.5f * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 16000.0);
    }
    const auto out = RoundTrip(sine);
    double peak = 0.0;
    double error = 0.0;
    // Skips the start, where the banks' histories still hold silence.
    for (size_t i = 4000; i < out.size(); ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
        // 480 samples are three frames, or 30 ms at 16 kHz.
        error = std::max(error, std::fabs(static_cast<double>(out[i] - sine[i - 480])));
    }
    EXPECT_NEAR(0.5, peak, 0.01);
    EXPECT_LT(error, 0.01);  // the delay is exact: one sample off would be an error of 0.1
}

TEST_F(Bank, RemovesDirectCurrent) {
    const auto out = RoundTrip(std::vector<float>(4800, 0.5f));
    // The step from silence to 0.5 is not yet a constant signal, so the window length plus the
    // delay is skipped. The bound is 1% of the input.
    for (size_t i = 960 + 480; i < out.size(); ++i)
        ASSERT_LT(std::fabs(out[i]), 0.005f) << i;
}

TEST_F(Bank, ResetForgetsTheHistory) {
    std::vector<float> noise(160);
    // A fixed formula instead of a random source, so both banks get identical input on every run.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin(static_cast<float>(i * i));
    cpx_vec* fresh = matrix_cpx_vec_init(161);
    // A bank that has seen no frame serves as the reference for the one that is reset.
    audio_dsp_fb* other = audio_dsp_fb_init(0, 160, 3, 2, window, nullptr);
    audio_dsp_fb_frqconvert(other, noise.data(), 160, fresh);
    for (int i = 0; i < 5; ++i)
        audio_dsp_fb_frqconvert(analysis, noise.data(), 160, spectrum);
    audio_dsp_fb_reset(analysis);
    audio_dsp_fb_frqconvert(analysis, noise.data(), 160, spectrum);
    // Bits are compared, not closeness: after a reset the same input must go through the same
    // arithmetic, so any remaining history would show.
    EXPECT_EQ(0, std::memcmp(fresh->re, spectrum->re, sizeof(float) * 160));
    EXPECT_EQ(0, std::memcmp(fresh->im, spectrum->im, sizeof(float) * 160));
    audio_dsp_fb_deinit(other);
    matrix_cpx_vec_free(fresh);
}

TEST_F(Bank, RefusesWrongSizes) {
    std::vector<float> frame(160, 0.25f);
    // One good frame first, so that the history is not blank and a change to it can be seen.
    audio_dsp_fb_frqconvert(analysis, frame.data(), 160, spectrum);
    const std::vector<float> history(analysis->in_buf, analysis->in_buf + analysis->buf_len);
    cpx_vec* short_spectrum = matrix_cpx_vec_init(160);
    const std::string said = CaptureStdout([&] {
        EXPECT_EQ(-1, audio_dsp_fb_frqconvert(analysis, frame.data(), 80, spectrum));
        EXPECT_EQ(-1, audio_dsp_fb_frqconvert(analysis, frame.data(), 160, short_spectrum));
        EXPECT_EQ(nullptr, audio_dsp_fft_init(320, 2));
        // An analysis bank must not be used for synthesis; the message gives its type, 0.
        EXPECT_EQ(-1, audio_dsp_fb_timrecover(analysis, spectrum, frame.data()));
    });
    EXPECT_NE(std::string::npos, said.find("frame size err:(160)\r\n"));
    EXPECT_NE(std::string::npos, said.find("dim != proc_size/2+1\r\n"));
    EXPECT_NE(std::string::npos, said.find("param err:(320 2)\r\n"));
    EXPECT_NE(std::string::npos, said.find("fft type err:(0)\r\n"));
    // Sizes have to be checked before the history is shifted, otherwise a refused call would spoil
    // the following frames.
    EXPECT_EQ(history, std::vector<float>(analysis->in_buf, analysis->in_buf + analysis->buf_len));
    matrix_cpx_vec_free(short_spectrum);
}

}  // namespace
}  // namespace quentava::test
