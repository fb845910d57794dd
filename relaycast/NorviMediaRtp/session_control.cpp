// The media-control exchange: what the server's packets do, and the packets the session sends.
#include "relaycast/NorviMediaRtp/session.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "relaycast/NorviMediaRtp/session_internal.h"
#include "relaycast/NorviMediaRtp/session_messages.h"

namespace relaycast::nmr {

using namespace internal;

void OrrinMediaSession::OnMC(IMediaFrame& frame) {
    MediaControlPacket packet;
    int rc = ParseMediaControl(std::span(frame.data, static_cast<size_t>(frame.length)), packet);
    if (rc != 0) {
        NMR_LOG(Level::kErr, "OnMC handle[%d] packet refused[%d]", handle_, rc);
        return;
    }
    auto body = packet.body();
    std::vector<uint8_t> clear(body.size() + 1, 0);
    rc = cipher_.Decode(clear.data(), body.data(), body.size());
    if (rc < PayloadCipher::kNoCipher) {
        NMR_LOG(Level::kErr, "OnMC decode failed!!! handle[%d]", handle_);
        return;
    }
    if (rc == PayloadCipher::kNoCipher) std::copy(body.begin(), body.end(), clear.begin());
    std::string text(reinterpret_cast<const char*>(clear.data()));
    auto object = [&]() -> std::optional<Json::Value> {
        auto v = json::Parse(text);
        if (v && v->isObject()) return v;
        return std::nullopt;
    };
    uint64_t now = link_.Now();
    switch (packet.action()) {
        case kMcRegRsp:
            timers_.Disable(NMR_Event_NetReg);
            regrps_ = true;
            timers_.Enable(NMR_Event_ReceiveState, kReceiveStatePeriod, true, now);
            NMR_LOG(Level::kDebug, "OnMC NMR_MC_ACTION_REG_RSP, handle[%d]", handle_);
            break;
        case kMcMkavInfoRsp:
            timers_.Disable(NMR_Event_MC);
            NMR_LOG(Level::kDebug, "OnMC NMR_MC_MKAVINFO_RSP, handle[%d]", handle_);
            break;
        case kMcInvalidClient: {
            std::string token;
            {
                ZpMutexGuard guard(state_);
                token = token_;
            }
            NMR_LOG(Level::kInfo, "OnMC NMR_MC_INVALID_CLIENT, handle[%d]", handle_);
            Emit(NMR_Event_InvalidClient, ObjectText({{"cookie", token}, {"handleid", handle_}}));
            timers_.Clear();
            invalid_ = true;
            break;
        }
        case kMcStartDownloadStreamRsp: {
            auto v = object();
            if (!v) break;
            auto id = json::TryUInt((*v)["id"]);
            if (!id || json::AsInt64((*v)["id"]) < 0) break;
            NMR_LOG(Level::kDebug, "OnMC NMR_MC_STARTDOWNLOADSTREAM_RSP, handle[%d] %s", handle_,
                    json::Compact(*v).c_str());
            QueueControl(new CMsg_ReceiveState(this, *id));
            break;
        }
        case kMcVolume: {
            auto v = object();
            if (!v) break;
            auto volume = json::TryUInt((*v)["volume"]);
            if (volume && json::AsInt64((*v)["volume"]) >= 0) {
                audioThreshold_ = static_cast<uint8_t>(*volume & 0xff);
            }
            break;
        }
        case kMcEmidSwitchTo:
            NMR_LOG(Level::kDebug, "OnMC NMR_MC_EMID_SWITCHTO, handle[%d] %s", handle_,
                    text.c_str());
            Emit(NMR_Event_EMidSwitchTo, text);
            break;
        case kMcCheckDelayRsp: {
            auto v = object();
            if (!v) break;
            (*v)["recv"] = Json::UInt64(now);
            NMR_LOG(Level::kDebug, "OnMC NMR_MC_CHECKDELAY_RSP, handle[%d] %s", handle_,
                    json::Compact(*v).c_str());
            break;
        }
        case kMcReg2Rsp:
            reg2rps_ = true;
            timers_.Disable(NMR_Event_NetReg2);
            NMR_LOG(Level::kDebug, "OnMC NMR_MC_ACTION_REG2_RSP, handle[%d]", handle_);
            break;
        case kMcBandwidth: {
            auto v = object();
            if (!v) break;
            auto bandwidth = json::TryUInt((*v)["BandWidth"]);
            auto sendSize = json::TryUInt((*v)["SendSize"]);
            if (!bandwidth || !sendSize || json::AsInt64((*v)["BandWidth"]) < 0 ||
                json::AsInt64((*v)["SendSize"]) < 0) {
                break;
            }
            NMR_LOG(Level::kDebug, "OnMC NMR_MC_ACTION_BANDWITDH, handle[%d] %s", handle_,
                    json::Compact(*v).c_str());
            Emit(NMR_Event_NetBandwidth,
                 ObjectText({{"action", json::AsBool((*v)["Up"]) ? "raising" : "declining"},
                             {"currentbandwidth", *bandwidth},
                             {"direction", "recv"},
                             {"targetbandwidth", *sendSize}}));
            break;
        }
        default:
            NMR_LOG(Level::kErr, "OnMC handle[%d] action[%u] not processed", handle_,
                    packet.action());
    }
}

std::string OrrinMediaSession::RegistrationBody() {
    std::string text;
    {
        ZpMutexGuard guard(state_);
        cookie_["currentversion"] = 1;
        text = json::Compact(cookie_);
    }
    std::string encoded(4 * ((text.size() + 2) / 3), '\0');
    int length = 0;
    base64_encode(text.data(), static_cast<int>(text.size()), encoded.data(), &length);
    encoded.resize(static_cast<size_t>(length));
    return encoded;
}

std::string OrrinMediaSession::ReceiveStateBody() const {
    Json::Value v(Json::objectValue);
    v["id"] = receiveStateId_.load();
    if (!wantSsrcs_.empty()) {
        Json::Value mids(Json::arrayValue);
        for (uint32_t ssrc : wantSsrcs_)
            mids.append(ssrc);
        v["mids"] = mids;
    }
    return json::Compact(v);
}

void OrrinMediaSession::SendRequestIFrame(uint32_t ssrc, bool fast) {
    Json::Value v(Json::objectValue);
    v["Ssrc"] = ssrc;
    if (fast) v["fast"] = true;
    std::string body = json::Compact(v);
    NMR_LOG(Level::kDebug, "SendRequestIFrame nSsrcs[%d] body[%s]", static_cast<int>(ssrc),
            body.c_str());
    SendMC(kMcRequestIFrame, body.c_str());
}

int OrrinMediaSession::SendMC(uint32_t action, const char* text) {
    if (text == nullptr) return NMR_ERR_MC_PACKET;
    std::string_view plain(text);
    MediaControlPacket packet(action);
    int rc;
    if (action == kMcReg || action == kMcReg2) {
        rc = packet.AddBody(plain);
    } else {
        std::vector<uint8_t> body(plain.size());
        int cipher = cipher_.Encode(body.data(), reinterpret_cast<const uint8_t*>(plain.data()),
                                    plain.size());
        if (cipher < PayloadCipher::kNoCipher) return NMR_ERR_CIPHER;
        rc = cipher == PayloadCipher::kNoCipher ? packet.AddBody(plain) : packet.AddBody(body);
    }
    if (rc != 0) {
        NMR_LOG(Level::kErr, "handle[%d] media-control packet %u not built[%d]", handle_, action,
                rc);
        return NMR_ERR_MC_PACKET;
    }
    _StreamInfo info{};
    info.audio_volume = 255;
    auto wire = packet.wire();
    rc = Send(wire.data(), static_cast<int>(wire.size()), 0, 0,
              action == kMcReg2 ? PLT_MC_SECOND : PLT_MC_FIRST, info);
    if (rc != 0) {
        NMR_LOG(Level::kErr, "handle[%d] media-control action %u not sent[%d]", handle_, action,
                rc);
        return NMR_ERR_NOT_CONNECTED;
    }
    NMR_LOG(Level::kDebug, "handle[%d] media-control action %u sent", handle_, action);
    return 0;
}

int OrrinMediaSession::MediaControl(int action, const char* text) {
    if (action == kMcMkavInfo && text != nullptr) mkavInfo_ = text;
    return SendMC(static_cast<uint32_t>(action), text);
}

int OrrinMediaSession::SetReceiveState(uint32_t ssrc, bool want) {
    if (invalid_) return NMR_ERR_INVALID_SESSION;
    if (want) {
        wantSsrcs_.insert(ssrc);
    } else if (wantSsrcs_.erase(ssrc) == 0) {
        return NMR_ERR_UNKNOWN_HANDLE;
    }
    ++receiveStateId_;
    timers_.Enable(NMR_Event_ReceiveState, kReceiveStatePeriod, true, link_.Now());
    NMR_LOG(Level::kInfo, "handle[%d] receive state ssrc[%u] want[%d] id[%u]", handle_, ssrc, want,
            receiveStateId_.load());
    return 0;
}

int OrrinMediaSession::RequestIFrame(uint32_t ssrc) {
    if (invalid_) return NMR_ERR_INVALID_SESSION;
    if (active_ < 0) return NMR_ERR_NOT_CONNECTED;
    if (!wantSsrcs_.contains(ssrc)) return NMR_ERR_UNKNOWN_HANDLE;
    NMR_LOG(Level::kInfo, "handle[%d] request key frame ssrc[%u]", handle_, ssrc);
    if (!regrps_) return NMR_ERR_NOT_CONNECTED;
    QueueControl(new CMsg_SendRequestIFrame(this, ssrc));
    return 0;
}

void OrrinMediaSession::CleanSendCache() {
    if (invalid_ || !started_ || active_ < 0) return;
    QueueCallback(new CMsg_CleanSendCache(this));
}

void OrrinMediaSession::RunMode(unsigned mode) {
    if (mode == 1) {
        fastIFrame_ = true;
        audio_.SetReportRtpSsrc();
    } else if (mode == 2) {
        audio_.SetKeepRtpSsrc();
    }
}

void OrrinMediaSession::Dump(bool enable, const std::string& folder) {
    dump_.Dump(enable, folder);
    for (uint32_t ssrc : wantSsrcs_) {
        if (ssrc > 1'000'000'000u) SendRequestIFrame(ssrc, false);
    }
}

void OrrinMediaSession::CheckDelay() {
    QueueControl(new CMsg_CheckDelay(this));
}

bool OrrinMediaSession::OnBandwidth(HandleSocket* link, const char* addr, int bandwidth,
                                    int* maxOut, bool up) {
    {
        ZpMutexGuard guard(state_);
        EndpointSlot* second = ActiveSecond();
        if (second == nullptr || &second->link != link) return false;
    }
    Json::Value body(Json::objectValue);
    body["Addr"] = AddrText(addr);
    body["BandWidth"] = bandwidth / 1024;
    body["SendSize"] = sendBytesLastSecond_.load() >> 7;
    body["Src"] = "send";
    body["Up"] = up;
    std::string bodyText = json::Compact(body);
    QueueControl(new CMsg_SendBandWidth(this, bodyText));
    std::string event = ObjectText({{"action", up ? "raising" : "declining"},
                                    {"currentbandwidth", static_cast<Json::UInt>(bandwidth / 1024)},
                                    {"direction", "send"},
                                    {"targetbandwidth", body["SendSize"]}});
    QueueCallback(new CMsg_BandWidthCB(this, event));
    if (maxOut != nullptr) *maxOut = kMaxBandwidth;
    return true;
}

}  // namespace relaycast::nmr
