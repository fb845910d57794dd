/*
 * Relays datagrams between clients and a server on one thread and spoils them as the profile of
 * their direction says. Clients reach one bound socket, and each client address has a connected
 * socket towards the server, so that an answer's socket tells whose it is. A datagram is dropped
 * or given a due time, and queued until then. SetProfile hands settings over under the mutex; a
 * byte in the wake pipe ends the loop.
 */
#include "tests/support/lossy_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <queue>
#include <stdexcept>
#include <vector>

namespace quentava::test {

namespace {

using Clock = std::chrono::steady_clock;

// `length` becomes the size of the family's own address, not of the storage, as bind and connect
// are to be given. Port 0 asks for a free one.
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
    int serverSide;             // kToServer: the socket it leaves by
    sockaddr_storage client{};  // kToClient: where it goes
    socklen_t clientLength = 0;
    std::vector<uint8_t> bytes;
    bool operator>(const Pending& other) const {
        // With std::greater this puts the earliest due on top of the queue; at equal times the
        // lower number leaves first.
        return due != other.due ? due > other.due : order > other.order;
    }
};

// One address of the client and its own socket towards the server.
struct LossyRelay::Client {
    sockaddr_storage address{};
    socklen_t length = 0;
    int serverSide = -1;
    // Renewed by datagrams from the client only; answers from the server do not keep it.
    Clock::time_point lastHeard;
};

LossyRelay::LossyRelay(int family, uint16_t serverPort, uint32_t seed) : family_(family) {
    // Each direction has a generator of its own, so traffic one way does not shift the draws of
    // the other. The two seeds always differ.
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
    // Connecting a datagram socket sends nothing, so the server need not run yet; it fixes where
    // send goes and lets in only what comes from there.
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

// Holds for datagrams read from now on; those already queued keep their due times.
void LossyRelay::SetProfile(Direction direction, const LossProfile& profile) {
    std::lock_guard lock(mutex_);
    profiles_[direction] = profile;
}

// Goes past the queue, the profile and the counters, and leaves by the first client's socket, so
// the server sees that client's address.
void LossyRelay::InjectToServer(std::span<const uint8_t> bytes) {
    send(serverSide_, bytes.data(), bytes.size(), 0);
}

void LossyRelay::Run() {
    // A client address unheard for this long gives its socket back.
    constexpr auto kForgetAfter = std::chrono::seconds(60);
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
    Clock::time_point bottleneckFree[2] = {Clock::now(), Clock::now()};
    std::vector<Client> clients;  // the first one owns serverSide_
    uint64_t order = 0;
    std::vector<uint8_t> buffer(65536);
    std::vector<pollfd> fds;

    // Finds the client of an address or adds it; null when no socket can be had. The pointer holds
    // only until `clients` changes.
    auto clientFor = [&](const sockaddr_storage& from, socklen_t length) -> Client* {
        for (Client& client : clients) {
            if (client.length == length && std::memcmp(&client.address, &from, length) == 0)
                return &client;
        }
        int socketFd = serverSide_;
        if (!clients.empty()) {
            socklen_t serverLength =
                family_ == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            socketFd = socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (socketFd < 0) return nullptr;
            if (connect(socketFd, reinterpret_cast<sockaddr*>(&serverAddress_), serverLength) !=
                0) {
                close(socketFd);
                return nullptr;
            }
        }
        clients.push_back({from, length, socketFd, Clock::now()});
        clients_ = clients.size();
        return &clients.back();
    };

    for (;;) {
        int timeout = 1000;  // also the pace at which idle clients are forgotten
        auto now = Clock::now();
        if (!pending.empty()) {
            // Cut to whole milliseconds: with 3.7 ms left it waits 3, then the loop turns without
            // waiting until the time has come. An overdue datagram gives 0.
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(pending.top().due - now);
            timeout = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, timeout));
        }
        // Places count below: 0 is the wake pipe, 1 the client side, and from 2 on clients[i - 2].
        // With no client yet, place 2 is serverSide_, which the first client takes over, so the
        // index fits even when it is added in the same pass.
        fds.assign({{wake_[0], POLLIN, 0}, {clientSide_, POLLIN, 0}});
        if (clients.empty()) fds.push_back({serverSide_, POLLIN, 0});
        for (const Client& client : clients)
            fds.push_back({client.serverSide, POLLIN, 0});
        poll(fds.data(), fds.size(), timeout);
        if (fds[0].revents != 0) break;

        for (size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            const Direction direction = i == 1 ? kToServer : kToClient;
            sockaddr_storage from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) continue;  // also the server's port unreachable while it restarts
            Pending out{{}, order++, direction, -1, {}, 0, {}};
            if (direction == kToServer) {
                Client* client = clientFor(from, fromLength);
                if (client == nullptr) continue;
                client->lastHeard = Clock::now();
                out.serverSide = client->serverSide;
            } else {
                if (clients.empty()) continue;  // nobody to hand it to yet
                const Client& client = clients[i - 2];
                out.client = client.address;
                out.clientLength = client.length;
            }
            // Copied, so that one datagram meets one profile throughout and the lock is not held
            // while `blackhole` runs.
            LossProfile profile;
            {
                std::lock_guard lock(mutex_);
                profile = profiles_[direction];
            }
            // A datagram that gets through draws for loss, for jitter if set, for reorder and for
            // duplicate, so a seed repeats the same fates only with the same traffic and profiles.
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
                // At 120000 bytes a second, 1200 bytes take 10 ms. Of three arriving together the
                // first starts at once, the second after 10 ms, the third after 20; with a queueMs
                // of 15 the third is dropped and takes no link time.
                const auto start = std::max(free, Clock::now());
                if (start - Clock::now() > std::chrono::milliseconds(profile.queueMs)) {
                    ++dropped_[direction];
                    continue;
                }
                free = start + std::chrono::microseconds(n * 1000000 / profile.bytesPerSecond);
                due = free + std::chrono::milliseconds(profile.delayMs);
            }
            if (profile.jitterMs > 0) {
                // A draw of 0.25 with a jitterMs of 20 adds 5 ms. The queue goes by due time, so
                // datagrams can overtake each other.
                due += std::chrono::microseconds(
                    static_cast<int64_t>(uniform(random) * profile.jitterMs * 1000));
            }
            if (uniform(random) < profile.reorder)
                due += std::chrono::milliseconds(profile.reorderMs);
            out.due = due;
            out.bytes.assign(buffer.begin(), buffer.begin() + n);
            if (uniform(random) < profile.duplicate) {
                Pending copy = out;
                // With the same due time and a later number the copy follows the original; it
                // takes no link time of its own.
                copy.order = order++;
                pending.push(std::move(copy));
            }
            pending.push(std::move(out));
        }

        while (!pending.empty() && pending.top().due <= Clock::now()) {
            const Pending& next = pending.top();
            if (next.direction == kToServer) {
                send(next.serverSide, next.bytes.data(), next.bytes.size(), 0);
            } else {
                sendto(clientSide_, next.bytes.data(), next.bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&next.client), next.clientLength);
            }
            // Counted before the pop, which ends the life of `next`; a send that fails counts too.
            ++forwarded_[next.direction];
            pending.pop();
        }

        // Forget idle addresses (not the first, whose socket InjectToServer uses); what is still
        // queued for a forgotten socket is dropped with it.
        now = Clock::now();
        // Runs backwards, so that erasing shifts only clients already looked at: of 3, it visits
        // 2, then 1.
        for (size_t i = clients.size(); i-- > 1;) {
            if (now - clients[i].lastHeard < kForgetAfter) continue;
            const int gone = clients[i].serverSide;
            // The queue cannot be searched, so it is emptied and refilled. This comes before the
            // close, since a new socket may get the same number. Datagrams bound for clients carry
            // -1 and stay.
            std::vector<Pending> keep;
            while (!pending.empty()) {
                if (pending.top().serverSide != gone) keep.push_back(pending.top());
                pending.pop();
            }
            for (Pending& p : keep)
                pending.push(std::move(p));
            close(gone);
            clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            clients_ = clients.size();
        }
    }
    // Starts at 1, as the first client's socket is serverSide_, which the destructor closes.
    for (size_t i = 1; i < clients.size(); ++i)
        close(clients[i].serverSide);
}

}  // namespace quentava::test
