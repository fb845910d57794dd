#include "relaycast/NorviMediaRtp/manager.h"

#include <algorithm>
#include <filesystem>

#include "relaycast/NorviMediaRtp/cookie.h"
#include "relaycast/NorviMediaRtp/guard.h"
#include "relaycast/NorviMediaRtp/log.h"
#include "relaycast/NorviMediaRtp/log_cleanup.h"
#include "relaycast/util/calendar_time.h"

namespace relaycast::nmr {
namespace {

constexpr int kSessionTickMs = 10;
constexpr uint64_t kReleaseGraceMs = 1000;
constexpr uint64_t kCleanupPeriodMs = 15'000;
constexpr uint64_t kSwitchPeriodMs = 10'000;
constexpr unsigned kLogFileLimit = 8'388'608;
constexpr uint64_t kMinTotalLog = 16'777'216;

// A parsed cookie within the limits, or none (101).
std::optional<Json::Value> CheckedCookie(const char* cookie) {
    if (cookie == nullptr) return std::nullopt;
    auto value = ParseCookie(cookie);
    if (!value) return std::nullopt;
    if (!WithinLimits(*value)) {
        NMR_LOG(Level::kErr, "cookie beyond the limits");
        return std::nullopt;
    }
    return value;
}

}  // namespace

OrrinMediaManager::OrrinMediaManager(const LinkApi& link, RakBandwidthEvent bandwidth,
                                     bool startThread)
    : link_(link), bandwidth_(bandwidth) {
    uint64_t now = link_.Now();
    lastCleanup_ = lastDumpCheck_ = lastDelayCheck_ = now;
    SetThreadName("OrrinMediaManager");
    link_.SetSendingMode(nullptr);
    if (startThread) Start();
    link_.SetLogFileMaxSize(kLogFileLimit);
}

OrrinMediaManager::~OrrinMediaManager() {
    std::vector<SessionRef> live;
    {
        ZpMutexGuard guard(registry_);
        for (auto& [handle, session] : handles_)
            live.push_back(session);
        handles_.clear();
        tokens_.clear();
    }
    Stop();
    // At process exit the link layer may still call the handlers of these sessions while it shuts
    // down; their threads stop here, and the objects stay, so that every link record those handlers
    // name remains valid.
    for (SessionRef& session : live) {
        session->BeginDestroy();
        session->Stop();
        KeptAtExit().push_back(session);
    }
}

// Sessions that were live at process exit, reachable until the very end (so that a leak check
// at exit does not count them).
std::vector<OrrinMediaManager::SessionRef>& OrrinMediaManager::KeptAtExit() {
    static auto* kept = new std::vector<SessionRef>;  // never freed: see the destructor
    return *kept;
}

OrrinMediaManager::SessionRef OrrinMediaManager::Find(int handle) {
    auto it = handles_.find(handle);
    return it != handles_.end() ? it->second : SessionRef();
}

int OrrinMediaManager::CreateWithCookie(int* handle, const char* cookie,
                                        const Callbacks& callbacks) {
    NMR_LOG(Level::kInfo, "Version Info: %d(norvimediartp) %s(raknetforc) data:%s time:%s", 1,
            link_.Version(), __DATE__, __TIME__);
    if (handle == nullptr) return NMR_ERR_BAD_COOKIE;
    *handle = 0;
    auto value = CheckedCookie(cookie);
    if (!value) return NMR_ERR_BAD_COOKIE;
    if (callbacks.onData == nullptr && callbacks.onDataEx == nullptr) {
        NMR_LOG(Level::kErr, "NMR_CreateWithCookie cb empty pOnData[null]");
        return NMR_ERR_BAD_COOKIE;
    }
    link_.SetBandwidthEvent(bandwidth_);
    std::vector<SessionRef> replaced;
    ZpMutexGuard guard(registry_);
    if (auto it = tokens_.find(cookie); it != tokens_.end()) {
        SessionRef owner = it->second;
        if (!owner->invalid()) {
            *handle = owner->handle();
            NMR_LOG(Level::kErr, "NMR_CreateWithCookie cookie owned by handle[%d]",
                    owner->handle());
            return NMR_ERR_TOKEN_OWNED;
        }
        handles_.erase(owner->handle());
        tokens_.erase(it);
        releaseList_.emplace(link_.Now(), owner);
    }
    do {
        ++counter_;
    } while (handles_.contains(counter_));
    *handle = counter_;
    SessionRef session(new OrrinMediaSession(link_, counter_, vendorMode_));
    int rc = session->Create(cookie, *value, callbacks);
    if (rc != 0) {
        NMR_LOG(Level::kErr, "NMR_CreateWithCookie handle[%d] failed[%d]", counter_, rc);
        return rc;
    }
    handles_.emplace(counter_, session);
    tokens_.emplace(cookie, session);
    NMR_LOG(Level::kDebug, "NMR_CreateWithCookie handle[%d]", counter_);
    Wake();  // the manager may be sleeping for seconds with no session: the tick starts now
    return 0;
}

int OrrinMediaManager::ResetCookie(int handle, const char* cookie) {
    auto value = CheckedCookie(cookie);
    if (!value) return NMR_ERR_BAD_COOKIE;
    ZpMutexGuard guard(registry_);
    if (tokens_.contains(cookie)) return NMR_ERR_TOKEN_OWNED;
    SessionRef session = Find(handle);
    if (!session) return NMR_ERR_INVALID_SESSION;
    std::erase_if(tokens_, [&](const auto& entry) { return entry.second.get() == session.get(); });
    tokens_.emplace(cookie, session);
    session->QueueReset(cookie, *value);
    return 0;
}

int OrrinMediaManager::Destroy(int handle) {
    SessionRef session;
    {
        ZpMutexGuard guard(registry_);
        session = Find(handle);
        if (!session) {
            NMR_LOG(Level::kErr, "NMR_Destory handle[%d] unknown", handle);
            return NMR_ERR_TOKEN_OWNED;
        }
        session->BeginDestroy();
        releaseList_.emplace(link_.Now(), session);
        std::erase_if(tokens_,
                      [&](const auto& entry) { return entry.second.get() == session.get(); });
        handles_.erase(handle);
    }
    // Outside the registry lock: the session thread may be waiting for it inside a callback.
    session->FinishDestroy();
    return 0;
}

int OrrinMediaManager::Send(int handle, const char* data, int length, unsigned ssrc,
                            unsigned timestamp, PlayLoadType type, const _StreamInfo* info) {
    ZpMutexGuard guard(registry_);
    SessionRef session = Find(handle);
    if (!session) {
        if (sendErrLog_.Due()) {
            NMR_LOG(Level::kErr, "[OrrinMediaManager] NMR_Send handle[%d] err, nSsrcs[%d]", handle,
                    static_cast<int>(ssrc));
        }
        return NMR_ERR_UNKNOWN_HANDLE;
    }
    _StreamInfo none{};
    none.cStreamType = 255;
    none.audio_volume = 255;
    return session->Send(reinterpret_cast<const uint8_t*>(data), length, ssrc, timestamp, type,
                         info != nullptr ? *info : none);
}

void OrrinMediaManager::SetLogInfo(const char* folder, unsigned size) {
    link_.SetLogFileMaxSize(size != 0 ? kLogFileLimit : 0);
    if (folder != nullptr) link_.SetLogPath(folder);
    ZpMutexGuard guard(logSettings_);
    if (folder != nullptr) logFolder_ = folder;
    maxTotalLog_ = size == 0 ? 0 : std::max<uint64_t>(size, kMinTotalLog);
}

std::string OrrinMediaManager::logFolder() {
    ZpMutexGuard guard(logSettings_);
    return logFolder_;
}

uint64_t OrrinMediaManager::maxTotalLogSize() {
    ZpMutexGuard guard(logSettings_);
    return maxTotalLog_;
}

size_t OrrinMediaManager::releasing() {
    ZpMutexGuard guard(registry_);
    return releaseList_.size();
}

int OrrinMediaManager::MediaControl(int handle, int action, const char* text) {
    ZpMutexGuard guard(registry_);
    SessionRef session = Find(handle);
    if (!session) {
        if (controlErrLog_.Due()) {
            NMR_LOG(Level::kErr, "[OrrinMediaManager] NMR_MediaControl handle[%d] err, nAction[%d]",
                    handle, action);
        }
        return NMR_ERR_UNKNOWN_HANDLE;
    }
    return session->MediaControl(action, text);
}

int OrrinMediaManager::SetReceiveState(int handle, unsigned ssrc, bool want) {
    ZpMutexGuard guard(registry_);
    SessionRef session = Find(handle);
    return session ? session->SetReceiveState(ssrc, want) : NMR_ERR_UNKNOWN_HANDLE;
}

int OrrinMediaManager::RequestIFrame(int handle, unsigned ssrc) {
    ZpMutexGuard guard(registry_);
    SessionRef session = Find(handle);
    return session ? session->RequestIFrame(ssrc) : NMR_ERR_UNKNOWN_HANDLE;
}

void OrrinMediaManager::CleanSendCache(int handle) {
    ZpMutexGuard guard(registry_);
    if (SessionRef session = Find(handle)) session->CleanSendCache();
}

int OrrinMediaManager::RunMode(int handle, unsigned mode) {
    ZpMutexGuard guard(registry_);
    SessionRef session = Find(handle);
    if (!session) return NMR_ERR_INVALID_SESSION;
    session->RunMode(mode);
    return 0;
}

void OrrinMediaManager::OnBandwidth(HandleSocket* link, const char* addr, int bandwidth,
                                    int* maxOut, unsigned char up) {
    ZpMutexGuard guard(registry_);
    for (auto& [handle, session] : handles_) {
        if (session->OnBandwidth(link, addr, bandwidth, maxOut, up != 0)) return;
    }
}

int OrrinMediaManager::heartbeat() {
    // Each session's items are guarded on their own; this is the last net for the pass itself
    // (the switch files, the log clean-up), so that the thread serving every session goes on.
    GuardedCall("OrrinMediaManager pass", 0, [this] {
        uint64_t now = link_.Now();
        Pass(now);
        SetIdleSleep(IdleMs(now));
        return 0;
    });
    return 0;
}

int OrrinMediaManager::IdleMs(uint64_t nowMs) {
    uint64_t due;
    {
        std::lock_guard pass(passLock_);
        due = std::min({lastCleanup_ + kCleanupPeriodMs, lastDumpCheck_ + kSwitchPeriodMs,
                        lastDelayCheck_ + kSwitchPeriodMs});
    }
    {
        ZpMutexGuard guard(registry_);
        if (!handles_.empty()) return kSessionTickMs;
        if (!releaseList_.empty())
            due = std::min(due, releaseList_.begin()->first + kReleaseGraceMs);
    }
    if (due <= nowMs) return kSessionTickMs;
    return static_cast<int>(std::clamp<uint64_t>(due - nowMs, kSessionTickMs, kCleanupPeriodMs));
}

void OrrinMediaManager::Switches(uint64_t nowMs) {
    if (nowMs >= lastCleanup_ + kCleanupPeriodMs) {
        lastCleanup_ = nowMs;
        CleanLogFolder(logFolder(), maxTotalLogSize());
    }
    std::string folder = logFolder();
    std::error_code ec;
    if (nowMs >= lastDumpCheck_ + kSwitchPeriodMs) {
        lastDumpCheck_ = nowMs;
        bool marker = std::filesystem::exists(folder + "/dump.txt", ec);
        if (marker != dumping_) {
            dumping_ = marker;
            ZpMutexGuard guard(registry_);
            for (auto& [handle, session] : handles_)
                session->Dump(marker, folder);
        }
    }
    if (nowMs >= lastDelayCheck_ + kSwitchPeriodMs) {
        lastDelayCheck_ = nowMs;
        if (std::filesystem::exists(folder + "/delay.txt", ec)) {
            ZpMutexGuard guard(registry_);
            for (auto& [handle, session] : handles_)
                session->CheckDelay();
        }
    }
}

void OrrinMediaManager::Pass(uint64_t nowMs) {
    std::lock_guard pass(passLock_);
    Switches(nowMs);
    std::vector<SessionRef> invalid;
    std::vector<SessionRef> expired;
    {
        ZpMutexGuard guard(registry_);
        for (auto& [handle, session] : handles_) {
            if (!session->ManagerPass(nowMs) && session->started()) {
                session->BeginDestroy();
                invalid.push_back(session);
            }
        }
        while (!releaseList_.empty() && releaseList_.begin()->first + kReleaseGraceMs <= nowMs) {
            expired.push_back(std::move(releaseList_.begin()->second));
            releaseList_.erase(releaseList_.begin());
        }
    }
    // Joins and frees happen here, outside the registry lock.
    for (SessionRef& session : invalid)
        session->FinishDestroy();
}

}  // namespace relaycast::nmr
