// The speaker module against a private sound server: RTP streams fed through its input function,
// with loss and jitter, are heard at the speaker's monitor; several streams mix; a sound file
// plays.
#include <opus.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <span>
#include <thread>

#include "tests/media/audio_module_fixture.h"
#include "tests/support/rtp_stream.h"

namespace quentava::test {
namespace {

// Feeds streams to sessions in real time: packet i is due at 20 ms x i plus a jitter of up to
// jitter_ms, and a share `loss` of packets never arrives. Seeded, so a failure repeats.
class Feeder {
  public:
    // Run() hands `input` and `session` back together, since the speaker's callback takes its
    // session as the first argument. A packet's index in `packets` fixes its due time.
    struct Stream {
        BufCallBack input;
        void* session;
        uint32_t codec;
        std::vector<std::vector<uint8_t>> packets;
    };

    // The worker thread starts last, once the schedule is sorted and the streams are moved in,
    // because Run() reads both without a lock.
    Feeder(std::vector<Stream> streams, double loss, int jitter_ms, unsigned seed) {
        std::mt19937 random(seed);
        std::bernoulli_distribution lost(loss);
        std::uniform_int_distribution<int> jitter(0, jitter_ms);
        for (size_t s = 0; s < streams.size(); ++s) {
            for (size_t i = 0; i < streams[s].packets.size(); ++i) {
                // A lost packet leaves its slot in time empty: the later ones keep their due
                // times, so the speaker sees a gap and not a shorter stream.
                if (lost(random)) continue;
                // Jitter above 20 ms can swap neighbours: packet 3 with a jitter of 50 is due at
                // 110 ms, packet 4 with a jitter of 5 at 85 ms, so 4 arrives first.
                schedule_.push_back({static_cast<int>(20 * i) + jitter(random), s, i});
            }
        }
        std::sort(schedule_.begin(), schedule_.end(),
                  [](const Due& a, const Due& b) { return a.at_ms < b.at_ms; });
        streams_ = std::move(streams);
        thread_ = std::thread([this] { Run(); });
    }
    // Once join() returns, no input call is running or will follow, so the sessions may then be
    // deleted. The wait can last until the next due packet, because Run() looks at stop_ before it
    // sleeps and not after.
    ~Feeder() {
        stop_ = true;
        thread_.join();
    }

  private:
    struct Due {
        int at_ms;
        size_t stream, packet;
    };

    void Run() {
        auto start = std::chrono::steady_clock::now();
        for (const Due& due : schedule_) {
            if (stop_) return;
            // Due times count from one fixed start, so the time spent inside `input` does not add
            // up over the stream. A packet already late goes out at once.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(due.at_ms));
            Stream& s = streams_[due.stream];
            BufPlayoutAudio desc{BUF_PLAYOUT_AUDIO, s.codec};
            const auto& p = s.packets[due.packet];
            s.input(s.session, reinterpret_cast<const BufDesc*>(&desc), p.data(),
                    static_cast<int>(p.size()), nullptr);
        }
    }

