// The exported NMR_ functions of Relaycast over the one registry, g_mediaManager.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "relaycast/NorviMediaRtp/guard.h"
#include "relaycast/NorviMediaRtp/log.h"
#include "relaycast/NorviMediaRtp/manager.h"
#include "relaycast/inc/NorviMediaRtp.h"
#include "relaycast/inc/RakNetForC.h"
#include "relaycast/util/calendar_time.h"

using relaycast::nmr::Callbacks;
using relaycast::nmr::Level;
using relaycast::nmr::LinkApi;
using relaycast::nmr::OrrinMediaManager;

namespace {

constexpr LinkApi kLinkLayer{
    &CreateSocket,      &StartClient,    &SendToServer,   &CloseSocket,       &MemFree,
    &GetNatAddrs,       &GetNetStatus,   &CleanSendCache, &SetBandwidthEvent, &SetLogPath,
    &SetLogFileMaxSize, &SetSendingMode, &Version,        &ZpTime::GetTick64};

// Each line keeps the source location of the statement that wrote it.
void ToLinkLog(const char* file, int line, Level level, const char* text) {
    RKLog(file, line, "NorviMediaRtp", static_cast<int>(level), "%s", text);
}

// Installed before the registry is built below, so that its first lines reach the link log.
const bool kLogInstalled = (relaycast::nmr::SetLogSink(&ToLinkLog), true);

}  // namespace

extern "C" void C_NMR_OnBandwidth(HandleSocket* link, const char* addr, int bandwidth, int* maxOut,
                                  unsigned char up);

extern "C" {
__attribute__((visibility("default")))
OrrinMediaManager g_mediaManager(kLinkLayer, &C_NMR_OnBandwidth);
const char RelaycastVersionString[] = "@(#)PROGRAM:Relaycast  PROJECT:Relaycast-1\n";
const double RelaycastVersionNumber = 1.0;
}

namespace {

// At process exit the registry is destroyed while other threads may still call in. Calls are
// counted while they are inside; once the gate has closed, a call fails at once without touching
// the registry. Both are constant-initialised and never destroyed, so they serve to the end.
constinit std::atomic<int> g_callsInside{0};
constinit std::atomic<bool> g_gateClosed{false};

// Runs just before the registry's destructor: exit handlers registered after an object was built
// run before it is destroyed. The calls already inside get up to 2 s to leave.
void CloseGate() {
    g_gateClosed = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (g_callsInside.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
const bool kGateAtExit = (std::atexit(&CloseGate), true);

// Nothing thrown inside may cross into the caller, and nothing reaches a registry that is going.
template <class F>
int Guard(const char* function, int failure, F&& body) noexcept {
    struct Inside {
        Inside() { g_callsInside.fetch_add(1); }
        ~Inside() { g_callsInside.fetch_sub(1); }
    } inside;
    if (g_gateClosed.load()) return failure;
    return relaycast::nmr::GuardedCall(function, failure, std::forward<F>(body));
}

}  // namespace

extern "C" void C_NMR_OnBandwidth(HandleSocket* link, const char* addr, int bandwidth, int* maxOut,
                                  unsigned char up) {
    Guard(__func__, 0, [&] {
        g_mediaManager.OnBandwidth(link, addr, bandwidth, maxOut, up);
        return 0;
    });
}

extern "C" {

int NMR_Version(void) {
    return 1;
}

void NMR_MKInit(void) {
    Guard(__func__, 0, [] {
        g_mediaManager.MKInit();
        return 0;
    });
}

int NMR_CreateWithCookie(int* handle, const char* cookie, pOnData onData, pOnEvent onEvent) {
    return Guard(__func__, NMR_ERR_BAD_COOKIE, [&] {
        Callbacks callbacks;
        callbacks.onData = onData;
        callbacks.onEvent = onEvent;
        return g_mediaManager.CreateWithCookie(handle, cookie, callbacks);
    });
}

int NMR_CreateWithCookieEx(int* handle, const char* cookie, pOnDataEx onData, pOnEventEx onEvent,
                           void* user) {
    return Guard(__func__, NMR_ERR_BAD_COOKIE, [&] {
        Callbacks callbacks;
        callbacks.onDataEx = onData;
        callbacks.onEventEx = onEvent;
        callbacks.user = user;
        return g_mediaManager.CreateWithCookie(handle, cookie, callbacks);
    });
}

int NMR_ResetCookie(int handle, const char* cookie) {
    return Guard(__func__, NMR_ERR_BAD_COOKIE,
                 [&] { return g_mediaManager.ResetCookie(handle, cookie); });
}

int NMR_Destory(int handle) {
    return Guard(__func__, NMR_ERR_TOKEN_OWNED, [&] { return g_mediaManager.Destroy(handle); });
}

int NMR_Send(int handle, const char* data, int length, unsigned ssrc, unsigned timestamp,
             PlayLoadType type, const _StreamInfo* info) {
    return Guard(__func__, NMR_ERR_NOT_CONNECTED, [&] {
        return g_mediaManager.Send(handle, data, length, ssrc, timestamp, type, info);
    });
}

void NMR_SetLogInfo(const char* folder, unsigned size) {
    Guard(__func__, 0, [&] {
        g_mediaManager.SetLogInfo(folder, size);
        return 0;
    });
}

void NMR_EnableQos(int, unsigned, bool) {}

int NMR_MediaControl(int handle, int action, const char* text) {
    return Guard(__func__, NMR_ERR_NOT_CONNECTED,
                 [&] { return g_mediaManager.MediaControl(handle, action, text); });
}

int NMR_SetReceiveState(int handle, unsigned ssrc, bool want) {
    return Guard(__func__, NMR_ERR_INVALID_SESSION,
                 [&] { return g_mediaManager.SetReceiveState(handle, ssrc, want); });
}

int NMR_RequestIFrame(int handle, unsigned ssrc) {
    return Guard(__func__, NMR_ERR_NOT_CONNECTED,
                 [&] { return g_mediaManager.RequestIFrame(handle, ssrc); });
}

void NMR_CleanSendCache(int handle) {
    Guard(__func__, 0, [&] {
        g_mediaManager.CleanSendCache(handle);
        return 0;
    });
}

int NMR_RunMode(int handle, unsigned mode) {
    return Guard(__func__, NMR_ERR_INVALID_SESSION,
                 [&] { return g_mediaManager.RunMode(handle, mode); });
}

}  // extern "C"
