// Media through a registered session, checked as the bytes handed to the link and the units
// handed to the application.
#include <fstream>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include "relaycast/NorviMediaRtp/audio_head.h"
#include "relaycast/NorviMediaRtp/cipher.h"
#include "relaycast/NorviMediaRtp/cookie.h"
#include "tests/relaycast/session_fixture.h"
#include "tests/support/temp_dir.h"

namespace relaycast::test {
namespace {

using Media = SessionTest;

// Zero-initialises the rest of the struct, so level is the one input that varies between audio
// sends. The gate test depends on this, as it feeds different levels and nothing else.
_StreamInfo Audio(uint8_t level) {
    _StreamInfo info{};
    info.cStreamType = 0;
    info.sampleRate = 8000;
    info.audio_volume = level;
    return info;
}

_StreamInfo Video() {
    _StreamInfo info{};
    info.cStreamType = 1;
    info.fps = 25;
    info.width = 640;
    info.height = 360;
    info.bitrate = 512;
    info.audio_volume = 255;
    return info;
}

// Counts up from seed and wraps after 255, so the pattern repeats every 256 bytes. Different seeds
// make different content, which lets a comparison catch swapped or shifted payloads.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

// Passes back the result of Send unchanged. In these tests 0 means accepted, 9 refused arguments
// and 2 a link that took nothing. The timestamp is fixed at 1234, and the wire test checks for
// that number.
int SendBytes(nmr::OrrinMediaManager& m, int handle, const std::vector<uint8_t>& data,
              uint32_t ssrc, PlayLoadType type, const _StreamInfo& info) {
    return m.Send(handle, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()),
                  ssrc, 1234, type, &info);
}

// Control units travel with ssrc 0, so filtering on it leaves the media in sending order. Tests
// index into the result, so a test must not send media on ssrc 0.
std::vector<SentUnit> MediaSent(FakeLink& link) {
    std::vector<SentUnit> media;
    for (SentUnit& u : link.Sent()) {
        if (u.ssrc != 0) media.push_back(std::move(u));
    }
    return media;
}

// The key text whose derived key is the given 16 bytes.
std::string KeyText(const std::array<uint8_t, 16>& raw) {
    // Sixteen bytes become 24 base64 characters, so 32 leaves room to spare.
    std::array<char, 32> text{};
    int length = 0;
    base64_encode(reinterpret_cast<const char*>(raw.data()), 16, text.data(), &length);
    std::string mapped(text.data(), static_cast<size_t>(length));
    for (char& c : mapped) {
        // Inverts SubstituteKeyChar by search: the first v that maps to c is its preimage. The
        // break matters because c has just been overwritten, and going on would compare later
        // values with the new character. A character without a preimage stays as it is.
        for (int v = 0; v < 128; ++v) {
            if (nmr::SubstituteKeyChar(static_cast<char>(v)) == c) {
                c = static_cast<char>(v);
                break;
            }
        }
    }
    return mapped;
}

constexpr std::array<uint8_t, 16> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The leading comma makes this a continuation of a JSON object's members, so it has to follow
// another member and cannot stand alone.
std::string Sm4Extra() {
    return R"(,"encrypt":{"type":1,"key":")" + KeyText(kKey) + "\"}";
}

// Takes data by value, so the caller keeps its clear bytes for the next send or comparison. Bytes
// outside from and length are returned unchanged, and so is a tail shorter than a 16-byte block:
// 59 bytes give 48 enciphered and 11 clear.
std::vector<uint8_t> Enciphered(std::vector<uint8_t> data, size_t from, size_t length) {
    nmr::PayloadCipher cipher(1, KeyText(kKey));
    cipher.Encode(data.data() + from, data.data() + from, length);
    return data;
}

