/*
 * Plays the media server for two session registries over one fake link. Register runs on the
 * caller's thread and waits for each packet the session sends before it answers. Deliver hands
 * over a unit and a marker, then sleeps until a callback reports that marker or an invalid
 * session. Those callbacks find the object through the Side in their user pointer and leave their
 * news under mutex_. Bandwidth calls carry no such pointer and go through the static current_, so
 * only the object built last receives them.
 */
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

void Quiet(const char*, int, relaycast::nmr::Level, const char*) {}

const relaycast::nmr::LinkApi& Api() {
    static const relaycast::nmr::LinkApi api = FakeLink::Api();
    return api;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "media sessions: %s\n", what);
    std::abort();
}

// Reads the action from bytes 16 to 19, lowest byte first: 05 00 00 00 gives 5. A unit with an
// ssrc, or one shorter than a control head, gives nullopt, which equals no action.
std::optional<uint32_t> ActionOf(const SentUnit& unit) {
    if (unit.ssrc != 0 || unit.bytes.size() < relaycast::nmr::kMcHeadLength) return std::nullopt;
    return static_cast<uint32_t>(unit.bytes[16] | unit.bytes[17] << 8 | unit.bytes[18] << 16 |
                                 unit.bytes[19] << 24);
}

// Looks through everything recorded so far, so a packet sent before the call counts too.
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
    for (bool vendor : {false, true}) {
        Side& side = sides_[vendor];
        side.owner = this;
        side.vendor = vendor;
        side.manager =
            std::make_unique<relaycast::nmr::OrrinMediaManager>(Api(), &ForwardBandwidth);
        if (vendor) side.manager->MKInit();
    }
    // Set last, when both managers exist: ForwardBandwidth calls into both without a null check.
    current_ = this;
}

MediaSessions::~MediaSessions() {
    // Cleared before the members go, so that a bandwidth call during teardown does not reach a
    // destroyed manager.
    current_ = nullptr;
}

void MediaSessions::ForwardBandwidth(HandleSocket* h, const char* addr, int bandwidth, int* maxOut,
                                     unsigned char up) {
    // Each registry answers only for links of its own sessions.
    if (current_ == nullptr) return;
    for (Side& side : current_->sides_)
        side.manager->OnBandwidth(h, addr, bandwidth, maxOut, up);
}

relaycast::nmr::Callbacks MediaSessions::callbacks(bool vendor) {
    relaycast::nmr::Callbacks callbacks;
    callbacks.onDataEx = &OnData;
    callbacks.onEventEx = &OnEvent;
    // Points into this object, which therefore has to outlive every session made with these
    // callbacks.
    callbacks.user = &sides_[vendor];
    return callbacks;
}

void MediaSessions::OnData(int handle, void* user, const char*, int, unsigned ssrc, unsigned,
                           PlayLoadType, unsigned short sequence) {
    if (ssrc != kSessionMarkerSsrc) return;
    auto& side = *static_cast<Side*>(user);
    MediaSessions& self = *side.owner;
    std::lock_guard lock(self.mutex_);
    self.marker_ = {side.vendor, handle};
    self.markerSequence_ = sequence;
    self.changed_.notify_all();
}

void MediaSessions::OnEvent(int handle, void* user, _NMR_Event event, const char*) {
    if (event != NMR_Event_InvalidClient) return;
    auto& side = *static_cast<Side*>(user);
    MediaSessions& self = *side.owner;
    std::lock_guard lock(self.mutex_);
    self.invalid_ = {side.vendor, handle};
    self.changed_.notify_all();
}

MediaSessions::Registered MediaSessions::Register(int port, const std::string& extra, bool vendor) {
    FakeLink& fake = link();
    const std::string cookie = relaycast::test::CookieFor(
        R"({"raknet":[{"ip":"127.0.0.1","port":)" + std::to_string(port) + "}]" + extra + "}");
    Registered session;
    session.vendor = vendor;
    session.port = port;
    if (manager(vendor).CreateWithCookie(&session.handle, cookie.c_str(), callbacks(vendor)) != 0)
        Fail("the session was not created");
    session.first = fake.LinkTo(port, false);
    if (session.first == nullptr) Fail("the session made no link");
    const std::string address = "127.0.0.1:" + std::to_string(port);
    fake.Connect(session.first, address);
    WaitSent(session.first, relaycast::nmr::kMcReg);
    // The predicate also stores the link it finds; it stays null until the session has opened one.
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
    const Named named{session.vendor, session.handle};
    std::unique_lock lock(mutex_);
    // An invalid session may never pass the marker on, so either report ends the wait. The
    // predicate is tested before sleeping, so a callback that ran before the lock was taken is not
    // missed.
    if (!changed_.wait_for(lock, 60s, [&] {
            return (marker_ == named && markerSequence_ == marker) || invalid_ == named;
        }))
        Fail("the session did not take the marker");
    if (invalid_ != named) return true;
    // Cleared so that a later session with the same handle is not taken for invalid.
    invalid_ = {};
    // Callbacks take mutex_; holding it here would deadlock if Destroy waits for one of them.
    lock.unlock();
    manager(session.vendor).Destroy(session.handle);
    return false;
}

}  // namespace quentava::fuzz
