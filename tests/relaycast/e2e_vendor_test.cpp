// The vendor mode end to end. It is switched on for the whole process and never off, hence an
// executable of its own.
#include <gtest/gtest.h>

#include <numeric>

#include "relaycast/NorviMediaRtp/audio_head.h"
#include "relaycast/NorviMediaRtp/cipher.h"
#include "relaycast/NorviMediaRtp/media_control.h"
#include "tests/relaycast/e2e_client.h"
#include "tests/support/media_server.h"

namespace relaycast::test {
namespace {

using quentava::test::MediaServer;
using quentava::test::ServerOptions;

TEST(VendorMode, H265VideoAndRtpAudioWithSm4) {
    NMR_MKInit();
    ServerOptions options;
    options.cipherType = 1;
    options.keyText = "AAECAwQFBgcICQoLDA0ODw==";
    MediaServer server(options);
    ASSERT_TRUE(server.ok());
    Client a, b;
    ASSERT_EQ(a.Create(server.Cookie("A")), 0);
    ASSERT_EQ(b.Create(server.Cookie("B")), 0);
    ASSERT_TRUE(server.Registered("A") && server.Registered("B"));
    NMR_SetReceiveState(b.handle(), 1001, true);
    NMR_SetReceiveState(b.handle(), 2002, true);
    ASSERT_TRUE(server.WaitFor([&] {
        for (const auto& c : server.Controls()) {
            if (c.action == nmr::kMcStartDownloadStream &&
                c.body.find("2002") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    // The frame-info switch says so.
    bool vendor = false;
    for (const auto& c : server.Controls())
        vendor |= c.action == nmr::kMcMkavInfo && c.body == "{\"enable\":1}";
    EXPECT_TRUE(vendor);

    std::vector<uint8_t> frame(1200);
    std::iota(frame.begin(), frame.end(), 0);
    frame[4] = 0xFD;  // a key frame of the vendor frame format
    _StreamInfo video{};
    video.cStreamType = 1;
    ASSERT_TRUE(server.WaitFor([&] {
        NMR_Send(a.handle(), reinterpret_cast<const char*>(frame.data()), 1200, 1001, 5, PLT_H265,
                 &video);
        return b.WaitUnit(1001, std::chrono::milliseconds(50));
    }));
    EXPECT_EQ(b.UnitOf(1001).bytes, frame);
    EXPECT_EQ(b.UnitOf(1001).type, PLT_H265);
    auto wire = server.Media().front().wire;
    nmr::PayloadCipher cipher(1, options.keyText);
    auto expected = frame;
    cipher.Encode(expected.data() + 4, expected.data() + 4, 512);
    EXPECT_EQ(wire, expected);  // the magic clear, 512 bytes behind it enciphered

    // Audio: the caller's RTP packet goes out behind the private head with its ssrc overwritten
    // and comes back as an RTP packet with the stream's ssrc, sequence and timestamp.
    std::vector<uint8_t> rtp(12 + 40, 0x33);
    rtp[0] = 0x80;
    _StreamInfo audio{};
    audio.cStreamType = 0;
    audio.audio_volume = 70;
    ASSERT_EQ(NMR_Send(a.handle(), reinterpret_cast<const char*>(rtp.data()),
                       static_cast<int>(rtp.size()), 2002, 0, PLT_OPUS_48K, &audio),
              0);
    ASSERT_TRUE(b.WaitUnit(2002));
    auto got = b.UnitOf(2002);
    ASSERT_EQ(got.bytes.size(), rtp.size());
    EXPECT_EQ(nmr::LoadLittle32(got.bytes.data() + 8), 2002u);
    uint16_t seq = static_cast<uint16_t>(got.bytes[2] << 8 | got.bytes[3]);
    EXPECT_EQ(seq, got.sequence);
    uint32_t ts = static_cast<uint32_t>(got.bytes[4]) << 24 | got.bytes[5] << 16 |
                  got.bytes[6] << 8 | got.bytes[7];
    EXPECT_EQ(ts, static_cast<uint32_t>(seq) * 960);
    EXPECT_TRUE(std::equal(rtp.begin() + 12, rtp.end(), got.bytes.begin() + 12));
}

}  // namespace
}  // namespace relaycast::test