TEST_F(Media, AudioAndVideoOnTheWire) {
    int handle = Registered();
    auto opus = Bytes(100);
    // Each stream is sent twice so that the second unit can show a sequence of 1. Both the audio
    // and the video reach 1, which proves that the count is kept per stream and not per session.
    ASSERT_EQ(SendBytes(*manager_, handle, opus, 0x0a0b0c0d, PLT_OPUS_8K, Audio(50)), 0);
    ASSERT_EQ(SendBytes(*manager_, handle, opus, 0x0a0b0c0d, PLT_OPUS_8K, Audio(50)), 0);
    auto frame = Bytes(3000, 7);
    ASSERT_EQ(SendBytes(*manager_, handle, frame, 77, PLT_H264, Video()), 0);
    ASSERT_EQ(SendBytes(*manager_, handle, frame, 77, PLT_H264, Video()), 0);

    auto media = MediaSent(link_);
    ASSERT_EQ(media.size(), 4u);
    const SentUnit& audio = media[1];
    EXPECT_EQ(audio.link, first_);
    EXPECT_EQ(audio.priority, 0);
    EXPECT_EQ(audio.type, 80);
    EXPECT_EQ(audio.sequence, 1);
    // 7 bytes of private head, 12 of RTP head and the 100 of the payload.
    ASSERT_EQ(audio.bytes.size(), 119u);
    std::vector<uint8_t> head(audio.bytes.begin(), audio.bytes.begin() + 19);
    // The level 50 sits in the private head. From 0x80 on it is the RTP head: sequence 1 and
    // timestamp 160 with the high byte first, then the ssrc 0x0a0b0c0d with the low byte first.
    // 160 is 20 ms of samples at 8 kHz.
    EXPECT_EQ(head, (std::vector<uint8_t>{0, 7, 0, 1, 50, 0, 110, 0x80, 0, 0, 1, 0, 0, 0, 160, 0x0d,
                                          0x0c, 0x0b, 0x0a}));
    EXPECT_TRUE(std::equal(opus.begin(), opus.end(), audio.bytes.begin() + 19));

    const SentUnit& video = media[3];
    // Video takes the other link and a different priority from audio, and its bytes go out with no
    // head in front.
    EXPECT_EQ(video.link, second_);
    EXPECT_EQ(video.priority, 1);
    EXPECT_EQ(video.bytes, frame);
    EXPECT_EQ(video.sequence, 1);
    EXPECT_EQ(video.timestamp, 1234u);

    // One description per stream until it changes.
    std::vector<std::string> infos;
    for (const SentUnit& u : link_.Sent()) {
        if (ActionOf(u) == nmr::kMcStreamInfo) infos.push_back(BodyOf(u));
    }
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[1],
              "{\"Bitrate\":512,\"Fps\":25,\"Height\":360,\"Ssrc\":77,\"Type\":1,\"Width\":640}\n");

    // Three refusals: a payload that would come to 1025 bytes with its 19 bytes of heads, an audio
    // level of 150, and a payload type that is not known.
    EXPECT_EQ(SendBytes(*manager_, handle, Bytes(1006), 5, PLT_OPUS_8K, Audio(50)), 9);
    EXPECT_EQ(SendBytes(*manager_, handle, opus, 5, PLT_OPUS_8K, Audio(150)), 9);
    EXPECT_EQ(SendBytes(*manager_, handle, opus, 5, static_cast<PlayLoadType>(50), Video()), 9);
    // Comes last because the link takes nothing from here on. A link result of 0 is a failure and
    // reaches the caller as 2.
    link_.sendResult = 0;
    EXPECT_EQ(SendBytes(*manager_, handle, frame, 77, PLT_H264, Video()), 2);
}

