// What a link learns about its own address and its connection: the NAT address that the far end
// reports, how often it is asked for, and the per-connection figures of the last second.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/relaycast/link_harness.h"

namespace quentava::test {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Loopback replies of 127.0.0.1 are never stored, so the address is learnt over IPv6.
TEST(NatDiscovery, SetNatServerForgetsTheAddressAndAsksAgain) {
    HandleSocket unknown{}, idle{};
    EXPECT_EQ(SetNatServer(&unknown, "::1", 1), -1);
    ASSERT_EQ(CreateSocket(&idle, "0.0.0.0", 0, RAK_PROTOCOL_IPV6), 0);
    EXPECT_EQ(SetNatServer(&idle, "::1", 1), -1);  // no link yet
    EXPECT_EQ(CloseSocket(&idle), 0);

    const uint16_t port = FreeUdpPort(AF_INET6);
    LinkServer server(RAK_PROTOCOL_IPV6, port);
    LinkClient client(RAK_PROTOCOL_IPV6);
    ASSERT_TRUE(client.Connect("::1", port, 10s));
    char ip[64] = {};
    int natPort = 0;
    // The connection asked at once; the server answers with the client as it sees it.
    ASSERT_TRUE(WaitFor([&] { return GetNatAddrs(client.handle(), ip, &natPort) == 0; }, 10s));
    EXPECT_STREQ(ip, "::1");
    EXPECT_GT(natPort, 0);

    // Pointed at a host that never answers: the address is gone at once and stays unknown.
    const uint16_t silent = FreeUdpPort(AF_INET6);
    EXPECT_EQ(SetNatServer(client.handle(), "::1", silent), 0);
    EXPECT_EQ(GetNatAddrs(client.handle(), ip, &natPort), -1);

    // Back to the server: it is asked again and its answer is taken.
    EXPECT_EQ(SetNatServer(client.handle(), "::1", port), 0);
    natPort = 0;
    ASSERT_TRUE(WaitFor([&] { return GetNatAddrs(client.handle(), ip, &natPort) == 0; }, 10s));
    EXPECT_STREQ(ip, "::1");
    EXPECT_GT(natPort, 0);
}

// Naming the NAT server again and again while the replies to earlier queries arrive: the link
// reads the handle it names in its log lines on the receive thread meanwhile.
TEST(NatDiscovery, TheServerMayBeNamedWhileRepliesArrive) {
    const uint16_t port = FreeUdpPort(AF_INET);
    LinkServer server(RAK_PROTOCOL_IPV4, port);
    LinkClient client(RAK_PROTOCOL_IPV4);
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 10s));
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(SetNatServer(client.handle(), "127.0.0.1", port), 0);
        std::this_thread::sleep_for(2ms);
    }
}

// Milliseconds of the day from the clock time that starts each copied log line.
std::vector<int64_t> QueryTimes(const std::string& log, const std::string& handle) {
    std::vector<int64_t> times;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[QueryNatInfo] hSocket[" + handle + "]") == std::string::npos) continue;
        int h = 0, m = 0, s = 0, ms = 0;
        if (sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) == 4)
            times.push_back(((h * 60 + m) * 60 + s) * 1000LL + ms);
    }
    return times;
}

