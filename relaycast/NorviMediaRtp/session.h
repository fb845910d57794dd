// OrrinMediaSession: the endpoints and links of one cookie, the media-control exchange with the
// server and both media paths.
//
// Threads:
// - the session thread runs every callback into the application (connect, close, data, timer and
//   bandwidth items of the callback queue) and holds no lock while it calls out; every item queued
//   wakes it, and with none it sleeps;
// - the manager thread runs the control queue and the timers (OrrinMediaManager, registry lock);
// - interface callers send media and control packets (registry lock);
// - link-layer threads only queue items.
// Lock order: registry lock -> state_ -> timers -> queue locks. state_ guards the endpoints, the
// cookie and its text, and the per-ssrc send records: the session thread changes them while
// senders read them.
#pragma once

#include <json/value.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "relaycast/NorviMediaRtp/audio_delay.h"
#include "relaycast/NorviMediaRtp/cipher.h"
#include "relaycast/NorviMediaRtp/dump_stream.h"
#include "relaycast/NorviMediaRtp/event_timers.h"
#include "relaycast/NorviMediaRtp/frame_pool.h"
#include "relaycast/NorviMediaRtp/link_api.h"
#include "relaycast/NorviMediaRtp/log.h"
#include "relaycast/inc/NorviMediaRtp.h"
#include "relaycast/util/mutex.h"
#include "relaycast/util/ref_obj.h"
#include "relaycast/util/thread.h"

namespace relaycast::nmr {

struct Callbacks {
    ::pOnData onData = nullptr;
    ::pOnEvent onEvent = nullptr;
    ::pOnDataEx onDataEx = nullptr;
    ::pOnEventEx onEventEx = nullptr;
    void* user = nullptr;
};

struct EndpointSlot {
    std::string ip;
    uint16_t port = 0;  // 0: a free slot
    uint16_t clientPort = 0;
    HandleSocket link{};
    bool inside = false;
    bool ipv6 = false;
    // The link is registered with the link layer. Port 0 marks a free slot, but a cookie may name
    // port 0 too: a link made to it must still be closed.
    bool open = false;
};

// The send state of one ssrc: its sequence counter and the description last announced.
struct MediaSsrcSession {
    uint16_t sequence = 0;
    _StreamInfo info = Unset();

    static _StreamInfo Unset() {
        _StreamInfo i{};
        i.cStreamType = 255;
        return i;
    }
    void ReSetStreamInfo() {
        uint8_t volume = info.audio_volume;
        info = Unset();
        info.audio_volume = volume;
    }
    // Stores the description; true when the server should hear of it.
    bool NeedSendStreamInfo(const _StreamInfo& next);
};

class OrrinMediaSession : public ZpRefObj, public ZpThread {
  public:
    static constexpr int kEndpoints = 16;

    OrrinMediaSession(const LinkApi& link, int handle, bool vendorMode);
    ~OrrinMediaSession() override;

    int handle() const { return handle_; }
    bool invalid() const { return invalid_.load(); }
    bool started() const { return started_.load(); }

    // Builds the endpoints and starts the session thread; 0, 2 or 101. On failure the half-made
    // session is torn down.
    int Create(const std::string& token, const Json::Value& cookie, const Callbacks& callbacks);
    void QueueReset(const std::string& token, const Json::Value& cookie);

    // Destroying happens in two steps so that the session thread is never joined under the
    // registry lock: BeginDestroy (under it) stops timers and asks the thread to stop;
    // FinishDestroy (outside it) joins the thread, releases the queues and closes the links. From
    // the session's own thread FinishDestroy leaves the join to the destructor.
    void BeginDestroy();
    void FinishDestroy();

    // Under the registry lock.
    int Send(const uint8_t* data, int length, uint32_t ssrc, uint64_t timestamp, int type,
             const _StreamInfo& info);
    int SendMC(uint32_t action, const char* text);
    int MediaControl(int action, const char* text);
    int SetReceiveState(uint32_t ssrc, bool want);
    int RequestIFrame(uint32_t ssrc);
    void CleanSendCache();
    void RunMode(unsigned mode);
    void Dump(bool enable, const std::string& folder);
    void CheckDelay();
    // The manager's pass: false when the session was declared invalid and must be torn down.
    bool ManagerPass(uint64_t nowMs);
    // Whether link is this session's active second link; if so the report is queued.
    bool OnBandwidth(HandleSocket* link, const char* addr, int bandwidth, int* maxOut, bool up);

    // Link handlers (link-layer threads).
    static void RaknetOnConnect(HandleSocket* h, HandleSocket** accepted, const char* addr);
    static void RaknetOnClose(HandleSocket* h, int messageId, const char* addr);
    static int RaknetOnData(void* packet, HandleSocket* h, const char* payload, int length,
                            int ssrc, long timestamp, char payloadType, unsigned short sequence,
                            const char* addr);

  protected:
    int heartbeat() override;
    void finish() override;

  public:
    // A queued work item: a named record that the queue's owner runs and then releases. An item
    // dropped without running (the session stopped) is released all the same. Items hold the
    // session's pointer, not a counted reference: queues never outlive their session.
    class CMsgBase {
      public:
        explicit CMsgBase(OrrinMediaSession* session) : session_(session) {}
        virtual ~CMsgBase() = default;
        CMsgBase(const CMsgBase&) = delete;
        CMsgBase& operator=(const CMsgBase&) = delete;

