#include "tests/support/lossy_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <queue>
#include <stdexcept>
#include <vector>

namespace quentava::test {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_storage Loopback(int family, uint16_t port, socklen_t& length) {
    sockaddr_storage address{};
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        v6->sin6_port = htons(port);
        length = sizeof(*v6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4->sin_port = htons(port);
        length = sizeof(*v4);
    }
    return address;
}

}  // namespace

struct LossyRelay::Pending {
    Clock::time_point due;
    uint64_t order;
    Direction direction;
    std::vector<uint8_t> bytes;
    bool operator>(const Pending& other) const {
        return due != other.due ? due > other.due : order > other.order;
    }
};

LossyRelay::LossyRelay(int family, uint16_t serverPort, uint32_t seed) : family_(family) {
    random_[kToServer].seed(seed);
    random_[kToClient].seed(seed ^ 0x9e3779b9u);
    socklen_t length = 0;
    sockaddr_storage local = Loopback(family, 0, length);
    clientSide_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    serverSide_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (clientSide_ < 0 || serverSide_ < 0 ||
        bind(clientSide_, reinterpret_cast<sockaddr*>(&local), length) != 0)
        throw std::runtime_error("relay: no socket");
    socklen_t bound = sizeof(local);
    getsockname(clientSide_, reinterpret_cast<sockaddr*>(&local), &bound);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    serverAddress_ = Loopback(family, serverPort, length);
    if (connect(serverSide_, reinterpret_cast<sockaddr*>(&serverAddress_), length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("relay: no path to the server");
    thread_ = std::thread([this] { Run(); });
}

LossyRelay::~LossyRelay() {
    const char stop = 1;
    if (write(wake_[1], &stop, 1) < 0) {
        // The thread is told through the pipe only; it cannot be lost with the pipe open.
    }
    thread_.join();
    for (int fd : {clientSide_, serverSide_, wake_[0], wake_[1]})
        close(fd);
}

void LossyRelay::SetProfile(Direction direction, const LossProfile& profile) {
    std::lock_guard lock(mutex_);
    profiles_[direction] = profile;
}

void LossyRelay::InjectToServer(std::span<const uint8_t> bytes) {
    send(serverSide_, bytes.data(), bytes.size(), 0);
}

void LossyRelay::Run() {
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
    Clock::time_point bottleneckFree[2] = {Clock::now(), Clock::now()};
    sockaddr_storage client{};
    socklen_t clientLength = 0;
    uint64_t order = 0;
    std::vector<uint8_t> buffer(65536);

    for (;;) {
        int timeout = -1;
        const auto now = Clock::now();
        if (!pending.empty()) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(pending.top().due - now);
            timeout = static_cast<int>(std::max<int64_t>(0, wait.count()));
        }
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {clientSide_, POLLIN, 0}, {serverSide_, POLLIN, 0}};
        poll(fds, 3, timeout);
        if (fds[0].revents != 0) return;

        for (int side = 1; side <= 2; ++side) {
            if ((fds[side].revents & POLLIN) == 0) continue;
            const Direction direction = side == 1 ? kToServer : kToClient;
            sockaddr_storage from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t n = recvfrom(fds[side].fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) continue;
            if (direction == kToServer) {
                client = from;
                clientLength = fromLength;
            }
            LossProfile profile;
            {
                std::lock_guard lock(mutex_);
                profile = profiles_[direction];
            }
            std::mt19937& random = random_[direction];
            std::uniform_real_distribution<double> uniform(0, 1);
            if ((profile.blackhole && profile.blackhole({buffer.data(), static_cast<size_t>(n)})) ||
                uniform(random) < profile.loss) {
                ++dropped_[direction];
                continue;
            }
            auto due = Clock::now() + std::chrono::milliseconds(profile.delayMs);
            if (profile.bytesPerSecond > 0) {
                auto& free = bottleneckFree[direction];
                const auto start = std::max(free, Clock::now());
                if (start - Clock::now() > std::chrono::milliseconds(profile.queueMs)) {
                    ++dropped_[direction];
                    continue;
                }
                free = start + std::chrono::microseconds(n * 1000000 / profile.bytesPerSecond);
                due = free + std::chrono::milliseconds(profile.delayMs);
            }
            if (uniform(random) < profile.reorder)
                due += std::chrono::milliseconds(profile.reorderMs);
            const int copies = uniform(random) < profile.duplicate ? 2 : 1;
            for (int i = 0; i < copies; ++i)
                pending.push({due, order++, direction, {buffer.begin(), buffer.begin() + n}});
        }

        while (!pending.empty() && pending.top().due <= Clock::now()) {
            const Pending& next = pending.top();
            if (next.direction == kToServer) {
                send(serverSide_, next.bytes.data(), next.bytes.size(), 0);
            } else if (clientLength != 0) {
                sendto(clientSide_, next.bytes.data(), next.bytes.size(), 0,
                       reinterpret_cast<sockaddr*>(&client), clientLength);
            }
            ++forwarded_[next.direction];
            pending.pop();
        }
    }
}

}  // namespace quentava::test
