// The adapter on a private sound server: its PCM taps, mix-in and recordings, and a send
// callback that calls back into it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/rtp_stream.h"
#include "tests/support/sound_server.h"
#include "voe/voe_imp_ex.h"
#include "voice_ext/wav_file.h"

namespace quentava::test {
namespace {

using namespace std::chrono_literals;

// What one tap delivered; the callbacks are plain functions, so they write here.
struct Tap {
    std::mutex mutex;
    std::condition_variable added;
    std::vector<int16_t> pcm;
    size_t blocks = 0;
    int length = 0, rate = 0;
    std::string format;
    void Add(const void* data, int len, int sample_rate, const char* kind) {
        std::lock_guard guard(mutex);
        ++blocks;
        length = len;
        rate = sample_rate;
        format = kind;
        if (format == "PCM") {
            const auto* samples = static_cast<const int16_t*>(data);
            pcm.insert(pcm.end(), samples, samples + len / 2);
        }
        added.notify_all();
    }
    // Waits until `count` blocks have come, for at most 30 s.
    bool Await(size_t count) {
        std::unique_lock guard(mutex);
        return added.wait_for(guard, 30s, [&] { return blocks >= count; });
    }
};
Tap g_mic, g_playout, g_mixed;

std::atomic<int> g_levels{0};
int TakePacket(const char*, int, void*, int level) {
    g_levels = level;
    return 0;
}

class Taps : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.running()); }

    // A receive channel playing a tone, fed in real time until the test ends.
    void PlayTone() {
        ASSERT_EQ(adapter_.CreateInputAudio(5), 0);
        packets_ = MakeStream(Tone(600, 8000, 10), 8000, 80, 3);
        feeder_ = std::thread([this] {
            auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < packets_.size() && !stop_; ++i) {
                std::this_thread::sleep_until(start + 20ms * i);
                adapter_.RkOnData(reinterpret_cast<const char*>(packets_[i].data()),
                                  static_cast<int>(packets_[i].size()), 5);
            }
        });
    }

    void TearDown() override {
        stop_ = true;
        if (feeder_.joinable()) feeder_.join();
    }

    SoundServer server_;
    TempDir dir_;
    voe::VoeImp adapter_;
    std::vector<std::vector<uint8_t>> packets_;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

TEST_F(Taps, MicrophonePlayoutAndMixedTapsDeliverTenMillisecondBlocks) {
    pid_t player = server_.PlayIntoMicrophone(MakeSpeech(dir_.path(), 6s));
    ASSERT_EQ(adapter_.base().SetRecordingDevice(0), 0);
    ASSERT_EQ(adapter_.CreateOutputAudio(&TakePacket, nullptr), 0);
    PlayTone();
    adapter_.StartRecordMicStream(
        [](const void* d, int l, int r, const char* f) { g_mic.Add(d, l, r, f); }, 1);
    adapter_.StartRecordPlayoutStream(
        [](const void* d, int l, int r, const char* f) { g_playout.Add(d, l, r, f); }, 1);
    adapter_.StartRecordMicPlayoutMixStream(
        [](const void* d, int l, int r, const char* f) { g_mixed.Add(d, l, r, f); }, 2);
    // A second and a half of blocks from each tap, however long a loaded machine takes for it.
    EXPECT_TRUE(g_mic.Await(150));
    EXPECT_TRUE(g_playout.Await(150));
    EXPECT_TRUE(g_mixed.Await(150));
    adapter_.StartRecordMicStream(nullptr, 0);
    adapter_.StartRecordPlayoutStream(nullptr, 0);
    adapter_.StartRecordMicPlayoutMixStream(nullptr, 0);
    EndProgram(player);

    EXPECT_EQ(g_mic.length, 320);
    EXPECT_EQ(g_mic.rate, 16000);
    EXPECT_GT(Rms(g_mic.pcm), 300.0) << "the microphone tap missed the speech";
    EXPECT_GT(ToneShare(g_playout.pcm, 600), 0.3) << "the playout tap missed the tone";
    EXPECT_EQ(g_mixed.length, 80);
    EXPECT_EQ(g_mixed.rate, 8000);
    EXPECT_EQ(g_mixed.format, "g711a");
    adapter_.DelOutputAudio();
}

