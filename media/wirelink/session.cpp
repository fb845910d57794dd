// libwirelink, the transport module: send sessions hand units to Relaycast with their ssrc;
// receive sessions take the units Relaycast delivers for their ssrc and pass them down their chain
// on a delivery thread of their own, paced by the age of the queue. One Relaycast handle serves the
// whole process, made from the cookie the application sets.
//
// Threads: the application's configuration threads call the keys; the audio send queue and the
// capture thread call the input function; Relaycast's session thread calls the data and event
// callbacks; each bound receive session has its delivery thread, which calls downstream with no
// lock held. The list lock is never held while a delivery thread is joined.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/contract/codec.h"
#include "media/contract/module.h"
#include "media/wirelink/pacing.h"
#include "media/wirelink/stream_stats.h"
#include "relaycast/inc/NorviMediaRtp.h"

using NmrEventCallback = void (*)(const char* eventName, const char* json);

extern "C" {
// Declared ahead of their definitions because SetCookie hands both callbacks to Relaycast.
void INL_WIRELINK_HANDLE_OnData(int handle, const char* data, int length, unsigned ssrc,
                                unsigned timestamp, PlayLoadType type, unsigned short sequence);
void INL_WIRELINK_HANDLE_OnEvent(int handle, _NMR_Event event, const char* json);
// Kept apart from any handle: SetCookie applies it again to each handle it makes.
__attribute__((visibility("default"))) int64_t nm_nMaxBandWidth = 2048;
__attribute__((visibility("default"))) NmrEventCallback s_onNmrEventCb = nullptr;
}

namespace {

using namespace quentava::contract;
using Clock = std::chrono::steady_clock;

// A steady clock, so changes of the wall clock cannot disturb queue ages or rate windows. Only
// differences between two values mean anything.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// One received unit with its own copy of the payload. A unique_ptr carries it from QueueReceived
// through the queue to Deliver, so dropping it anywhere frees the bytes.
struct RecvUnit {
    uint32_t ssrc;
    BufStreamData desc;
    std::vector<uint8_t> bytes;
    int64_t arrivalUs;
};

// A session of either direction. Sending uses only ssrc and stats; receiving adds the queue, which
// AddData fills from Relaycast's thread and Deliver empties on the session's own thread.
struct TransportSession : SessionBase {
    TransportSession() = default;
    // The delivery thread uses the members below, so it must be finished or detached before they
    // are destroyed; destroying a joinable std::thread would also end the process.
    ~TransportSession() { StopDelivery(); }

    void StartDelivery();
    void StopDelivery();
    void Deliver();
    void AddData(std::unique_ptr<RecvUnit> unit);
    std::unique_ptr<RecvUnit> GetNext();
    void Flush();

    // Set by a configuration thread while the data callback and the delivery thread compare
    // against it. Input sends nothing while it is 0.
    std::atomic<uint32_t> ssrc{0};
    wirelink::StreamStats stats;
    // Written by AddData under queueLock but read by Deliver without it, hence atomic. It stays 0,
    // which means a 1 ms pause, until a unit first arrives behind a waiting one.
    std::atomic<float> factor{0};

