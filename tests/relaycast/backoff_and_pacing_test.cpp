// The reconnect schedule of a client endpoint, and the bound of the server role's pacing queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "relaycast/RakNetForC/media_message.h"
#include "relaycast/RakNetForC/raknet_client.h"
#include "relaycast/RakNetForC/video_seq.h"

namespace relaycast::link {
namespace {

// The seconds at which an endpoint that never answers is attempted, polled every second.
std::vector<int64_t> Attempts(int64_t until) {
    std::vector<int64_t> at;
    int64_t last = 0;
    int count = 0;
    for (int64_t now = 1000; now <= 1000 + until; ++now) {
        if (!AttemptDue(now, last, count)) continue;
        at.push_back(now - 1000);
        last = now;
        count = NextAttemptCount(count);
    }
    return at;
}

TEST(ConnectBackoff, WaitsGrowByThreeSecondsAndStartOverAfterTheTwentyFirst) {
    const auto at = Attempts(800);
    ASSERT_GE(at.size(), 23u);
    EXPECT_EQ((std::vector<int64_t>(at.begin(), at.begin() + 4)),
              (std::vector<int64_t>{0, 8, 19, 33}));
    EXPECT_EQ(at[20] - at[19], 65);  // after the twentieth attempt
    EXPECT_EQ(at[21] - at[20], 5);   // the twenty-first started the count again
}

TEST(ConnectBackoff, AClockThatWentBackMakesAnAttemptDue) {
    EXPECT_TRUE(AttemptDue(100, 200, 5));
    EXPECT_FALSE(AttemptDue(200, 190, 5));
}

std::atomic<int> g_delivered{0};

std::vector<unsigned char> MediaMessage(int ssrc, uint16_t sequence) {
    const auto head = EncodeMediaHead({static_cast<uint32_t>(ssrc), 0, 105, sequence});
    std::vector<unsigned char> message(head.begin(), head.end());
    message.resize(message.size() + 100, 0x55);
    return message;
}

TEST(PacingQueue, TheFiftyFirstEntryDropsTheWholeQueue) {
    HandleSocket out{};
    out.pData = [](HandleSocket*, const char*, int, int, long, char, unsigned short, const char*) {
        ++g_delivered;
    };
    VideoSeq queue;
    ASSERT_EQ(queue.StartVideoSeq(21, "peer", &out, nullptr), 0);
    // A message of another stream is refused.
    const auto other = MediaMessage(22, 0);
    EXPECT_EQ(queue.Add(other.data(), static_cast<int>(other.size()), 0, 105, 0), -1);
    // The thread hands one on every 30 ms meanwhile; the queue never holds more than 50.
    size_t most = 0;
    bool dropped = false;
    for (uint16_t i = 0; i < 200; ++i) {
        const size_t before = queue.Queued();
        const auto message = MediaMessage(21, i);
        queue.Add(message.data(), static_cast<int>(message.size()), i, 105, 0);
        const size_t after = queue.Queued();
        most = std::max(most, after);
        if (before >= 49 && after == 0) dropped = true;
    }
    EXPECT_EQ(most, 50u);
    EXPECT_TRUE(dropped);
    queue.StopVideoSeq();
}

}  // namespace
}  // namespace relaycast::link
