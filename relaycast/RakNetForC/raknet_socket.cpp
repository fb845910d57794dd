/*
 * Implements what both link roles share: framing and sending media, the NAT address exchange, the
 * versions of remote ends and the channel status text. A send passes from InnerSend through the
 * channel choice and the stream gate, which sees the connection through a short-lived adapter, and
 * ends in one SendList call. NAT queries go out at a limited rate; the replies fill the cached
 * public address and the version table, which GetNatAddrs and GetRemoteVersion read. versionMutex_
 * guards that NAT and version state and is released before anything is sent.
 */
#include "relaycast/RakNetForC/raknet_socket.h"

#include <json/json.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include <ChannelStatic.h>
#include <PacketPriority.h>

#include "relaycast/RakNetForC/debug_tool.h"
#include "relaycast/RakNetForC/link_log.h"
#include "relaycast/RakNetForC/media_message.h"
#include "relaycast/util/calendar_time.h"

namespace relaycast::link {

// Gives the text "address:port" that keys the version table and the gate, so a lookup works only
// with text made in this form.
std::string AddressKey(const RakNet::SystemAddress& address) {
    char text[64];
    address.ToString(true, text, ':');
    return text;
}

namespace {

// The gate's view of one connection of a link socket.
class PeerGateLink final : public GateLink {
  public:
    // target and key are held by reference, so the object must not outlive the InnerSend call that
    // creates it on its stack.
    PeerGateLink(RakNet::RakPeerInterface* peer, RakNetSocket& socket, HandleSocket* h,
                 const RakNet::SystemAddress& target, const std::string& key)
        : peer_(peer), socket_(socket), h_(h), target_(target), key_(key) {}

    uint32_t Tick() override { return DTime::GetTick(); }
    int64_t Now() override { return static_cast<int64_t>(time(nullptr)); }
    std::optional<GateStatistics> Statistics() override {
        RakNet::RakNetStatistics rns;
        // No statistics for the target, for example after its connection has gone, is passed on as
        // an empty value and not as zeros.
        if (peer_->GetStatistics(target_, &rns) == nullptr) return std::nullopt;
        GateStatistics s;
        s.pushed = rns.valueOverLastSecond[RakNet::USER_MESSAGE_BYTES_PUSHED];
        s.sent = rns.valueOverLastSecond[RakNet::USER_MESSAGE_BYTES_SENT];
        s.resent = rns.valueOverLastSecond[RakNet::USER_MESSAGE_BYTES_RESENT];
        s.receivedProcessed =
            rns.valueOverLastSecond[RakNet::USER_MESSAGE_BYTES_RECEIVED_PROCESSED];
        s.receivedIgnored = rns.valueOverLastSecond[RakNet::USER_MESSAGE_BYTES_RECEIVED_IGNORED];
        s.actualSent = rns.valueOverLastSecond[RakNet::ACTUAL_BYTES_SENT];
        for (int i = 0; i < 4; ++i)
            s.sendBuffer[i] = rns.bytesInSendBuffer[i];
        s.messagesInResendBuffer = rns.messagesInResendBuffer;
        s.bytesInResendBuffer = rns.bytesInResendBuffer;
        s.loss = rns.packetlossLastSecond;
        return s;
    }
    float LatestAs() override { return peer_->GetLatestAs(target_); }
    void RttMs(double& minimum, double& maximum, double& last) override {
        peer_->GetRTTMs(target_, minimum, maximum, last);
    }
    uint32_t LostCount() override { return peer_->GetLostCount(target_); }
    void UseQosWindow(bool on) override { peer_->UseZprbQosCWnd(target_, on); }
    void ClearSendBuffer() override { peer_->ClearSendBuffer(target_); }
    int RemoteVersion() override { return socket_.GetRemoteVersion(key_.c_str()); }
    // This is a virtual call, so each role reconnects or closes in its own way, and it can happen
    // in the middle of a send.
    void NeedReconnect() override { socket_.NeedReconned(h_, key_.c_str()); }
    bool HasBandwidthEvent() override { return g_oDebugTool.HasBandwidthEvent(); }
    // The output is set to 0 first, so it has a defined value even if the handler does not write
    // it.
    void CallBandwidthEvent(int bandwidth, int* maxOut, bool up) override {
        *maxOut = 0;
        g_oDebugTool.CallBandwidthEvent(h_, key_.c_str(), bandwidth, maxOut, up ? 1 : 0);
    }