    std::mutex queueLock;
    // Serves both the wait for units and the pacing pause, so a stop can cut either short.
    std::condition_variable queueChanged;
    std::deque<std::unique_ptr<RecvUnit>> queue;  // guarded by queueLock
    bool stop = false;                            // guarded by queueLock
    std::thread delivery;
    // While the delivery thread is inside the downstream call: where it learns that the call
    // deleted this session. Used by that thread only.
    bool* deletedInCall = nullptr;
};

// The module-wide state.
struct Wide {
    // -1 stands for no handle; 0 is a valid one, so tests must use >= 0.
    std::atomic<int> handle{-1};
    // A handle Relaycast declared invalid. The event callback only parks it here; Created, Deleted
    // or SetCookie destroys it later.
    std::atomic<int> handleSetAside{-1};
    std::atomic<bool> connected{false};
    std::mutex cookieLock;  // serialises cookie changes
    std::string cookie;     // guarded by cookieLock
    // Filled by Init and read by AddData without a lock, so it must be in place before units
    // arrive.
    wirelink::PacingIntervals intervals;
};

Wide& W() {
    static quentava::NoDestroy<Wide> wide;  // Relaycast's threads may call in during exit
    return *wide;
}

// Compared with strlen by >=, so the longest accepted cookie has 1023 characters.
constexpr size_t kCookieLimit = 1024;

// The exchange lets just one of several concurrent callers see the old number, so a handle is not
// destroyed twice. Calling it with no handle does nothing.
void DestroyHandle(std::atomic<int>& handle) {
    int old = handle.exchange(-1);
    if (old >= 0) NMR_Destory(old);
}

// The flag falls first, so that Input calls starting from then on turn back before they reach the
// handle.
void DestroyOpenHandle() {
    W().connected = false;
    DestroyHandle(W().handle);
}

int SetCookie(const char* cookie);

// ---- the receive side ----

void TransportSession::StartDelivery() {
    std::lock_guard guard(queueLock);
    stop = false;
    // A repeated bind finds the thread joinable and keeps it, so two threads never drain the same
    // queue.
    if (!delivery.joinable()) {
        delivery = std::thread([this] { Deliver(); });
        // Named before the bind returns, so that the thread is known by its name from then on.
        pthread_setname_np(delivery.native_handle(), "wirelink_send");
    }
}

void TransportSession::StopDelivery() {
    {
        // The flag must change under the lock: set outside it, the change could fall between the
        // thread's test and its sleep, and the notification would be lost.
        std::lock_guard guard(queueLock);
        stop = true;
    }
    queueChanged.notify_all();
    // False for a session that never had a function bound, such as one that only sends.
    if (delivery.joinable()) {
        if (delivery.get_id() != std::this_thread::get_id()) {
            delivery.join();
        } else {
            // Deleted from inside its own downstream call: the thread cannot wait for itself,
            // so it lets go and returns as soon as that call is back, touching nothing of ours.
            if (deletedInCall != nullptr) *deletedInCall = true;
            delivery.detach();
        }
    }
    // This also works on the delivery thread itself, because Deliver releases the lock before it
    // calls downstream.
    std::lock_guard guard(queueLock);
    queue.clear();
}

// Queues a unit and grades the backlog by the time between the oldest waiting unit and this one.
// With both thresholds at 200, a head that arrived at 1000 and a unit at 1350 are 350 apart, which
// gives factor 2.
void TransportSession::AddData(std::unique_ptr<RecvUnit> unit) {
    {
        std::lock_guard guard(queueLock);
        // With nothing waiting there is no age to measure, and the previous factor stays in force.
        if (!queue.empty()) {
            factor =
                wirelink::PacingFactor(W().intervals, unit->arrivalUs - queue.front()->arrivalUs);
        }
        queue.push_back(std::move(unit));
    }
    queueChanged.notify_one();
}

// Takes the oldest unit without waiting, or null when there is none. It competes with Deliver for
// the same queue, so a unit goes to one of them, not both.
std::unique_ptr<RecvUnit> TransportSession::GetNext() {
    std::lock_guard guard(queueLock);
    if (queue.empty()) return nullptr;
    auto unit = std::move(queue.front());
    queue.pop_front();
    return unit;
}

// Drops what is waiting but leaves the thread running. The caller must not hold queueLock, which
// is not recursive.
void TransportSession::Flush() {
    std::lock_guard guard(queueLock);
    queue.clear();
}

// The delivery loop: take the oldest unit, pass it downstream, act on the decoder's feedback, then
// pause. The lock is held while testing and waiting and released while a unit is processed, so
// AddData is not blocked by a slow decoder.
void TransportSession::Deliver() {
    std::unique_lock lock(queueLock);
    while (!stop) {
        if (queue.empty()) {
            // Until a unit arrives or the delivery stops: both notify under the queue lock.
            queueChanged.wait(lock, [this] { return stop || !queue.empty(); });
            continue;
        }
        // Moved out before the unlock, so neither Flush nor GetNext can reach the unit during the
        // call.
        auto unit = std::move(queue.front());
        queue.pop_front();
        lock.unlock();

        // Read afresh for each unit, so a changed binding takes effect with the next one.
        BufCallBack fn = down.fn();
        void* next = down.session();
        // The ssrc is compared again because it may have changed since the unit was queued; units
        // of the former stream are then dropped.
        bool deliverable =
            next != nullptr && fn != nullptr && !down.unbound() && unit->ssrc == ssrc.load();
        if (deliverable) {
            DecodeFeedback feedback{};
            // Points to this pass's stack, so downstream may write to it only until the call
            // returns.
            unit->desc.feedback = &feedback;
            bool gone = false;
            // StopDelivery writes through this pointer when the session is deleted inside the
            // call. The flag lives on the stack, so it can still be read once the session is gone.
            deletedInCall = &gone;
            fn(next, reinterpret_cast<const BufDesc*>(&unit->desc), unit->bytes.data(),
               static_cast<int>(unit->bytes.size()), down.param());
            // The call deleted the session: nothing of it may be touched, not even its lock.
            if (gone) return;
            deletedInCall = nullptr;
            if (feedback.state == DECODE_STATE_NEED_KEY_FRAME) {
                // The request names the unit's ssrc rather than the session's, which may have
                // changed during the call.
                int handle = W().handle;
                if (handle >= 0) NMR_RequestIFrame(handle, unit->ssrc);
            }
            // Both states discard the units already waiting; a key frame request alone would still
            // leave them to be delivered.
            if (feedback.state == DECODE_STATE_NEED_KEY_FRAME ||
                feedback.state == DECODE_STATE_FLUSH_QUEUE) {
                Flush();
            }
            stats.SetPicture(feedback.width, feedback.height);
            // Worked out before the unit is freed, since the codec comes from it.
            auto pause = wirelink::PauseAfter(static_cast<int32_t>(unit->desc.codec), stats.fps(),
                                              factor.load());
            unit.reset();
            lock.lock();
            // The predicate tests only stop, so a unit arriving during the pause wakes the thread
            // without shortening the pause, while StopDelivery ends it at once.
            if (pause.count() > 0) queueChanged.wait_for(lock, pause, [this] { return stop; });
            continue;
        }
        // An undeliverable unit is dropped without a pause, so a queue with no receiver empties
        // quickly.
        unit.reset();
        lock.lock();
    }
}

// ---- module ----

struct Transport {
    using Session = TransportSession;
    static constexpr const char* kHelp = "WIRELINK 1.0.0:\n\nSConfig: \nNConfig: \nJConfig:";
    static constexpr Bind kBind = Bind::kSessionOnly;

