#include "relaycast/NorviMediaRtp/session.h"

#include <cstring>
#include <ctime>

#include "relaycast/NorviMediaRtp/audio_head.h"
#include "relaycast/NorviMediaRtp/cookie.h"
#include "relaycast/NorviMediaRtp/lenient_json.h"
#include "relaycast/NorviMediaRtp/log.h"
#include "relaycast/NorviMediaRtp/media_control.h"
#include "relaycast/util/calendar_time.h"

namespace relaycast::nmr {
namespace {

std::string AddrText(const char* addr) {
    return addr != nullptr ? addr : "";
}

std::string ObjectText(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value v(Json::objectValue);
    for (const auto& [key, value] : members)
        v[key] = value;
    return json::Compact(v);
}

// Timer periods, milliseconds.
constexpr int kNetStatusPeriod = 7000;
constexpr int kNatPeriod = 3000;
constexpr int kRegPeriod = 200;
constexpr int kMkavPeriod = 7000;
constexpr int kReceiveStatePeriod = 500;
constexpr int kReg2Period = 200;
constexpr int kRecreatePeriod = 1000;
constexpr int kSendRatePeriod = 1000;

constexpr uint64_t kQuietAudioMs = 5000;
constexpr size_t kVideoCipherSpan = 512;
constexpr int kKeyFrameJump = 91;

}  // namespace

bool MediaSsrcSession::NeedSendStreamInfo(const _StreamInfo& next) {
    bool changed = false;
    if (info.cStreamType == 255 || info.cStreamType != next.cStreamType) {
        changed = true;
    } else if (next.cStreamType == 1) {
        changed = info.fps != next.fps || info.width != next.width || info.height != next.height ||
                  info.bitrate != next.bitrate;
    } else if (next.cStreamType == 0) {
        changed = info.sampleRate != next.sampleRate || info.bitrate != next.bitrate;
    }
    if (changed && next.cStreamType != 0 && next.cStreamType != 1) changed = false;
    if (changed) {
        Log(Level::kInfo,
            "stream info changed type[%d->%d] fps[%d->%d] size[%dx%d->%dx%d] rate[%u->%u]",
            info.cStreamType, next.cStreamType, info.fps, next.fps, info.width, info.height,
            next.width, next.height, info.bitrate, next.bitrate);
    }
    info = next;
    return changed;
}

OrrinMediaSession::OrrinMediaSession(const LinkApi& link, int handle, bool vendorMode)
    : link_(link),
      handle_(handle),
      vendorMode_(vendorMode),
      random_(static_cast<std::mt19937::result_type>(std::time(nullptr))),
      mkavInfo_(vendorMode ? "{\"enable\":1}" : "{\"enable\":0}"),
      audio_(vendorMode,
             [this](const AudioDelivery& d) {
                 DeliverData(d.data.data(), static_cast<int>(d.data.size()), d.ssrc,
                             static_cast<uint64_t>(d.timestamp), d.type, d.sequence);
                 dump_.Save(d.queueSsrc, d.data, d.type, false);
             }),
      timers_([this](uint32_t id) {
          if (started_) QueueCallback([this, id] { OnTimer(id); });
      }) {
    SetThreadName("NorviMediaRtp");
    CMediaFrameBK::Instance().SetPacketRelease(link.MemFree);
}

OrrinMediaSession::~OrrinMediaSession() {
    BeginDestroy();
    FinishDestroy();
    Stop();  // a destroy from the session's own thread left the join to here
}

// ---- creation, reset, destruction ----

int OrrinMediaSession::Create(const std::string& token, const Json::Value& cookie,
                              const Callbacks& callbacks) {
    if (started_) return NMR_ERR_CREATED_TWICE;
    callbacks_ = callbacks;
    int rc;
    {
        ZpMutexGuard guard(state_);
        token_ = token;
        cookie_ = cookie;
        rc = CreateEndpoints(cookie);
        if (rc != 0) CloseAllLinks();
    }
    if (rc != 0) return rc;
    started_ = true;
    QueueCallback([this] { Emit(NMR_Event_Begin, ""); });
    if (Start() != 0) {
        started_ = false;
        ZpMutexGuard guard(state_);
        CloseAllLinks();
        return NMR_ERR_NOT_CONNECTED;
    }
    return 0;
}

int OrrinMediaSession::CreateEndpoints(const Json::Value& cookie) {
    CookieCipher choice = ReadCipher(cookie);
    cipher_.Reset(choice.type, choice.key);
    const Json::Value& list = cookie["raknet"];
    for (Json::ArrayIndex i = 0; i < list.size() && i < kEndpoints; ++i) {
        auto endpoint = ReadEndpoint(list[i]);
        if (!endpoint) {
            Log(Level::kErr, "handle[%d] endpoint %u is not an object with ip and port", handle_,
                i);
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
        Log(Level::kErr, "handle[%d] %s link socket failed, code[%d]", handle_,
            second ? "second" : "first", rc);
        return NMR_ERR_NOT_CONNECTED;
    }
    rc = link_.StartClient(&slot.link, slot.ip.c_str(), slot.port, 5000);
    if (rc != 0) {
        Log(Level::kErr, "handle[%d] %s link start failed, code[%d]", handle_,
            second ? "second" : "first", rc);
        // Closed again, so that a later attempt can register the same record afresh.
        link_.CloseSocket(&slot.link);
        return NMR_ERR_NOT_CONNECTED;
    }
    return 0;
}

void OrrinMediaSession::CloseSlot(EndpointSlot& slot, bool clear) {
    if (slot.port == 0) return;
    link_.CloseSocket(&slot.link);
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

void OrrinMediaSession::QueueReset(const std::string& token, const Json::Value& cookie) {
    resetting_ = true;
    QueueCallback([this, token, cookie] { ResetCookie(token, cookie); });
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
    if (rc != 0) Log(Level::kErr, "handle[%d] reset cookie: endpoints failed[%d]", handle_, rc);
}

void OrrinMediaSession::BeginDestroy() {
    timers_.Clear();
    started_ = false;
    SignalStop();
    Wake();
}

void OrrinMediaSession::FinishDestroy() {
    std::lock_guard guard(teardownLock_);
    if (tornDown_) return;
    tornDown_ = true;
    if (std::this_thread::get_id() != threadId_) Stop();
    DropQueues();
    {
        ZpMutexGuard state(state_);
        for (EndpointSlot& slot : slots_) {
            if (slot.port != 0)
                Log(Level::kDebug, "handle[%d] closing link %p", handle_,
                    static_cast<void*>(&slot.link));
            CloseSlot(slot, true);
        }
        active_ = -1;
    }
    audio_.Clear();
}

void OrrinMediaSession::DropQueues() {
    std::vector<CallbackItem> callbacks;
    {
        std::lock_guard guard(callbackLock_);
        callbacks.swap(callbackQueue_);
    }
    std::vector<Work> controls;
    {
        std::lock_guard guard(controlLock_);
        controls.swap(controlQueue_);
    }
}

// ---- queues and threads ----

void OrrinMediaSession::QueueCallback(Work run, FramePtr frame) {
    size_t size;
    {
        std::lock_guard guard(callbackLock_);
        callbackQueue_.push_back({std::move(run), std::move(frame)});
        size = callbackQueue_.size();
    }
    if (size > 300) {
        Log(Level::kErr, "OrrinMediaSession msg too long: handle[%d] size[%zu]", handle_, size);
    }
    Wake();
}

void OrrinMediaSession::QueueControl(Work run) {
    std::lock_guard guard(controlLock_);
    controlQueue_.push_back(std::move(run));
}

int OrrinMediaSession::heartbeat() {
    if (threadId_.load() == std::thread::id()) threadId_ = std::this_thread::get_id();
    uint64_t start = link_.Now();
    std::vector<CallbackItem> items;
    {
        std::lock_guard guard(callbackLock_);
        items.swap(callbackQueue_);
    }
    if (start - lastQueueLog_ > 10'000 || items.size() > 30) {
        Log(Level::kInfo, "OrrinMediaSession handle[%d] msgsize[%zu]", handle_, items.size());
        lastQueueLog_ = start;
    }
    for (CallbackItem& item : items) {
        if (started_) item.run();
        item.frame.reset();
    }
    uint64_t spent = link_.Now() - start;
    if (spent > 50) {
        Log(Level::kInfo, "OrrinMediaSession handle[%d] msgsize[%zu] cbtime[%u]", handle_,
            items.size(), static_cast<unsigned>(spent));
    }
    if (started_) {
        uint64_t now = link_.Now();
        if (now - lastAudioCheck_ >= 10) {
            lastAudioCheck_ = now;
            audio_.Check(now);
            uint64_t took = link_.Now() - now;
            if (took > 50) {
                Log(Level::kInfo, "OrrinMediaSession handle[%d] audio cbtime[%u]", handle_,
                    static_cast<unsigned>(took));
            }
        }
    } else {
        Log(Level::kInfo, "[OrrinMediaSession] handle[%d] stop thread", handle_);
    }
    return items.empty() ? 0 : 1;
}

void OrrinMediaSession::finish() {
    // The last callback of every session, whether or not it was destroyed.
    Emit(NMR_Event_End, "");
}

void OrrinMediaSession::Emit(_NMR_Event event, const std::string& text) {
    if (callbacks_.onEventEx != nullptr) {
        callbacks_.onEventEx(handle_, callbacks_.user, event, text.c_str());
    } else if (callbacks_.onEvent != nullptr) {
        callbacks_.onEvent(handle_, event, text.c_str());
    }
}

void OrrinMediaSession::DeliverData(const uint8_t* data, int length, uint32_t ssrc,
                                    uint64_t timestamp, uint8_t type, uint16_t sequence) {
    auto* bytes = reinterpret_cast<const char*>(data);
    auto ts = static_cast<unsigned>(timestamp);
    auto plt = static_cast<PlayLoadType>(type);
    if (callbacks_.onDataEx != nullptr) {
        callbacks_.onDataEx(handle_, callbacks_.user, bytes, length, ssrc, ts, plt, sequence);
    } else if (callbacks_.onData != nullptr) {
        callbacks_.onData(handle_, bytes, length, ssrc, ts, plt, sequence);
    }
}

bool OrrinMediaSession::ManagerPass(uint64_t nowMs) {
    if (invalid_) return false;
    std::vector<Work> items;
    {
        std::lock_guard guard(controlLock_);
        items.swap(controlQueue_);
    }
    timers_.Check(nowMs);
    for (Work& item : items)
        item();
    return true;
}

// ---- link handlers ----

namespace {

// The session behind a link record, held for the duration of a handler call.
ZpRef<OrrinMediaSession> Owner(HandleSocket* h) {
    return h != nullptr ? ZpRef<OrrinMediaSession>(static_cast<OrrinMediaSession*>(h->pUser))
                        : ZpRef<OrrinMediaSession>();
}

}  // namespace

void OrrinMediaSession::RaknetOnConnect(HandleSocket* h, HandleSocket**, const char* addr) {
    CMediaFrameBK::Instance().ReturnPackets();
    auto self = Owner(h);
    if (!self) return;
    Log(Level::kInfo, "[OnConnect] handle[%d] socket[%p] %s", self->handle_, static_cast<void*>(h),
        addr != nullptr ? addr : "");
    if (!self->started_) return;
    OrrinMediaSession* session = self.get();
    session->QueueCallback([session, h, text = AddrText(addr)] { session->OnConnect(h, text); });
}

void OrrinMediaSession::RaknetOnClose(HandleSocket* h, int messageId, const char* addr) {
    CMediaFrameBK::Instance().ReturnPackets();
    auto self = Owner(h);
    if (!self) return;
    Log(Level::kInfo, "[OnClose] handle[%d] socket[%p] %s", self->handle_, static_cast<void*>(h),
        addr != nullptr ? addr : "");
    if (!self->started_) return;
    OrrinMediaSession* session = self.get();
    session->QueueCallback(
        [session, h, messageId, text = AddrText(addr)] { session->OnClose(h, messageId, text); });
}

int OrrinMediaSession::RaknetOnData(void* packet, HandleSocket* h, const char* payload, int length,
                                    int ssrc, long timestamp, char payloadType,
                                    unsigned short sequence, const char* addr) {
    CMediaFrameBK::Instance().ReturnPackets();
    auto self = Owner(h);
    if (!self || !self->started_ || self->resetting_) return 1;
    OrrinMediaSession* session = self.get();
    uint64_t now = session->link_.Now();
    if (now - session->lastDataLog_ >= 10'000) {
        session->lastDataLog_ = now;
        Log(Level::kInfo, "[OnData] handle[%d], socket[%p] %s", session->handle_,
            static_cast<void*>(h), addr != nullptr ? addr : "");
    }
    if (session->resetting_) return 1;
    IMediaFrame* frame = CMediaFrameBK::Instance().GetMediaFrame(
        reinterpret_cast<const uint8_t*>(payload), length, static_cast<uint32_t>(ssrc),
        static_cast<int64_t>(static_cast<uint32_t>(timestamp)), static_cast<uint8_t>(payloadType),
        sequence, addr, h, packet);
    session->QueueCallback([session, frame] { session->OnData(*frame); }, FramePtr(frame));
    return 0;
}

// ---- session-thread work ----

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
        QueueControl([this] { SendMC(kMcReg, RegistrationBody().c_str()); });
        QueueControl([this] { SendMC(kMcMkavInfo, mkavInfo_.c_str()); });
        timers_.Enable(NMR_Event_NetNat, kNatPeriod, false, now);
        timers_.Enable(NMR_Event_NetStatus, kNetStatusPeriod, false, now);
        timers_.Enable(NMR_Event_NetReg, kRegPeriod, false, now);
        timers_.Enable(NMR_Event_MC, kMkavPeriod, false, now);
        timers_.Enable(NMR_Event_SendRate, kSendRatePeriod, false, now);
        audioThreshold_ = 8;
        Log(Level::kInfo, "[OnConnect] handle[%d] %s", handle_, addr.c_str());
        if (failedSecond) {
            Log(Level::kInfo, "[OnConnect] handle[%d] %s create socket failed!", handle_,
                addr.c_str());
            timers_.Enable(NMR_Event_ReCreateSocket, kRecreatePeriod, false, now);
        }
    } else {
        QueueControl([this] {
            std::string token;
            {
                ZpMutexGuard guard(state_);
                token = token_;
            }
            SendMC(kMcReg2, token.c_str());
        });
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
    Log(Level::kInfo, "[OnClose] handle[%d] %s", handle_, addr.c_str());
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
            QueueControl([this] { SendMC(kMcReg, RegistrationBody().c_str()); });
            break;
        case NMR_Event_MC:
            QueueControl([this] { SendMC(kMcMkavInfo, mkavInfo_.c_str()); });
            break;
        case NMR_Event_ReceiveState:
            if (regrps_ && reg2rps_) {
                QueueControl(
                    [this] { SendMC(kMcStartDownloadStream, ReceiveStateBody().c_str()); });
            } else {
                Log(Level::kDebug, "handle[%d] receive state waits for registration", handle_);
            }
            break;
        case NMR_Event_NetReg2:
            QueueControl([this] {
                std::string token;
                {
                    ZpMutexGuard guard(state_);
                    token = token_;
                }
                SendMC(kMcReg2, token.c_str());
            });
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
                Log(Level::kDebug,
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
            Log(Level::kErr, "handle[%d] timer %u not processed", handle_, id);
    }
}

void OrrinMediaSession::OnData(IMediaFrame& frame) {
    if (frame.ssrc == 0) {
        OnMC(frame);
        return;
    }
    if (invalid_) return;
    uint8_t type = frame.type;
    bool audio = type == 8 || type == 80 || type == 120;
    bool video = type == 105 || type == 106;
    if (!audio && !video) return;
    size_t length = static_cast<size_t>(frame.length);
    size_t offset = video && vendorMode_ ? 4 : 0;
    if (video && length < offset) {
        Log(Level::kInfo, "[OrrinMediaSession] handle[%d] video unit of %zu bytes dropped", handle_,
            length);
        return;
    }
    size_t span = audio ? length : std::min(length - offset, kVideoCipherSpan);
    int rc = cipher_.Decode(frame.bytes() + offset, frame.bytes() + offset, span);
    if (rc < PayloadCipher::kNoCipher) {
        Log(Level::kInfo, "[OrrinMediaSession] handle[%d] decode failed[%d]", handle_, rc);
        return;
    }
    if (audio) {
        uint64_t now = link_.Now();
        lastAudioCheck_ = now;
        audio_.OnData(std::span(frame.data, length), frame.ssrc, frame.timestamp, type,
                      frame.sequence, now);
        return;
    }
    OnVideo(frame);
}

void OrrinMediaSession::OnVideo(IMediaFrame& frame) {
    bool key = vendorMode_ && frame.length > 4 && frame.data[4] == 0xFD;
    DeliverData(frame.data, frame.length, frame.ssrc, static_cast<uint64_t>(frame.timestamp),
                frame.type, frame.sequence);
    if (key) {
        recvSeq_.erase(frame.ssrc);
        Log(Level::kInfo, "[OrrinMediaSession] handle[%d] key frame ssrc[%u]", handle_, frame.ssrc);
    }
    auto [it, added] = recvSeq_.try_emplace(frame.ssrc, static_cast<uint16_t>(frame.sequence - 1));
    uint16_t& last = it->second;
    if (static_cast<int>(last) + 1 == static_cast<int>(frame.sequence)) {
        last = frame.sequence;
    } else {
        Log(Level::kInfo, "[OrrinMediaSession] handle[%d] seq error:[%ld] lastseq[%d] seq[%d]",
            handle_, static_cast<long>(frame.ssrc), last, frame.sequence);
        if (std::abs(static_cast<int>(frame.sequence) - static_cast<int>(last)) >= kKeyFrameJump) {
            Log(Level::kInfo,
                "[OrrinMediaSession] handle[%d] auto requestiframe[%u] current seq:[%d]", handle_,
                frame.ssrc, frame.sequence);
            uint32_t ssrc = frame.ssrc;
            QueueControl([this, ssrc] { SendRequestIFrame(ssrc, fastIFrame_); });
            last = frame.sequence;
        }
    }
    dump_.Save(frame.ssrc, std::span(frame.data, static_cast<size_t>(frame.length)), frame.type,
               false);
}

void OrrinMediaSession::OnMC(IMediaFrame& frame) {
    MediaControlPacket packet;
    int rc = ParseMediaControl(std::span(frame.data, static_cast<size_t>(frame.length)), packet);
    if (rc != 0) {
        Log(Level::kErr, "OnMC handle[%d] packet refused[%d]", handle_, rc);
        return;
    }
    auto body = packet.body();
    std::vector<uint8_t> clear(body.size() + 1, 0);
    rc = cipher_.Decode(clear.data(), body.data(), body.size());
    if (rc < PayloadCipher::kNoCipher) {
        Log(Level::kErr, "OnMC decode failed!!! handle[%d]", handle_);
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
            Log(Level::kDebug, "OnMC NMR_MC_ACTION_REG_RSP, handle[%d]", handle_);
            break;
        case kMcMkavInfoRsp:
            timers_.Disable(NMR_Event_MC);
            Log(Level::kDebug, "OnMC NMR_MC_MKAVINFO_RSP, handle[%d]", handle_);
            break;
        case kMcInvalidClient: {
            std::string token;
            {
                ZpMutexGuard guard(state_);
                token = token_;
            }
            Log(Level::kInfo, "OnMC NMR_MC_INVALID_CLIENT, handle[%d]", handle_);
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
            Log(Level::kDebug, "OnMC NMR_MC_STARTDOWNLOADSTREAM_RSP, handle[%d] %s", handle_,
                json::Compact(*v).c_str());
            uint32_t answered = *id;
            QueueControl([this, answered] {
                if (answered == receiveStateId_) {
                    timers_.Disable(NMR_Event_ReceiveState);
                    Log(Level::kDebug, "handle[%d] receive state %u answered", handle_, answered);
                }
            });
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
            Log(Level::kDebug, "OnMC NMR_MC_EMID_SWITCHTO, handle[%d] %s", handle_, text.c_str());
            Emit(NMR_Event_EMidSwitchTo, text);
            break;
        case kMcCheckDelayRsp: {
            auto v = object();
            if (!v) break;
            (*v)["recv"] = Json::UInt64(now);
            Log(Level::kDebug, "OnMC NMR_MC_CHECKDELAY_RSP, handle[%d] %s", handle_,
                json::Compact(*v).c_str());
            break;
        }
        case kMcReg2Rsp:
            reg2rps_ = true;
            timers_.Disable(NMR_Event_NetReg2);
            Log(Level::kDebug, "OnMC NMR_MC_ACTION_REG2_RSP, handle[%d]", handle_);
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
            Log(Level::kDebug, "OnMC NMR_MC_ACTION_BANDWITDH, handle[%d] %s", handle_,
                json::Compact(*v).c_str());
            Emit(NMR_Event_NetBandwidth,
                 ObjectText({{"action", json::AsBool((*v)["Up"]) ? "raising" : "declining"},
                             {"currentbandwidth", *bandwidth},
                             {"direction", "recv"},
                             {"targetbandwidth", *sendSize}}));
            break;
        }
        default:
            Log(Level::kErr, "OnMC handle[%d] action[%u] not processed", handle_, packet.action());
    }
}

// ---- control bodies and sends (registry lock) ----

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
    Log(Level::kDebug, "SendRequestIFrame nSsrcs[%u] body[%s]", ssrc, body.c_str());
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
        Log(Level::kErr, "handle[%d] media-control packet %u not built[%d]", handle_, action, rc);
        return NMR_ERR_MC_PACKET;
    }
    _StreamInfo info{};
    info.audio_volume = 255;
    auto wire = packet.wire();
    rc = Send(wire.data(), static_cast<int>(wire.size()), 0, 0,
              action == kMcReg2 ? PLT_MC_SECOND : PLT_MC_FIRST, info);
    if (rc != 0) {
        Log(Level::kErr, "handle[%d] media-control action %u not sent[%d]", handle_, action, rc);
        return NMR_ERR_NOT_CONNECTED;
    }
    Log(Level::kDebug, "handle[%d] media-control action %u sent", handle_, action);
    return 0;
}

