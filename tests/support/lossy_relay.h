// A UDP relay on loopback that stands between a client and one server and spoils the traffic the
// way a bad network does: it loses, delays, jitters, reorders and duplicates datagrams, each
// direction with its own profile and its own random stream from a seed, and it can narrow the path
// to a rate, dropping what overflows the bottleneck's queue, or cut it (loss 1). Tests point the
// client at port(). Each address the client sends from gets a socket of its own towards the server,
// as behind a NAT, so that a client with several sockets keeps them apart; all of them share the
// one bottleneck.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <thread>

namespace quentava::test {

struct LossProfile {
    double loss = 0;     // share of datagrams dropped
    int delayMs = 0;     // one-way delay
    int jitterMs = 0;    // a further delay, uniform in [0, jitterMs], for each datagram
    double reorder = 0;  // share held back a further reorderMs
    int reorderMs = 30;
    double duplicate = 0;  // share sent twice
    // 0: no bottleneck. Otherwise datagrams leave at this rate, and those that would wait longer
    // than queueMs in the bottleneck are dropped.
    int64_t bytesPerSecond = 0;
    int queueMs = 100;
    // Datagrams for which this answers true are dropped whatever else the profile says.
    std::function<bool(std::span<const uint8_t>)> blackhole;
};

class LossyRelay {
  public:
    enum Direction { kToServer = 0, kToClient = 1 };

    // family AF_INET or AF_INET6; the server listens on loopback at serverPort.
    LossyRelay(int family, uint16_t serverPort, uint32_t seed);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    uint16_t port() const { return port_; }
    void SetProfile(Direction direction, const LossProfile& profile);
    // Sends bytes to the server at once, as if the client had sent them.
    void InjectToServer(std::span<const uint8_t> bytes);
    uint64_t Forwarded(Direction direction) const { return forwarded_[direction]; }
    uint64_t Dropped(Direction direction) const { return dropped_[direction]; }

    // Sockets towards the server now open, one for each client address seen in the last minute.
    size_t Clients() const { return clients_; }

  private:
    struct Pending;
    struct Client;
    void Run();

    int family_;
    int clientSide_ = -1;  // bound at port_, faces the client
    int serverSide_ = -1;  // connected to the server; the first client's
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    sockaddr_storage serverAddress_{};
    std::mutex mutex_;
    LossProfile profiles_[2];  // guarded by mutex_
    std::mt19937 random_[2];   // relay thread only
    std::atomic<uint64_t> forwarded_[2]{};
    std::atomic<uint64_t> dropped_[2]{};
    std::atomic<size_t> clients_{0};
    std::thread thread_;
};

}  // namespace quentava::test