    // Without the file the default intervals stay. At most 1024 bytes are read; if a longer file
    // is cut so that it no longer parses, the defaults stay too.
    static void Init() {
        std::ifstream file("config/wirelink_cacheinterval.json");
        if (!file) return;
        std::string text(1024, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(file.gcount()));
        W().intervals = wirelink::ParseIntervals(text);
    }

    // Makes sure a new session finds a handle, building one from the remembered cookie if there is
    // none, for instance after an InvalidClient event.
    static void Created(Session&) {
        if (W().handle < 0) {
            W().connected = false;
            std::string saved;
            {
                // Copied and released before the call, because SetCookie takes the same
                // non-recursive lock.
                std::lock_guard guard(W().cookieLock);
                saved = W().cookie;
            }
            SetCookie(saved.c_str());
        }
        DestroyHandle(W().handleSetAside);
    }

    // Closes the connection with the last session. The cookie text stays, so the next Created can
    // connect again.
    static void Deleted() {
        bool empty;
        {
            // Scoped so that the list lock is free while handles are destroyed; the data callback
            // needs that lock too.
            std::shared_lock guard(QuentavaModuleSessions().lock());
            empty = QuentavaModuleSessions().items().empty();
        }
        if (!empty) return;
        DestroyOpenHandle();
        DestroyHandle(W().handleSetAside);
    }

    // Every bind with a function wants the stream and runs the delivery thread, also one after
    // an unbind: the session stays marked unbound, so nothing reaches its downstream again, but
    // the server is told what the application asked for.
    static int Bound(Session& session, BufCallBack fn) {
        int handle = W().handle;
        // A null function is an unbind: the server is told to stop sending, while the delivery
        // thread keeps running until the session is destroyed.
        if (fn == nullptr) {
            if (handle >= 0) NMR_SetReceiveState(handle, session.ssrc, false);
            return 0;
        }
        if (handle >= 0) NMR_SetReceiveState(handle, session.ssrc, true);
        session.StartDelivery();
        return 0;
    }

    static int SetCookieKey(Session*, const char* value) { return SetCookie(value); }

