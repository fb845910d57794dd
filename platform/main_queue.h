// The main thread's work queue. Other threads hand it work, at once, at a time or synchronously;
// the main loop runs what is due once per pass. Once closed, the queue runs nothing more and every
// waiting or later synchronous call returns false at once, so that no thread waits on a main thread
// that has stopped serving it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace quentava::platform {

class MainQueue {
  public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    // The process's queue; the thread that first calls this is the main thread.
    static MainQueue& Instance();

    MainQueue();

    bool IsMainThread() const { return std::this_thread::get_id() == main_thread_; }

    // Queues the task for the next pass. False when the queue is closed.
    bool Async(Task task);
    // Queues the task for the first pass at or after `when`.
    bool After(Clock::time_point when, Task task);
    // Runs the task on the main thread and waits for it; on the main thread it runs at once. False
    // when the queue was closed before the task ran.
    bool Sync(const Task& task);

    // Main thread, once per loop pass: runs every task that is due, in order.
    void RunDue(Clock::time_point now = Clock::now());

    // Main thread: stops the queue. Pending tasks are dropped and waiting callers released.
    void Close();
    bool IsClosed() const;

  private:
    std::thread::id main_thread_;
    mutable std::mutex lock_;
    std::condition_variable done_;               // signalled when a synchronous task has run
    std::deque<Task> ready_;                     // guarded by lock_
    std::multimap<Clock::time_point, Task> at_;  // guarded by lock_
    bool closed_ = false;                        // guarded by lock_
};

}  // namespace quentava::platform