  private:
    RakNet::RakPeerInterface* peer_;
    RakNetSocket& socket_;
    HandleSocket* h_;
    const RakNet::SystemAddress& target_;
    const std::string& key_;
};

// Wall-clock milliseconds since the epoch: 5 seconds and 250000000 nanoseconds give 5250.
uint64_t CalendarMs() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace

// Frames one media message and hands it to the peer. A result of 0 means that nothing was sent,
// because there is no peer, the input is invalid or the gate refused; otherwise it is SendList's
// own result.
long RakNetSocket::InnerSend(HandleSocket* h, const RakNet::SystemAddress& target, const char* data,
                             int length, int priority, int ssrc, int, long timestamp,
                             char payloadType, unsigned short sequence, bool) {
    // Null data is accepted only with length 0, which sends a message that consists of the head
    // alone.
    if (peer_ == nullptr || length < 0 || (data == nullptr && length > 0)) return 0;
    const auto head =
        EncodeMediaHead({static_cast<uint32_t>(ssrc), static_cast<uint32_t>(timestamp),
                         static_cast<uint8_t>(payloadType), sequence});
    // The unassigned address is the library's way of saying "everyone", so it turns the send into
    // a broadcast.
    const bool broadcast = target == RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    const std::string key = AddressKey(target).substr(0, 63);

    uint8_t channel = 0;
    int reliability = kReliableOrdered;
    // Channels are kept per handle and ssrc; the handle's pointer value is the key that the server
    // erases when the client closes. The two values set above are the defaults passed in.
    channels_.getchannel(reinterpret_cast<uintptr_t>(h), channel, reliability,
                         static_cast<uint32_t>(ssrc), CalendarMs());

    PeerGateLink gate(peer_, *this, h, target, key);
    // The gate is asked after the channel is chosen and before anything reaches the peer, so a
    // refused message leaves no partial send behind.
    if (streams_.CheckStreamStatus(gate, h, key, length, ssrc) == 0) return 0;

    // Any other value, IMMEDIATE_PRIORITY included, is sent as LOW_PRIORITY.
    const PacketPriority sendPriority =
        (priority == HIGH_PRIORITY || priority == MEDIUM_PRIORITY || priority == LOW_PRIORITY)
            ? static_cast<PacketPriority>(priority)
            : LOW_PRIORITY;
    // Head and payload are passed as two parts that the library joins into one message, which
    // avoids building a joined buffer here. With length 0 only the first part is counted.
    const char* parts[2] = {reinterpret_cast<const char*>(head.data()), data};
    const int lengths[2] = {static_cast<int>(head.size()), length};
    return static_cast<long>(peer_->SendList(parts, lengths, length > 0 ? 2 : 1, sendPriority,
                                             static_cast<PacketReliability>(reliability),
                                             static_cast<char>(channel), target, broadcast, 0));
}

// Asks for this end's public address. Unless forced, queries are at least 3 seconds apart, and 360
// seconds apart once an address is known.
void RakNetSocket::QueryNatInfo(bool force) {
    if (peer_ == nullptr) return;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    std::string serverIp;
    uint16_t serverPort = 0;
    {
        LMutexGuard lock(versionMutex_);
        if (!force) {
            if (lastNatQuery_ > now || now - lastNatQuery_ < 3) return;
            // With a last query 10 seconds ago, a known address returns here, while an unknown one
            // goes on and asks again.
            if (!natAddress_.empty() && now - lastNatQuery_ < 360) return;
        }
        // The time is recorded under the lock before sending, so two callers at once do not both
        // pass the limit.
        lastNatQuery_ = now;
        serverIp = natServerIp_;
        serverPort = natServerPort_;
    }
    LINK_INFO("[QueryNatInfo] hSocket[%p] m_sNatServerIp[%s] m_nNatServerPort[%d] ",
              static_cast<void*>(logHandle_.load()), serverIp.c_str(), serverPort);
    const char query[kNatQuerySize] = {static_cast<char>(kNatQuery),
                                       static_cast<char>(kOwnVersion)};
    RakNet::SystemAddress target = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    bool broadcast = true;
    // Without a configured server the query goes to all connected systems, and any of them may
    // answer.
    if (!serverIp.empty()) {
        target.FromStringExplicitPort(serverIp.c_str(), serverPort);
        broadcast = false;
    }
    peer_->Send(query, sizeof(query), IMMEDIATE_PRIORITY, RELIABLE, 0, target, broadcast, 0);
}

// Answers a query with the address and port that the sender is seen at, and records the version it
// sent.
void RakNetSocket::RequestNatInfo(const unsigned char* data, unsigned length,
                                  const RakNet::SystemAddress& sender) {
    char pipeText[64];
    sender.ToString(true, pipeText, '|');
    // The exact size is required before data[1] is read below.
    if (length != kNatQuerySize) {
        LINK_ERR("RequestNatInfo: is not sizeof %s\n", pipeText);
        return;
    }
    const std::string text(pipeText);
    const size_t bar = text.find('|');
    if (bar == std::string::npos || text.find('|', bar + 1) != std::string::npos) {
        LINK_ERR("RequestNatInfo: vctString[%d] is not 2 %s\n", bar == std::string::npos ? 1 : 3,
                 pipeText);
        return;
    }
    const auto reply = EncodeNatReply(std::string_view(text).substr(0, bar),
                                      static_cast<uint32_t>(atoi(text.c_str() + bar + 1)));
    peer_->Send(reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()),
                IMMEDIATE_PRIORITY, RELIABLE, 0, sender, false, 0);
    const std::string key = AddressKey(sender);
    {
        // Stored under the colon form, the one that GetRemoteVersion is asked with.
        LMutexGuard lock(versionMutex_);
        versions_[key] = data[1];
    }
    LINK_INFO("RequestNatInfo: addr[%s] hSocket[%p] Version[%d]", key.c_str(),
              static_cast<void*>(logHandle_.load()), data[1]);
}

// Takes the public address from a reply. A reply that does not decode changes nothing.
void RakNetSocket::ResponseNatInfo(const unsigned char* data, unsigned length,
                                   const std::string& sender) {
    const auto reply = DecodeNatReply({data, length});
    if (!reply) return;
    // A loopback address says nothing about how others reach this end, so it is not stored, and
    // neither is the version that came with it.
    if (reply->address.compare(0, 9, "127.0.0.1") == 0) {
        LINK_INFO("ResponseNatInfo: 127.0.0.1 %s:%d hSocket[%p] ", reply->address.c_str(),
                  static_cast<int>(reply->port), static_cast<void*>(logHandle_.load()));
        return;
    }
    {
        // Address, port and version change under one lock, so a reader does not see the address of
        // one reply with the port of another.
        LMutexGuard lock(versionMutex_);
        natAddress_ = reply->address;
        natPort_ = static_cast<int>(reply->port);
        versions_[sender] = reply->version;
    }
    LINK_INFO("ResponseNatInfo: natAddr[%s:%d] hSocket[%p] Version[%d] addr[%s]",
              reply->address.c_str(), static_cast<int>(reply->port),
              static_cast<void*>(logHandle_.load()), reply->version, sender.c_str());
}

// Returns 0 with the cached address, or -1 after asking for one, in which case the caller has to
// try again later. Either output may be null.
int RakNetSocket::GetNatAddrs(HandleSocket*, char* ip, int* port) {
    {
        LMutexGuard lock(versionMutex_);
        if (!natAddress_.empty()) {
            if (ip != nullptr) {
                // At most 63 characters and a terminator are written, so ip must have room for 64
                // bytes.
                const size_t n = std::min<size_t>(natAddress_.size(), 63);
                natAddress_.copy(ip, n);
                ip[n] = '\0';
            }
            if (port != nullptr) *port = natPort_;
            return 0;
        }
    }
    // Called outside the lock scope above; the rate limit applies, so polling this method does not
    // flood the server.
    QueryNatInfo(false);
    return -1;
}

int RakNetSocket::SetNatServer(HandleSocket* h, const char* ip, int port) {
    {
        LMutexGuard lock(versionMutex_);
        natServerIp_ = ip != nullptr ? ip : "";
        natServerPort_ = static_cast<uint16_t>(port);
        // The old address came from the previous server, and while it stayed, GetNatAddrs would go
        // on returning it.
        natAddress_.clear();
        natPort_ = 0;
        logHandle_ = h;
    }
    LINK_INFO("[SetNatServer] hSocket[%p] m_sNatServerIp[%s] m_nNatServerPort[%d] ",
              static_cast<void*>(h), ip != nullptr ? ip : "", port);
    // Forced, so that a query made moments ago to the previous server does not hold this one back.
    QueryNatInfo(true);
    return 0;
}

int RakNetSocket::GetRemoteVersion(const char* addr) {
    LMutexGuard lock(versionMutex_);
    // A null address asks for whichever entry sorts first by key, which is useful when there is a
    // single remote end.
    if (addr == nullptr) return versions_.empty() ? kUnknownVersion : versions_.begin()->second;
    auto it = versions_.find(addr);
    return it == versions_.end() ? kUnknownVersion : it->second;
}

void RakNetSocket::DropVersion(const std::string& addr) {
    LMutexGuard lock(versionMutex_);
    versions_.erase(addr);
}

void RakNetSocket::Clear(HandleSocket*, const RakNet::SystemAddress& address) {
    DropVersion(AddressKey(address));
}

// Builds one line of JSON with five groups, each holding the keys "0" to "2". The counters cover
// five seconds, so dividing by 5 gives a rate per second.
std::string ChannelStatusText(const ChannelInfo& info) {
    const int* c = info.counters;
    Json::Value root(Json::objectValue);
    for (int index = 0; index < 3; ++index) {
        const std::string name = std::to_string(index);
        const int call = c[ChannelStatic::kCallSend + index];
        const int actual = c[ChannelStatic::kActualSend + index];
        // Counts are bits of five seconds: a busy link's difference times 100 passes 32 bits.
        int64_t lost = 0;
        // The difference is taken as a percentage of the larger count, so it stays within 0 to 100
        // for counts that are not negative: 1000 called and 900 sent give 10, and so do 900 called
        // and 1000 sent. No calls gives 0, which also avoids dividing by zero.
        if (call != 0 && call != actual)
            lost = actual < call ? (int64_t{call} - actual) * 100 / call
                                 : (int64_t{actual} - call) * 100 / actual;
        root["lost"][name] = static_cast<int>(lost);
        root["callSend"][name] = call / 5;
        root["actualSend"][name] = actual / 5;
        root["callRecv"][name] = c[ChannelStatic::kCallRecv + index] / 5;
        root["actualRecv"][name] = c[ChannelStatic::kActualRecv + index] / 5;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, root) + "\n";  // the compact form ends its line
}

// The returned pointer refers to a member string and holds only until the next call, for any
// address, replaces the text. Without a peer the result is null.
const char* RakNetSocket::InterGetNetStatusEx(const RakNet::SystemAddress& address) {
    if (peer_ == nullptr) return nullptr;
    ChannelInfo info;
    peer_->GetChannelStatic(address, info);
    LMutexGuard lock(versionMutex_);
    statusText_ = ChannelStatusText(info);
    return statusText_.c_str();
}

}  // namespace relaycast::link
