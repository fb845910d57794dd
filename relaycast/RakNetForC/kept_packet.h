// A received media message handed to a pDataEx handler. When the handler keeps it, the message's
// bytes leave the reliable-UDP peer's packet pool at once, so that MemFree may come after the link
// (and its peer) are gone; only the bytes, never the peer's storage, outlive the link.
#pragma once

#include <RakPeerInterface.h>

#include <cstdlib>

namespace relaycast::link {

struct KeptPacket {
    RakNet::Packet* packet = nullptr;  // until kept: the peer's packet
    unsigned char* data = nullptr;     // once kept: the message, ours to free

    // Takes the message's bytes out of the peer's packet, which goes back to the peer.
    void Keep(RakNet::RakPeerInterface* peer) {
        data = packet->data;
        packet->data = nullptr;
        peer->DeallocatePacket(packet);
        packet = nullptr;
    }
    // The library allocates message bytes with malloc.
    ~KeptPacket() { free(data); }
};

}  // namespace relaycast::link
