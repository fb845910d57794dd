// The lossy relay that the soak puts in front of one side: a client with several sockets gets each
// one's answers back on that socket, jitter reorders without losing, and a cut path loses
// everything until it is mended.
#include "tests/support/lossy_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quentava::test {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

int BoundSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Sends back every datagram to where it came from, until destroyed.
class Echo {
  public:
    Echo() : fd_(BoundSocket()), thread_([this] { Run(); }) {}
    ~Echo() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return PortOf(fd_); }

  private:
    void Run() {
        char buffer[2048];
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0)
                sendto(fd_, buffer, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One socket of the client, talking to the relay.
struct ClientSocket {
    int fd = BoundSocket();
    ~ClientSocket() { close(fd); }
    void Send(uint16_t port, const std::string& text) const {
        sockaddr_in to = Loopback(port);
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // What arrives, in order of arrival, until `count` datagrams came or the time is up.
    std::vector<std::string> Receive(size_t count, std::chrono::milliseconds within) const {
        std::vector<std::string> got;
        const auto until = Clock::now() + within;
        char buffer[2048];
        while (got.size() < count && Clock::now() < until) {
            pollfd ready{fd, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (poll(&ready, 1, int(std::max<int64_t>(left.count(), 0))) <= 0) continue;
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n > 0) got.emplace_back(buffer, size_t(n));
        }
        return got;
    }
};

TEST(LossyRelay, EachClientSocketGetsItsOwnAnswersAndACutPathLosesAllUntilMended) {
    Echo echo;
    LossyRelay relay(AF_INET, echo.port(), 7);
    ClientSocket first, second;
    for (int i = 0; i < 5; ++i) {
        first.Send(relay.port(), "first" + std::to_string(i));
        second.Send(relay.port(), "second" + std::to_string(i));
    }
    const auto one = first.Receive(5, std::chrono::seconds(5));
    const auto two = second.Receive(5, std::chrono::seconds(5));
    ASSERT_EQ(one.size(), 5u);
    ASSERT_EQ(two.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(one[size_t(i)], "first" + std::to_string(i));
        EXPECT_EQ(two[size_t(i)], "second" + std::to_string(i));
    }
    EXPECT_EQ(relay.Clients(), 2u);

    LossProfile cut;
    cut.loss = 1;
    relay.SetProfile(LossyRelay::kToServer, cut);
    first.Send(relay.port(), "lost");
    EXPECT_TRUE(first.Receive(1, std::chrono::milliseconds(200)).empty());
    relay.SetProfile(LossyRelay::kToServer, {});
    first.Send(relay.port(), "mended");
    EXPECT_EQ(first.Receive(1, std::chrono::seconds(5)), std::vector<std::string>{"mended"});
}

TEST(LossyRelay, JitterReordersButLosesNothing) {
    Echo echo;
    LossyRelay relay(AF_INET, echo.port(), 11);
    LossProfile jitter;
    jitter.jitterMs = 50;
    relay.SetProfile(LossyRelay::kToServer, jitter);
    ClientSocket client;
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i)
        client.Send(relay.port(), std::to_string(i));
    const auto got = client.Receive(kCount, std::chrono::seconds(5));
    ASSERT_EQ(got.size(), size_t(kCount));
    int outOfOrder = 0;
    for (size_t i = 1; i < got.size(); ++i)
        outOfOrder += std::stoi(got[i]) < std::stoi(got[i - 1]) ? 1 : 0;
    EXPECT_GT(outOfOrder, kCount / 10);
}

}  // namespace
}  // namespace quentava::test