// A caller that polls for its NAT address while the far end can only say 127.0.0.1 (never
// stored) makes one query per three seconds, not one per call.
TEST(NatDiscovery, AnUnknownAddressIsAskedForAtMostEveryThreeSeconds) {
    const uint16_t port = FreeUdpPort(AF_INET);
    LinkServer server(RAK_PROTOCOL_IPV4, port);
    LinkClient client(RAK_PROTOCOL_IPV4);
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 10s));
    char handle[32];
    snprintf(handle, sizeof(handle), "%p", static_cast<void*>(client.handle()));

    testing::internal::CaptureStderr();
    // Names the handle in the query lines, and sends the first query.
    ASSERT_EQ(SetNatServer(client.handle(), "127.0.0.1", port), 0);
    char ip[64];
    int natPort = 0;
    int unknownCalls = 0;
    const auto end = std::chrono::steady_clock::now() + 6500ms;
    while (std::chrono::steady_clock::now() < end) {
        if (GetNatAddrs(client.handle(), ip, &natPort) == -1) ++unknownCalls;
        std::this_thread::sleep_for(100ms);
    }
    const std::vector<int64_t> times = QueryTimes(testing::internal::GetCapturedStderr(), handle);

    EXPECT_GT(unknownCalls, 50);
    // The forced query and then one or two more, three whole seconds of the clock apart (so more
    // than two seconds of real time).
    ASSERT_GE(times.size(), 2u);
    EXPECT_LE(times.size(), 3u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GT(times[i] - times[i - 1], 2000) << "query " << i;
}

// GetNetStatisticsToNetStatus fills its record only for something it has figures for, and the
// figures are those of the traffic just sent.
TEST(LinkStatistics, FilledForTheLinkOrAConnectedEndpointOnly) {
    const uint16_t port = FreeUdpPort(AF_INET);
    LinkServer server(RAK_PROTOCOL_IPV4, port);
    LinkClient client(RAK_PROTOCOL_IPV4);
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 10s));
    constexpr int kUnits = 20, kLength = 1000;
    int sent = 0;
    const auto sendUnit = [&] {
        const uint16_t sequence = static_cast<uint16_t>(sent++);
        return client.Send(61, sequence, UnitPayload(61, sequence, kLength)) > 0;
    };
    for (int i = 0; i < kUnits; ++i)
        ASSERT_TRUE(sendUnit());

    LinkNetStatus sentinel;
    memset(&sentinel, 0xab, sizeof(sentinel));
    const auto untouched = [&](const LinkNetStatus& out) {
        return memcmp(&out, &sentinel, sizeof(out)) == 0;
    };
    char loopback[] = "127.0.0.1";
    HandleSocket unknown{};
    LinkNetStatus out = sentinel;
    GetNetStatisticsToNetStatus(&out, &unknown, nullptr, nullptr, 0);
    EXPECT_TRUE(untouched(out));
    GetNetStatisticsToNetStatus(&out, client.handle(), nullptr, loopback, port + 1);
    EXPECT_TRUE(untouched(out));  // no such endpoint
    GetNetStatisticsToNetStatus(nullptr, client.handle(), nullptr, nullptr, 0);

    // The whole link, looked up by its handle or, without one, by the second argument. The pushed
    // bytes count the last second: some of what was sent (heads and payloads), never more. A unit
    // goes out just before each look, so that the last second holds traffic however long the
    // machine kept this thread waiting.
    for (HandleSocket* h : {client.handle(), static_cast<HandleSocket*>(nullptr)}) {
        ASSERT_TRUE(WaitFor(
            [&] {
                if (!sendUnit()) return false;
                out = sentinel;
                GetNetStatisticsToNetStatus(&out, h, client.handle(), nullptr, 0);
                const uint64_t pushed = static_cast<uint64_t>(sent) * (13 + kLength);
                return !untouched(out) && out.userBytesPushed > 0 && out.userBytesPushed <= pushed;
            },
            5s))
            << out.userBytesPushed;
        EXPECT_GE(out.packetlossLastSecond, 0.0f);
        EXPECT_LE(out.packetlossLastSecond, 1.0f);
    }

    ASSERT_TRUE(server.WaitUnits(61, static_cast<size_t>(sent), 10s));
    // The endpoint by its address and port (an ephemeral port, above 32767).
    out = sentinel;
    GetNetStatisticsToNetStatus(&out, client.handle(), nullptr, loopback, port);
    EXPECT_FALSE(untouched(out));
    // The connection has round trips behind it, so the estimate is written.
    EXPECT_GT(out.rtt, 0);
    EXPECT_NE(out.rtt, sentinel.rtt);
}

}  // namespace
}  // namespace quentava::test
