// The microphone module against a private sound server: speech played into the virtual microphone
// leaves as RTP packets that libopus decodes.
#include <opus.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/media/audio_module_fixture.h"

namespace quentava::test {
namespace {

// One row drives the whole test: what to configure and what each packet must then show. A null
// codec_file writes no config, so the module runs on its defaults. The rate sets both the decoder
// and the expected timestamp step.
struct CodecCase {
    const char* name;
    const char* codec_file;  // config/audio_codec.json, or null
    uint32_t codec;
    int payload_type;
    int rate;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodecCase. Failures then print the name instead of raw bytes.
void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.name;
}

class MicrophoneSends : public AudioModuleTest, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(MicrophoneSends, SpeechLeavesAsTwentyMillisecondPacketsThatOpusDecodes) {
    const CodecCase& c = GetParam();
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before Module is called below.
    if (c.codec_file != nullptr) std::ofstream("config/audio_codec.json") << c.codec_file;
    pid_t player = server_.PlayIntoMicrophone(MakeSpeech(media_.path(), std::chrono::seconds(8)));

    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ASSERT_NE(mic, nullptr);
    void* session = mic->createSession();
    PacketSink sink;
    ASSERT_EQ(mic->bindCallback(session, &sink, &PacketSink::Input, nullptr), 0);
    // 150 packets of 20 ms are 3 s of sound, well inside the 8 s of speech being played.
    ASSERT_TRUE(sink.WaitFor(150)) << "packets: " << sink.count();
    // The callback was given the address of sink, so the session goes before that local does.
    mic->deleteSession(session);
    EndProgram(player);

    std::vector<PacketSink::Packet> packets = sink.Take();
    int error = 0;
    // One decoder takes all packets in order, because Opus carries state from one packet to the
    // next.
    OpusDecoder* decoder = opus_decoder_create(c.rate, 1, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<int16_t> pcm;
    int loud_levels = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i].bytes;
        // The fixed RTP header is 12 bytes, so this demands some payload. It must stop the test,
        // since the lines below index the header and subtract 12 from the size.
        ASSERT_GT(p.size(), 12U);
        EXPECT_EQ(p[0] >> 6, 2);
        // The mask drops the marker bit, which shares this byte with the payload type.
        EXPECT_EQ(p[1] & 0x7F, c.payload_type);
        EXPECT_EQ(packets[i].type, static_cast<uint32_t>(BUF_CAPTURED_AUDIO));
        EXPECT_EQ(packets[i].codec, c.codec);
        if (packets[i].level > 10 && packets[i].level <= 101) ++loud_levels;
        if (i > 0) {
            const auto& q = packets[i - 1].bytes;
            // Timestamps are big-endian and count samples: 20 ms is 160 at 8000 Hz and 960 at
            // 48000 Hz. Unsigned subtraction keeps the step right when the counter wraps.
            uint32_t ts = static_cast<uint32_t>(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]);
            uint32_t prev = static_cast<uint32_t>(q[4] << 24 | q[5] << 16 | q[6] << 8 | q[7]);
            EXPECT_EQ(ts - prev, static_cast<uint32_t>(c.rate / 50)) << "packet " << i;
            // The cast to 16 bits keeps the step at 1 over a wrap: 0 - 65535 is -65535, which
            // becomes 1.
            EXPECT_EQ(static_cast<uint16_t>((p[2] << 8 | p[3]) - (q[2] << 8 | q[3])), 1);
        }
        // The buffer holds exactly 20 ms of mono. A longer packet makes opus_decode return an
        // error and a shorter one gives fewer samples, so both fail the check below.
        std::vector<int16_t> frame(static_cast<size_t>(c.rate / 50));
        int samples = opus_decode(decoder, p.data() + 12, static_cast<opus_int32>(p.size() - 12),
                                  frame.data(), static_cast<int>(frame.size()), 0);
        ASSERT_EQ(samples, c.rate / 50) << "packet " << i << " is not 20 ms of Opus";
        pcm.insert(pcm.end(), frame.begin(), frame.end());
    }
    opus_decoder_destroy(decoder);
    EXPECT_GT(Rms(pcm, pcm.size() / 2), 300.0) << "the speech did not come through";
    // Only some packets need a high level, since speech has pauses: 21 are enough out of 150 or
    // more.
    EXPECT_GT(loud_levels, 20);
}

