#include "voice_ext/rtp_timeline.h"

#include <gtest/gtest.h>

namespace quentava::voice {
namespace {

using namespace std::chrono_literals;
using Clock = RtpTimeline::Clock;

// Packets of 20 ms at 8 kHz whose timestamp is sequence x 160 in 32 bits, as the transport writes.
struct Stream {
    RtpTimeline timeline;
    Clock::time_point now{};
    uint32_t Send(uint32_t sequence, std::chrono::milliseconds after = 20ms) {
        now += after;
        return timeline.Map(static_cast<uint16_t>(sequence), sequence * 160u, 8000, now);
    }
};

TEST(RtpTimeline, KeepsCountingForwardThroughTheSequenceWrap) {
    Stream s;
    uint32_t previous = s.Send(65530);
    for (uint32_t seq = 65531; seq < 65536 + 10; ++seq) {
        uint32_t mapped = s.Send(seq);  // the received timestamp falls back to 0 at the wrap
        EXPECT_EQ(mapped - previous, 160u) << "sequence " << seq;
        previous = mapped;
    }
}

TEST(RtpTimeline, APauseOfTheSenderBecomesTimeNotDelay) {
    Stream s;
    s.Send(10);
    uint32_t before = s.Send(11);
    // The gate held the stream back for two seconds; the numbers run on without a gap.
    uint32_t after = s.Send(12, 2000ms);
    EXPECT_NEAR(static_cast<double>(after - before), 2000 * 8, 8);
    EXPECT_EQ(s.Send(13) - after, 160u) << "the stream continues from the new place";
}

TEST(RtpTimeline, JitterLossAndReorderingLeaveTimestampsAlone) {
    Stream s;
    EXPECT_EQ(s.Send(1), 160u);
    EXPECT_EQ(s.Send(2, 120ms), 320u);  // late, under the pause threshold
    EXPECT_EQ(s.Send(5, 60ms), 800u);   // two lost
    EXPECT_EQ(s.Send(4, 1ms), 640u);    // one that came late, after its successor
    EXPECT_EQ(s.Send(6, 20ms), 960u);
}

}  // namespace
}  // namespace quentava::voice