bool OrrinMediaSession::PassesAudioGate(uint32_t ssrc, uint8_t level, uint64_t nowMs) {
    uint8_t threshold = audioThreshold_;
    bool loud = level == 255 || level >= threshold;
    auto it = audioSendTick_.find(ssrc);
    if (loud) {
        if (it == audioSendTick_.end()) {
            Log(Level::kDebug, "[OrrinMediaSession] handle[%d] start audio send[%u]!", handle_,
                ssrc);
            it = audioSendTick_.emplace(ssrc, nowMs).first;
        }
        it->second = nowMs;
        return true;
    }
    if (it == audioSendTick_.end()) {
        if (quietLog_.Due()) {
            Log(Level::kDebug, "[OrrinMediaSession] handle[%d] audio_volume[%d] mid[%u]", handle_,
                level, ssrc);
        }
        return false;
    }
    if (it->second + kQuietAudioMs < nowMs) {
        audioSendTick_.erase(it);
        Log(Level::kDebug, "[OrrinMediaSession] handle[%d] stop audio send[%u]!", handle_, ssrc);
        return false;
    }
    return true;
}

int OrrinMediaSession::Send(const uint8_t* data, int length, uint32_t ssrc, uint64_t timestamp,
                            int type, const _StreamInfo& info) {
    if (type == PLT_H265 && !vendorMode_) {
        if (h265Log_.Due()) {
            Log(Level::kDebug, "[OrrinMediaSession] handle[%d] PLT_H265 raw media not support",
                handle_);
        }
        return NMR_ERR_PAYLOAD_TYPE;
    }
    ZpMutexGuard guard(state_);
    if (active_ < 0) {
        if (notConnectedLog_.Due()) {
            Log(Level::kDebug, "[OrrinMediaSession] handle[%d] send failed do not connected",
                handle_);
        }
        return NMR_ERR_NOT_CONNECTED;
    }
    if (invalid_) {
        if (invalidLog_.Due())
            Log(Level::kDebug, "[OrrinMediaSession] handle[%d] invalid", handle_);
        return NMR_ERR_INVALID_SESSION;
    }
    if (ssrc != 0 && !regrps_) {
        if (unregisteredLog_.Due()) {
            Log(Level::kDebug, "[OrrinMediaSession] handle[%d] not registered yet", handle_);
        }
        return 0;
    }
    if (data == nullptr || length < 0) return NMR_ERR_PAYLOAD_TYPE;
    uint64_t now = link_.Now();
    if (ssrc != 0 && info.cStreamType == 0 && !PassesAudioGate(ssrc, info.audio_volume, now)) {
        return 0;
    }
    MediaSsrcSession& record = ssrcs_[ssrc];
    if (ssrc != 0 && record.NeedSendStreamInfo(info)) {
        Json::Value v(Json::objectValue);
        v["Bitrate"] = info.bitrate;
        v["Fps"] = info.fps;
        v["Height"] = info.height;
        v["Ssrc"] = ssrc;
        v["Type"] = info.cStreamType;
        v["Width"] = info.width;
        SendMC(kMcStreamInfo, json::Compact(v).c_str());
    }
    uint16_t sequence = record.sequence++;

    std::span<const uint8_t> in(data, static_cast<size_t>(length));
    std::span<const uint8_t> unit;
    EndpointSlot* slot = nullptr;
    int priority = 0;
    switch (type) {
        case PLT_OPUS_8K:
        case PLT_OPUS_48K: {
            uint8_t level = info.audio_volume;
            if (level > 101 && level != 255) return NMR_ERR_PAYLOAD_TYPE;
            std::fill(staging_.begin(), staging_.end(), 0);
            auto staged = vendorMode_ ? AddPrivateHeadRtp(staging_, in, ssrc, level)
                                      : AddPrivateHeadRaw(staging_, in, static_cast<uint8_t>(type),
                                                          sequence, ssrc, level);
            if (!staged) return NMR_ERR_PAYLOAD_TYPE;
            unit = std::span<const uint8_t>(staging_).first(*staged);
            slot = ActiveFirst();
            break;
        }
        case PLT_H264:
        case PLT_H265:
            if (vendorMode_ && in.size() < 4) return NMR_ERR_PAYLOAD_TYPE;
            unit = in;
            slot = ActiveSecond();
            priority = 1;
            break;
        case PLT_MC_SECOND:
            unit = in;
            slot = ActiveSecond();
            break;
        case PLT_MC_FIRST:
            unit = in;
            slot = ActiveFirst();
            break;
        default:
            Log(Level::kInfo, "[OrrinMediaSession] plt error handle[%d] [%d]", handle_, type);
            return NMR_ERR_PAYLOAD_TYPE;
    }
    if (cipherBuffer_.size() < unit.size()) cipherBuffer_.resize(unit.size() / 1024 * 1024 + 8192);

    const uint8_t* out = unit.data();
    if (type == PLT_OPUS_8K || type == PLT_OPUS_48K) {
        int rc = cipher_.Encode(cipherBuffer_.data(), unit.data(), unit.size());
        if (rc < PayloadCipher::kNoCipher) return NMR_ERR_CIPHER;
        if (rc == 0) out = cipherBuffer_.data();
    } else if (type == PLT_H264 || type == PLT_H265) {
        size_t offset = vendorMode_ ? 4 : 0;
        size_t span = std::min(unit.size() - offset, kVideoCipherSpan);
        int rc = cipher_.Encode(cipherBuffer_.data() + offset, unit.data() + offset, span);
        if (rc < PayloadCipher::kNoCipher) return NMR_ERR_CIPHER;
        if (rc == 0) {
            std::memcpy(cipherBuffer_.data(), unit.data(), offset);
            if (unit.size() > offset + span) {
                std::memcpy(cipherBuffer_.data() + offset + span, unit.data() + offset + span,
                            unit.size() - offset - span);
            }
            out = cipherBuffer_.data();
        }
    }

    long sent = link_.SendToServer(
        slot->ip.c_str(), slot->port, &slot->link, reinterpret_cast<const char*>(out),
        static_cast<int>(unit.size()), priority, static_cast<int>(ssrc), 3,
        static_cast<long>(timestamp), static_cast<char>(type), sequence);
    if (sent <= 0) {
        Log(Level::kErr, "handle[%d] send failed[%ld] seq[%u]", handle_, sent, sequence);
        return NMR_ERR_NOT_CONNECTED;
    }
    sendBytes_ += static_cast<int>(unit.size());
    if (ssrc != 0) dump_.Save(ssrc, in, static_cast<uint8_t>(type), true);
    if ((type == PLT_H264 || type == PLT_H265) && in.size() > 4 && in[4] == 0xFD) {
        Log(Level::kInfo, "handle[%d] key frame sent ssrc[%u]", handle_, ssrc);
    }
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
    Log(Level::kInfo, "handle[%d] receive state ssrc[%u] want[%d] id[%u]", handle_, ssrc, want,
        receiveStateId_.load());
    return 0;
}

