#include "relaycast/util/thread.h"

#include <sys/select.h>

#include <chrono>

#include "relaycast/util/calendar_time.h"

namespace relaycast {

PollingThread::~PollingThread() {
    int running = kRunning;
    state_.compare_exchange_strong(running, kStopping);
    if (OnOwnThread()) {
        // Destroyed by its own thread, which cannot wait for itself: it ends on its own.
        life_->destroyed = true;
        if (thread_.joinable()) thread_.detach();
        return;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    state_ = kStopped;
}

int PollingThread::Start() {
    if (thread_.joinable()) return -1;
    state_ = kRunning;
    {
        std::lock_guard lock(life_->mutex);
        life_->hasEnded = false;
    }
    try {
        thread_ = std::thread([this, life = life_] {
            runner_ = std::this_thread::get_id();
            run();
            std::lock_guard lock(life->mutex);
            life->hasEnded = true;
            life->ended.notify_all();
        });
    } catch (const std::system_error&) {
        state_ = kStopped;
        return -1;
    }
    return 0;
}

int PollingThread::SignalStop() {
    int running = kRunning;
    state_.compare_exchange_strong(running, kStopping);
    Wake();
    return 0;
}

int PollingThread::Stop() {
    if (state_ == kStopped && !thread_.joinable()) return 0;
    SignalStop();
    if (OnOwnThread()) return 0;  // the thread ends at its next pass
    if (thread_.joinable()) thread_.join();
    state_ = kStopped;
    return 0;
}

bool PollingThread::StopWithin(int ms) {
    if (!thread_.joinable()) {
        state_ = kStopped;
        return true;
    }
    SignalStop();
    if (OnOwnThread()) return false;
    {
        std::unique_lock lock(life_->mutex);
        if (!life_->ended.wait_for(lock, std::chrono::milliseconds(ms),
                                   [this] { return life_->hasEnded; }))
            return false;
    }
    thread_.join();
    state_ = kStopped;
    return true;
}

int PollingThread::run() {
    // Held here: a heartbeat may destroy the object, and nothing of it is touched after that.
    const std::shared_ptr<Lifetime> life = life_;
    while (state_ == kRunning) {
        int result = heartbeat();
        if (life->destroyed) return result;
        if (result < 0) {
            state_ = kStopping;
            return result;
        }
        if (result == 0) IdleWait();
    }
    finish();
    return 0;
}

void PollingThread::Wake() {
    {
        std::lock_guard lock(wakeMutex_);
        woken_ = true;
    }
    wakeCondition_.notify_all();
}

void PollingThread::IdleWait() {
    std::unique_lock lock(wakeMutex_);
    wakeCondition_.wait_for(lock, std::chrono::milliseconds(idleMs_.load()),
                            [this] { return woken_ || state_ != kRunning; });
    woken_ = false;
}

void PollingThread::SleepMs(int ms) {
    const uint64_t start = CalendarTime::GetTick64();
    uint64_t elapsed = 0;
    while (elapsed < static_cast<uint64_t>(ms)) {
        struct timeval wait {};
        const uint64_t left = static_cast<uint64_t>(ms) - elapsed;
        wait.tv_sec = static_cast<time_t>(left / 1000);
        wait.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
        select(0, nullptr, nullptr, nullptr, &wait);
        const uint64_t now = CalendarTime::GetTick64();
        if (now < start) return;  // the clock went back
        elapsed = now - start;
    }
}

}  // namespace relaycast
