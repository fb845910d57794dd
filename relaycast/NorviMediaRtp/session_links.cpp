// Endpoints and links: the race of the first links, the second link, loss, reset and the timers
// that run while connected.
#include "relaycast/NorviMediaRtp/session.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "relaycast/NorviMediaRtp/session_internal.h"
#include "relaycast/NorviMediaRtp/session_messages.h"

namespace relaycast::nmr {

using namespace internal;

int OrrinMediaSession::CreateEndpoints(const Json::Value& cookie) {
    CookieCipher choice = ReadCipher(cookie);
    cipher_.Reset(choice.type, choice.key);
    const Json::Value& list = cookie["raknet"];
    for (Json::ArrayIndex i = 0; i < list.size() && i < kEndpoints; ++i) {
        auto endpoint = ReadEndpoint(list[i]);
        if (!endpoint) {
            NMR_LOG(Level::kErr, "handle[%d] endpoint %u is not an object with ip and port",
                    handle_, i);
            return NMR_ERR_BAD_COOKIE;
        }
        for (int second = 0; second < 2; ++second) {
            EndpointSlot& slot = slots_[i + second * kEndpoints];
            slot.ip = endpoint->ip;
            slot.port = endpoint->port;
            slot.clientPort = endpoint->clientPort;
            slot.inside = endpoint->inside;
            slot.ipv6 = endpoint->ipv6;
            slot.link = HandleSocket{&RaknetOnConnect,
                                     nullptr,
                                     &RaknetOnClose,
                                     &RaknetOnData,
                                     static_cast<uint8_t>(second ? RAK_FLAG_BANDWIDTH_GATE : 0),
                                     this};
        }
        int rc = CreateLink(slots_[i], false);
        if (rc != 0) return rc;
    }
    return 0;
}

int OrrinMediaSession::CreateLink(EndpointSlot& slot, bool second) {
    int protocol = slot.ipv6 ? RAK_PROTOCOL_IPV6 : RAK_PROTOCOL_IPV4;
    auto draw = [&]() -> int {
        if (slot.clientPort == 0) return 0;
        return static_cast<int>((slot.clientPort + 1 + random_() % 9998) % 65536);
    };
    int localPort = draw();
    int rc = link_.CreateSocket(&slot.link, "0.0.0.0", localPort, protocol);
    for (int retry = 0; rc != 0 && localPort != 0 && retry < 128; ++retry) {
        localPort = draw();
        rc = link_.CreateSocket(&slot.link, "0.0.0.0", localPort, protocol);
    }
    if (rc != 0) {
        NMR_LOG(Level::kErr, "handle[%d] %s link socket failed, code[%d]", handle_,
                second ? "second" : "first", rc);
        slot.open = false;
        return NMR_ERR_NOT_CONNECTED;
    }
    slot.open = true;
    rc = link_.StartClient(&slot.link, slot.ip.c_str(), slot.port, 5000);
    if (rc != 0) {
        NMR_LOG(Level::kErr, "handle[%d] %s link start failed, code[%d]", handle_,
                second ? "second" : "first", rc);
        // Closed again, so that a later attempt can register the same record afresh.
        link_.CloseSocket(&slot.link);
        slot.open = false;
        return NMR_ERR_NOT_CONNECTED;
    }
    return 0;
}

void OrrinMediaSession::CloseSlot(EndpointSlot& slot, bool clear) {
    if (slot.port == 0 && !slot.open) return;
    link_.CloseSocket(&slot.link);
    slot.open = false;
    if (clear) {
        slot.port = 0;
        slot.ip.clear();
    }
}

void OrrinMediaSession::CloseAllLinks() {
    for (EndpointSlot& slot : slots_)
        CloseSlot(slot, true);
    active_ = -1;
}

void OrrinMediaSession::ResetCookie(const std::string& token, const Json::Value& cookie) {
    timers_.Clear();
    {
        ZpMutexGuard guard(state_);
        cookie_ = cookie;
        CloseAllLinks();
    }
    Emit(NMR_Event_NetClose, ObjectText({{"szAddr", "unknow"}}));
    resetting_ = false;
    ZpMutexGuard guard(state_);
    token_ = token;
    int rc = CreateEndpoints(cookie);
    if (rc != 0) NMR_LOG(Level::kErr, "handle[%d] reset cookie: endpoints failed[%d]", handle_, rc);
}

int OrrinMediaSession::SlotOf(const HandleSocket* link) const {
    for (int i = 0; i < 2 * kEndpoints; ++i) {
        if (&slots_[i].link == link) return i;
    }
    return -1;
}

EndpointSlot* OrrinMediaSession::ActiveFirst() {
    int a = active_;
    return a >= 0 ? &slots_[a] : nullptr;
}

EndpointSlot* OrrinMediaSession::ActiveSecond() {
    int a = active_;
    return a >= 0 ? &slots_[a + kEndpoints] : nullptr;
}

void OrrinMediaSession::OnConnect(HandleSocket* link, const std::string& addr) {
    int slot;
    bool failedSecond = false;
    {
        ZpMutexGuard guard(state_);
        slot = SlotOf(link);
        if (slot < 0) return;
        if (active_ < 0 && slot < kEndpoints) {
            active_ = slot;
            for (int i = 0; i < kEndpoints; ++i) {
                if (i == slot) continue;
                CloseSlot(slots_[i], true);
                CloseSlot(slots_[i + kEndpoints], true);
            }
        }
        if (active_ < 0) return;
        if (slot == active_) {
            for (auto& [ssrc, record] : ssrcs_)
                record.ReSetStreamInfo();
            EndpointSlot& second = slots_[active_ + kEndpoints];
            link_.CloseSocket(&second.link);
            failedSecond = CreateLink(second, true) != 0;
        } else if (slot != active_ + kEndpoints) {
            return;
        }
    }
    uint64_t now = link_.Now();
    if (slot == active_) {
        Emit(NMR_Event_NetConnect, ObjectText({{"szAddr", addr}}));
        QueueControl(new CMsg_SendRegInfo(this));
        QueueControl(new CMsg_SendMKAVInfo(this));
        timers_.Enable(NMR_Event_NetNat, kNatPeriod, false, now);
        timers_.Enable(NMR_Event_NetStatus, kNetStatusPeriod, false, now);
        timers_.Enable(NMR_Event_NetReg, kRegPeriod, false, now);
        timers_.Enable(NMR_Event_MC, kMkavPeriod, false, now);
        timers_.Enable(NMR_Event_SendRate, kSendRatePeriod, false, now);
        audioThreshold_ = 8;
        NMR_LOG(Level::kInfo, "[OnConnect] handle[%d] %s", handle_, addr.c_str());
        if (failedSecond) {
            NMR_LOG(Level::kInfo, "[OnConnect] handle[%d] %s create socket failed!", handle_,
                    addr.c_str());
            timers_.Enable(NMR_Event_ReCreateSocket, kRecreatePeriod, false, now);
        }
    } else {
        QueueControl(new CMsg_SendReg2Info(this));
        timers_.Enable(NMR_Event_NetReg2, kReg2Period, false, now);
    }
}

void OrrinMediaSession::DisableConnectionTimers() {
    for (uint32_t id :
         {NMR_Event_NetNat, NMR_Event_NetStatus, NMR_Event_NetReg, NMR_Event_NetReg2, NMR_Event_MC,
          NMR_Event_ReceiveState, NMR_Event_ReCreateSocket, NMR_Event_SendRate}) {
        timers_.Disable(id);
    }
}

void OrrinMediaSession::OnClose(HandleSocket* link, int, const std::string& addr) {
    NMR_LOG(Level::kInfo, "[OnClose] handle[%d] %s", handle_, addr.c_str());
    bool first;
    {
        ZpMutexGuard guard(state_);
        if (active_ < 0) return;
        reg2rps_ = false;
        first = link == &slots_[active_].link;
        if (first) {
            regrps_ = false;
            link_.CloseSocket(&slots_[active_ + kEndpoints].link);
        } else if (link != &slots_[active_ + kEndpoints].link) {
            return;
        }
    }
    if (first) {
        Emit(NMR_Event_NetClose, ObjectText({{"szAddr", addr}}));
        DisableConnectionTimers();
        audio_.Clear();
        recvSeq_.clear();
    } else {
        timers_.Disable(NMR_Event_NetReg2);
    }
}

void OrrinMediaSession::OnTimer(uint32_t id) {
    // A timer disabled after its firing was queued (an answer arrived in between) stays quiet.
    if (active_ < 0 || !timers_.Has(id)) return;
    switch (id) {
        case NMR_Event_NetStatus: {
            const char* text = nullptr;
            {
                ZpMutexGuard guard(state_);
                if (EndpointSlot* first = ActiveFirst()) {
                    text = link_.GetNetStatus(&first->link, &first->link);
                }
            }
            if (text != nullptr && *text != '\0' &&
                (callbacks_.onEvent != nullptr || callbacks_.onEventEx != nullptr)) {
                Emit(NMR_Event_NetStatus, text);
            }
            break;
        }
        case NMR_Event_NetNat: {
            char ip[64] = {};
            int port = 0;
            int rc;
            {
                ZpMutexGuard guard(state_);
                EndpointSlot* first = ActiveFirst();
                rc = first != nullptr ? link_.GetNatAddrs(&first->link, ip, &port) : -1;
            }
            if (rc == 0) {
                ip[63] = '\0';
                Emit(NMR_Event_NetNat,
                     ObjectText({{"szLocalAddr", std::string(ip) + ":" + std::to_string(port)}}));
                timers_.Disable(NMR_Event_NetNat);
            }
            break;
        }
        case NMR_Event_NetReg:
            timers_.Disable(NMR_Event_ReceiveState);
            QueueControl(new CMsg_SendRegInfo(this));
            break;
        case NMR_Event_MC:
            QueueControl(new CMsg_SendMKAVInfo(this));
            break;
        case NMR_Event_ReceiveState:
            if (regrps_ && reg2rps_) {
                QueueControl(new CMsg_SendReceiveState(this));
            } else {
                NMR_LOG(Level::kDebug, "handle[%d] receive state waits for registration", handle_);
            }
            break;
        case NMR_Event_NetReg2:
            QueueControl(new CMsg_SendReg2Info(this));
            break;
        case NMR_Event_ReCreateSocket: {
            bool created;
            {
                ZpMutexGuard guard(state_);
                EndpointSlot* second = ActiveSecond();
                if (second == nullptr) break;
                link_.CloseSocket(&second->link);
                created = CreateLink(*second, true) == 0;
            }
            if (created) {
                timers_.Disable(NMR_Event_ReCreateSocket);
                NMR_LOG(Level::kDebug,
                        "OrrinMediaSession OnEvent NMR_Event_ReCreateSocket create successed "
                        "handle[%d]",
                        handle_);
            }
            break;
        }
        case NMR_Event_SendRate:
            sendBytesLastSecond_ = sendBytes_.exchange(0);
            break;
        default:
            NMR_LOG(Level::kErr, "handle[%d] timer %u not processed", handle_, id);
    }
}

}  // namespace relaycast::nmr
