// The link layer over real sockets on loopback, through a relay that spoils the traffic: what a
// call needs from it under loss, delay and reordering, on IPv4 and IPv6.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <span>
#include <thread>

#include "tests/relaycast/link_harness.h"
#include "tests/support/lossy_relay.h"

namespace quentava::test {
namespace {

using namespace std::chrono_literals;

struct Family {
    int family;
    int protocol;
    const char* loopback;
};

// Every unit of a stream once, in order, intact.
void ExpectWholeStream(const std::vector<Unit>& units, int ssrc, int count, size_t base) {
    ASSERT_EQ(units.size(), static_cast<size_t>(count)) << "stream " << ssrc;
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(units[i].sequence, i) << "stream " << ssrc;
        ASSERT_EQ(units[i].payload, UnitPayload(ssrc, static_cast<uint16_t>(i), base + i * 97));
    }
}

// Waits up to 10 s until the client's figures for its whole link satisfy the condition.
bool WaitForStatus(LinkClient& client, const std::function<bool(const LinkNetStatus&)>& condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        LinkNetStatus status{};
        GetNetStatisticsToNetStatus(&status, client.handle(), nullptr, nullptr, 0);
        if (condition(status)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

class LinkOverLoopback : public ::testing::TestWithParam<Family> {
  protected:
    void SetUp() override {
        serverPort_ = FreeUdpPort(GetParam().family);
        server_ = std::make_unique<LinkServer>(GetParam().protocol, serverPort_);
        relay_ = std::make_unique<LossyRelay>(GetParam().family, serverPort_, 20261229);
    }
    bool ConnectClient(LinkClient& client) {
        return client.Connect(GetParam().loopback, relay_->port(), 30s);
    }

    uint16_t serverPort_ = 0;
    std::unique_ptr<LinkServer> server_;
    std::unique_ptr<LossyRelay> relay_;
};

TEST_P(LinkOverLoopback, EveryUnitArrivesOnceAndInOrderUnderLossAndDelay) {
    LossProfile bad;
    bad.loss = 0.2;
    bad.delayMs = 100;
    bad.reorder = 0.1;
    bad.duplicate = 0.05;
    relay_->SetProfile(LossyRelay::kToServer, bad);
    relay_->SetProfile(LossyRelay::kToClient, bad);
    LinkClient client(GetParam().protocol);
    ASSERT_TRUE(ConnectClient(client));

    // Three streams; units from 300 bytes to well past one datagram, so that some are split.
    constexpr int kUnits = 60;
    const std::vector<int> streams = {21, 500000001, 32};
    for (int i = 0; i < kUnits; ++i) {
        for (int ssrc : streams) {
            const std::string payload = UnitPayload(ssrc, static_cast<uint16_t>(i), 300 + i * 97);
            ASSERT_GT(client.Send(ssrc, static_cast<uint16_t>(i), payload), 0);
        }
    }
    for (int ssrc : streams) {
        ASSERT_TRUE(server_->WaitUnits(ssrc, kUnits, 60s)) << "stream " << ssrc;
        ExpectWholeStream(server_->Units(ssrc), ssrc, kUnits, 300);
    }
    EXPECT_GT(relay_->Dropped(LossyRelay::kToServer), 0u);
}

TEST_P(LinkOverLoopback, LossOnOneStreamDoesNotHoldBackAnother) {
    LinkClient client(GetParam().protocol);
    ASSERT_TRUE(ConnectClient(client));

    // Every datagram that carries the head of stream 21's unit is lost until the gate opens again.
    // The unit nearly fills a datagram, so no unit of another stream travels with its head.
    constexpr uint8_t kHeadOf21[] = {0x90, 0x02, 21, 0, 0, 0};
    std::atomic<bool> blocked{true};
    LossProfile profile;
    profile.blackhole = [&blocked, &kHeadOf21](std::span<const uint8_t> datagram) {
        return blocked && std::search(datagram.begin(), datagram.end(), std::begin(kHeadOf21),
                                      std::end(kHeadOf21)) != datagram.end();
    };
    relay_->SetProfile(LossyRelay::kToServer, profile);

    ASSERT_GT(client.Send(21, 0, UnitPayload(21, 0, 1100)), 0);
    for (uint16_t i = 0; i < 5; ++i)
        ASSERT_GT(client.Send(31, i, UnitPayload(31, i, 400 + i * 97)), 0);
    ASSERT_TRUE(server_->WaitUnits(31, 5, 10s));
    EXPECT_TRUE(server_->Units(21).empty());

    blocked = false;
    ASSERT_TRUE(server_->WaitUnits(21, 1, 10s));
    EXPECT_EQ(server_->Units(21)[0].payload, UnitPayload(21, 0, 1100));
}

TEST_P(LinkOverLoopback, ClearUnderLossDropsOnlyOlderUnits) {
    // The peers learn each other's version over a clean path first: a clear is asked only of a
    // peer that has said it understands it.
    LinkClient client(GetParam().protocol);
    ASSERT_TRUE(ConnectClient(client));
    // The server asked for the client's version as it accepted it; a unit it sends afterwards
    // reaches the client after that question.
    ASSERT_TRUE(server_->WaitConnections(1, 10s));
    ASSERT_GT(server_->SendToFirstClient(40, 0, "after the question"), 0);
    ASSERT_TRUE(client.WaitUnits(1, 10s));
    LossProfile bad;
    bad.loss = 0.2;
    bad.delayMs = 50;
    relay_->SetProfile(LossyRelay::kToServer, bad);
    relay_->SetProfile(LossyRelay::kToClient, bad);

    constexpr int kOlder = 80, kNewer = 40;
    for (int i = 0; i < kOlder; ++i)
        ASSERT_GT(client.Send(41, static_cast<uint16_t>(i), UnitPayload(41, i, 2000)), 0);
    CleanSendCache(client.handle(), nullptr);
    for (int i = kOlder; i < kOlder + kNewer; ++i)
        ASSERT_GT(client.Send(41, static_cast<uint16_t>(i), UnitPayload(41, i, 2000)), 0);

    // Everything sent after the clear arrives; what arrives is in order, once each.
    ASSERT_TRUE(server_->WaitUnits(41, 1, 30s));
    for (int i = 0; i < 600; ++i) {
        const auto units = server_->Units(41);
        if (!units.empty() && units.back().sequence == kOlder + kNewer - 1) break;
        std::this_thread::sleep_for(50ms);
    }
    const auto units = server_->Units(41);
    ASSERT_FALSE(units.empty());
    for (size_t i = 1; i < units.size(); ++i)
        ASSERT_LT(units[i - 1].sequence, units[i].sequence);
    int newer = 0;
    for (const Unit& unit : units) {
        if (unit.sequence >= kOlder) ++newer;
        EXPECT_EQ(unit.payload, UnitPayload(41, unit.sequence, 2000));
    }
    EXPECT_EQ(newer, kNewer);
    // The clear took effect: a burst that lost a fifth of its datagrams did not all get through.
    EXPECT_LT(units.size(), static_cast<size_t>(kOlder + kNewer));
}

// With no acknowledgement reaching the sender, the clear marker and the units around it go out
// again and again. The receiver applies the marker once: the copies neither drop units nor wind
// the channel back so that later units wait for numbers it has already delivered.
TEST_P(LinkOverLoopback, ResentClearMarkerNeitherDropsNorStallsTheStream) {
    LinkClient client(GetParam().protocol);
    ASSERT_TRUE(ConnectClient(client));
    ASSERT_TRUE(server_->WaitConnections(1, 10s));
    ASSERT_GT(server_->SendToFirstClient(70, 0, "after the question"), 0);
    ASSERT_TRUE(client.WaitUnits(1, 10s));  // the client knows the server takes markers

    constexpr int kSsrc = 71, kBatch = 10;
    uint16_t next = 0;
    const auto sendBatch = [&] {
        for (int i = 0; i < kBatch; ++i, ++next)
            ASSERT_GT(client.Send(kSsrc, next, UnitPayload(kSsrc, next, 700)), 0);
    };
    sendBatch();
    ASSERT_TRUE(server_->WaitUnits(kSsrc, kBatch, 10s));
    // Nothing acknowledges the second batch, so only what fits in the sender's window leaves: the
    // markers and at least the first unit after them, once every earlier unit is acknowledged.
    // How much more fits depends on how the first batch was paced; the rest follows the third.
    ASSERT_TRUE(
        WaitForStatus(client, [](const LinkNetStatus& s) { return s.bytesInResendBuffer == 0; }));

    LossProfile deaf;
    deaf.blackhole = [](std::span<const uint8_t>) { return true; };
    relay_->SetProfile(LossyRelay::kToClient, deaf);
    CleanSendCache(client.handle(), nullptr);
    sendBatch();
    ASSERT_TRUE(server_->WaitUnits(kSsrc, kBatch + 1, 10s));
    // Wait until the sender has resent: the marker went out with the units after it.
    ASSERT_TRUE(
        WaitForStatus(client, [](const LinkNetStatus& s) { return s.userBytesResent > 0; }));
    relay_->SetProfile(LossyRelay::kToClient, {});

    sendBatch();
    ASSERT_TRUE(server_->WaitUnits(kSsrc, 3 * kBatch, 15s));
    const auto units = server_->Units(kSsrc);
    ASSERT_EQ(units.size(), static_cast<size_t>(3 * kBatch));
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].sequence, i);
        EXPECT_EQ(units[i].payload, UnitPayload(kSsrc, static_cast<uint16_t>(i), 700));
    }
}

