// A received media message handed to a pDataEx handler. When the handler keeps it, the message's
// bytes leave the reliable-UDP peer's packet pool at once, so that MemFree may come after the link
// (and its peer) are gone; only the bytes, never the peer's storage, outlive the link.
#pragma once

#include <RakPeerInterface.h>

#include <cstdlib>

namespace relaycast::link {

struct KeptPacket {
    unsigned char* data = nullptr;  // the message, ours to free

    // Takes the message's bytes out of the packet before a receiver sees them: a receiver that
    // keeps them may hand them to another thread, which may free them before the receiver has
    // returned. The packet itself stays the caller's, to go back to the peer.
    explicit KeptPacket(RakNet::Packet& packet) : data(packet.data) { packet.data = nullptr; }
    KeptPacket(const KeptPacket&) = delete;
    KeptPacket& operator=(const KeptPacket&) = delete;

    // Gives the bytes back to a packet whose receiver did not keep them.
    void ReturnTo(RakNet::Packet& packet) {
        packet.data = data;
        data = nullptr;
    }

    // The library allocates message bytes with malloc.
    ~KeptPacket() { free(data); }
};

}  // namespace relaycast::link