    // Changes the cookie of the open handle in place, where SetCookie would destroy the handle and
    // make another. It therefore needs an open handle and refuses null.
    static int ResetCookieKey(Session*, const char* value) {
        int handle = W().handle;
        if (handle < 0 || value == nullptr || std::strlen(value) >= kCookieLimit) return -1;
        {
            // Held only for the copy, not during the Relaycast call. Created reads this text when
            // it has to make a new handle.
            std::lock_guard guard(W().cookieLock);
            W().cookie = value;
        }
        int rc = NMR_ResetCookie(handle, value);
        if (rc == 0) return 0;
        return Refuse(rc, "setJConfig: create wirelink failed");
    }

    // Keeps the low 32 bits, so an ssrc passed as a negative number still arrives whole: -1
    // becomes 4294967295.
    static int SetSsrc(Session* session, long value) {
        session->ssrc = static_cast<uint32_t>(value);
        return 0;
    }

    static int SetMaxBandwidth(Session*, long value) {
        // Remembered as well as applied, so that handles made later get the same limit.
        nm_nMaxBandWidth = value;
        NMR_EnableQos(W().handle, static_cast<unsigned>(value), true);
        return 0;
    }

    // A value of 0 gives a null pointer, which switches the forwarding of events off.
    static int SetEventCallback(Session*, long value) {
        // The key carries a function address as a number.
        s_onNmrEventCb =
            reinterpret_cast<NmrEventCallback>(value);  // NOLINT(performance-no-int-to-ptr)
        return 0;
    }

    // Only a query without a session gets the module's limit; one with a session gets 0.
    static long Bandwidth(Session* session) {
        return session != nullptr ? 0 : static_cast<int32_t>(nm_nMaxBandWidth);
    }

    static long RequestIFrame(Session* session) {
        int handle = W().handle;
        NMR_RequestIFrame(handle, session->ssrc);
        return 0;
    }

    // Not a pure read: Status starts a new window when the current one is stale.
    static std::optional<std::string> StreamStatus(Session* session, const cJSON*) {
        return session->stats.Status(NowUs());
    }

    static constexpr std::array<SetSKey<Session>, 2> kSetS{{
        {"cookie", Scope::kModule, &SetCookieKey},
        {"resetcookie", Scope::kModule, &ResetCookieKey},
    }};
    // The handlers under kSession use their session without testing for null, so they must not be
    // moved to a wider scope; those under kModule ignore it.
    static constexpr std::array<SetNKey<Session>, 3> kSetN{{
        {"ssrc", Scope::kSession, &SetSsrc},
        {"maxBandwidth", Scope::kModule, &SetMaxBandwidth},
        {"nmrEventCB", Scope::kModule, &SetEventCallback},
    }};
    static constexpr std::array<GetNKey<Session>, 2> kGetN{{
        {"bandwidth", Scope::kAny, &Bandwidth},
        {"requestIFrame", Scope::kSession, &RequestIFrame},
    }};
    static constexpr std::array<GetJKey<Session>, 1> kGetJ{{
        {"streamStatus", Scope::kSession, &StreamStatus},
    }};

    static int Input(Session* session, const BufDesc* desc, const uint8_t* data, int len,
                     void* extra);

    // Returns the result unchanged, so a caller can report and return in one statement.
    template <class R>
    static R Refuse(R result, const char* message) {
        QuentavaModuleErrors().Report("%s", message);
        return result;
    }