TEST_F(Media, QuietAudioGate) {
    int handle = Registered();
    auto unit = Bytes(20);
    // The steps share one stream and one clock, so their order matters and each advance adds to
    // those before it. The loud unit at time 0 opens the window, and the quiet ones at 4000 and
    // 5000 ms pass without renewing it. Had they done so, the unit at 5001 ms would still be sent.
    struct Step {
        uint64_t advance;
        uint8_t level;
        bool sent;
    } steps[] = {
        {0, 5, false},    // quiet before any loud unit
        {0, 8, true},     // at the threshold
        {4000, 5, true},  // quiet within 5 s of loud
        {1000, 5, true},  // 5000 ms after loud: not yet past
        {1, 5, false},    // past: the stream stops
        {0, 5, false},    //
        {0, 255, true},   // no level counts as loud
    };
    size_t expected = 0;
    for (const Step& step : steps) {
        link_.Advance(step.advance);
        // A unit held back by the gate still returns 0, so the caller cannot tell. The count of
        // units on the link is the evidence.
        ASSERT_EQ(SendBytes(*manager_, handle, unit, 9, PLT_OPUS_48K, Audio(step.level)), 0);
        expected += step.sent;
        EXPECT_EQ(MediaSent(link_).size(), expected) << int(step.level) << " +" << step.advance;
    }
    // The server lowers the threshold: 300 keeps its low 8 bits (44).
    ServerSends(first_, nmr::kMcVolume, R"({"volume":300})");
    // The marker follows the volume message on the same link, so once its event arrives the new
    // threshold is in force. Without it the next sends could race the session thread.
    ServerSends(first_, nmr::kMcEmidSwitchTo, "marker");
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_EMidSwitchTo));
    // Fresh ssrcs have no loud unit behind them, so no 5 s window lets them through. Level 43 is
    // held back although stream 9 was loud a moment ago, while 44 meets the threshold exactly.
    ASSERT_EQ(SendBytes(*manager_, handle, unit, 10, PLT_OPUS_48K, Audio(43)), 0);
    ASSERT_EQ(SendBytes(*manager_, handle, unit, 11, PLT_OPUS_48K, Audio(44)), 0);
    auto media = MediaSent(link_);
    EXPECT_EQ(media.back().ssrc, 11u);
    EXPECT_EQ(media.size(), expected + 1);
}

TEST_F(Media, Sm4RangesOnTheWire) {
    int handle = Registered(Sm4Extra());
    // Registration bodies clear, every other body enciphered.
    for (const SentUnit& u : link_.Sent()) {
        if (ActionOf(u) == nmr::kMcReg2) {
            EXPECT_EQ(BodyOf(u), OneEndpoint(Sm4Extra()));
        }
    }
    // Drops the registration traffic, so what is found below comes from the two sends.
    link_.ClearSent();
    auto frame = Bytes(2000, 3);
    ASSERT_EQ(SendBytes(*manager_, handle, frame, 77, PLT_H264, Video()), 0);
    auto opus = Bytes(40, 9);
    ASSERT_EQ(SendBytes(*manager_, handle, opus, 78, PLT_OPUS_48K, Audio(50)), 0);
    auto media = MediaSent(link_);
    ASSERT_EQ(media.size(), 2u);
    // Video is enciphered in its first 512 bytes and the other 1488 go out clear.
    EXPECT_EQ(media[0].bytes, Enciphered(frame, 0, 512));
    std::string info =
        "{\"Bitrate\":512,\"Fps\":25,\"Height\":360,\"Ssrc\":77,\"Type\":1,\"Width\":640}\n";
    std::vector<uint8_t> infoBytes(info.begin(), info.end());
    // The cipher covers the whole control body, the final newline counted in its length. These are
    // 69 bytes: four blocks enciphered and 5 clear.
    auto infoWire = Enciphered(infoBytes, 0, infoBytes.size());
    EXPECT_EQ(BodyOf(WaitAction(nmr::kMcStreamInfo)),
              std::string(infoWire.begin(), infoWire.end()));
    // The whole audio unit, heads included: 59 bytes, three blocks, 11 clear.
    std::vector<uint8_t> staged(59);
    nmr::AddPrivateHeadRaw(staged, opus, 120, 0, 78, 50);
    EXPECT_EQ(media[1].bytes, Enciphered(staged, 0, 59));
    EXPECT_TRUE(std::equal(staged.end() - 11, staged.end(), media[1].bytes.end() - 11));
}

TEST_F(Media, VendorModeVideoAndAudio) {
    // The mode is chosen before registration, so the session runs in it from the start.
    manager_->MKInit();
    int handle = Registered(Sm4Extra());
    auto frame = Bytes(2000, 1);
    frame[4] = 0xFD;
    ASSERT_EQ(SendBytes(*manager_, handle, frame, 77, PLT_H265, Video()), 0);
    // In this mode the caller's unit already starts with its 12-byte RTP head, so only the 7
    // private bytes are added: 42 become 49, of which three blocks are enciphered and one byte
    // stays clear.
    std::vector<uint8_t> rtp = Bytes(12 + 30);
    ASSERT_EQ(SendBytes(*manager_, handle, rtp, 0x01020304, PLT_OPUS_48K, Audio(60)), 0);
    EXPECT_EQ(SendBytes(*manager_, handle, Bytes(3), 77, PLT_H264, Video()), 9);
    auto media = MediaSent(link_);
    ASSERT_EQ(media.size(), 2u);
    // The range starts at offset 4, not 0: bytes 4 to 515 are enciphered, and the first four and
    // everything from 516 on stay readable.
    EXPECT_EQ(media[0].bytes, Enciphered(frame, 4, 512));
    std::vector<uint8_t> staged(7 + rtp.size());
    nmr::AddPrivateHeadRtp(staged, rtp, 0x01020304, 60);
    EXPECT_EQ(media[1].bytes, Enciphered(staged, 0, staged.size()));
    EXPECT_EQ(BodyOf(WaitAction(nmr::kMcReg2)), OneEndpoint(Sm4Extra()));
}

