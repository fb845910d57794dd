#include "tests/fuzz/media_sessions.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "relaycast/NorviMediaRtp/log.h"
#include "relaycast/NorviMediaRtp/media_control.h"
#include "tests/relaycast/cookie_text.h"

namespace quentava::fuzz {
namespace {

using namespace std::chrono_literals;
using relaycast::test::FakeLink;
using relaycast::test::SentUnit;

relaycast::nmr::OrrinMediaManager* g_manager = nullptr;

void ForwardBandwidth(HandleSocket* h, const char* addr, int bandwidth, int* maxOut,
                      unsigned char up) {
    if (g_manager != nullptr) g_manager->OnBandwidth(h, addr, bandwidth, maxOut, up);
}

void Quiet(relaycast::nmr::Level, const char*) {}

const relaycast::nmr::LinkApi& Api() {
    static const relaycast::nmr::LinkApi api = FakeLink::Api();
    return api;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "media sessions: %s\n", what);
    std::abort();
}

std::optional<uint32_t> ActionOf(const SentUnit& unit) {
    if (unit.ssrc != 0 || unit.bytes.size() < relaycast::nmr::kMcHeadLength) return std::nullopt;
    return static_cast<uint32_t>(unit.bytes[16] | unit.bytes[17] << 8 | unit.bytes[18] << 16 |
                                 unit.bytes[19] << 24);
}

void WaitSent(HandleSocket* link, uint32_t action) {
    FakeLink& fake = FakeLink::Get();
    const bool sent = fake.WaitUntil(
        [&] {
            for (const SentUnit& unit : fake.Sent())
                if (unit.link == link && ActionOf(unit) == action) return true;
            return false;
        },
        30s);
    if (!sent) Fail("a registration step was not sent");
}

}  // namespace

MediaSessions::MediaSessions() {
    relaycast::nmr::SetLogSink(&Quiet);
    link().Reset();
    manager_ = std::make_unique<relaycast::nmr::OrrinMediaManager>(Api(), &ForwardBandwidth);
    g_manager = manager_.get();
}

MediaSessions::~MediaSessions() {
    g_manager = nullptr;
}

relaycast::nmr::Callbacks MediaSessions::callbacks() {
    relaycast::nmr::Callbacks callbacks;
    callbacks.onDataEx = &OnData;
    callbacks.onEventEx = &OnEvent;
    callbacks.user = this;
    return callbacks;
}

void MediaSessions::OnData(int handle, void* user, const char*, int, unsigned ssrc, unsigned,
                           PlayLoadType, unsigned short sequence) {
    if (ssrc != kSessionMarkerSsrc) return;
    auto& self = *static_cast<MediaSessions*>(user);
    std::lock_guard lock(self.mutex_);
    self.markerHandle_ = handle;
    self.markerSequence_ = sequence;
    self.changed_.notify_all();
}

void MediaSessions::OnEvent(int handle, void* user, _NMR_Event event, const char*) {
    if (event != NMR_Event_InvalidClient) return;
    auto& self = *static_cast<MediaSessions*>(user);
    std::lock_guard lock(self.mutex_);
    self.invalidHandle_ = handle;
    self.changed_.notify_all();
}

MediaSessions::Registered MediaSessions::Register(int port, const std::string& extra) {
    FakeLink& fake = link();
    const std::string cookie = relaycast::test::CookieFor(
        R"({"raknet":[{"ip":"127.0.0.1","port":)" + std::to_string(port) + "}]" + extra + "}");
    Registered session;
    session.port = port;
    if (manager_->CreateWithCookie(&session.handle, cookie.c_str(), callbacks()) != 0)
        Fail("the session was not created");
    session.first = fake.LinkTo(port, false);
    if (session.first == nullptr) Fail("the session made no link");
    const std::string address = "127.0.0.1:" + std::to_string(port);
    fake.Connect(session.first, address);
    WaitSent(session.first, relaycast::nmr::kMcReg);
    if (!fake.WaitUntil([&] { return (session.second = fake.LinkTo(port, true)) != nullptr; }, 30s))
        Fail("the session made no second link");
    fake.Deliver(session.first, relaycast::test::ServerPacket(relaycast::nmr::kMcRegRsp, "{}"), 0,
                 PLT_MC_FIRST, 0);
    fake.Connect(session.second, address);
    WaitSent(session.second, relaycast::nmr::kMcReg2);
    fake.Deliver(session.second, relaycast::test::ServerPacket(relaycast::nmr::kMcReg2Rsp, "{}"), 0,
                 PLT_MC_FIRST, 0);
    ForgetSent();
    return session;
}

bool MediaSessions::Deliver(const Registered& session, HandleSocket* link,
                            std::span<const uint8_t> unit, uint32_t ssrc, uint8_t type,
                            uint16_t sequence, uint32_t timestamp) {
    FakeLink& fake = this->link();
    fake.Deliver(link, {unit.begin(), unit.end()}, ssrc, type, sequence, timestamp);
    const uint16_t marker = ++nextMarker_;
    fake.Deliver(session.first, std::vector<uint8_t>(8, 0), kSessionMarkerSsrc, PLT_H264, marker);
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 60s, [&] {
            return (markerHandle_ == session.handle && markerSequence_ == marker) ||
                   invalidHandle_ == session.handle;
        }))
        Fail("the session did not take the marker");
    if (invalidHandle_ != session.handle) return true;
    invalidHandle_ = 0;
    lock.unlock();
    manager_->Destroy(session.handle);
    return false;
}

}  // namespace quentava::fuzz