    static SessionList<Session>& QuentavaModuleSessions();
    static ErrorText& QuentavaModuleErrors();
};

// Sends one unit, audio or video by desc->type, which also decides what extra points to. It
// returns 0 even when the unit is dropped, so the caller cannot tell a dropped unit from a sent
// one.
int Transport::Input(Session* session, const BufDesc* desc, const uint8_t* data, int len,
                     void* extra) {
    int handle = W().handle;
    if (session == nullptr || desc == nullptr || handle < 0 || !W().connected ||
        session->ssrc == 0) {
        return 0;
    }
    _StreamInfo info{};
    PlayLoadType type;
    uint64_t timestamp;
    if (desc->type == BUF_SEND_AUDIO) {
        info.cStreamType = 0;
        // For audio, extra is a single volume byte; without it the volume is sent as 255.
        info.audio_volume =
            extra != nullptr ? *static_cast<const uint8_t*>(extra) : static_cast<uint8_t>(255);
        if (desc->send.codec == CODEC_OPUS_8K) {
            type = PLT_OPUS_8K;
        } else if (desc->send.codec == CODEC_OPUS) {
            type = PLT_OPUS_48K;
        } else {
            // Other codecs leave here before the statistics are touched, so they do not show up in
            // the stream status.
            return 0;
        }
        session->stats.Audio(static_cast<int32_t>(desc->send.codec));
        timestamp = desc->send.timestamp;
    } else if (desc->type == BUF_STREAM_DATA) {
        info.cStreamType = 1;
        if (desc->stream.codec == CODEC_H264) {
            type = PLT_H264;
        } else if (desc->stream.codec == CODEC_H265) {
            type = PLT_H265;
        } else {
            return 0;
        }
        session->stats.Video(static_cast<int32_t>(desc->stream.codec));
        // For video, extra is a BufEncodedPacket and supplies the picture size and rate.
        if (extra != nullptr) {
            const auto* packet = static_cast<const BufEncodedPacket*>(extra);
            session->stats.CountUnit();
            session->stats.SetPicture(packet->width, packet->height);
            info.fps = packet->fps;
        } else {
            session->stats.Unframed();
        }
        info.width = session->stats.width();
        info.height = session->stats.height();
        timestamp = desc->stream.timestamp;
    } else {
        return 0;
    }
    // A negative length counts as no bytes instead of wrapping to a huge number.
    session->stats.AddBytes(static_cast<uint32_t>(len > 0 ? len : 0), NowUs());
    // The timestamp is cut to 32 bits and wraps: 4294967386 goes out as 90.
    NMR_Send(handle, reinterpret_cast<const char*>(data), len, session->ssrc,
             static_cast<unsigned>(timestamp), type, &info);
    return 0;
}

}  // namespace

// Stands after the complete Transport; the code below reaches the session list and the error text
// through QuentavaModule.
QUENTAVA_MODULE_EXPORTS(Transport)

namespace {

SessionList<TransportSession>& Transport::QuentavaModuleSessions() {
    return QuentavaModule::Sessions();
}
ErrorText& Transport::QuentavaModuleErrors() {
    return QuentavaModule::Errors();
}

// Brings the handle in line with a cookie: null closes it, the cookie already in use keeps it, and
// a different one replaces it.
int SetCookie(const char* cookie) {
    NMR_MKInit();
    DestroyHandle(W().handleSetAside);
    // Tested before anything is closed, so a cookie that is too long leaves the open handle
    // working.
    if (cookie != nullptr && std::strlen(cookie) >= kCookieLimit) return -1;
    // Held through the create call, so two threads setting cookies cannot both make a handle. The
    // event callback does not take this lock and can run meanwhile.
    std::lock_guard guard(W().cookieLock);
    if (cookie == nullptr) {
        DestroyOpenHandle();
        return 0;
    }
    if (W().handle >= 0) {
        // Compared only while a handle is open, so the same cookie can be set again to reconnect
        // after the handle was lost.
        if (W().cookie == cookie) return 0;
        DestroyOpenHandle();
    }
    int handle = -1;
    int rc = NMR_CreateWithCookie(&handle, cookie, &INL_WIRELINK_HANDLE_OnData,
                                  &INL_WIRELINK_HANDLE_OnEvent);
    if (rc != 0) {
        // No handle: a later create or cookie tries again, and nothing is sent meanwhile.
        W().handle = -1;
        return Transport::Refuse(rc, "setJConfig: create wirelink failed");
    }
    // Stored only after success, and before the handle is published. Input needs both a handle and
    // the connected flag, so an early connect event alone starts no sending.
    W().cookie = cookie;
    W().handle = handle;
    NMR_EnableQos(handle, static_cast<unsigned>(nm_nMaxBandWidth), true);
    return 0;
}

}  // namespace