TEST_F(Media, VideoIsDeliveredWithoutACopyAndSequenceJumpsAskForKeyFrames) {
    int handle = Registered();
    // 102 is 89 past 13 but 91 past 11. As a request is due from a distance of 91 up, the single
    // one expected below needs the distance to be counted from before the 13.
    std::vector<uint16_t> sequences{10, 11, 13, 102};
    for (uint16_t seq : sequences) {
        link_.Deliver(second_, Bytes(600, static_cast<uint8_t>(seq)), 4242, 105, seq, 99);
    }
    // Units reach the application on another thread, so the records may be read only after this
    // wait.
    ASSERT_TRUE(recorder_.WaitData(sequences.size()));
    auto received = recorder_.Received();
    EXPECT_EQ(received[0].bytes, Bytes(600, 10));
    EXPECT_EQ(received[0].handle, handle);
    EXPECT_EQ(received[0].ssrc, 4242u);
    EXPECT_EQ(received[0].timestamp, 99u);
    EXPECT_EQ(received[3].sequence, 102);
    // Compare before anything else is delivered, since LastPayload follows the newest packet.
    EXPECT_EQ(received[3].pointer, link_.LastPayload());  // the link packet itself
    // Packets go back when the link thread comes round again: at most the newest one is held.
    EXPECT_TRUE(link_.WaitUntil([&] {
        link_.Deliver(second_, Bytes(10), 4243, 99, 1);  // a type that is dropped
        return link_.LivePackets() <= 1;
    }));

    link_.Advance(20);
    SentUnit request = WaitAction(nmr::kMcRequestIFrame);
    EXPECT_EQ(BodyOf(request), "{\"Ssrc\":4242}\n");
    size_t requests = 0;
    for (const SentUnit& u : link_.Sent())
        requests += ActionOf(u) == nmr::kMcRequestIFrame;
    EXPECT_EQ(requests, 1u);  // 13 after 11 was a small jump

    // 65535 then 0 is a jump too; run mode 1 makes the request fast.
    manager_->RunMode(handle, 1);
    // Stream 5 is new, so 65535 only starts its tracking and the 0 after it is the jump.
    link_.Deliver(second_, Bytes(10), 5, 105, 65535);
    link_.Deliver(second_, Bytes(10), 5, 105, 0);
    ASSERT_TRUE(recorder_.WaitData(sequences.size() + 2));
    link_.Advance(20);
    // The request for 4242 is still in the sent list and has the same action, so the search also
    // looks for the word fast.
    EXPECT_EQ(BodyOf(link_.WaitSent([](const SentUnit& u) {
                  return ActionOf(u) == nmr::kMcRequestIFrame &&
                         BodyOf(u).find("fast") != std::string::npos;
              })),
              "{\"Ssrc\":5,\"fast\":true}\n");
}

