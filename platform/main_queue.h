// The main thread's work queue. Other threads hand it work, at once, at a time or synchronously;
// the main loop runs what is due once per pass, and sleeps on the queue's wake descriptor until the
// next task is due or another thread hands it one. Once closed, the queue runs nothing more and
// every waiting or later synchronous call returns false at once, so that no thread waits on a main
// thread that has stopped serving it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quentava::platform {

class MainQueue {
  public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    // The process's queue; the thread that first calls this is the main thread.
    static MainQueue& Instance();

    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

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

    // When the main loop has to run the queue again: now while a task waits, the time of the
    // earliest delayed one, or none.
    std::optional<Clock::time_point> NextDue(Clock::time_point now = Clock::now()) const;

    // Readable after work was handed in from another thread (or Wake was called) since the last
    // ClearWake: the main loop polls it while it sleeps. Wake is safe in a signal handler.
    int wake_fd() const { return wake_fd_; }
    void Wake() const;
    void ClearWake() const;

    // Main thread: stops the queue. Pending tasks are dropped and waiting callers released.
    void Close();
    bool IsClosed() const;

  private:
    // Work from another thread wakes the main loop; the main thread's own is seen before it sleeps.
    void Posted() const;

    std::thread::id main_thread_;
    int wake_fd_ = -1;  // an eventfd
    mutable std::mutex lock_;
    std::condition_variable done_;               // signalled when a synchronous task has run
    std::deque<Task> ready_;                     // guarded by lock_
    std::multimap<Clock::time_point, Task> at_;  // guarded by lock_
    bool closed_ = false;                        // guarded by lock_
};

}  // namespace quentava::platform