TEST_P(LinkOverLoopback, ClientReconnectsAfterServerRestart) {
    LinkClient client(GetParam().protocol);
    ASSERT_TRUE(ConnectClient(client));
    ASSERT_GT(client.Send(51, 0, UnitPayload(51, 0, 100)), 0);
    ASSERT_TRUE(server_->WaitUnits(51, 1, 10s));

    server_.reset();
    ASSERT_TRUE(client.WaitCloses(1, 15s));
    server_ = std::make_unique<LinkServer>(GetParam().protocol, serverPort_);
    ASSERT_TRUE(client.WaitConnections(2, 30s));
    ASSERT_GT(client.Send(51, 1, UnitPayload(51, 1, 100)), 0);
    ASSERT_TRUE(server_->WaitUnits(51, 1, 10s));
    EXPECT_EQ(server_->Units(51)[0].sequence, 1);
}

INSTANTIATE_TEST_SUITE_P(Families, LinkOverLoopback,
                         ::testing::Values(Family{AF_INET, RAK_PROTOCOL_IPV4, "127.0.0.1"},
                                           Family{AF_INET6, RAK_PROTOCOL_IPV6, "::1"}),
                         [](const auto& param) {
                             return param.param.family == AF_INET ? "IPv4" : "IPv6";
                         });

}  // namespace
}  // namespace quentava::test

