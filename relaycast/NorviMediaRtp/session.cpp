// The session's life, its two queues and the session thread.
#include "relaycast/NorviMediaRtp/session.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "relaycast/NorviMediaRtp/session_internal.h"
#include "relaycast/NorviMediaRtp/session_messages.h"

namespace relaycast::nmr {

using namespace internal;

// Runs one item for heartbeat or ManagerPass. An exception costs only that item: the loop around
// it goes on to the next.
void OrrinMediaSession::RunGuarded(CMsgBase& item) {
    // Input from the server must not end the thread that handles it.
    try {
        item.Run();
    } catch (const std::exception& e) {
        NMR_LOG(Level::kErr, "handle[%d] %s failed: %s", handle_, item.Name(), e.what());
    } catch (...) {
        NMR_LOG(Level::kErr, "handle[%d] %s failed", handle_, item.Name());
    }
}

namespace {

// "CMsg_OnData:31 CMsg_OnEvent:2": how many items of each kind, in order of first appearance.
std::string Tally(const std::vector<OrrinMediaSession::MsgPtr>& items) {
    std::vector<std::pair<const char*, size_t>> counts;
    for (const auto& item : items) {
        const char* name = item->Name();
        // Compared by text, so equal names at different addresses share one count.
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& c) { return std::strcmp(c.first, name) == 0; });
        if (it == counts.end()) {
            counts.emplace_back(name, 1);
        } else {
            ++it->second;
        }
    }
    std::string text;
    for (const auto& [name, count] : counts) {
        if (!text.empty()) text += ' ';
        text += name;
        text += ':';
        text += std::to_string(count);
    }
    return text;
}

}  // namespace

OrrinMediaSession::OrrinMediaSession(const LinkApi& link, int handle, bool vendorMode)
    : link_(link),
      handle_(handle),
      vendorMode_(vendorMode),
      random_(static_cast<std::mt19937::result_type>(std::time(nullptr))),
      mkavInfo_(vendorMode ? "{\"enable\":1}" : "{\"enable\":0}"),
      audio_(vendorMode,
             [this](const AudioDelivery& d) {
                 // Dumped first: a unit the application has seen is in the dump.
                 dump_.Save(d.queueSsrc, d.data, d.type, false);
                 DeliverData(d.data.data(), static_cast<int>(d.data.size()), d.ssrc,
                             static_cast<uint64_t>(d.timestamp), d.type, d.sequence);
             }),
      timers_([this](uint32_t id) {
          // Timers expire inside ManagerPass, on the manager thread; the item carries the event
          // over to the session thread, where the application is called. Once started_ is false an
          // expiry is dropped.
          if (started_) QueueCallback(new CMsg_OnEvent(this, id));
      }) {
    SetThreadName("NorviMediaRtp");
    // Every item queued wakes the thread, and a received unit's audio check runs with its item:
    // an idle pass has nothing to do, and this sleep only bounds a wake that never comes.
    SetIdleSleep(1000);
    CMediaFrameBK::Instance().SetPacketRelease(link.MemFree);
}

OrrinMediaSession::~OrrinMediaSession() {
    BeginDestroy();
    FinishDestroy();
    Stop();  // a destroy from the session's own thread left the join to here
}

// Works in a fixed order: endpoints, started_, first item, thread. If CreateEndpoints or Start
// fails, the links made so far are closed and started_ is left false.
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
    // Queued before Start, so the item is waiting when the thread makes its first pass.
    QueueCallback(new CMsg_OnBegin(this));
    if (Start() != 0) {
        started_ = false;
        ZpMutexGuard guard(state_);
        CloseAllLinks();
        return NMR_ERR_NOT_CONNECTED;
    }
    return 0;
}

// The flag goes up first, so RaknetOnData refuses units from this moment; connect and close events
// are still queued.
void OrrinMediaSession::QueueReset(const std::string& token, const Json::Value& cookie) {
    resetting_ = true;
    QueueCallback(new CMsg_OnResetCookie(this, token, cookie));
}

// With started_ false the link handlers and the timer callback turn new events away, and heartbeat
// releases what is left of its batch without running it.
void OrrinMediaSession::BeginDestroy() {
    timers_.Clear();
    started_ = false;
    SignalStop();
    // The thread may be in its idle sleep of up to 1000 ms; the wake lets it notice the stop
    // sooner.
    Wake();
}

