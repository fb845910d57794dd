// The MKAV frame checks of the server role and its date-time conversions.
#include <gtest/gtest.h>

#include <vector>

#include "common/mkav_layout.h"
#include "relaycast/RakNetForC/mkav_frame.h"

namespace {

namespace mkav = quentava::mkav;

std::vector<uint8_t> Frame(uint32_t totalLength, size_t bufferLength) {
    std::vector<uint8_t> frame(bufferLength, 0);
    std::copy(mkav::kMagic.begin(), mkav::kMagic.end(), frame.begin());
    frame[mkav::kFrameTypeOffset] = mkav::kFrameI;
    mkav::WriteLe32(frame, mkav::kTotalLengthOffset, totalLength);
    frame[mkav::kChecksumOffset] = mkav::HeaderChecksum(frame);
    if (totalLength <= bufferLength && totalLength >= 32)
        std::copy(mkav::kTailMagic.begin(), mkav::kTailMagic.end(),
                  frame.begin() + (totalLength - mkav::kTailSize));
    return frame;
}

TEST(FrameCheck, HeaderLengthMustStayBelowTheMaximum) {
    EXPECT_TRUE(LMorvekFrame(Frame(1048575, 64).data(), 0).IsVaildFrameHead());
    EXPECT_FALSE(LMorvekFrame(Frame(1048576, 64).data(), 0).IsVaildFrameHead());
}

TEST(FrameCheck, AnyHeaderByteChangedWithoutTheChecksumIsInvalid) {
    for (size_t at = 4; at < mkav::kChecksumOffset; ++at) {
        auto frame = Frame(64, 64);
        frame[at] ^= 0x01;
        EXPECT_FALSE(LMorvekFrame(frame.data(), 64).IsVaildFrameHead()) << at;
    }
    auto frame = Frame(64, 64);
    frame[30] = 0x55;  // extensions take no part
    EXPECT_TRUE(LMorvekFrame(frame.data(), 64).IsVaildFrameHead());
}

TEST(FrameCheck, TailIsReadOnlyInsideTheGivenLength) {
    const auto whole = Frame(64, 64);
    EXPECT_TRUE(LMorvekFrame(whole.data(), 64).IsVaildFrameTail());
    // The header claims more than the unit holds: refused without reading past it.
    const auto claims = Frame(120, 100);
    EXPECT_FALSE(LMorvekFrame(claims.data(), 100).IsVaildFrameTail());
    auto broken = Frame(64, 64);
    broken[64 - 8] = 'x';
    EXPECT_FALSE(LMorvekFrame(broken.data(), 64).IsVaildFrameTail());
}

TEST(FrameCheck, PackedDateTimeRoundTrips) {
    struct tm fields {};
    fields.tm_year = 2021 - 1900;
    fields.tm_mon = 2;
    fields.tm_mday = 4;
    fields.tm_hour = 5;
    fields.tm_min = 6;
    fields.tm_sec = 7;
    const time_t seconds = timegm(&fields);
    uint32_t packed = 0;
    ASSERT_EQ(LMorvekFrame::GenerateMKDateTime(seconds, packed, true), 0);
    EXPECT_EQ(packed >> 26, 21u);
    EXPECT_EQ((packed >> 22) & 0xF, 3u);
    EXPECT_EQ((packed >> 17) & 0x1F, 4u);
    EXPECT_EQ((packed >> 12) & 0x1F, 5u);
    EXPECT_EQ((packed >> 6) & 0x3F, 6u);
    EXPECT_EQ(packed & 0x3F, 7u);
    auto frame = Frame(64, 64);
    mkav::WriteLe32(frame, mkav::kDateTimeOffset, packed);
    EXPECT_EQ(LMorvekFrame(frame.data(), 64).GetFrameTS(true), seconds);
}

TEST(FrameCheck, TimeTextAtTheEpochIsRefused) {
    time_t seconds = 99;
    EXPECT_EQ(LMorvekFrame::Str2Timestamp("1970-01-01 00:00:00", seconds, true), -1);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(LMorvekFrame::Str2Timestamp("2021-03-04 05:06:07", seconds, true), 0);
    std::string text;
    LMorvekFrame::Timestamp2Str(seconds, text, true);
    EXPECT_EQ(text, "2021-03-04 05:06:07");
}

}  // namespace