    std::vector<Stream> streams_;
    std::vector<Due> schedule_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Speaker : public AudioModuleTest {
  protected:
    void SetUp() override {
        AudioModuleTest::SetUp();
        spk_ = Module(MODULE_AUDIO_PLAYBACK);
        ASSERT_NE(spk_, nullptr);
    }
    // What the speaker plays, after the jitter buffer settled.
    std::vector<int16_t> Heard() {
        // With the recording below, a call takes at least 3.8 s, so a stream has to last longer
        // than that to fill all of what is recorded.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return server_.RecordSpeaker(std::chrono::milliseconds(3000));
    }
    ModuleApi* spk_ = nullptr;
};

TEST_F(Speaker, StreamsWithLossAndJitterAreHeardAndMixed) {
    void* a = spk_->createSession();
    void* b = spk_->createSession();
    ASSERT_NE(a, b);
    // The feeding stops before the sessions go, as the application unbinds before it deletes.
    auto feeder = std::make_unique<Feeder>(
        std::vector<Feeder::Stream>{
            {spk_->getCallback(a), a, CODEC_OPUS_8K, MakeStream(Tone(440, 8000, 6), 8000, 80, 1)},
            {spk_->getCallback(b), b, CODEC_OPUS, MakeStream(Tone(1500, 48000, 6), 48000, 120, 2)}},
        0.05, 60, 7);
    std::vector<int16_t> heard = Heard();
    feeder.reset();
    ASSERT_GT(heard.size(), 16000U);
    EXPECT_GT(Rms(heard), 1000.0);
    // The two streams carry different tones, so each share can be put down to one stream. Loudness
    // alone would also pass with one of them missing.
    EXPECT_GT(ToneShare(heard, 440), 0.2) << "the opus-8 stream is missing from the mix";
    EXPECT_GT(ToneShare(heard, 1500), 0.2) << "the Opus stream is missing from the mix";
    // The level is read without a session and before the sessions are deleted.
    EXPECT_GT(spk_->getNConfig(nullptr, "speechLevel"), 30);
    spk_->deleteSession(nullptr);
}

TEST_F(Speaker, DisabledDropsEveryPacketUntilTheLastSessionGoes) {
    void* a = spk_->createSession();
    // Set without a session, so the mute belongs to the module and is not lost with one particular
    // session. The later part of the test relies on that.
    ASSERT_EQ(spk_->setNConfig(nullptr, "disabled", 1), 0);
    {
        // The inner block ends the feeder, and with it the feeding thread, before the session it
        // feeds is deleted.
        Feeder feeder(
            {{spk_->getCallback(a), a, CODEC_OPUS_8K, MakeStream(Tone(440, 8000, 4), 8000, 80, 1)}},
            0, 0, 1);
        EXPECT_LT(Rms(Heard()), 50.0);
    }
    // This is the only session, so deleting it is what has to clear the mute. The same tone is
    // then fed to a new session without touching "disabled" again.
    spk_->deleteSession(a);
    a = spk_->createSession();
    auto feeder = std::make_unique<Feeder>(
        std::vector<Feeder::Stream>{
            {spk_->getCallback(a), a, CODEC_OPUS_8K, MakeStream(Tone(440, 8000, 4), 8000, 80, 1)}},
        0, 0, 1);
    EXPECT_GT(Rms(Heard()), 1000.0) << "deleting the last session did not clear the mute";
    feeder.reset();
    spk_->deleteSession(a);
}

// Deleting every session at once releases their receive channels the newest first.
TEST_F(Speaker, DeletingEverySessionReleasesTheNewestFirst) {
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(spk_->createSession(), nullptr);
    const std::string said = CaptureStdout([&] { spk_->deleteSession(nullptr); });
    std::vector<int> released;
    const std::string mark = "[DelInputAudio] szIp[";
    // Each search starts one past the previous hit, so every release line is found once and in the
    // order printed.
    for (size_t at = said.find(mark); at != std::string::npos; at = said.find(mark, at + 1)) {
        const size_t id = said.find("nStreamId[", at);
        ASSERT_NE(id, std::string::npos) << said;
        // "nStreamId[" is 10 characters long, so the number starts at id + 10, and stoi stops at
        // the first character that is not a digit.
        released.push_back(std::stoi(said.substr(id + 10)));
    }
    ASSERT_EQ(released.size(), 3U) << said;
    EXPECT_GT(released[0], released[1]);
    EXPECT_GT(released[1], released[2]);
}

TEST_F(Speaker, PlaysASoundFileInALoop) {
    // Two seconds of tone, played for longer than that: only a loop keeps it sounding.
    auto tone = media_ / "tone.wav";
    ASSERT_TRUE(RunProgram({"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", tone.string(),
                            "synth", "1", "sine", "700", "vol", "0.3"}));
    std::string open = R"({"filename":")" + tone.string() + R"(","loop":1,"open":1})";
    ASSERT_EQ(spk_->setJConfig(nullptr, "playFile", open.c_str()), 0);
    // A second open is answered with 1 and must not disturb the playback already running, which is
    // recorded below.
    EXPECT_EQ(spk_->setJConfig(nullptr, "playFile", open.c_str()), 1) << "already playing";
    // With the 800 ms inside Heard(), recording begins at least 2.3 s after the open request, when
    // a single pass of the file would already be over.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<int16_t> heard = Heard();
    EXPECT_GT(ToneShare(heard, 700), 0.5);
    EXPECT_EQ(spk_->setJConfig(nullptr, "playFile", R"({"filename":"","loop":0,"open":0})"), 0);
    // Closing again with nothing playing gives 2, which tells it apart from a close that stopped
    // something.
    EXPECT_EQ(spk_->setJConfig(nullptr, "playFile", R"({"filename":"","loop":0,"open":0})"), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(Rms(server_.RecordSpeaker(std::chrono::milliseconds(500))), 50.0);
}

TEST_F(Speaker, RefusesFilesItCannotPlay) {
    auto garbage = media_ / "garbage.wav";
    // The header claims a huge RIFF size and a format block of 16 bytes, but only four bytes
    // follow. The text holds zero bytes, so its length must come from sizeof, less the closing
    // zero.
    const char damaged[] = "RIFF\xff\xff\xff\x7fWAVEfmt \x10\0\0\0junk";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the module opens it.
    std::ofstream(garbage, std::ios::binary).write(damaged, sizeof(damaged) - 1);
    // A damaged file, a file that does not exist and a folder: all three must give the same -1.
    const std::string cases[] = {
        R"({"filename":")" + garbage.string() + R"(","loop":0,"open":1})",
        R"({"filename":")" + (media_ / "missing.wav").string() + R"(","loop":0,"open":1})",
        R"({"filename":")" + media_.path().string() + R"(","loop":0,"open":1})",
    };
    for (const auto& request : cases) {
        EXPECT_EQ(spk_->setJConfig(nullptr, "playFile", request.c_str()), -1) << request;
    }
    EXPECT_EQ(spk_->setJConfig(nullptr, "playFile", R"({"filename":3,"loop":0,"open":1})"), -1);
    std::string printed = CaptureStderr([&] {
        // "loop" is left out here. The captured text must match in full, so any further output on
        // stderr would fail the test as well.
        EXPECT_EQ(spk_->setJConfig(nullptr, "playFile", R"({"filename":"x","open":1})"), -1);
    });
    EXPECT_EQ(printed, "setJConfig:json format err\n");
}

}  // namespace
}  // namespace quentava::test
