/*
 * Checks the byte layout of audio units on the way out and their unpacking on the way in. A unit
 * is a 7-byte private head, a 12-byte RTP head and the payload. The receive tests build units with
 * the send-side function, pass them to an AudioDelay and inspect what its callback delivers,
 * either the bare payload or the whole RTP packet depending on the constructor flag.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "relaycast/NorviMediaRtp/audio_delay.h"
#include "relaycast/NorviMediaRtp/audio_head.h"

namespace relaycast::nmr {
namespace {

TEST(AudioHead, RawHeadOfAnOpus8kUnit) {
    std::vector<uint8_t> data(100);
    std::iota(data.begin(), data.end(), 0);
    std::vector<uint8_t> out(1024);
    auto length = AddPrivateHeadRaw(out, data, 80, 3, 0x11223344, 42);
    // 7 + 12 + 100 bytes. In the expected head the RTP sequence 3 and timestamp 0x01e0 (480, or 3
    // * 160) are big-endian, while the ssrc is little-endian.
    ASSERT_EQ(length, 119u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 19),
              (std::vector<uint8_t>{0, 7, 0, 1, 42, 0, 110, 0x80, 0, 0, 3, 0, 0, 0x01, 0xe0, 0x44,
                                    0x33, 0x22, 0x11}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + 19));
    // One byte less than the 119 needed is refused.
    EXPECT_FALSE(AddPrivateHeadRaw(std::span(out).first(118), data, 80, 3, 1, 0));
}

TEST(AudioHead, VendorHeadOverwritesTheRtpSsrc) {
    std::vector<uint8_t> rtp(20, 0xaa);
    std::vector<uint8_t> out(64);
    // The input already has its RTP head, so only the 7 private bytes are added. RTP bytes 8 to 11
    // land at 15 to 18 and take the new ssrc; byte 14, just before them, must stay as it was.
    ASSERT_EQ(AddPrivateHeadRtp(out, rtp, 0x01020304, 255), 27u);
    EXPECT_EQ(out[4], 255);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 15, out.begin() + 19),
              (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(out[14], 0xaa);
    // Eleven bytes cannot hold a 12-byte RTP head.
    EXPECT_FALSE(AddPrivateHeadRtp(out, std::span(rtp).first(11), 1, 0));
}

// A received unit as this system's senders build it: private head, RTP head, payload.
std::vector<uint8_t> ReceivedUnit(uint32_t rtpSsrc, size_t payload, uint8_t byte5 = 0) {
    std::vector<uint8_t> unit(7 + 12 + payload, 0x5a);
    AddPrivateHeadRaw(unit, std::vector<uint8_t>(payload, 0x5a), 120, 1, rtpSsrc, 9);
    // Set after the head is built, since building it writes this byte too.
    unit[5] = byte5;
    return unit;
}

// Owns a copy of the bytes, so the checks can run after the callback has returned.
struct Delivered {
    std::vector<uint8_t> data;
    uint32_t ssrc;
    uint16_t sequence;
};

TEST(AudioDelay, RawModeDeliversThePayload) {
    std::vector<Delivered> got;
    AudioDelay stage(false, [&](const AudioDelivery& d) {
        got.push_back({{d.data.begin(), d.data.end()}, d.ssrc, d.sequence});
    });
    stage.OnData(ReceivedUnit(77, 80), 500, 0, 120, 9, 1000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, std::vector<uint8_t>(80, 0x5a));
    EXPECT_EQ(got[0].ssrc, 500u);
    EXPECT_EQ(got[0].sequence, 9);
}

TEST(AudioDelay, VendorModeDeliversTheRewrittenRtpPacket) {
    std::vector<Delivered> got;
    AudioDelay stage(true, [&](const AudioDelivery& d) {
        got.push_back({{d.data.begin(), d.data.end()}, d.ssrc, d.sequence});
    });
    // The unit was built with RTP sequence 1 and ssrc 77, so finding 5 and 0x0a0b0c0d in the
    // packet shows that the arguments replaced them.
    stage.OnData(ReceivedUnit(77, 80), 0x0a0b0c0d, 0, 120, 5, 1000);
    ASSERT_EQ(got.size(), 1u);
    const auto& rtp = got[0].data;
    ASSERT_EQ(rtp.size(), 92u);
    EXPECT_EQ(rtp[2] << 8 | rtp[3], 5);                                      // message sequence
    EXPECT_EQ(rtp[4] << 24 | rtp[5] << 16 | rtp[6] << 8 | rtp[7], 5 * 960);  // its timestamp
    EXPECT_EQ(LoadLittle32(rtp.data() + 8), 0x0a0b0c0du);
}

TEST(AudioDelay, RunModesReportAndKeepTheRtpSsrc) {
    std::vector<Delivered> got;
    AudioDelay stage(true, [&](const AudioDelivery& d) {
        got.push_back({{d.data.begin(), d.data.end()}, d.ssrc, d.sequence});
    });
    stage.SetReportRtpSsrc();
    stage.OnData(ReceivedUnit(77, 10, 0x10), 500, 0, 80, 1, 0);
    stage.OnData(ReceivedUnit(77, 10, 0x00), 500, 0, 80, 2, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ssrc, 77u);   // byte 5 flags a reported ssrc
    EXPECT_EQ(got[1].ssrc, 500u);  // not flagged
    // Reporting changes only the ssrc given to the callback; the packet itself still carries the
    // 500 passed in.
    EXPECT_EQ(LoadLittle32(got[0].data.data() + 8), 500u);

    stage.SetKeepRtpSsrc();
    stage.OnData(ReceivedUnit(77, 10), 500, 0, 80, 3, 0);
    EXPECT_EQ(LoadLittle32(got.back().data.data() + 8), 77u);
}

TEST(AudioDelay, ShortAndStaleUnitsAreDropped) {
    int delivered = 0;
    AudioDelay stage(false, [&](const AudioDelivery&) { ++delivered; });
    // Three bytes after the 7-byte private head are too few for an RTP head.
    std::vector<uint8_t> tooShort{0, 7, 0, 1, 0, 0, 110, 0x80, 0, 0};
    stage.OnData(tooShort, 1, 0, 80, 0, 0);
    std::vector<uint8_t> headBeyond = ReceivedUnit(1, 4);
    // Byte 1 is 7 in a head as built; 200 points past the end of this 23-byte unit.
    headBeyond[1] = 200;
    stage.OnData(headBeyond, 1, 0, 80, 0, 0);
    stage.OnData(ReceivedUnit(1, 4), 1, 0, 105, 0, 0);  // video only runs the check
    EXPECT_EQ(delivered, 0);
    stage.OnData({}, 1, 0, 80, 0, 0);
    EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace relaycast::nmr