TEST_F(Media, ReceivedAudioAndControlUnits) {
    Registered(Sm4Extra());
    // A raw-mode Opus unit of 7 + 12 + 80 bytes, enciphered whole by the sender.
    std::vector<uint8_t> unit(99);
    // The head inside carries ssrc 9999, yet the application is told 31, the number the link
    // delivered it under.
    nmr::AddPrivateHeadRaw(unit, Bytes(80, 1), 120, 3, 9999, 40);
    link_.Deliver(first_, Enciphered(unit, 0, unit.size()), 31, 120, 3);
    ASSERT_TRUE(recorder_.WaitData(1));
    EXPECT_EQ(recorder_.Received()[0].bytes, Bytes(80, 1));
    EXPECT_EQ(recorder_.Received()[0].ssrc, 31u);

    // Units that cannot be read are dropped: too short for the heads, unknown types.
    link_.Deliver(first_, Enciphered(std::vector<uint8_t>(17, 0), 0, 16), 31, 120, 4);
    link_.Deliver(first_, Bytes(40), 31, 99, 5);
    // ssrc 0 is control whatever the type; bodies are deciphered.
    std::string body = "stream switch body, long enough";
    std::vector<uint8_t> clear(body.begin(), body.end());
    auto ciphered = Enciphered(clear, 0, clear.size());
    link_.Deliver(second_,
                  ServerPacket(nmr::kMcEmidSwitchTo, std::string(ciphered.begin(), ciphered.end())),
                  0, 105, 0);
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_EMidSwitchTo));
    EXPECT_EQ(recorder_.Events().back().json, body);
    // Still the one good unit from the start: neither of the two dropped ones was counted.
    EXPECT_EQ(recorder_.Received().size(), 1u);
    // Broken control packets change nothing.
    auto broken = ServerPacket(nmr::kMcInvalidClient, "{}");
    broken[1] = 2;
    link_.Deliver(first_, broken, 0, 255, 0);
    link_.Deliver(first_, Bytes(35), 0, 255, 0);
    ServerSends(first_, 12345, "unknown action");
    // A good video unit sent last as a marker. When it arrives the session is still delivering,
    // and the events can be searched.
    link_.Deliver(second_, Bytes(10), 5, 105, 0);
    ASSERT_TRUE(recorder_.WaitData(2));
    for (const Event& e : recorder_.Events())
        EXPECT_NE(e.event, NMR_Event_InvalidClient);
}

TEST_F(Media, DumpAndDelaySwitchFiles) {
    quentava::test::TempDir dir;
    manager_->SetLogInfo(dir.path().c_str(), 1 << 30);
    int handle = Registered();
    // Two streams are received, but switching the dump on asks a key frame of the large ssrc
    // alone; 7 must not appear in the requests below.
    ASSERT_EQ(manager_->SetReceiveState(handle, 1'500'000'000, true), 0);
    ASSERT_EQ(manager_->SetReceiveState(handle, 7, true), 0);
    // The files act as switches by being there. The manager looks for them in Pass, once enough
    // time has gone by on the link clock, hence the 10 s advance before each call.
    std::ofstream(dir / "dump.txt").put('\n');
    std::ofstream(dir / "delay.txt").put('\n');
    // Clears earlier requests, so the exact list compared below holds just those caused by the
    // switch.
    link_.ClearSent();
    link_.Advance(10'000);
    manager_->Pass(link_.now);
    auto sent = link_.Sent();
    std::vector<std::string> requests;
    bool delay = false;
    for (const SentUnit& u : sent) {
        if (ActionOf(u) == nmr::kMcRequestIFrame) requests.push_back(BodyOf(u));
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"{\"Ssrc\":1500000000}\n"}));
    link_.Advance(20);
    SentUnit probe = WaitAction(nmr::kMcCheckDelay);
    delay = BodyOf(probe).starts_with("{\"send\":");
    EXPECT_TRUE(delay);

    auto opus = Bytes(30);
    ASSERT_EQ(SendBytes(*manager_, handle, opus, 21, PLT_OPUS_48K, Audio(90)), 0);
    link_.Deliver(second_, Bytes(50), 22, 105, 1);
    ASSERT_TRUE(recorder_.WaitData(1));
    // Taking the file away and passing again ends the dump before the sizes are read.
    std::filesystem::remove(dir / "dump.txt");
    link_.Advance(10'000);
    manager_->Pass(link_.now);

    std::map<std::string, uintmax_t> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("send.") || name.starts_with("recv.")) {
            // Keeps the name up to the first underscore, which gives direction and ssrc without
            // the part that varies from run to run.
            dumps[name.substr(0, name.find('_'))] = entry.file_size();
        }
    }
    // The received unit is stored as 50 bytes, its exact length; the sent one takes 34 for a
    // payload of 30.
    EXPECT_EQ(dumps, (std::map<std::string, uintmax_t>{{"recv.22", 50}, {"send.21", 34}}));
}