// Does its work once: tornDown_, tested under teardownLock_, makes later calls return, the
// destructor's among them. The thread is stopped before the queues are dropped and the links
// closed, so no item runs meanwhile, unless the call comes from an item itself.
void OrrinMediaSession::FinishDestroy() {
    std::lock_guard guard(teardownLock_);
    if (tornDown_) return;
    tornDown_ = true;
    // A thread cannot join itself, so a destroy from inside a callback skips the stop. Before the
    // first heartbeat threadId_ is the empty id, which matches no running thread, and the stop
    // goes ahead.
    if (std::this_thread::get_id() != threadId_) Stop();
    DropQueues();
    {
        ZpMutexGuard state(state_);
        for (EndpointSlot& slot : slots_) {
            if (slot.port != 0 || slot.open)
                NMR_LOG(Level::kDebug, "handle[%d] closing link %p", handle_,
                        static_cast<void*>(&slot.link));
            CloseSlot(slot, true);
        }
        active_ = -1;
    }
    audio_.Clear();
}

// Each queue is swapped into a local vector, so its items are released at the end of the function
// with neither queue lock held.
void OrrinMediaSession::DropQueues() {
    // Released without running.
    std::vector<MsgPtr> callbacks;
    {
        std::lock_guard guard(callbackLock_);
        callbacks.swap(callbackQueue_);
    }
    std::vector<MsgPtr> controls;
    {
        std::lock_guard guard(controlLock_);
        controls.swap(controlQueue_);
    }
}

// Takes ownership first, so the item is released even if push_back throws.
void OrrinMediaSession::QueueCallback(CMsgBase* item) {
    MsgPtr owned(item);
    size_t size;
    {
        std::lock_guard guard(callbackLock_);
        callbackQueue_.push_back(std::move(owned));
        size = callbackQueue_.size();
    }
    Queued(size);
}

// From 301 items on a long queue is logged, but nothing is dropped here. Callers let go of
// callbackLock_ first, so the woken thread does not run straight into it.
void OrrinMediaSession::Queued(size_t size) {
    if (size > 300) {
        NMR_LOG(Level::kErr, "OrrinMediaSession msg too long: handle[%d] size[%zu]", handle_, size);
    }
    Wake();
}

// Wakes nobody: the item waits for the next ManagerPass.
void OrrinMediaSession::QueueControl(CMsgBase* item) {
    MsgPtr owned(item);
    std::lock_guard guard(controlLock_);
    controlQueue_.push_back(std::move(owned));
}

// One pass of the session thread. The whole queue is swapped out and run with callbackLock_ free,
// so link threads can go on queueing, and an item queued by a running item is left for a later
// pass.
int OrrinMediaSession::heartbeat() {
    if (threadId_.load() == std::thread::id()) threadId_ = std::this_thread::get_id();
    uint64_t start = link_.Now();
    std::vector<MsgPtr> items;
    {
        std::lock_guard guard(callbackLock_);
        items.swap(callbackQueue_);
    }
    // A batch of 31 or more is logged at once, a smaller one only when over 10 seconds have passed
    // since the last such line.
    if (start - lastQueueLog_ > 10'000 || items.size() > 30) {
        NMR_LOG(Level::kInfo, "OrrinMediaSession handle[%d] msgsize[%zu]", handle_, items.size());
        if (items.size() > 30)
            NMR_LOG(Level::kDebug, "handle[%d] taken: %s", handle_, Tally(items).c_str());
        lastQueueLog_ = start;
    }
    for (MsgPtr& item : items) {
        // Tested before each item, because an earlier one may have destroyed the session; the rest
        // are then released unrun.
        if (started_) RunGuarded(*item);
        item.reset();  // Release
    }
    uint64_t spent = link_.Now() - start;
    if (spent > 50) {
        NMR_LOG(Level::kInfo, "OrrinMediaSession handle[%d] msgsize[%zu] cbtime[%u]", handle_,
                items.size(), static_cast<unsigned>(spent));
    }
    if (started_) {
        uint64_t now = link_.Now();
        // Only while audio is arriving: every arrival already runs the check, so this pass only
        // sweeps what a stall left behind.
        if (now - lastAudioCheck_ < 10) {
            lastAudioCheck_ = now;
            audio_.Check(now);
            uint64_t took = link_.Now() - now;
            if (took > 50) {
                NMR_LOG(Level::kInfo, "OrrinMediaSession handle[%d] audio cbtime[%u]", handle_,
                        static_cast<unsigned>(took));
            }
        }
    } else {
        NMR_LOG(Level::kInfo, "[OrrinMediaSession] handle[%d] stop thread", handle_);
    }
    // Resetting the pointers left the vector's size alone, so this still tells whether the pass
    // had items.
    return items.empty() ? 0 : 1;
}

