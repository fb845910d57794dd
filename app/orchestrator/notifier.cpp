/*
 * Keeps one subscription per name and runs one thread that raises them, sleeping between passes on
 * a condition variable so that a stop can wake it early.
 */
#include "app/orchestrator/notifier.h"

#include <pthread.h>

#include <chrono>

namespace quentava {

Notifier::Notifier(std::function<void(const std::string&)> emit) : emit_(std::move(emit)) {}

Notifier::~Notifier() {
    std::unique_lock lock(lock_);
    subscriptions_.clear();
    StopThread(lock);
}

bool Notifier::Due(int interval, long pass) {
    // An interval of 2500 becomes 2, so passes 0, 2 and 4 report; below 1000 the division would
    // give 0, so every pass does.
    return interval < 1000 || pass % (interval / 1000) == 0;
}

void Notifier::Attach(const std::string& name, bool get, bool update, int interval) {
    if (!get && !update) return;
    if (name != "notify.media.streamStatus" && name != "notify.media.streamContentChange") return;
    {
        std::unique_lock lock(lock_);
        subscriptions_[name] = {get, update, interval};
        if (!thread_.joinable()) {
            stopping_ = false;
            thread_ = std::thread([this] { Loop(); });
        }
    }
    if (get) emit_(name);
}

void Notifier::Detach(const std::string& name) {
    std::unique_lock lock(lock_);
    if (subscriptions_.erase(name) == 0) return;
    if (subscriptions_.empty()) StopThread(lock);
}

void Notifier::StopThread(std::unique_lock<std::mutex>& lock) {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake_.notify_all();
    // The lock is released for the join because Loop needs it to wake, see stopping_ and return.
    std::thread ending = std::move(thread_);
    lock.unlock();
    ending.join();
    lock.lock();
}

void Notifier::Loop() {
    pthread_setname_np(pthread_self(), "notify");
    std::unique_lock lock(lock_);
    for (long pass = 0; !stopping_ && !subscriptions_.empty(); ++pass) {
        for (const auto& [name, subscription] : subscriptions_) {
            // emit_ runs under lock_ here, so it must not call Attach or Detach, which would lock
            // it again.
            if (subscription.update && Due(subscription.interval, pass)) emit_(name);
        }
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
    }
}

}  // namespace quentava