TEST_F(Taps, PushedPcmIsMixedIntoTheMicrophoneAndPlayedLocally) {
    EXPECT_EQ(adapter_.StartMixInStreamWithMic(1, 0), 1) << "without a send channel: nothing";
    ASSERT_EQ(adapter_.base().SetRecordingDevice(0), 0);
    ASSERT_EQ(adapter_.CreateOutputAudio(&TakePacket, nullptr), 0);
    ASSERT_EQ(adapter_.StartMixInStreamWithMic(3, 0), 0);
    std::vector<int16_t> tone = Tone(900, 16000, 3);
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at + 160 <= tone.size() && !done; at += 160) {
            std::this_thread::sleep_until(start + 10ms * (at / 160));
            adapter_.GetMixInStreamWithMic(reinterpret_cast<const char*>(tone.data() + at), 320);
        }
    });
    std::this_thread::sleep_for(1s);
    std::vector<int16_t> heard = server_.RecordSpeaker(1000ms);
    EXPECT_EQ(g_levels.load(), 70) << "mix-in reports its fixed level";
    done = true;
    pusher.join();
    EXPECT_GT(ToneShare(heard, 900), 0.3) << "the pushed PCM was not played locally";
    EXPECT_EQ(adapter_.StartMixInStreamWithMic(0, 0), 0);
    EXPECT_EQ(adapter_.StartMixInStreamWithMic(0, 0), 1);
    adapter_.DelOutputAudio();
}

// The send callback may call back into the adapter from inside a packet: change the bit rate or
// the codec, or end the send channel, after which it is handed nothing more.
voe::VoeImp* g_reentered = nullptr;
std::atomic<int> g_sent{0}, g_afterRelease{0}, g_released{1}, g_next{0};
int Reenter(const char*, int, void*, int) {
    if (g_released != 1) {
        ++g_afterRelease;
        return 0;
    }
    const int n = ++g_sent;
    if (n == 5) g_reentered->SetAudioSendRate(32000);
    if (n == 10) g_reentered->SetAudioSendCodec(0);
    if (n == 20) g_released = g_reentered->DelOutputAudio();
    return 0;
}

TEST_F(Taps, TheSendCallbackMayCallBackIn) {
    pid_t player = server_.PlayIntoMicrophone(MakeSpeech(dir_.path(), 6s));
    ASSERT_EQ(adapter_.base().SetRecordingDevice(0), 0);
    g_reentered = &adapter_;
    ASSERT_EQ(adapter_.CreateOutputAudio(&Reenter, nullptr), 0);
    auto until = [](auto done) {
        for (int i = 0; i < 3000 && !done(); ++i)
            std::this_thread::sleep_for(10ms);
        return done();
    };
    ASSERT_TRUE(until([] { return g_released != 1; })) << g_sent << " packets, then it hung";
    EXPECT_EQ(g_released, 0);
    // A new send channel's packets go to its own callback; by its tenth the old one had time to
    // send, had it still been sending.
    ASSERT_EQ(adapter_.CreateOutputAudio([](const char*, int, void*, int) { return ++g_next, 0; },
                                         nullptr),
              0);
    EXPECT_TRUE(until([] { return g_next >= 10; }));
    EXPECT_EQ(g_afterRelease, 0);
    adapter_.DelOutputAudio();
    EndProgram(player);
}

TEST_F(Taps, RecordsTheMicrophoneAndThePlayoutIntoFiles) {
    pid_t player = server_.PlayIntoMicrophone(MakeSpeech(dir_.path(), 6s));
    ASSERT_EQ(adapter_.base().SetRecordingDevice(0), 0);
    ASSERT_EQ(adapter_.CreateOutputAudio(&TakePacket, nullptr), 0);
    PlayTone();
    auto mic = dir_ / "mic.wav";
    auto playout = dir_ / "playout.wav";
    ASSERT_EQ(adapter_.StartRecordMicFile(mic.c_str(), 1), 0);
    ASSERT_EQ(adapter_.StartRecordPlayoutFile(playout.c_str(), 1), 0);
    EXPECT_EQ(adapter_.StartRecordMicFile((dir_ / "none" / "x.wav").c_str(), 1), -1);
    std::this_thread::sleep_for(2s);
    adapter_.StartRecordMicFile(nullptr, 0);
    adapter_.StartRecordPlayoutFile(nullptr, 0);
    EndProgram(player);
    for (const auto& path : {mic, playout}) {
        auto reader = voice::WavReader::Open(path);
        ASSERT_NE(reader, nullptr) << path;
        EXPECT_EQ(reader->sample_rate(), 16000);
        std::vector<int16_t> samples(size_t{16000} * 4);
        samples.resize(reader->Read(samples));
        EXPECT_GT(samples.size(), 16000U) << path;
        EXPECT_GT(Rms(samples), 300.0) << path;
    }
    adapter_.DelOutputAudio();
}

}  // namespace
}  // namespace quentava::test
