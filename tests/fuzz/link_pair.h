// A connected pair of links on loopback for fuzz targets: a server role, a client link, and a
// relay between them through which datagrams are slipped into the client as if the server had sent
// them. Each injection is followed by a marker that the client must deliver, so that a target knows
// its input has been taken before the next one comes; a pair whose link the input has broken is
// built anew, on fresh ports: once a target has broken a pair, the next one is kept connecting in
// the background, and a broken one is torn down on a thread of its own (a peer's shutdown waits
// for the other end and for its threads, and the next input need not).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "relaycast/inc/RakNetForC.h"
#include "tests/relaycast/wire_datagram.h"

namespace quentava::fuzz {

using test::DataDatagram;
using test::WireMessage;

// An unconnected ping of the library; answered with an unconnected pong by any started peer.
std::vector<uint8_t> UnconnectedPing();
inline constexpr uint8_t kUnconnectedPong = 0x1C;
// Whether a message of this id tells of a lost or refused connection: sent to the client, it closes
// the link, as it should, so targets keep such messages out (each one would cost a new pair).
bool IsLossMessage(uint8_t id);

class LinkPair {
  public:
    LinkPair();
    ~LinkPair();
    LinkPair(const LinkPair&) = delete;
    LinkPair& operator=(const LinkPair&) = delete;

    // Sends the bytes to the client as one datagram from the server's address, then waits until the
    // client has taken them. False when the input closed or silenced the link: the pair is then
    // built anew, and the target keeps such an input out of its corpus, since each run of it costs
    // a new connection.
    bool InjectToClient(std::span<const uint8_t> datagram);
    // Sends the message to the client in one datagram between two media messages of the pair's
    // own, which must both arrive whatever the message is: a message costs at most itself. Aborts
    // when the link carries on but one of them is lost; false (and the pair built anew) when the
    // input closed the link.
    bool InjectBetweenMarkers(const WireMessage& message);
    // The next datagram number for an injected data datagram.
    uint32_t NextDatagramNumber() { return datagramNumber_++; }
    // The present client's port; a pair built anew has another.
    uint16_t clientPort() const;

  private:
    struct Ends;
    class Worker;
    bool Sync();
    // A media message of the marker range; marker receives its ssrc.
    WireMessage NextMarker(uint32_t& marker);
    // A connected pair; aborts when none connects.
    std::unique_ptr<Ends> Connected();
    // Replaces the pair: with the spare when there is one, else with one connected now.
    void Build();
    // Build, and begin connecting the next spare.
    void Rebuild();
    // Hands a pair to the reaper.
    void Retire(std::unique_ptr<Ends> ends);

    static constexpr size_t kTornDownAtOnce = 8;  // pairs waiting for the reaper, at most
    std::unique_ptr<Worker> reaper_;
    std::unique_ptr<Worker> builder_;
    std::unique_ptr<Ends> ends_;
    std::future<std::unique_ptr<Ends>> spare_;  // connecting on the builder
    uint32_t datagramNumber_ = 0;
};

}  // namespace quentava::fuzz