TEST_F(Media, LogCleanupByTheManager) {
    quentava::test::TempDir dir;
    manager_->SetLogInfo(dir.path().c_str(), 1 << 30);
    for (int i = 0; i < 130; ++i) {
        std::ofstream(dir / ("raknet_" + std::to_string(1000 + i) + ".log"))
            << std::string(1024, 'x');
        // Set after the stream above has closed, because a later write would renew the time. File
        // i is 200 - i hours old, so raknet_1000 and raknet_1001 are the oldest and the two that
        // must go to get from 130 to 128.
        std::filesystem::last_write_time(
            dir / ("raknet_" + std::to_string(1000 + i) + ".log"),
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(200 - i));
    }
    link_.Advance(15'000);
    manager_->Pass(link_.now);
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++left;
    }
    EXPECT_EQ(left, 128u);
    EXPECT_FALSE(std::filesystem::exists(dir / "raknet_1000.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "raknet_1001.log"));
}

}  // namespace
}  // namespace relaycast::test

namespace relaycast::test {
namespace {

// The sink is a plain function pointer and can carry no state, so the lines live in globals. The
// lock is needed because the session thread logs as well as the test.
std::mutex g_lines_lock;
std::vector<std::string> g_lines;

void KeepLine(const char*, int, nmr::Level, const char* line) {
    std::lock_guard guard(g_lines_lock);
    g_lines.emplace_back(line);
}

TEST_F(Media, NoLogLineHoldsTheCookieOrTheKey) {
    // Installed before the session exists, so that registration, where cookie and key are parsed,
    // is captured too.
    nmr::SetLogSink(&KeepLine);
    std::string cookie = OneEndpoint(Sm4Extra());
    int handle = Registered(Sm4Extra());
    auto frame = Bytes(700);
    SendBytes(*manager_, handle, frame, 5, PLT_H264, Video());
    ServerSends(first_, nmr::kMcEmidSwitchTo, "switch");
    ServerSends(first_, nmr::kMcInvalidClient, "{}");
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_InvalidClient));
    // The failure path is exercised as well, since an error message is a likely place to quote its
    // input.
    EXPECT_EQ(manager_->ResetCookie(handle, "bad cookie"), 101);
    manager_->Destroy(handle);
    nmr::SetLogSink(nullptr);