void OrrinMediaSession::finish() {
    // The last callback of every session, whether or not it was destroyed.
    Emit(NMR_Event_End, "");
}

// The extended callback, which also gets the user pointer, wins when both are set; with neither
// set the event is dropped.
void OrrinMediaSession::Emit(_NMR_Event event, const std::string& text) {
    if (callbacks_.onEventEx != nullptr) {
        callbacks_.onEventEx(handle_, callbacks_.user, event, text.c_str());
    } else if (callbacks_.onEvent != nullptr) {
        callbacks_.onEvent(handle_, event, text.c_str());
    }
}

// Chooses the callback as Emit does. The timestamp is narrowed to 32 bits: 4294967301 reaches the
// application as 5.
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

// An invalid session returns before its queue is touched, and its items stay there for DropQueues.
// The batch is taken before the timers are checked, so control items queued during this pass wait
// for the next one.
bool OrrinMediaSession::ManagerPass(uint64_t nowMs) {
    if (invalid_) return false;
    std::vector<MsgPtr> items;
    {
        std::lock_guard guard(controlLock_);
        items.swap(controlQueue_);
    }
    timers_.Check(nowMs);
    // Guarded as the session thread's items are: a failing item must not end the manager thread,
    // which serves every session.
    for (MsgPtr& item : items) {
        RunGuarded(*item);
        item.reset();  // Release
    }
    return true;
}

namespace {

// The session behind a link record, held for the duration of a handler call.
ZpRef<OrrinMediaSession> Owner(HandleSocket* h) {
    // A null record gives an empty reference, on which the handlers return at once.
    return h != nullptr ? ZpRef<OrrinMediaSession>(static_cast<OrrinMediaSession*>(h->pUser))
                        : ZpRef<OrrinMediaSession>();
}

}  // namespace

void OrrinMediaSession::RaknetOnConnect(HandleSocket* h, HandleSocket**, const char* addr) {
    auto self = Owner(h);
    if (!self) return;
    NMR_LOG(Level::kInfo, "[OnConnect] handle[%d] socket[%p] %s", self->handle_,
            static_cast<void*>(h), addr != nullptr ? addr : "");
    if (!self->started_) return;
    self->QueueCallback(new CMsg_OnConnect(self.get(), h, AddrText(addr)));
}

void OrrinMediaSession::RaknetOnClose(HandleSocket* h, int messageId, const char* addr) {
    auto self = Owner(h);
    if (!self) return;
    NMR_LOG(Level::kInfo, "[OnClose] handle[%d] socket[%p] %s", self->handle_,
            static_cast<void*>(h), addr != nullptr ? addr : "");
    if (!self->started_) return;
    self->QueueCallback(new CMsg_OnClose(self.get(), h, messageId, AddrText(addr)));
}

// Returns 1 when the unit is refused, before a frame is made from the packet, and 0 once its frame
// is queued.
int OrrinMediaSession::RaknetOnData(void* packet, HandleSocket* h, const char* payload, int length,
                                    int ssrc, long timestamp, char payloadType,
                                    unsigned short sequence, const char* addr) {
    auto self = Owner(h);
    if (!self || !self->started_ || self->resetting_) return 1;
    OrrinMediaSession* session = self.get();
    uint64_t now = session->link_.Now();
    if (now - session->lastDataLog_ >= 10'000) {
        session->lastDataLog_ = now;
        NMR_LOG(Level::kInfo, "[OnData] handle[%d], socket[%p] %s", session->handle_,
                static_cast<void*>(h), addr != nullptr ? addr : "");
    }
    size_t size;
    {
        // Tested again under the queue lock: a reset is flagged before its item is queued, so no
        // unit of the old endpoints can land behind it.
        std::lock_guard guard(session->callbackLock_);
        if (session->resetting_) return 1;
        // The cast through uint32_t drops any sign extension: a timestamp of -1 becomes 4294967295
        // and not a negative 64-bit value.
        IMediaFrame* frame = CMediaFrameBK::Instance().GetMediaFrame(
            reinterpret_cast<const uint8_t*>(payload), length, static_cast<uint32_t>(ssrc),
            static_cast<int64_t>(static_cast<uint32_t>(timestamp)),
            static_cast<uint8_t>(payloadType), sequence, addr, h, packet);
        MsgPtr item(new CMsg_OnData(session, frame));
        session->callbackQueue_.push_back(std::move(item));
        size = session->callbackQueue_.size();
    }
    session->Queued(size);
    return 0;
}

}  // namespace relaycast::nmr