namespace {

// Hands a received unit to the first bound session with its ssrc. It only copies and queues, so
// Relaycast's thread does not wait for the decoder.
void QueueReceived(const char* data, int length, unsigned ssrc, unsigned timestamp,
                   PlayLoadType type, unsigned short sequence) {
    auto codec = CodecOfPayloadType(type);
    // An empty unit passes even with null data; an unknown payload type or a negative length is
    // dropped.
    if (!codec || length < 0 || (data == nullptr && length > 0)) return;
    std::shared_lock guard(QuentavaModule::Sessions().lock());
    for (const auto& session : QuentavaModule::Sessions().items()) {
        if (session->deleted || session->down.session() == nullptr || session->down.unbound() ||
            session->down.fn() == nullptr || session->ssrc != ssrc) {
            continue;
        }
        auto unit = std::make_unique<RecvUnit>();
        unit->ssrc = ssrc;
        unit->desc = BufStreamData{BUF_RECV_STREAM, static_cast<uint32_t>(*codec), timestamp,
                                   sequence, nullptr};
        auto* bytes = reinterpret_cast<const uint8_t*>(data);
        // Copied because Deliver reads the bytes later, on another thread, after this callback has
        // returned.
        unit->bytes.assign(bytes, bytes + length);
        unit->arrivalUs = NowUs();
        session->AddData(std::move(unit));
        // Only video counts units, as they are the source of the frame rate.
        if (IsVideoCodec(*codec)) {
            session->stats.Video(*codec);
            session->stats.CountUnit();
        } else {
            session->stats.Audio(*codec);
        }
        session->stats.AddBytes(static_cast<uint32_t>(length), NowUs());
        // If two sessions share an ssrc, only the earlier one in the list gets the unit.
        return;
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void INL_WIRELINK_HANDLE_OnData(int, const char* data,
                                                                       int length, unsigned ssrc,
                                                                       unsigned timestamp,
                                                                       PlayLoadType type,
                                                                       unsigned short sequence) {
    // Called from Relaycast's session thread: nothing thrown here may reach it.
    try {
        // Copying the payload can throw std::bad_alloc; the unit is then lost and the reason is
        // kept as the module's error.
        QueueReceived(data, length, ssrc, timestamp, type, sequence);
    } catch (const std::exception& e) {
        QuentavaModule::Errors().Report("receive: %s", e.what());
    }
}

// Runs on Relaycast's thread and takes no lock, so it cannot block against SetCookie, which holds
// cookieLock while it creates a handle.
__attribute__((visibility("default"))) void INL_WIRELINK_HANDLE_OnEvent(int, _NMR_Event event,
                                                                        const char* json) {
    switch (event) {
        case NMR_Event_NetConnect:
            W().connected = true;
            break;
        case NMR_Event_NetClose:
            W().connected = false;
            break;
        case NMR_Event_NetBandwidth:
            // Copied first, so the pointer tested is the pointer called. The application's
            // function runs on Relaycast's thread.
            if (NmrEventCallback cb = s_onNmrEventCb) cb("NMR_Event_NetBandwidth", json);
            break;
        case NMR_Event_InvalidClient: {
            // Taken out at once, so senders see no handle and the next Created or SetCookie makes
            // a new one.
            int handle = W().handle.exchange(-1);
            if (handle >= 0) W().handleSetAside = handle;
            W().connected = false;
            break;
        }
        case NMR_Event_EMidSwitchTo:
            if (NmrEventCallback cb = s_onNmrEventCb) cb("NMR_Event_EMidSwitchTo", json);
            break;
        default:
            break;
    }
}

// Takes ownership of the unit before any test, so it is freed even when the session is null or not
// found. The unit must be a RecvUnit allocated with new, such as one from INL_WIRELINK_GetNext.
__attribute__((visibility("default"))) void INL_WIRELINK_AddData(void* session, void* unit) {
    std::unique_ptr<RecvUnit> owned(static_cast<RecvUnit*>(unit));
    if (session == nullptr || !owned) return;
    std::shared_lock guard(QuentavaModule::Sessions().lock());
    if (TransportSession* s = QuentavaModule::Sessions().Find(session))
        s->AddData(std::move(owned));
}

// The caller owns the returned unit and can give it back through INL_WIRELINK_AddData. Null means
// an unknown session or an empty queue.
__attribute__((visibility("default"))) void* INL_WIRELINK_GetNext(void* session) {
    std::shared_lock guard(QuentavaModule::Sessions().lock());
    TransportSession* s = QuentavaModule::Sessions().Find(session);
    return s != nullptr ? s->GetNext().release() : nullptr;
}

}  // extern "C"
