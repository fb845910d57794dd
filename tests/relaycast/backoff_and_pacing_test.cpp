// The reconnect schedule of a client endpoint; the server role's pacing queue: its bound, its raw
// mode and the pace that an I-frame's rate sets; and the manager's bounded wait for its thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mkav_layout.h"

#include "relaycast/RakNetForC/manager.h"
#include "relaycast/RakNetForC/media_message.h"
#include "relaycast/RakNetForC/raknet_client.h"
#include "relaycast/RakNetForC/video_seq.h"

namespace relaycast::link {
namespace {

using namespace std::chrono_literals;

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

// What the raw socket's handler saw, and when.
struct Delivery {
    std::string payload;
    int ssrc;
    long timestamp;
    char payloadType;
    unsigned short sequence;
    std::string addr;
    std::chrono::steady_clock::time_point at;
};
struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> seen;
} g_raw;

// A raw socket record: the handler sits in its second field.
struct RawRecord {
    void* first = nullptr;
    RakDataHandler handler = nullptr;
};

// A whole I-frame whose video extension says rate frames per second.
std::vector<unsigned char> IFrameAt(uint8_t rate) {
    namespace mkav = quentava::mkav;
    constexpr uint32_t kTotal = 24 + 4 + 16 + 8;
    std::vector<uint8_t> frame(kTotal, 0x33);
    std::copy(mkav::kMagic.begin(), mkav::kMagic.end(), frame.begin());
    frame[mkav::kFrameTypeOffset] = mkav::kFrameI;
    mkav::WriteLe32(frame, mkav::kTotalLengthOffset, kTotal);
    frame[mkav::kExtensionLengthOffset] = 4;
    frame[mkav::kChecksumOffset] = mkav::HeaderChecksum(frame);
    frame[24] = mkav::kExtVideo;
    frame[25] = 0;
    frame[26] = 0;
    frame[27] = rate;
    std::copy(mkav::kTailMagic.begin(), mkav::kTailMagic.end(), frame.end() - mkav::kTailSize);
    return frame;
}

TEST(PacingQueue, RawPayloadsAreFramedForTheStreamAndPacedByTheIFrameRate) {
    RawRecord record;
    record.handler = [](HandleSocket*, const char* payload, int length, int ssrc, long timestamp,
                        char payloadType, unsigned short sequence, const char* addr) {
        std::lock_guard lock(g_raw.mutex);
        g_raw.seen.push_back({std::string(payload, static_cast<size_t>(length)), ssrc, timestamp,
                              payloadType, sequence, addr, std::chrono::steady_clock::now()});
        g_raw.changed.notify_all();
    };
    VideoSeq queue;
    ASSERT_EQ(queue.StartVideoSeq(77, "peer:9", nullptr, reinterpret_cast<RawRtpSocket*>(&record)),
              0);
    // 10 frames per second: a pause of 90 ms after each delivery, where 30 gave 29 ms.
    const auto frame = IFrameAt(10);
    ASSERT_EQ(queue.Add(frame.data(), static_cast<int>(frame.size()), 0x10000, 96, 5000), 0);
    EXPECT_EQ(queue.FrameRate(), 10);
    constexpr int kPlain = 4;
    for (int i = 1; i <= kPlain; ++i) {
        const std::string payload = "payload " + std::to_string(i);
        ASSERT_EQ(queue.Add(reinterpret_cast<const unsigned char*>(payload.data()),
                            static_cast<int>(payload.size()), 0x10000 + i, 96,
                            5000 + static_cast<unsigned>(i)),
                  0);
    }
    {
        std::unique_lock lock(g_raw.mutex);
        ASSERT_TRUE(g_raw.changed.wait_for(lock, std::chrono::seconds(10),
                                           [] { return g_raw.seen.size() >= kPlain + 1; }));
    }
    queue.StopVideoSeq();

    std::lock_guard lock(g_raw.mutex);
    ASSERT_EQ(g_raw.seen.size(), static_cast<size_t>(kPlain + 1));
    EXPECT_EQ(g_raw.seen[0].payload, std::string(frame.begin(), frame.end()));
    for (int i = 0; i <= kPlain; ++i) {
        const Delivery& d = g_raw.seen[static_cast<size_t>(i)];
        if (i > 0) {
            EXPECT_EQ(d.payload, "payload " + std::to_string(i));
        }
        EXPECT_EQ(d.ssrc, 77);
        EXPECT_EQ(d.timestamp, 5000 + i);
        EXPECT_EQ(d.payloadType, 96);
        EXPECT_EQ(d.sequence, i) << "the low 16 bits of the sequence number";
        EXPECT_EQ(d.addr, "peer:9");
        if (i > 0) {
            EXPECT_GE(d.at - g_raw.seen[static_cast<size_t>(i) - 1].at, 85ms) << i;
        }
    }
}

}  // namespace
}  // namespace relaycast::link

namespace relaycast::link {
namespace {

using namespace std::chrono_literals;

// A connection handler that does not return until it is let go.
struct Hang {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
} g_hang;

void HangingConn(HandleSocket*, HandleSocket**, const char*) {
    std::unique_lock lock(g_hang.mutex);
    g_hang.entered = true;
    g_hang.changed.notify_all();
    g_hang.changed.wait(lock, [] { return g_hang.release; });
}

uint16_t FreeIpv4UdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// At process exit the manager gives its thread 2 s; a handler that hangs does not hold the exit
// up for good.
TEST(LinkManager, TheEndDoesNotWaitForAHandlerThatHangs) {
    static HandleSocket listening{}, accepted{}, client{};
    listening.pConn = [](HandleSocket*, HandleSocket** slot, const char*) { *slot = &accepted; };
    const uint16_t port = FreeIpv4UdpPort();
    ASSERT_EQ(g_oManager.CreateSocket(&listening, "0.0.0.0", port, RAK_PROTOCOL_IPV4), 0);
    ASSERT_EQ(g_oManager.StartServer(&listening), 0);

    auto* manager = new RakNetManager;
    client.pConn = &HangingConn;
    ASSERT_EQ(manager->CreateSocket(&client, "0.0.0.0", 0, RAK_PROTOCOL_IPV4), 0);
    ASSERT_EQ(manager->StartClient(&client, "127.0.0.1", port, 4000), 0);
    {
        std::unique_lock lock(g_hang.mutex);
        ASSERT_TRUE(g_hang.changed.wait_for(lock, 10s, [] { return g_hang.entered; }));
    }
    auto ending = std::async(std::launch::async, [manager] { delete manager; });
    const bool ended = ending.wait_for(30s) == std::future_status::ready;
    {
        std::lock_guard lock(g_hang.mutex);
        g_hang.release = true;
        g_hang.changed.notify_all();
    }
    ending.wait();
    EXPECT_TRUE(ended) << "the manager waited for the handler";
    EXPECT_EQ(g_oManager.CloseSocket(&listening), 0);
}

}  // namespace
}  // namespace relaycast::link
