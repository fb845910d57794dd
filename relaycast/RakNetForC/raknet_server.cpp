/*
 * Runs the accepting side of a link: a receive thread takes packets from the peer, sorts them by
 * message id and turns them into handler calls. A connection that pConn answers with a handle is
 * entered in two tables, by address text for incoming packets and by handle for calls from the
 * owner, and both are changed together under clientMutex_. Media goes to the listening handle's
 * data handler along with the client's own handle. Sends find the address by handle and leave
 * through the base's InnerSend. Closing a client removes its gate, channels, version, both table
 * entries and the peer's connection.
 */
#include "relaycast/RakNetForC/raknet_server.h"

#include <MessageIdentifiers.h>

#include <memory>

#include "relaycast/RakNetForC/kept_packet.h"
#include "relaycast/RakNetForC/link_log.h"
#include "relaycast/RakNetForC/media_message.h"

namespace relaycast::link {

RakNetServer::~RakNetServer() {
    // The receive thread calls heartbeat and uses the tables, which are gone once this destructor
    // has finished, so the stop belongs here and not in a base.
    Stop();
}

int RakNetServer::Start(RakNet::RakPeerInterface* peer, HandleSocket* listening) {
    // Both pointers are set before the thread starts, because heartbeat and Dispatch read them
    // without a lock.
    peer_ = peer;
    listening_ = listening;
    return LThread::Start();
}

long RakNetServer::Send(HandleSocket* client, const char*, int, const char* data, int length,
                        int priority, int ssrc, int reserved, long timestamp, char payloadType,
                        unsigned short sequence) {
    LMutexGuard lock(clientMutex_);
    auto it = byHandle_.find(client);
    // A handle without an entry gives -1, which differs from the 0 that InnerSend gives when it
    // holds a message back.
    if (it == byHandle_.end()) return -1;
    return InnerSend(client, it->second.address, data, length, priority, ssrc, reserved, timestamp,
                     payloadType, sequence, true);
}

int RakNetServer::Stop() {
    // The receive thread ends at its next pass; its idle wait is cut short.
    if (State() != kStopped) LThread::Stop();
    // The thread is told to stop first, so that new connections do not go on filling the tables
    // emptied here.
    CloseAllClient(true);
    return 0;
}

// The caller holds clientMutex_ and erases the table entries itself. DropVersion takes
// versionMutex_ inside, so the lock order is client, then version.
void RakNetServer::Forget(const SessionClient& client, const std::string& addr) {
    streams_.clear(addr);
    channels_.erase(reinterpret_cast<uintptr_t>(client.handle));
    DropVersion(addr);
}

// Drops the gate state and channel assignments only; the client stays in both tables and its
// connection stays open.
void RakNetServer::Clear(HandleSocket* client, const RakNet::SystemAddress& address) {
    const std::string addr = AddressKey(address);
    streams_.clear(addr);
    channels_.erase(reinterpret_cast<uintptr_t>(client));
}

int RakNetServer::CloseClient(HandleSocket* client, bool notify) {
    // A null handle stands for every client.
    if (client == nullptr) {
        CloseAllClient(notify);
        return 0;
    }
    LMutexGuard lock(clientMutex_);
    auto handle = byHandle_.find(client);
    // Closing a handle that is no longer registered does nothing, so a pClose handler may close
    // its client before OnLost does the same.
    if (handle == byHandle_.end()) return 0;
    // Copied, because the erase below destroys the entry that holds it.
    const RakNet::SystemAddress address = handle->second.address;
    byHandle_.erase(handle);
    const std::string addr = AddressKey(address);
    auto known = byAddress_.find(addr);
    if (known != byAddress_.end()) {
        LINK_INFO("[RakNetServer] CloseClient sysAddrs[%s] hSocket[%p]", addr.c_str(),
                  static_cast<void*>(client));
        Forget(known->second, addr);
        if (peer_ != nullptr) peer_->CloseConnection(address, notify, 0, IMMEDIATE_PRIORITY);
        // Erased last, since Forget reads the entry and the log line uses it as registered.
        byAddress_.erase(known);
    }
    return 0;
}

void RakNetServer::CloseAllClient(bool notify) {
    LMutexGuard lock(clientMutex_);
    for (auto& [addr, client] : byAddress_) {
        LINK_INFO("[RakNetServer] CloseAllClient sysAddrs[%s] hSocket[%p]", addr.c_str(),
                  static_cast<void*>(client.handle));
        Forget(client, addr);
        if (peer_ != nullptr) peer_->CloseConnection(client.address, notify, 0, IMMEDIATE_PRIORITY);
    }
    byAddress_.clear();
    byHandle_.clear();
}

void RakNetServer::CleanSendCache(HandleSocket* client) {
    LMutexGuard lock(clientMutex_);
    auto it = byHandle_.find(client);
    if (it == byHandle_.end() || peer_ == nullptr) return;
    const std::string addr = AddressKey(it->second.address);
    // Versions are learned from the NAT messages, so the buffer of a client that has not exchanged
    // any is left alone.
    if (GetRemoteVersion(addr.c_str()) <= kUnknownVersion) return;
    peer_->ClearSendBuffer(it->second.address);
    LINK_ERR("[CleanSendCache] ClearSendBuffer %s", addr.c_str());
}

int RakNetServer::NeedReconned(HandleSocket* client, const char* addr) {
    HandleSocket* handle = nullptr;
    {
        // Only the lookup is done under this lock; the scope ends before pClose is called.
        LMutexGuard lock(clientMutex_);
        auto it = addr != nullptr ? byAddress_.find(addr) : byAddress_.end();
        if (it != byAddress_.end()) handle = it->second.handle;
    }
    if (handle != nullptr && handle->pClose != nullptr) handle->pClose(handle, -1, addr);
    CloseClient(client, true);
    LINK_ERR("[RakNetServer] NeedReconned ..addr[%s] hSocket[%p]", addr != nullptr ? addr : "",
             static_cast<void*>(client));
    return 0;
}

bool RakNetServer::GetNetStatistics(double* rtt, RakNet::RakNetStatistics* out,
                                    HandleSocket* client, const char*, short) {
    LMutexGuard lock(clientMutex_);
    auto it = byHandle_.find(client);
    if (it == byHandle_.end() || peer_ == nullptr) return false;
    // The round-trip time is optional and is written even if the statistics call below then yields
    // nothing.
    if (rtt != nullptr) *rtt = peer_->GetEstimatedRTT(it->second.address);
    return peer_->GetStatistics(it->second.address, out) != nullptr;
}

// Handles at most one packet and returns 1 for it, or 0 when there was nothing to do. The packet
// is given back after Dispatch, so pointers into it are good only until Dispatch returns.
int RakNetServer::heartbeat() {
    if (peer_ == nullptr) return 0;
    RakNet::Packet* packet = peer_->Receive();
    if (packet == nullptr) return 0;
    Dispatch(packet);
    peer_->DeallocatePacket(packet);
    return 1;
}

void RakNetServer::OnNewConnection(const RakNet::Packet& packet, const std::string& addr) {
    LINK_ERR("[CONNECTION] start... new addr[%s]", addr.c_str());
    // The base limits how often this unforced query really goes out, so a burst of new clients
    // does not cause a burst of queries.
    QueryNatInfo(false);
    SessionClient client;
    client.address = packet.systemAddress;
    if (listening_ != nullptr && listening_->pConn != nullptr)
        listening_->pConn(listening_, &client.handle, addr.c_str());
    // If pConn leaves the handle null the client is not registered, and Dispatch then drops its
    // media as coming from an unknown sender.
    if (client.handle != nullptr) {
        LMutexGuard lock(clientMutex_);
        // Each table holds its own copy of the entry, so a later change to one has to be made to
        // the other as well.
        byAddress_[addr] = client;
        byHandle_[client.handle] = client;
    }
    LINK_ERR("[CONNECTION] end... new addr[%s] hSocket[%p]", addr.c_str(),
             static_cast<void*>(client.handle));
}

void RakNetServer::OnDisconnection(const RakNet::Packet& packet, const std::string& addr) {
    LINK_ERR("[DISCONNECTION] start... addr[%s]", addr.c_str());
    HandleSocket* handle = nullptr;
    {
        LMutexGuard lock(clientMutex_);
        auto it = byAddress_.find(addr);
        if (it != byAddress_.end()) handle = it->second.handle;
    }
    if (handle != nullptr && handle->pClose != nullptr) {
        // An orderly disconnect is reported with 0; OnLost and NeedReconned report -1.
        handle->pClose(handle, 0, addr.c_str());
        LMutexGuard lock(clientMutex_);
        // Looked up again because the handler ran without the lock and may have closed the client,
        // which would leave the earlier iterator dangling.
        auto it = byAddress_.find(addr);
        if (it != byAddress_.end()) {
            Forget(it->second, addr);
            // The handle is read from the address entry, so that entry must go last.
            byHandle_.erase(it->second.handle);
            byAddress_.erase(it);
        }
    }
    if (peer_ != nullptr)
        peer_->CloseConnection(packet.systemAddress, false, 0, IMMEDIATE_PRIORITY);
    LINK_ERR("[DISCONNECTION] end... addr[%s] hSocket[%p]", addr.c_str(),
             static_cast<void*>(handle));
}

void RakNetServer::OnLost(const RakNet::Packet&, const std::string& addr, int id) {
    HandleSocket* handle = nullptr;
    {
        LMutexGuard lock(clientMutex_);
        auto it = byAddress_.find(addr);
        if (it != byAddress_.end()) handle = it->second.handle;
    }
    if (handle != nullptr && handle->pClose != nullptr) {
        handle->pClose(handle, -1, addr.c_str());
        // No notification is sent, as the connection is already reported as failed or lost.
        CloseClient(handle, false);
    }
    LINK_ERR("[CONNECTION_LOST] addr[%s] hSocket[%p] packetIdentifier[%d]", addr.c_str(),
             static_cast<void*>(handle), id);
}

void RakNetServer::Dispatch(RakNet::Packet* packet) {
    const std::span<const uint8_t> message(packet->data, packet->length);
    const std::optional<uint8_t> id = MessageId(message);
    if (!id) return;
    // Cut to 63 characters as in InnerSend, so that both sides use the same key for one address.
    const std::string addr = AddressKey(packet->systemAddress).substr(0, 63);
    switch (*id) {
        case ID_NEW_INCOMING_CONNECTION:
            OnNewConnection(*packet, addr);
            return;
        case ID_DISCONNECTION_NOTIFICATION:
            OnDisconnection(*packet, addr);
            return;
        case ID_INCOMPATIBLE_PROTOCOL_VERSION:
            LINK_ERR("ID_INCOMPATIBLE_PROTOCOL_VERSION\n");
            [[fallthrough]];
        case ID_CONNECTION_ATTEMPT_FAILED:
        case ID_NO_FREE_INCOMING_CONNECTIONS:
        case ID_CONNECTION_LOST:
        case ID_CONNECTION_BANNED:
        case ID_INVALID_PASSWORD:
        case ID_REMOTE_CONNECTION_LOST:
            OnLost(*packet, addr, *id);
            return;
        case kNatQuery:
            RequestNatInfo(packet->data, packet->length, packet->systemAddress);
            return;
        case kNatReply:
            ResponseNatInfo(packet->data, packet->length, addr);
            return;
        case kReserved:
            return;
        case kMediaMessage:
            break;
        default:
            LINK_INFO("net can net process this id[%d].", *id);
            return;
    }
    HandleSocket* client = nullptr;
    {
        LMutexGuard lock(clientMutex_);
        auto it = byAddress_.find(addr);
        if (it == byAddress_.end()) return;  // unknown senders are dropped
        // The handle is copied out so that the data handler runs after the lock is released.
        client = it->second.handle;
    }
    const std::optional<MediaHead> head = DecodeMediaHead(message);
    if (!head || listening_ == nullptr) return;
    // The payload is what follows the head: a packet of kMediaHeadSize + 100 bytes gives a length
    // of 100.
    const int length = static_cast<int>(packet->length - kMediaHeadSize);
    if (listening_->pDataEx != nullptr) {
        // The kept packet takes over the message, so the payload pointer is made from it and not
        // from the original.
        auto kept = std::make_unique<KeptPacket>(*packet);
        const char* payload = reinterpret_cast<const char*>(kept->data) + kMediaHeadSize;
        if (listening_->pDataEx(kept.get(), client, payload, length, static_cast<int>(head->ssrc),
                                static_cast<long>(head->timestamp),
                                static_cast<char>(head->payloadType), head->sequence,
                                addr.c_str()) == 0) {
            kept.release();  // the receiver's now, freed through MemFree
        } else {
            // Any result but 0 declines the message; it goes back into the packet so that
            // heartbeat's deallocation covers it.
            kept->ReturnTo(*packet);
        }
    } else if (listening_->pData != nullptr) {
        // Here the payload points into the library's packet, so the handler must copy whatever it
        // needs after it returns.
        const char* payload = reinterpret_cast<const char*>(packet->data) + kMediaHeadSize;
        listening_->pData(client, payload, length, static_cast<int>(head->ssrc),
                          static_cast<long>(head->timestamp), static_cast<char>(head->payloadType),
                          head->sequence, addr.c_str());
    }
}

}  // namespace relaycast::link
