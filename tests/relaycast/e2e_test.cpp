// Clients of the real interface against the test media server, over loopback sockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "relaycast/NorviMediaRtp/audio_head.h"
#include "relaycast/NorviMediaRtp/cipher.h"
#include "relaycast/NorviMediaRtp/media_control.h"
#include "tests/relaycast/cookie_text.h"
#include "tests/relaycast/e2e_client.h"
#include "tests/support/media_server.h"
#include "tests/support/temp_dir.h"

namespace relaycast::test {
namespace {

using quentava::test::MediaServer;
using quentava::test::ServerOptions;

// Counts up from seed and wraps after 255, so Bytes(3000, 1) runs 1 to 255, 0, 1 and so on.
// Neighbouring bytes differ, which makes a shifted or truncated copy show.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

_StreamInfo Video() {
    _StreamInfo info{};
    info.cStreamType = 1;
    info.fps = 25;
    info.width = 640;
    info.height = 360;
    info.audio_volume = 255;
    return info;
}

// The level decides whether the unit is sent at all: in the tests below 60 goes out, while 3 after
// a silence is held back.
_StreamInfo Audio(uint8_t level) {
    _StreamInfo info{};
    info.cStreamType = 0;
    info.audio_volume = level;
    return info;
}

int Send(int handle, const std::vector<uint8_t>& data, uint32_t ssrc, PlayLoadType type,
         const _StreamInfo& info, uint32_t timestamp = 0) {
    return NMR_Send(handle, reinterpret_cast<const char*>(data.data()),
                    static_cast<int>(data.size()), ssrc, timestamp, type, &info);
}

// A registered pair: a sends, b wants a's streams.
struct Pair {
    explicit Pair(MediaServer& s) : server(s) {}
    // wanted must not be empty, because the last element is read through std::prev. Both clients
    // are connected and registered before the streams are asked for.
    bool Connect(std::initializer_list<uint32_t> wanted) {
        if (a.Create(server.Cookie("A")) != 0 || b.Create(server.Cookie("B")) != 0) return false;
        if (!a.WaitEvent(NMR_Event_NetConnect) || !b.WaitEvent(NMR_Event_NetConnect)) return false;
        if (!server.Registered("A") || !server.Registered("B")) return false;
        for (uint32_t ssrc : wanted)
            NMR_SetReceiveState(b.handle(), ssrc, true);
        // The server has the wanted set once it answered it.
        return server.WaitFor([&] {
            // Only the last ssrc is looked for, the one requested last: for {1001, 2002} that is
            // 2002.
            for (const auto& c : server.Controls()) {
                if (c.action == nmr::kMcStartDownloadStream &&
                    c.body.find(std::to_string(*std::prev(wanted.end()))) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }
    // Sends until the server has seen a media unit from A: A's registration answer may still be
    // on its way, and media before it is dropped by design.
    void SendUntilServerHasMedia(const std::vector<uint8_t>& unit, uint32_t ssrc, PlayLoadType type,
                                 const _StreamInfo& info) {
        // The condition itself sends, so the unit may go out several times before the server shows
        // one. Callers therefore must not count these units. A timeout is not reported here; it
        // surfaces in the caller's next wait.
        server.WaitFor([&] {
            Send(a.handle(), unit, ssrc, type, info);
            for (const auto& m : server.Media()) {
                if (m.ssrc == ssrc) return true;
            }
            return false;
        });
    }
    // Borrowed, so the server must outlive the pair. The tests declare it first, which destroys
    // the clients before it.
    MediaServer& server;
    Client a, b;
};

TEST(EndToEnd, VideoAndAudioReachTheOtherClient) {
    MediaServer server;
    ASSERT_TRUE(server.ok());
    Pair pair(server);
    ASSERT_TRUE(pair.Connect({1001, 2002}));
    auto frame = Bytes(3000, 1);
    pair.SendUntilServerHasMedia(frame, 1001, PLT_H264, Video());
    ASSERT_TRUE(pair.b.WaitUnit(1001));
    auto got = pair.b.UnitOf(1001);
    EXPECT_EQ(got.bytes, frame);
    EXPECT_EQ(got.ssrc, 1001u);
    EXPECT_EQ(got.type, PLT_H264);
    // On the wire, without a cipher, the unit is the caller's bytes.
    EXPECT_EQ(server.Media().front().wire, frame);

    auto opus = Bytes(80, 9);
    ASSERT_EQ(Send(pair.a.handle(), opus, 2002, PLT_OPUS_48K, Audio(60)), 0);
    ASSERT_TRUE(pair.b.WaitUnit(2002));
    auto audio = pair.b.UnitOf(2002);
    EXPECT_EQ(audio.bytes, opus);  // raw mode: the payload alone
    EXPECT_EQ(audio.type, PLT_OPUS_48K);
    std::vector<uint8_t> wire;
    for (const auto& m : server.Media()) {
        if (m.ssrc == 2002) wire = m.wire;
    }
    // 80 payload bytes behind a private head of 19. The fifth byte of the head is the level, 60,
    // given to Audio.
    ASSERT_EQ(wire.size(), 99u);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 7),
              (std::vector<uint8_t>{0, 7, 0, 1, 60, 0, 110}));

    // The quiet-audio gate: a unit below the threshold after 5 s of silence stays home.
    EXPECT_EQ(Send(pair.a.handle(), opus, 3003, PLT_OPUS_48K, Audio(3)), 0);
    // A loud unit sent after the quiet one acts as a marker: once the server holds a second unit
    // of 2002, the unit of 3003 has had its chance to arrive.
    EXPECT_EQ(Send(pair.a.handle(), opus, 2002, PLT_OPUS_48K, Audio(60)), 0);
    ASSERT_TRUE(server.WaitFor([&] {
        size_t n = 0;
        for (const auto& m : server.Media())
            n += m.ssrc == 2002;
        return n >= 2;
    }));
    for (const auto& m : server.Media())
        EXPECT_NE(m.ssrc, 3003u);
}

TEST(EndToEnd, Sm4OnTheWire) {
    ServerOptions options;
    options.cipherType = 1;
    options.keyText = "AAECAwQFBgcICQoLDA0ODw==";
    MediaServer server(options);
    ASSERT_TRUE(server.ok());
    Pair pair(server);
    ASSERT_TRUE(pair.Connect({1001}));
    auto frame = Bytes(2000, 5);
    pair.SendUntilServerHasMedia(frame, 1001, PLT_H264, Video());
    ASSERT_TRUE(pair.b.WaitUnits(1));
    EXPECT_EQ(pair.b.Units().front().bytes, frame);
    auto wire = server.Media().front().wire;
    // Built from the same type and key text as the server's options, so the expected wire bytes
    // can be computed here.
    nmr::PayloadCipher cipher(1, options.keyText);
    auto expected = frame;
    // Only the first 512 bytes of the video frame are enciphered, in place; the other 1488 stay
    // clear.
    cipher.Encode(expected.data(), expected.data(), 512);
    EXPECT_EQ(wire, expected);
    // An audio unit is enciphered whole, its private head included.
    auto opus = Bytes(60, 2);
    ASSERT_EQ(Send(pair.a.handle(), opus, 4004, PLT_OPUS_48K, Audio(50)), 0);
    ASSERT_TRUE(server.WaitFor([&] {
        for (const auto& m : server.Media()) {
            if (m.type == PLT_OPUS_48K) return true;
        }
        return false;
    }));
    std::vector<uint8_t> audioWire;
    for (const auto& m : server.Media()) {
        if (m.type == PLT_OPUS_48K) audioWire = m.wire;
    }
    // A head of 19 bytes plus 60 of payload. The head is rebuilt with the ssrc and level that were
    // sent, 4004 and 50, and then all 79 bytes are enciphered, not just 512.
    std::vector<uint8_t> staged(79);
    nmr::AddPrivateHeadRaw(staged, opus, 120, 0, 4004, 50);
    cipher.Encode(staged.data(), staged.data(), staged.size());
    EXPECT_EQ(audioWire, staged);

    // Registration went clear, the rest enciphered: the server read them all.
    bool sawInfo = false;
    for (const auto& c : server.Controls()) {
        // The switch reads 0 because the vendor mode is not turned on in this process. The exact
        // text can match only if the control message was deciphered correctly.
        sawInfo |= c.action == nmr::kMcMkavInfo && c.body == "{\"enable\":0}";
    }
    EXPECT_TRUE(sawInfo);
}

TEST(EndToEnd, LossReconnectionAndInvalidClient) {
    MediaServer server;
    ASSERT_TRUE(server.ok());
    Client a;
    ASSERT_EQ(a.Create(server.Cookie("A")), 0);
    ASSERT_TRUE(a.WaitEvent(NMR_Event_NetConnect));
    ASSERT_TRUE(server.Registered("A"));
    server.Drop("A");
    ASSERT_TRUE(a.WaitEvent(NMR_Event_NetClose));
    // The first connect is still in the recorded list, so the reconnection is the second such
    // event.
    ASSERT_TRUE(a.WaitEvent(NMR_Event_NetConnect, 2, std::chrono::seconds(20)));
    // A reconnected client registers again; the first registration counts as one.
    ASSERT_TRUE(server.WaitControl("A", nmr::kMcReg, 2));

    ASSERT_TRUE(server.SendAction("A", nmr::kMcInvalidClient, "{}"));
    ASSERT_TRUE(a.WaitEvent(NMR_Event_InvalidClient));
    ASSERT_TRUE(a.WaitEvent(NMR_Event_End));
    auto events = a.Events();
    // Begin stays first and End last, with the loss and reconnection in between.
    EXPECT_EQ(events.front().id, NMR_Event_Begin);
    EXPECT_EQ(events.back().id, NMR_Event_End);
    // After End the handle is answered with 10, although the client has not destroyed it yet.
    EXPECT_EQ(NMR_SetReceiveState(a.handle(), 5, true), 10);
}

TEST(EndToEnd, EndpointRaceAndCookieReset) {
    MediaServer server;
    // Takes no part until the cookie reset below moves the client to it.
    MediaServer other;
    ASSERT_TRUE(server.ok() && other.ok());
    // A dead endpoint and the server: the server wins.
    std::string json =
        R"({"client":"R","raknet":[{"ip":"127.0.0.1","port":9},{"ip":"127.0.0.1","port":)" +
        std::to_string(server.port()) + "}]}";
    Client a;
    // The dead endpoint is listed first, so connecting shows that the session is not bound to the
    // first entry.
    ASSERT_EQ(a.Create(CookieFor(json)), 0);
    ASSERT_TRUE(a.WaitEvent(NMR_Event_NetConnect));
    // The event names the address that won. The newline belongs to the JSON text and must stay in
    // the comparison.
    EXPECT_EQ(a.Events().back().json,
              "{\"szAddr\":\"127.0.0.1:" + std::to_string(server.port()) + "\"}\n");

    // Given a cookie for the other server, the same handle connects a second time and registers
    // there as R2.
    ASSERT_EQ(NMR_ResetCookie(a.handle(), other.Cookie("R2").c_str()), 0);
    ASSERT_TRUE(a.WaitEvent(NMR_Event_NetConnect, 2));
    bool unknown = false;
    // Some event on the way must carry the placeholder address, spelled exactly "unknow".
    for (const auto& e : a.Events())
        unknown |= e.json == "{\"szAddr\":\"unknow\"}\n";
    EXPECT_TRUE(unknown);
    EXPECT_TRUE(other.Registered("R2"));
}

// Cookies whose members only the lenient readings accept make sessions that connect, and the
// session library's lines in the log file name the place that wrote them.
TEST(EndToEnd, LenientCookiesConnectAndLogLinesNameTheirSource) {
    // Declared first and so destroyed last, after the clients and the server.
    quentava::test::TempDir logs;
    // Set before the sessions are created, so that their lines go to the temporary folder.
    NMR_SetLogInfo(logs.path().c_str(), 1u << 30);
    MediaServer server;
    ASSERT_TRUE(server.ok());
    // Left open after the port number: one cookie closes it with "}]}", the other first adds a
    // null clientport.
    const std::string endpoint =
        R"("raknet":[{"ip":"127.0.0.1","port":)" + std::to_string(server.port());
    Client negative, nullPort;
    ASSERT_EQ(negative.Create(CookieFor(R"({"client":"N","encrypt":{"type":-1,"key":"k"},)" +
                                        endpoint + "}]}")),
              0);
    ASSERT_EQ(
        nullPort.Create(CookieFor(R"({"client":"Z",)" + endpoint + R"(,"clientport":null}]})")), 0);
    ASSERT_TRUE(negative.WaitEvent(NMR_Event_NetConnect));
    ASSERT_TRUE(nullPort.WaitEvent(NMR_Event_NetConnect));
    EXPECT_TRUE(server.Registered("N"));
    EXPECT_TRUE(server.Registered("Z"));
    // Type -1 does not stop the session from connecting and registering; it shows only when a
    // control message is sent. Both calls must come before the log is read, since the action 2
    // line is looked for below.
    EXPECT_EQ(NMR_MediaControl(negative.handle(), 2, "{}"), 11);  // an invalid cipher
    EXPECT_EQ(NMR_MediaControl(nullPort.handle(), 2, "{}"), 0);

    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(logs.path())) {
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
    }
    // Moves the log away before the temporary folder is removed; the lines have been collected by
    // then.
    NMR_SetLogInfo("./log", 268'435'456);
    // Returns the first line containing part, or an empty string. For the checks that expect a
    // source name, a missing line fails as well, because an empty string contains no name.
    auto find = [&](const std::string& part) {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) return line;
        }
        return std::string();
    };
    EXPECT_NE(find("Version Info:").find("[manager.cpp:"), std::string::npos);
    EXPECT_NE(find("[OnConnect] handle[" + std::to_string(nullPort.handle()) + "] socket[")
                  .find("[session.cpp:"),
              std::string::npos);
    EXPECT_NE(find("media-control action 2 sent").find("[session_control.cpp:"), std::string::npos);
    // Here the empty string is the wanted answer: no line may name interface.cpp as its source.
    EXPECT_EQ(find("[interface.cpp:"), "");
}

}  // namespace
}  // namespace relaycast::test
