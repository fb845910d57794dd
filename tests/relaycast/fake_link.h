// A link layer of the tests' own behind the sessions' link table: it records every socket and
// send, and plays the link manager thread by calling the handlers when a test says so. The clock
// is the test's too.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "relaycast/NorviMediaRtp/link_api.h"

namespace relaycast::test {

struct SentUnit {
    std::string ip;
    int port;
    HandleSocket* link;
    std::vector<uint8_t> bytes;
    int priority;
    uint32_t ssrc;
    uint32_t timestamp;
    uint8_t type;
    uint16_t sequence;
};

struct FakeSocket {
    int localPort = 0;
    int protocol = 0;
    std::string serverIp;
    int serverPort = 0;
    bool started = false;
};

class FakeLink {
  public:
    static FakeLink& Get();
    static nmr::LinkApi Api();

    void Reset();

    // Test clock, milliseconds.
    std::atomic<uint64_t> now{1'000'000};
    void Advance(uint64_t ms) { now += ms; }

    // Failure injection: CreateSocket of second links (flags bit 0) fails while set.
    std::atomic<bool> failSecondLinks{false};
    std::atomic<long> sendResult{1};
    // SendToServer throws while set, as a link layer that lost its footing might.
    std::atomic<bool> throwOnSend{false};

    // Plays the link manager thread.
    void Connect(HandleSocket* h, const std::string& addr) { h->pConn(h, nullptr, addr.c_str()); }
    void Close(HandleSocket* h, int id, const std::string& addr) { h->pClose(h, id, addr.c_str()); }
    // Hands one media message to the handler; the payload lives in a packet of its own, which the
    // handler either keeps (freed later by MemFree) or gives back at once.
    int Deliver(HandleSocket* h, std::vector<uint8_t> payload, uint32_t ssrc, uint8_t type,
                uint16_t sequence, uint32_t timestamp = 0);

    // Waits until a recorded send satisfies pred; returns it (or fails the test after 5 s).
    SentUnit WaitSent(const std::function<bool(const SentUnit&)>& pred);
    bool WaitUntil(const std::function<bool()>& pred,
                   std::chrono::milliseconds limit = std::chrono::seconds(5));
    std::vector<SentUnit> Sent();
    void ClearSent();

    std::map<HandleSocket*, FakeSocket> Sockets();
    bool Registered(HandleSocket* h);
    // The first registered link of the given flags whose server is port.
    HandleSocket* LinkTo(int serverPort, bool second);
    size_t LivePackets();
    const void* LastPayload() const { return lastPayload_; }

    RakBandwidthEvent bandwidth = nullptr;

  private:
    friend struct Calls;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<HandleSocket*, FakeSocket> sockets_;
    std::vector<SentUnit> sent_;
    std::set<void*> packets_;
    const void* lastPayload_ = nullptr;
};

// The media-control packet a server sends: head and body (enciphered by the caller if needed).
std::vector<uint8_t> ServerPacket(uint32_t action, const std::string& body);

}  // namespace relaycast::test