int OrrinMediaSession::RequestIFrame(uint32_t ssrc) {
    if (invalid_) return NMR_ERR_INVALID_SESSION;
    if (active_ < 0) return NMR_ERR_NOT_CONNECTED;
    if (!wantSsrcs_.contains(ssrc)) return NMR_ERR_UNKNOWN_HANDLE;
    Log(Level::kInfo, "handle[%d] request key frame ssrc[%u]", handle_, ssrc);
    if (!regrps_) return NMR_ERR_NOT_CONNECTED;
    QueueControl([this, ssrc] { SendRequestIFrame(ssrc, fastIFrame_); });
    return 0;
}

void OrrinMediaSession::CleanSendCache() {
    if (invalid_ || !started_ || active_ < 0) return;
    QueueCallback([this] {
        ZpMutexGuard guard(state_);
        EndpointSlot* first = ActiveFirst();
        if (!invalid_ && first != nullptr) link_.CleanSendCache(nullptr, &first->link);
    });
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
    QueueControl([this] {
        Json::Value v(Json::objectValue);
        v["send"] = Json::UInt64(link_.Now());
        SendMC(kMcCheckDelay, json::Compact(v).c_str());
    });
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
    QueueControl([this, bodyText] { SendMC(kMcBandwidth, bodyText.c_str()); });
    std::string event = ObjectText({{"action", up ? "raising" : "declining"},
                                    {"currentbandwidth", static_cast<Json::UInt>(bandwidth / 1024)},
                                    {"direction", "send"},
                                    {"targetbandwidth", body["SendSize"]}});
    QueueCallback([this, event] {
        Log(Level::kDebug, "BandWidthCB handle[%d] %s", handle_, event.c_str());
        Emit(NMR_Event_NetBandwidth, event);
    });
    if (maxOut != nullptr) *maxOut = kMaxBandwidth;
    return true;
}

}  // namespace relaycast::nmr