    std::string decoded = nmr::DecodeCookie(cookie);
    std::lock_guard guard(g_lines_lock);
    // With no lines captured the loop would pass without checking anything.
    ASSERT_FALSE(g_lines.empty());
    for (const std::string& line : g_lines) {
        // Looks for the opening characters and not the whole text, so a line that cuts the cookie
        // short is still caught.
        EXPECT_EQ(line.find(cookie.substr(0, 24)), std::string::npos) << line;
        EXPECT_EQ(line.find(KeyText(kKey)), std::string::npos) << line;
        EXPECT_EQ(line.find(decoded.substr(0, 20)), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace relaycast::test

namespace relaycast::test {
namespace {

// Control packets with every action and bodies a hostile server might send: the session drops or
// ignores them and keeps working.
TEST_F(Media, HostileControlPacketsAreSurvived) {
    int handle = Registered();
    const std::string bodies[] = {
        "{}",
        "[]",
        "null",
        "{\"id\":-1}",
        "{\"id\":1e300}",
        "{\"id\":\"12x\"}",
        "{\"volume\":-5}",
        "{\"volume\":99999999999}",
        "{\"BandWidth\":{},\"SendSize\":[1]}",
        "{\"BandWidth\":1.5e20,\"SendSize\":3,\"Up\":\"no\"}",
        std::string(3000, '['),
        "{\"a\":" + std::string(2000, '['),
        "\xff\xfe\xfd",
        "/* only a comment */",
    };
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (uint32_t action = 0; action < 20; ++action) {
        // This action is left out because the session obeys it: it reports the client as invalid,
        // and the checks at the end need a working session.
        if (action == nmr::kMcInvalidClient) continue;
        for (const std::string& body : bodies)
            ServerSends(first_, action, body);
        std::vector<uint8_t> noise(36 + random() % 200);
        for (auto& b : noise)
            b = static_cast<uint8_t>(random());
        link_.Deliver(first_, noise, 0, 255, 0);
    }
    ServerSends(first_, nmr::kMcEmidSwitchTo, "still here");
    // Every body of action 13 is passed on as it came, then the last one.
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_EMidSwitchTo, std::size(bodies) + 1));
    EXPECT_EQ(recorder_.Events().back().json, "still here");
    EXPECT_EQ(manager_->SetReceiveState(handle, 5, true), 0);
}

}  // namespace
}  // namespace relaycast::test

namespace relaycast::test {
namespace {

// The first unit of a stream starts its sequence tracking, whatever its number; every later unit
// is checked, and a jump of 91 or more asks for a key frame, the wrap from 65535 to 0 included.
TEST_F(Media, TheFirstVideoUnitOfAStreamIsNeverAJump) {
    Registered();
    // Stream 22 shows that a first number of 500 is not measured from 0. Streams 25 and 26 stand
    // on either side of the limit: 98 - 8 = 90 asks for nothing, 99 - 8 = 91 does.
    const struct {
        uint32_t ssrc;
        std::vector<uint16_t> sequences;
        bool request;
    } streams[] = {
        {21, {0, 1, 2}, false},     {22, {500, 501}, false}, {23, {65535}, false},
        {24, {65535, 0}, true},     {25, {7, 8, 98}, false}, {26, {7, 8, 99}, true},
        {27, {0, 1, 2, 200}, true},  // the last: once it is asked for, the others were decided
    };
    size_t units = 0;
    for (const auto& stream : streams) {
        for (uint16_t seq : stream.sequences) {
            link_.Deliver(second_, Bytes(10), stream.ssrc, 105, seq);
            ++units;
        }
    }
    ASSERT_TRUE(recorder_.WaitData(units));
    link_.WaitSent([](const SentUnit& u) {
        return ActionOf(u) == nmr::kMcRequestIFrame && BodyOf(u) == "{\"Ssrc\":27}\n";
    });
    for (const auto& stream : streams) {
        size_t requests = 0;
        for (const SentUnit& u : link_.Sent()) {
            // Matches the whole body, so a stream counts only its own requests. Comparing with
            // exactly 1 also fails if a jump is asked for twice.
            requests += ActionOf(u) == nmr::kMcRequestIFrame &&
                        BodyOf(u) == "{\"Ssrc\":" + std::to_string(stream.ssrc) + "}\n";
        }
        EXPECT_EQ(requests, stream.request ? 1u : 0u) << "ssrc " << stream.ssrc;
    }
}

// Run modes may be set while the session thread delivers audio (the thread sanitizer watches
// this one); a unit that arrives after the call follows the new mode.
TEST_F(Media, RunModesSetWhileAudioFlows) {
    int handle = Registered();
    std::vector<uint8_t> unit(7 + 12 + 20);
    nmr::AddPrivateHeadRaw(unit, Bytes(20), 120, 1, 9999, 40);
    unit[5] = 0x10;  // the unit carries an ssrc of its own, reported in run mode 1
    std::atomic<bool> done{false};
    std::thread link([&] {
        // Waits for unit n to arrive before delivering the next, so at most one unit is on its way
        // at any time. The check at the end relies on this.
        for (size_t n = 1; !done; ++n) {
            link_.Deliver(first_, unit, 31, 120, static_cast<uint16_t>(n));
            if (!recorder_.WaitData(n)) return;
        }
    });
    // EXPECT and not ASSERT while the thread runs: an early return would destroy a joinable
    // std::thread, which terminates the process.
    EXPECT_TRUE(recorder_.WaitData(20));
    EXPECT_EQ(manager_->RunMode(handle, 2), 0);
    EXPECT_EQ(manager_->RunMode(handle, 1), 0);
    size_t seen = recorder_.Received().size();
    EXPECT_TRUE(recorder_.WaitData(seen + 20));
    done = true;
    link.join();
    auto received = recorder_.Received();
    EXPECT_EQ(received.front().ssrc, 31u);
    // The unit at index seen may have been handled under the old mode and recorded after the count
    // was taken. The one after it was delivered later still, so it must follow run mode 1.
    EXPECT_EQ(received[seen + 1].ssrc, 9999u);
}

}  // namespace
}  // namespace relaycast::test
