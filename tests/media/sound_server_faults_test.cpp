// The audio modules in bad surroundings: no sound server at all, a server that stops answering, and
// one that goes away and comes back.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "tests/media/audio_module_fixture.h"
#include "tests/support/rtp_stream.h"
#include "tests/support/wakeups.h"

namespace quentava::test {
namespace {

using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// Runs a call and fails the test when it blocks longer than a frozen server may make it.
template <class F>
auto Timed(const char* what, F&& call) {
    auto start = Clock::now();
    auto result = call();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << what << " blocked";
    return result;
}

// Every key of both modules that reaches the sound server, in one pass.
void TouchEveryDeviceKey(ModuleApi* mic, ModuleApi* spk) {
    Timed("micList", [&] { return mic->getJConfig(nullptr, "micList", nullptr); });
    Timed("mic", [&] { return mic->getJConfig(nullptr, "mic", nullptr); });
    Timed("mic volume", [&] { return mic->setNConfig(nullptr, "volume", 30); });
    Timed("mic volume", [&] { return mic->getNConfig(nullptr, "volume"); });
    Timed("speakerList", [&] { return spk->getJConfig(nullptr, "speakerList", nullptr); });
    Timed("speaker", [&] { return spk->setSConfig(nullptr, "speaker", "speaker"); });
    Timed("volume", [&] { return spk->setNConfig(nullptr, "volume", 30); });
    Timed("volume", [&] { return spk->getNConfig(nullptr, "volume"); });
}

TEST(NoSoundServer, ListsAreEmptyAndEverythingElseAnswers) {
    TempDir nowhere;
    // Before the modules start any thread.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    setenv("PULSE_SERVER", ("unix:" + (nowhere / "none").string()).c_str(), 1);
    ModuleTable table(QUENTAVA_STAGE_LIB);
    ModuleApi* mic = table.Get(MODULE_AUDIO_CAPTURE);
    ModuleApi* spk = table.Get(MODULE_AUDIO_PLAYBACK);
    ASSERT_TRUE(mic && spk);

    EXPECT_STREQ(mic->getJConfig(nullptr, "micList", nullptr), "[]");
    EXPECT_STREQ(mic->getJConfig(nullptr, "mic", nullptr),
                 R"({"type":"USB","enable":true,"status":"online"})");
    EXPECT_EQ(mic->setSConfig(nullptr, "mic", "mic"), -1);
    EXPECT_EQ(spk->getJConfig(nullptr, "speakerList", nullptr), nullptr);
    EXPECT_EQ(spk->getJConfig(nullptr, "speaker", nullptr), nullptr);
    EXPECT_EQ(spk->setSConfig(nullptr, "speaker", "speaker"), -1);
    EXPECT_EQ(spk->getNConfig(nullptr, "volume"), 0);

    // A call still runs: sessions are made and bound, packets are taken and dropped.
    void* source = mic->createSession();
    void* sink = spk->createSession();
    EXPECT_EQ(mic->bindCallback(source, sink, spk->getCallback(sink), sink), 0);
    auto packets = MakeStream(Tone(440, 8000, 0.2), 8000, 80, 1);
    BufPlayoutAudio desc{BUF_PLAYOUT_AUDIO, CODEC_OPUS_8K};
    for (const auto& p : packets) {
        EXPECT_EQ(spk->getCallback(sink)(sink, reinterpret_cast<const BufDesc*>(&desc), p.data(),
                                         static_cast<int>(p.size()), nullptr),
                  0);
    }
    TouchEveryDeviceKey(mic, spk);
    mic->deleteSession(source);
    spk->deleteSession(sink);
}

class ServerFaults : public AudioModuleTest {};

TEST_F(ServerFaults, AFrozenServerBlocksNoCallForLong) {
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ModuleApi* spk = Module(MODULE_AUDIO_PLAYBACK);
    ASSERT_TRUE(mic && spk);
    void* sink = spk->createSession();  // a playing channel: its stream stalls with the server
    server_.Freeze();
    TouchEveryDeviceKey(mic, spk);
    Timed("deleteSession", [&] {
        spk->deleteSession(sink);
        return 0;
    });
    server_.Thaw();
    // Once it answers again, so does everything else.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    const char* list = nullptr;
    while (Clock::now() < deadline) {
        list = spk->getJConfig(nullptr, "speakerList", nullptr);
        if (list != nullptr) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(list, nullptr);
    EXPECT_THAT(list, HasSubstr(R"("id":"speaker")"));
}

TEST_F(ServerFaults, TheWatchSleepsWhileTheServerAnswers) {
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ModuleApi* spk = Module(MODULE_AUDIO_PLAYBACK);
    ASSERT_TRUE(mic && spk);
    ASSERT_NE(spk->getJConfig(nullptr, "speakerList", nullptr), nullptr);
    ASSERT_STRNE(mic->getJConfig(nullptr, "micList", nullptr), "[]");
    // Both modules' watch threads; one that polls the connection wakes three times a second.
    ASSERT_GT(ThreadSleeps("pulseWatch"), 0);
    EXPECT_LE(WakeupsDuring("pulseWatch", std::chrono::milliseconds(1500)), 2);
}

TEST_F(ServerFaults, SoundComesBackWithTheServer) {
    ModuleApi* spk = Module(MODULE_AUDIO_PLAYBACK);
    ASSERT_NE(spk, nullptr);
    void* sink = spk->createSession();
    BufCallBack input = spk->getCallback(sink);
    auto packets = MakeStream(Tone(440, 8000, 20), 8000, 80, 1);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        BufPlayoutAudio desc{BUF_PLAYOUT_AUDIO, CODEC_OPUS_8K};
        auto start = Clock::now();
        for (size_t i = 0; i < packets.size() && !stop; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
            input(sink, reinterpret_cast<const BufDesc*>(&desc), packets[i].data(),
                  static_cast<int>(packets[i].size()), nullptr);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_GT(Rms(server_.RecordSpeaker(std::chrono::milliseconds(1000))), 1000.0);

    server_.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server_.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GT(Rms(server_.RecordSpeaker(std::chrono::milliseconds(1000))), 1000.0)
        << "no sound after the server came back";
    stop = true;
    feeder.join();
    spk->deleteSession(sink);
}

}  // namespace
}  // namespace quentava::test
