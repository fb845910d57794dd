// The holes that a clear request leaves in the reliable numbering never fill: the receiver's window
// must slide past them, or a million messages later it discards everything. Two peers of the
// library talk through the lossy relay; the clear is made under loss, then a clean path carries
// more than a million messages.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <MessageIdentifiers.h>
#include <RakPeerInterface.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/relaycast/link_harness.h"
#include "tests/support/lossy_relay.h"

namespace quentava::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned char kBefore = ID_USER_PACKET_ENUM;
constexpr unsigned char kAfter = ID_USER_PACKET_ENUM + 1;

struct Peer {
    Peer(uint16_t port) : peer(RakNet::RakPeerInterface::GetInstance()) {
        RakNet::SocketDescriptor socket(port, "127.0.0.1");
        socket.socketFamily = AF_INET;
        peer->SetMaximumIncomingConnections(4);  // before the update thread starts reading it
        started = peer->Startup(4, &socket, 1) == RakNet::RAKNET_STARTED;
    }
    ~Peer() {
        peer->Shutdown(100);
        RakNet::RakPeerInterface::DestroyInstance(peer);
    }
    RakNet::RakPeerInterface* peer;
    bool started = false;
};

TEST(ReceiveWindow, SlidesPastTheHolesOfAClear) {
    const uint16_t port = FreeUdpPort(AF_INET);
    Peer receiver(port), sender(0);
    ASSERT_TRUE(receiver.started && sender.started);
    LossyRelay relay(AF_INET, port, 11);
    LossProfile lossy;
    lossy.loss = 0.3;
    relay.SetProfile(LossyRelay::kToServer, lossy);
    relay.SetProfile(LossyRelay::kToClient, lossy);

    std::atomic<uint64_t> before{0}, after{0};
    std::atomic<bool> connected{false}, stop{false};
    std::thread pump([&] {
        while (!stop) {
            RakNet::Packet* packet = receiver.peer->Receive();
            if (packet == nullptr) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (packet->data[0] == ID_NEW_INCOMING_CONNECTION) connected = true;
            if (packet->data[0] == kBefore) ++before;
            if (packet->data[0] == kAfter) ++after;
            receiver.peer->DeallocatePacket(packet);
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            thread.join();
        }
    } join{stop, pump};

    ASSERT_EQ(sender.peer->Connect("127.0.0.1", relay.port(), nullptr, 0),
              RakNet::CONNECTION_ATTEMPT_STARTED);
    for (int i = 0; i < 3000 && !connected; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(connected);
    RakNet::SystemAddress far;
    far.FromStringExplicitPort("127.0.0.1", relay.port());

    // A burst under loss, cleared at once: the sender gives up what was not acknowledged yet.
    const char first[1] = {static_cast<char>(kBefore)};
    // They go out (numbered) before the clear; the burst is long enough that its resends cannot
    // all have come by then, even on a busy machine.
    constexpr int kBurst = 20000;
    for (int i = 0; i < kBurst; ++i)
        sender.peer->Send(first, 1, HIGH_PRIORITY, RELIABLE, 0, far, false);
    for (int i = 0; i < 1000 && before < 100; ++i)
        std::this_thread::sleep_for(1ms);
    sender.peer->ClearSendBuffer(far);
    std::this_thread::sleep_for(200ms);
    relay.SetProfile(LossyRelay::kToServer, {});
    relay.SetProfile(LossyRelay::kToClient, {});
    ASSERT_GT(before, 0u);
    ASSERT_LT(before, static_cast<uint64_t>(kBurst));  // there are holes

    constexpr uint64_t kMessages = 1100000;
    const char next[1] = {static_cast<char>(kAfter)};
    for (uint64_t sent = 0; sent < kMessages;) {
        for (int i = 0; i < 20000; ++i, ++sent)
            sender.peer->Send(next, 1, HIGH_PRIORITY, RELIABLE, 0, far, false);
        for (int i = 0; i < 2000 && after < sent; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(after, sent);
    }
}

}  // namespace
}  // namespace quentava::test
