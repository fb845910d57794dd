#include "relaycast/RakNetForC/raknet_client.h"

#include <MessageIdentifiers.h>
#include <RakNetSocket2.h>

#include <ctime>
#include <memory>

#include "relaycast/RakNetForC/kept_packet.h"
#include "relaycast/RakNetForC/link_log.h"
#include "relaycast/RakNetForC/media_message.h"

namespace relaycast::link {

namespace {

std::atomic<unsigned> g_notReadyCalls{0};

// The socket index of the family of the address, for a peer that listens on IPv4 and IPv6. A
// peer with one socket has only index 0, whatever family the address is of: the library does not
// check the index it is asked for.
unsigned SocketIndexFor(RakNet::RakPeerInterface* peer, const RakNet::SystemAddress& address) {
    DataStructures::List<RakNet::RakNetSocket2*> sockets;
    peer->GetSockets(sockets);
    for (unsigned index = 0; index < sockets.Size(); ++index) {
        if (sockets[index]->GetBoundAddress().GetIPVersion() == address.GetIPVersion())
            return index;
    }
    return 0;
}

// The caller's text of an endpoint, the key of one that the library cannot read or resolve.
std::string CallerKey(const char* ip, int port) {
    char key[96];
    snprintf(key, sizeof(key), "%s:%d", ip, port);
    return key;
}

}  // namespace

RakNetClient::Endpoint RakNetClient::FindEndpoint(const char* ip, int port) {
    RakNet::RakPeerInterface* peer = nullptr;
    {
        LMutexGuard lock(endpointMutex_);
        const std::string text = CallerKey(ip != nullptr ? ip : "", port);
        auto known = keyOfText_.find(text);
        auto it = endpoints_.find(known != keyOfText_.end() ? known->second : text);
        if (it != endpoints_.end()) {
            std::optional<RakNet::SystemAddress> address;
            if (it->second.address != RakNet::UNASSIGNED_SYSTEM_ADDRESS)
                address = it->second.address;
            return {it->first, address};
        }
        peer = peer_;
    }
    return Resolve(peer, ip, port);
}

RakNetClient::Endpoint RakNetClient::Resolve(RakNet::RakPeerInterface* peer, const char* ip,
                                             int port) {
    Endpoint endpoint;
    RakNet::SystemAddress address;
    const auto wirePort = static_cast<unsigned short>(port);
    if (ip != nullptr && address.FromStringExplicitPort(ip, wirePort)) {
        // Read as the library reads it when it connects: in the family of the socket it uses.
        if (peer != nullptr) {
            DataStructures::List<RakNet::RakNetSocket2*> sockets;
            peer->GetSockets(sockets);
            const unsigned index = SocketIndexFor(peer, address);
            RakNet::SystemAddress asSocket;
            if (index < sockets.Size() &&
                asSocket.FromStringExplicitPort(ip, wirePort,
                                                sockets[index]->GetBoundAddress().GetIPVersion()))
                address = asSocket;
        }
        endpoint.address = address;
        endpoint.key = AddressKey(address);
    } else {
        endpoint.key = CallerKey(ip != nullptr ? ip : "", port);
    }
    return endpoint;
}

RakNetClient::RakNetClient()
    : lastHeartbeatLine_(static_cast<int64_t>(time(nullptr))),
      now_([] { return static_cast<int64_t>(time(nullptr)); }) {}

RakNetClient::~RakNetClient() = default;

int RakNetClient::Connect(const char* ip, int port, int, RakNet::RakPeerInterface* peer,
                          HandleSocket* h) {
    if (ip == nullptr) return -1;
    const int64_t now = now_();
    RakNet::RakPeerInterface* resolver = nullptr;
    {
        LMutexGuard lock(endpointMutex_);
        resolver = peer_ != nullptr ? peer_ : peer;
    }
    // Resolved outside the lock: a host name may take the resolver a while.
    const Endpoint endpoint = Resolve(resolver, ip, port);
    RakNet::RakPeerInterface* connector = nullptr;
    RakNet::SystemAddress address = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    {
        LMutexGuard lock(endpointMutex_);
        if (endpoint.address) {
            keyOfText_[CallerKey(ip, port)] = endpoint.key;
            // An endpoint that could not be resolved before and can now moves to its own key.
            auto unresolved = endpoints_.find(CallerKey(ip, port));
            if (unresolved != endpoints_.end() && unresolved->first != endpoint.key &&
                unresolved->second.address == RakNet::UNASSIGNED_SYSTEM_ADDRESS) {
                auto moved = endpoints_.extract(unresolved);
                moved.key() = endpoint.key;
                endpoints_.insert(std::move(moved));
            }
        }
        ConnSession record;
        auto known = endpoints_.find(endpoint.key);
        if (known != endpoints_.end()) record = known->second;
        if (record.connected) return 1;
        if (!AttemptDue(now, record.lastAttempt, record.attempts)) return 0;
        if (peer_ == nullptr) peer_ = peer;
        if (peer_ == nullptr) return -1;

        address = endpoint.address.value_or(RakNet::UNASSIGNED_SYSTEM_ADDRESS);
        if (endpoint.address) {
            lastServer_ = address;
            if (peer_->GetConnectionState(address) == RakNet::IS_CONNECTED) {
                LINK_ERR("[RakNetClient] Connect IS_CONNECTED, hSocket[%p] szIp[%s] nPort[%d]",
                         static_cast<void*>(h), ip, port);
                peer_->CloseConnection(address, false, 0, LOW_PRIORITY);
                return -1;
            }
        }
        m_pHandleSocket = h;
        record.lastAttempt = now;
        record.m_sServerIp = ip;
        record.m_nServerPort = port;
        record.timeoutMs = kConnectTimeoutMs;
        record.attempts = NextAttemptCount(record.attempts);
        record.address = address;
        endpoints_[endpoint.key] = record;
        // A new attempt, whose outcome is reported again.
        reportedDown_.erase(endpoint.key);
        connector = peer_;
    }

    // The attempt is started outside the lock: for an address that could not be resolved the
    // library asks the resolver itself, which may take a while, and the sends, statistics and
    // receive steps of the other endpoints must not wait for it. The library is given the address
    // a resolved key was made from, so that it connects to the endpoint of this key without
    // asking the resolver again.
    char resolved[64] = {};
    if (endpoint.address) address.ToString(false, resolved);
    const char* host = endpoint.address ? resolved : ip;
    const RakNet::ConnectionAttemptResult result =
        connector->Connect(host, static_cast<unsigned short>(port), nullptr, 0, nullptr,
                           SocketIndexFor(connector, address), 12, 400, kConnectTimeoutMs);
    if (result != RakNet::CONNECTION_ATTEMPT_STARTED) {
        LINK_ERR("[RakNetClient] failed[%d],reConnect..addr[%s:%d] hSocket[%p]",
                 static_cast<int>(result), ip, port, static_cast<void*>(h));
        return -1;
    }
    LINK_INFO("[RakNetClient] is connecting now..addr[%s:%d] hSocket[%p]", ip, port,
              static_cast<void*>(h));
    return 0;
}

long RakNetClient::Send(HandleSocket* h, const char* ip, int port, const char* data, int length,
                        int priority, int ssrc, int reserved, long timestamp, char payloadType,
                        unsigned short sequence) {
    RakNet::SystemAddress target = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    if (ip != nullptr) {
        const std::string key = FindEndpoint(ip, port).key;
        LMutexGuard lock(endpointMutex_);
        auto it = endpoints_.find(key);
        if (it == endpoints_.end() || !it->second.connected) return -5;
        target = it->second.address;
    }
    return InnerSend(h, target, data, length, priority, ssrc, reserved, timestamp, payloadType,
                     sequence, false);
}

int RakNetClient::CloseClient(HandleSocket* h, bool notify) {
    if (h == nullptr) return 0;
    {
        LMutexGuard lock(endpointMutex_);
        for (auto& [key, record] : endpoints_) {
            if (peer_ != nullptr)
                peer_->CloseConnection(record.address, notify, 0, IMMEDIATE_PRIORITY);
            LINK_ERR("[RakNetClient] CloseConnection hSocket[%p] m_sServerIp[%s] m_nServerPort[%d]",
                     static_cast<void*>(h), record.m_sServerIp.c_str(), record.m_nServerPort);
        }
        endpoints_.clear();
        keyOfText_.clear();
        reportedDown_.clear();
    }
    LINK_ERR("[RakNetClient] CloseClient 111111111111111111111111111111111 hSocket[%p]",
             static_cast<void*>(h));
    DropVersion(AddressKey(RakNet::UNASSIGNED_SYSTEM_ADDRESS));
    LINK_ERR("[RakNetClient] CloseClient 222222222222222222222222222222222 hSocket[%p]",
             static_cast<void*>(h));
    return 0;
}

int RakNetClient::CloseClient(HandleSocket* h, const char* ip, int port) {
    if (h == nullptr || ip == nullptr) return 0;
    {
        const std::string key = FindEndpoint(ip, port).key;
        LMutexGuard lock(endpointMutex_);
        auto it = endpoints_.find(key);
        if (it != endpoints_.end()) {
            DropVersion(it->first);
            if (peer_ != nullptr) peer_->CloseConnection(it->second.address, true, 0, LOW_PRIORITY);
            endpoints_.erase(it);
        }
    }
    LINK_ERR("[RakNetClient] CloseClient 333333333333333333333333 hSocket[%p]",
             static_cast<void*>(h));
    return 0;
}

void RakNetClient::CleanSendCache(HandleSocket*) {
    LMutexGuard lock(endpointMutex_);
    if (peer_ == nullptr || GetRemoteVersion(nullptr) <= kUnknownVersion) return;
    peer_->ClearSendBuffer(lastServer_);
    LINK_ERR("[CleanSendCache] ClearSendBuffer %s", AddressKey(lastServer_).c_str());
}

int RakNetClient::NeedReconned(HandleSocket* h, const char* addr) {
    if (addr == nullptr) return -1;
    // The library's text with ':' and the port, read back into a key; read outside the lock, as
    // a text that is no address goes to the resolver.
    std::string key;
    if (RakNet::SystemAddress address; address.FromString(addr, ':')) key = AddressKey(address);
    {
        LMutexGuard lock(endpointMutex_);
        auto it = endpoints_.find(addr);
        if (it == endpoints_.end() && !key.empty()) it = endpoints_.find(key);
        if (it == endpoints_.end()) return -1;
        if (!it->second.connected) return -2;
        it->second.connected = false;
        it->second.lastAttempt = now_() - it->second.timeoutMs / 2000;
        if (peer_ != nullptr) peer_->CloseConnection(it->second.address, false, 0, LOW_PRIORITY);
    }
    LINK_ERR("[RakNetClient] NeedReconned ..addr[%s] hSocket[%p]", addr, static_cast<void*>(h));
    return 0;
}

const char* RakNetClient::GetNetStatusEx(HandleSocket*, const char* ip, int port) {
    if (ip == nullptr) return "";
    const Endpoint endpoint = FindEndpoint(ip, port);
    LMutexGuard lock(endpointMutex_);
    auto it = endpoints_.find(endpoint.key);
    const char* text = nullptr;
    if (it != endpoints_.end())
        text = InterGetNetStatusEx(it->second.address);
    else if (endpoint.address)
        text = InterGetNetStatusEx(*endpoint.address);
    return text != nullptr ? text : "";
}

bool RakNetClient::GetNetStatistics(double* rtt, RakNet::RakNetStatistics* out, HandleSocket*,
                                    const char* ip, short port) {
    RakNet::SystemAddress target = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    const std::string key =
        ip != nullptr ? FindEndpoint(ip, static_cast<uint16_t>(port)).key : std::string();
    LMutexGuard lock(endpointMutex_);
    if (peer_ == nullptr) return false;
    if (ip != nullptr) {
        auto it = endpoints_.find(key);
        if (it == endpoints_.end() || !it->second.connected) return false;
        target = it->second.address;
    }
    if (rtt != nullptr) *rtt = peer_->GetEstimatedRTT(target);
    // The unassigned address asks for the sum over the peer's connections.
    return peer_->GetStatistics(target, out) != nullptr;
}

int RakNetClient::Heatbeat() {
    RakNet::RakPeerInterface* peer = nullptr;
    std::map<std::string, ConnSession> snapshot;
    {
        LMutexGuard lock(endpointMutex_);
        peer = peer_;
        if (peer != nullptr) snapshot = endpoints_;
    }
    // Each Connect takes the lock itself; a host name is resolved outside it.
    for (auto& [key, record] : snapshot) {
        if (!record.connected && dispatching_)
            Connect(record.m_sServerIp.c_str(), record.m_nServerPort, record.timeoutMs, peer,
                    m_pHandleSocket.load());
    }
    if (peer == nullptr) {
        if (EveryNth(g_notReadyCalls, 100))
            LINK_ERR("[RakNetClient] not ready!!! [%p]", static_cast<void*>(this));
        return 0;
    }
    const int64_t now = now_();
    if (now - lastHeartbeatLine_ > 30) {
        LINK_ERR("[RakNetClient] heatbeat recv data!!! [%p] size:%d", static_cast<void*>(this),
                 static_cast<int>(peer->GetReceiveBufferSize()));
        lastHeartbeatLine_ = now;
        logNextMessage_ = true;
    }

    int taken = 0;
    while (RakNet::Packet* packet = peer->Receive()) {
        taken = 1;
        if (logNextMessage_) {
            LINK_ERR("[RakNetClient] recv data!!! [%p]", static_cast<void*>(this));
            logNextMessage_ = false;
        }
        const std::span<const uint8_t> message(packet->data, packet->length);
        const std::optional<uint8_t> id = MessageId(message);
        const std::string addr = AddressKey(packet->systemAddress).substr(0, 63);
        HandleSocket* h = m_pHandleSocket.load();
        if (!id || !dispatching_) {
            // Too short to name itself, or the owner has closed the link: dropped.
        } else if (*id == ID_CONNECTION_REQUEST_ACCEPTED || *id == ID_NEW_INCOMING_CONNECTION) {
            OnConnected(h, *packet, addr, *id);
        } else if (*id == ID_CONNECTION_ATTEMPT_FAILED || *id == ID_ALREADY_CONNECTED ||
                   *id == ID_NO_FREE_INCOMING_CONNECTIONS || *id == ID_DISCONNECTION_NOTIFICATION ||
                   *id == ID_CONNECTION_LOST || *id == ID_CONNECTION_BANNED ||
                   *id == ID_INVALID_PASSWORD || *id == ID_INCOMPATIBLE_PROTOCOL_VERSION ||
                   *id == ID_REMOTE_DISCONNECTION_NOTIFICATION ||
                   *id == ID_REMOTE_CONNECTION_LOST) {
            OnLost(h, *packet, addr, *id);
        } else if (*id == ID_REMOTE_NEW_INCOMING_CONNECTION || *id == kReserved) {
            // Ignored.
        } else if (*id == kMediaMessage) {
            Deliver(h, packet, addr);
        } else if (*id == kNatQuery) {
            RequestNatInfo(packet->data, packet->length, packet->systemAddress);
            LINK_INFO(
                "[NAT] \xcf"
                "\xf2"
                "nat\xb7"
                "\xfe"
                "\xce"
                "\xf1"
                "[%s]\xb7"
                "\xa2"
                "\xc6"
                "\xf0"
                "\xc7"
                "\xeb"
                "\xc7"
                "\xf3"
                " hSocket[%p]",
                addr.c_str(), static_cast<void*>(h));
        } else if (*id == kNatReply) {
            ResponseNatInfo(packet->data, packet->length, addr);
            LINK_INFO(
                "[NAT] \xca"
                "\xd5"
                "\xb5"
                "\xbd"
                "\xb1"
                "\xbe"
                "\xbb"
                "\xfa"
                "nat\xb5"
                "\xd8"
                "\xd6"
                "\xb7"
                "[%s] hSocket[%p]",
                addr.c_str(), static_cast<void*>(h));
        } else {
            LINK_ERR("net can net process this id[%d].", *id);
        }
        peer->DeallocatePacket(packet);
    }
    return taken;
}

void RakNetClient::OnConnected(HandleSocket* h, const RakNet::Packet& packet,
                               const std::string& addr, int id) {
    DropVersion(addr);
    LINK_INFO("[INCOMING_CONNECTION] start... new addr[%s] packetIdentifier[%d]", addr.c_str(), id);
    QueryNatInfo(true);
    {
        LMutexGuard lock(endpointMutex_);
        const std::string key = AddressKey(packet.systemAddress);
        reportedDown_.erase(key);
        auto it = endpoints_.find(key);
        if (it != endpoints_.end()) {
            it->second.connected = true;
            it->second.attempts = 0;
        }
    }
    if (h != nullptr && h->pConn != nullptr && dispatching_) {
        handlerTimer_.Start();
        h->pConn(h, nullptr, addr.c_str());
        handlerTimer_.End(3, "[RakNetClient] pConn call back addr[%s] m_pHandleSocket[%p]",
                          addr.c_str(), static_cast<void*>(h));
    }
    LINK_INFO("[INCOMING_CONNECTION] end... new addr[%s] hSocket[%p] packetIdentifier[%d]",
              addr.c_str(), static_cast<void*>(h), id);
}

void RakNetClient::OnLost(HandleSocket* h, const RakNet::Packet& packet, const std::string& addr,
                          int id) {
    {
        // Closing a live connection without notification makes the library report its loss at
        // once, and so does the close below while the library still counts the connection: one
        // loss is handled once, and an endpoint already down is neither closed nor reported again.
        LMutexGuard lock(endpointMutex_);
        const std::string key = AddressKey(packet.systemAddress);
        if (!reportedDown_.insert(key).second) return;
        // Far ends that are no endpoint of ours (an incoming connection) are forgotten in time.
        if (reportedDown_.size() > kReportedDownLimit)
            std::erase_if(reportedDown_, [&](const std::string& down) {
                return down != key && endpoints_.count(down) == 0;
            });
        LINK_ERR("[CONNECTION_LOST] start... err[%d]..addr[%s] hSocket[%p] packetIdentifier[%d]",
                 id, addr.c_str(), static_cast<void*>(h), id);
        auto it = endpoints_.find(key);
        if (it != endpoints_.end()) it->second.connected = false;
        if (peer_ != nullptr)
            peer_->CloseConnection(packet.systemAddress, id == ID_ALREADY_CONNECTED, 0,
                                   LOW_PRIORITY);
    }
    if (h != nullptr && h->pClose != nullptr && dispatching_) {
        handlerTimer_.Start();
        h->pClose(h, id, addr.c_str());
        handlerTimer_.End(3, "[RakNetClient] pClese call back addr[%s] m_pHandleSocket[%p]",
                          addr.c_str(), static_cast<void*>(h));
    }
    LINK_ERR("[CONNECTION_LOST] end... err[%d]..addr[%s] hSocket[%p] packetIdentifier[%d]", id,
             addr.c_str(), static_cast<void*>(h), id);
}

void RakNetClient::Deliver(HandleSocket* h, RakNet::Packet* packet, const std::string& addr) {
    if (h == nullptr || (h->pDataEx == nullptr && h->pData == nullptr)) return;
    const std::span<const uint8_t> message(packet->data, packet->length);
    // A message shorter than its head carries nothing and is dropped.
    const std::optional<MediaHead> head = DecodeMediaHead(message);
    if (!head) return;
    const int length = static_cast<int>(packet->length - kMediaHeadSize);
    if (h->pDataEx != nullptr) {
        auto kept = std::make_unique<KeptPacket>(*packet);
        const char* payload = reinterpret_cast<const char*>(kept->data) + kMediaHeadSize;
        if (h->pDataEx(kept.get(), h, payload, length, static_cast<int>(head->ssrc),
                       static_cast<long>(head->timestamp), static_cast<char>(head->payloadType),
                       head->sequence, addr.c_str()) == 0) {
            kept.release();  // the receiver's now, freed through MemFree
        } else {
            kept->ReturnTo(*packet);
        }
        return;
    }
    const char* payload = reinterpret_cast<const char*>(packet->data) + kMediaHeadSize;
    h->pData(h, payload, length, static_cast<int>(head->ssrc), static_cast<long>(head->timestamp),
             static_cast<char>(head->payloadType), head->sequence, addr.c_str());
}

}  // namespace relaycast::link
