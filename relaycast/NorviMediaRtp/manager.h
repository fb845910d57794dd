// OrrinMediaManager: the registry behind the NMR_ interface. It maps handles and cookie texts to
// sessions, keeps destroyed sessions for a grace period, and runs the manager thread (every 10 ms
// while a session lives: the sessions' control queues and timers; the dump and delay switch files
// and the log clean-up at their own periods). With no session the thread sleeps until the next of
// those periods or the end of a grace period is due, and a creation wakes it.
//
// One recursive registry lock guards the maps and every call into a session. No thread is joined
// while it is held: destroyed and invalid sessions are stopped after it is released.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "relaycast/NorviMediaRtp/link_api.h"
#include "relaycast/NorviMediaRtp/session.h"
#include "relaycast/util/mutex.h"
#include "relaycast/util/thread.h"

namespace relaycast::nmr {

class OrrinMediaManager : public ZpThread {
  public:
    // bandwidth is handed to the link layer at every creation; it must forward to OnBandwidth.
    OrrinMediaManager(const LinkApi& link, RakBandwidthEvent bandwidth, bool startThread = true);
    ~OrrinMediaManager() override;

    void MKInit() { vendorMode_ = true; }
    int CreateWithCookie(int* handle, const char* cookie, const Callbacks& callbacks);
    int ResetCookie(int handle, const char* cookie);
    int Destroy(int handle);
    int Send(int handle, const char* data, int length, unsigned ssrc, unsigned timestamp,
             PlayLoadType type, const _StreamInfo* info);
    void SetLogInfo(const char* folder, unsigned size);
    int MediaControl(int handle, int action, const char* text);
    int SetReceiveState(int handle, unsigned ssrc, bool want);
    int RequestIFrame(int handle, unsigned ssrc);
    void CleanSendCache(int handle);
    int RunMode(int handle, unsigned mode);
    void OnBandwidth(HandleSocket* link, const char* addr, int bandwidth, int* maxOut,
                     unsigned char up);

    // One pass of the manager thread at the given time.
    void Pass(uint64_t nowMs);
    // How long the manager thread may sleep after a pass at nowMs: the session tick while a session
    // lives, else until the next periodic check or the end of a grace period.
    int IdleMs(uint64_t nowMs);

    std::string logFolder();
    uint64_t maxTotalLogSize();
    size_t releasing();

  protected:
    int heartbeat() override;

  private:
    using SessionRef = ZpRef<OrrinMediaSession>;
    SessionRef Find(int handle);
    static std::vector<SessionRef>& KeptAtExit();
    void Switches(uint64_t nowMs);

    const LinkApi& link_;
    RakBandwidthEvent bandwidth_;
    std::atomic<bool> vendorMode_{false};

    ZpMutex registry_;
    std::map<int, SessionRef> handles_;                // guarded by registry_
    std::map<std::string, SessionRef> tokens_;         // guarded by registry_
    std::multimap<uint64_t, SessionRef> releaseList_;  // guarded by registry_
    int counter_ = 1;                                  // guarded by registry_

    ZpMutex logSettings_;
    std::string logFolder_ = "./log";                        // guarded by logSettings_
    uint64_t maxTotalLog_ = 268'435'456;                     // guarded by logSettings_
    std::mutex passLock_;                                    // one pass at a time, whoever runs it
    uint64_t lastCleanup_, lastDumpCheck_, lastDelayCheck_;  // guarded by passLock_
    bool dumping_ = false;                                   // guarded by passLock_

    EveryNth sendErrLog_{1000}, controlErrLog_{1000};
};

}  // namespace relaycast::nmr