        virtual const char* Name() const = 0;
        virtual void Run() = 0;
        virtual void Release() { delete this; }

      protected:
        OrrinMediaSession* session_;
    };
    struct MsgRelease {
        void operator()(CMsgBase* item) const { item->Release(); }
    };
    using MsgPtr = std::unique_ptr<CMsgBase, MsgRelease>;

  private:
    // Callback queue (session thread).
    class CMsg_OnBegin;
    class CMsg_OnResetCookie;
    class CMsg_OnConnect;
    class CMsg_OnData;
    class CMsg_OnClose;
    class CMsg_OnEvent;
    class CMsg_BandWidthCB;
    class CMsg_CleanSendCache;
    // Control queue (manager thread, registry lock).
    class CMsg_SendRegInfo;
    class CMsg_SendReg2Info;
    class CMsg_SendMKAVInfo;
    class CMsg_SendReceiveState;
    class CMsg_SendRequestIFrame;
    class CMsg_ReceiveState;
    class CMsg_CheckDelay;
    class CMsg_SendBandWidth;

    void RunGuarded(CMsgBase& item);

    // Queues; each takes the item over.
    void QueueCallback(CMsgBase* item);
    // After an item joined the callback queue, which now holds size items.
    void Queued(size_t size);
    void QueueControl(CMsgBase* item);
    void DropQueues();

    // Callbacks into the application (session thread, no lock held).
    void Emit(_NMR_Event event, const std::string& text);
    void DeliverData(const uint8_t* data, int length, uint32_t ssrc, uint64_t timestamp,
                     uint8_t type, uint16_t sequence);

    // Endpoints (state_ held).
    int CreateEndpoints(const Json::Value& cookie);
    int CreateLink(EndpointSlot& slot, bool second);
    void CloseSlot(EndpointSlot& slot, bool clear);
    void CloseAllLinks();
    int SlotOf(const HandleSocket* link) const;
    EndpointSlot* ActiveFirst();
    EndpointSlot* ActiveSecond();

    // Session-thread work.
    void OnConnect(HandleSocket* link, const std::string& addr);
    void OnClose(HandleSocket* link, int messageId, const std::string& addr);
    void OnData(IMediaFrame& frame);
    void OnVideo(IMediaFrame& frame);
    void OnMC(IMediaFrame& frame);
    void OnTimer(uint32_t id);
    void ResetCookie(const std::string& token, const Json::Value& cookie);
    void DisableConnectionTimers();

    // Control bodies (manager thread or caller, registry lock).
    std::string RegistrationBody();
    std::string ReceiveStateBody() const;
    void SendRequestIFrame(uint32_t ssrc, bool fast);
    bool PassesAudioGate(uint32_t ssrc, uint8_t level, uint64_t nowMs);

    const LinkApi& link_;
    const int handle_;
    const bool vendorMode_;
    Callbacks callbacks_;

    ZpMutex state_;
    std::string token_;                                       // guarded by state_
    Json::Value cookie_;                                      // guarded by state_
    std::array<EndpointSlot, size_t{2} * kEndpoints> slots_;  // guarded by state_
    std::atomic<int> active_{-1};                             // written under state_
    std::map<uint32_t, MediaSsrcSession> ssrcs_;              // guarded by state_
    std::mt19937 random_;                                     // guarded by state_

    std::atomic<bool> started_{false};
    std::atomic<bool> invalid_{false};
    std::atomic<bool> resetting_{false};
    std::atomic<bool> regrps_{false};
    std::atomic<bool> reg2rps_{false};
    std::atomic<bool> fastIFrame_{false};
    std::atomic<uint8_t> audioThreshold_{8};

    // Send state, under the registry lock.
    std::map<uint32_t, uint64_t> audioSendTick_;
    std::vector<uint8_t> staging_ = std::vector<uint8_t>(1024);
    std::vector<uint8_t> cipherBuffer_ = std::vector<uint8_t>(32768);
    std::string mkavInfo_;
    std::set<uint32_t> wantSsrcs_;
    std::atomic<uint32_t> receiveStateId_{0};
    EveryNth h265Log_{128}, notConnectedLog_{128}, invalidLog_{128}, unregisteredLog_{128},
        quietLog_{32};

    std::atomic<int> sendBytes_{0};
    std::atomic<int> sendBytesLastSecond_{0};
    static constexpr int kMaxBandwidth = 16'777'216;

    PayloadCipher cipher_;
    DumpStream dump_;
    AudioDelay audio_;
    EventTimers timers_;

    // Session thread only.
    std::map<uint32_t, uint16_t> recvSeq_;
    uint64_t lastQueueLog_ = 0;
    uint64_t lastAudioCheck_ = 0;
    uint64_t lastDataLog_ = 0;

    std::mutex callbackLock_;
    std::vector<MsgPtr> callbackQueue_;  // guarded by callbackLock_
    std::mutex controlLock_;
    std::vector<MsgPtr> controlQueue_;  // guarded by controlLock_

    std::atomic<std::thread::id> threadId_{};
    std::mutex teardownLock_;
    bool tornDown_ = false;  // guarded by teardownLock_
};

}  // namespace relaycast::nmr
