#include "platform/main_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "common/c_handle.h"

namespace quentava::platform {

MainQueue& MainQueue::Instance() {
    static NoDestroy<MainQueue> queue;  // worker threads may still post while statics go
    return *queue;
}

MainQueue::MainQueue()
    : main_thread_(std::this_thread::get_id()), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MainQueue::~MainQueue() {
    if (wake_fd_ >= 0) close(wake_fd_);
}

// A full counter (never reached) or a descriptor that could not be made leaves the loop to its
// other wake-ups: nothing to handle.
void MainQueue::Wake() const {
    uint64_t one = 1;
    if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0) return;
}

void MainQueue::ClearWake() const {
    uint64_t count = 0;
    if (wake_fd_ >= 0 && read(wake_fd_, &count, sizeof count) < 0) return;
}

void MainQueue::Posted() const {
    if (!IsMainThread()) Wake();
}

bool MainQueue::Async(Task task) {
    {
        std::lock_guard guard(lock_);
        if (closed_) return false;
        ready_.push_back(std::move(task));
    }
    Posted();
    return true;
}

bool MainQueue::After(Clock::time_point when, Task task) {
    {
        std::lock_guard guard(lock_);
        if (closed_) return false;
        at_.emplace(when, std::move(task));
    }
    Posted();
    return true;
}

std::optional<MainQueue::Clock::time_point> MainQueue::NextDue(Clock::time_point now) const {
    std::lock_guard guard(lock_);
    if (closed_) return std::nullopt;
    if (!ready_.empty()) return now;
    if (!at_.empty()) return at_.begin()->first;
    return std::nullopt;
}

bool MainQueue::Sync(const Task& task) {
    if (IsMainThread()) {
        if (IsClosed()) return false;
        task();
        return true;
    }
    // The flag is shared: a task that Close drops is destroyed later, after this frame is gone.
    auto ran = std::make_shared<bool>(false);
    std::unique_lock guard(lock_);
    if (closed_) return false;
    ready_.push_back([&task, ran, this] {
        task();
        std::lock_guard inner(lock_);
        *ran = true;
        done_.notify_all();
    });
    Wake();
    done_.wait(guard, [&] { return *ran || closed_; });
    return *ran;
}

void MainQueue::RunDue(Clock::time_point now) {
    std::deque<Task> batch;
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        batch.swap(ready_);
        while (!at_.empty() && at_.begin()->first <= now) {
            batch.push_back(std::move(at_.begin()->second));
            at_.erase(at_.begin());
        }
    }
    for (Task& task : batch)
        task();
}

void MainQueue::Close() {
    std::deque<Task> dropped;
    std::multimap<Clock::time_point, Task> dropped_later;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        dropped.swap(ready_);
        dropped_later.swap(at_);
        done_.notify_all();
    }
    // Destroyed outside the lock: a task's captures may post again.
}

bool MainQueue::IsClosed() const {
    std::lock_guard guard(lock_);
    return closed_;
}

}  // namespace quentava::platform