namespace quentava::test {
namespace {

using namespace std::chrono_literals;

struct BandwidthSteps {
    std::mutex mutex;
    int downs = 0;
    int ups = 0;
    int lastBandwidth = -1;
};
BandwidthSteps g_steps;

void RecordStep(HandleSocket*, const char*, int bandwidth, int* maxOut, unsigned char up) {
    std::lock_guard lock(g_steps.mutex);
    (up != 0 ? g_steps.ups : g_steps.downs)++;
    g_steps.lastBandwidth = bandwidth;
    *maxOut = 16777216;
}

// A link under bandwidth control on a path of 150 kB/s: once the backlog builds up, video is
// refused, audio still passes, and the rate control reports a step down.
TEST(NarrowLink, GateRefusesVideoPassesAudioAndStepsDown) {
    const uint16_t serverPort = FreeUdpPort(AF_INET);
    LinkServer server(RAK_PROTOCOL_IPV4, serverPort);
    LossyRelay relay(AF_INET, serverPort, 7);
    LossProfile narrow;
    narrow.bytesPerSecond = 150000;
    narrow.queueMs = 200;
    relay.SetProfile(LossyRelay::kToServer, narrow);
    SetBandwidthEvent(&RecordStep);
    LinkClient client(RAK_PROTOCOL_IPV4, RAK_FLAG_BANDWIDTH_GATE);
    ASSERT_TRUE(client.Connect("127.0.0.1", relay.port(), 30s));

    constexpr int kVideo = 21, kAudio = 500000000;
    const std::string frame = UnitPayload(kVideo, 0, 30000);
    const std::string packet = UnitPayload(kAudio, 0, 160);
    int videoRefused = 0, audioRefused = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    uint16_t sequence = 0;
    while (std::chrono::steady_clock::now() < end) {
        // About 4 Mbit/s of video into a path of 1.2 Mbit/s.
        if (client.Send(kVideo, sequence, frame) == 0) ++videoRefused;
        if (client.Send(kAudio, sequence, packet, 120) == 0) ++audioRefused;
        ++sequence;
        {
            std::lock_guard lock(g_steps.mutex);
            if (videoRefused > 0 && g_steps.downs > 0) break;
        }
        std::this_thread::sleep_for(60ms);
    }
    SetBandwidthEvent(nullptr);
    EXPECT_GT(videoRefused, 0);
    EXPECT_EQ(audioRefused, 0);
    std::lock_guard lock(g_steps.mutex);
    EXPECT_GT(g_steps.downs, 0);
}

}  // namespace
}  // namespace quentava::test