class Microphone : public AudioModuleTest {};

TEST_F(Microphone, AnOpenOutputAndABindShareOneSendChannel) {
    pid_t player = server_.PlayIntoMicrophone(MakeSpeech(media_.path(), std::chrono::seconds(6)));
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ASSERT_NE(mic, nullptr);
    // This starts sending with no session at all, so the bind below meets a channel that is
    // already open.
    ASSERT_EQ(mic->setNConfig(nullptr, "output", 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // packets flow, to nobody
    void* session = mic->createSession();
    PacketSink sink;
    ASSERT_EQ(mic->bindCallback(session, &sink, &PacketSink::Input, nullptr), 0);
    ASSERT_TRUE(sink.WaitFor(60));
    std::vector<PacketSink::Packet> packets = sink.Take();
    for (size_t i = 1; i < packets.size(); ++i) {
        const auto& p = packets[i].bytes;
        const auto& q = packets[i - 1].bytes;
        // A packet delivered twice gives a step of 0, and a missing one gives 2.
        EXPECT_EQ(static_cast<uint16_t>((p[2] << 8 | p[3]) - (q[2] << 8 | q[3])), 1)
            << "packet " << i << " came twice or not at all";
    }
    // No codec file is written here, so the expected type is the 80 of the opus8 case.
    EXPECT_EQ(packets.back().bytes[1] & 0x7F, 80)
        << "the bind applies the codec to the open channel";
    mic->setNConfig(nullptr, "output", 0);
    mic->deleteSession(session);
    EndProgram(player);
}

TEST_F(Microphone, KeysFollowTheirScaleAndScope) {
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ASSERT_NE(mic, nullptr);
    void* session = mic->createSession();
    EXPECT_EQ(mic->setNConfig(session, "volume", 10), -1) << "a module key given a session";
    EXPECT_EQ(mic->setSConfig(nullptr, "upAudioType", "soundcard"), -1);
    EXPECT_EQ(mic->setSConfig(session, "upAudioType", "soundcard"), 0);
    // 0x102 is 258, and its low byte is 2, the value read back below.
    EXPECT_EQ(mic->setNConfig(nullptr, "disabled", 0x102), 0);
    EXPECT_EQ(mic->getNConfig(nullptr, "disabled"), 2) << "the low 8 bits";
    EXPECT_EQ(mic->bindCallback(session, nullptr, &PacketSink::Input, nullptr), -1);
    PacketSink sink;
    EXPECT_EQ(mic->bindCallback(session, &sink, nullptr, nullptr), 0);  // unbound for good
    EXPECT_EQ(mic->bindCallback(session, &sink, &PacketSink::Input, nullptr), 0);
    EXPECT_EQ(mic->setSConfig(nullptr, "mic", "no-such-microphone"), -1);
    // A refused microphone must leave no saved choice behind.
    EXPECT_FALSE(std::filesystem::exists("config/devices.json"));
    mic->deleteSession(session);
    // The 2 set above is gone once the only session is deleted.
    EXPECT_EQ(mic->getNConfig(nullptr, "disabled"), 0);
    EXPECT_EQ(sink.count(), 0U);
}

// The meter shows the microphone while it runs and nothing once it stops, not the last level it
// measured.
TEST_F(Microphone, TheSpeechLevelFallsToNothingWhenTheMicrophoneStops) {
    pid_t player = server_.PlayIntoMicrophone(MakeSpeech(media_.path(), std::chrono::seconds(8)));
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ASSERT_NE(mic, nullptr);
    void* session = mic->createSession();
    PacketSink sink;
    ASSERT_EQ(mic->bindCallback(session, &sink, &PacketSink::Input, nullptr), 0);
    auto level = [&] { return mic->getNConfig(nullptr, "speechLevel"); };
    // Polls every 20 ms until the condition holds or time runs out. The result comes from a fresh
    // reading, not from the one that ended the loop.
    auto level_reaches = [&](auto good, std::chrono::seconds within) {
        auto end = std::chrono::steady_clock::now() + within;
        while (!good(level()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return good(level());
    };
    EXPECT_TRUE(level_reaches([](long l) { return l > 10; }, std::chrono::seconds(30))) << level();
    mic->deleteSession(session);
    EndProgram(player);
    // The level is a module key, read with a null session, so it can still be asked for after the
    // delete.
    EXPECT_TRUE(level_reaches([](long l) { return l == 0; }, std::chrono::seconds(10))) << level();
}

// A bind racing the delete of the last session: whichever wins, one send channel is left, and the
// bound session gets one stream, each packet once.
TEST_F(Microphone, ABindRacingTheLastDeleteLeavesOneSendChannel) {
    pid_t player = server_.PlayIntoMicrophone(MakeSpeech(media_.path(), std::chrono::seconds(20)));
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ASSERT_NE(mic, nullptr);
    // Bytes 8 to 11 hold the RTP stream identifier, so two values in one sink mean two senders.
    auto ssrc = [](const std::vector<uint8_t>& p) {
        return static_cast<uint32_t>(p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11]);
    };
    auto sink = std::make_unique<PacketSink>();
    void* last = mic->createSession();
    ASSERT_EQ(mic->bindCallback(last, sink.get(), &PacketSink::Input, nullptr), 0);
    // A fixed seed gives the same series of delays on every run.
    uint32_t state = 3;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // The sink lives on the heap so that its address, held by the bound session, survives the
        // move into sink below.
        auto next_sink = std::make_unique<PacketSink>();
        std::atomic<bool> go{false};
        std::thread deleter([&] {
            while (!go)
                std::this_thread::yield();
            mic->deleteSession(last);
        });
        go = true;
        // The new session comes anywhere in the first milliseconds of the delete.
        state = state * 1664525u + 1013904223u;
        // The shift keeps the top 11 bits, a wait of 0 to 2047 microseconds. The first round gives
        // 1018897798 >> 21, or 485.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(state >> 21);
        // Spins rather than sleeps, because a sleep may overrun by more than the delays being
        // tried.
        while (std::chrono::steady_clock::now() < until) {
        }
        void* next = mic->createSession();
        ASSERT_EQ(mic->bindCallback(next, next_sink.get(), &PacketSink::Input, nullptr), 0);
        // The join must come before the next two lines: the thread reads last by reference, and
        // the old session still points at the old sink until its delete returns.
        deleter.join();
        last = next;
        sink = std::move(next_sink);
        ASSERT_TRUE(sink->WaitFor(8, std::chrono::seconds(5))) << "no channel sends";
        std::vector<PacketSink::Packet> packets = sink->Take();
        for (size_t i = 1; i < packets.size(); ++i) {
            const auto& p = packets[i].bytes;
            const auto& q = packets[i - 1].bytes;
            ASSERT_EQ(ssrc(p), ssrc(q)) << "packet " << i << " came from a second channel";
            ASSERT_EQ(static_cast<uint16_t>((p[2] << 8 | p[3]) - (q[2] << 8 | q[3])), 1)
                << "packet " << i;
        }
    }
    mic->deleteSession(last);
    EndProgram(player);
}

// The engine's own start sets echo suppression level 3 before the echo stage first initialises, so
// the canceller that the first captured frames make runs at level 3.
TEST_F(Microphone, TheEchoCancellerStartsAtSuppressionLevelThree) {
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ASSERT_NE(mic, nullptr);
    PacketSink sink;
    const std::string said = CaptureStdout([&] {
        void* session = mic->createSession();
        // A failed assertion here leaves only the lambda, so the session is not used further but
        // the output checks below still run.
        ASSERT_EQ(mic->bindCallback(session, &sink, &PacketSink::Input, nullptr), 0);
        EXPECT_TRUE(sink.WaitFor(10));
        mic->deleteSession(session);
    });
    EXPECT_NE(said.find("Canceller eslevel[3]\n"), std::string::npos) << said;
    EXPECT_NE(said.find("dsp_norvi es_level = 3,"), std::string::npos);
    // Level 2 must not appear either, which rules out a canceller that starts there and is raised
    // to 3 later.
    EXPECT_EQ(said.find("Canceller eslevel[2]"), std::string::npos);
}

// The last argument ends each test name in opus8 or opus48 instead of an index, so a filter can
// pick one codec.
INSTANTIATE_TEST_SUITE_P(BothCodecs, MicrophoneSends,
                         ::testing::Values(CodecCase{"opus8", nullptr, CODEC_OPUS_8K, 80, 8000},
                                           CodecCase{"opus48",
                                                     R"({"codec":"OPUS","bitrate":32000})",
                                                     CODEC_OPUS, 120, 48000}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace quentava::test
