// The worker-thread base of both halves of Relaycast: a thread that calls heartbeat() until it is
// stopped. heartbeat() > 0 asks for the next call at once, 0 lets the thread idle for up to the
// idle sleep, < 0 ends the thread. Wake() cuts an idle sleep short when work arrives; Stop() also
// wakes it, so a stop never waits for a sleep to run out. The link layer knows the class as
// LThread, the session library as ZpThread; finish() runs when a stop request ends the loop.
//
// A derived class must call Stop() in its own destructor: the base destructor runs after the
// derived part is gone, and the thread must not call into it then.
//
// Stop() and the destructor may also be called on the thread itself (a heartbeat that ends its own
// worker): a thread cannot wait for itself, so Stop() then only asks it to stop, and the
// destructor lets it go; the default run() touches nothing of a destroyed object on its way out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace relaycast {

class PollingThread {
  public:
    static constexpr int kStopped = 1;
    static constexpr int kRunning = 2;
    static constexpr int kStopping = 3;

    PollingThread() = default;
    PollingThread(const PollingThread&) = delete;
    PollingThread& operator=(const PollingThread&) = delete;
    virtual ~PollingThread();

    // 0 when the thread runs, -1 when it could not be created.
    virtual int Start();
    // A running thread is asked to stop; it does so at its next pass.
    virtual int SignalStop();
    // Asks the thread to stop and joins it; on the thread itself, only asks it to stop (a later
    // Stop() or the destructor from another thread joins it).
    virtual int Stop();
    // As Stop, but waits at most ms for the thread to end. False when it is still running: the
    // object must then stay alive (never destroyed) for as long as the thread may need it.
    bool StopWithin(int ms);
    virtual int run();
    virtual int heartbeat() { return 0; }
    virtual void finish() {}

    // Ends the current idle sleep early.
    void Wake();
    // True when called on the thread itself: from heartbeat() or anything it calls.
    bool OnOwnThread() const { return runner_.load() == std::this_thread::get_id(); }
    int State() const { return state_.load(); }
    // The next idle sleeps; a heartbeat may set it for the sleep that follows it.
    void SetIdleSleep(int ms) { idleMs_ = ms; }
    // The name stays with the object, at most 16 characters; the system thread keeps its own.
    void SetThreadName(const char* name) { name_ = std::string(name ? name : "").substr(0, 16); }
    const std::string& ThreadName() const { return name_; }

    // Sleeps ms milliseconds of the calendar clock; a clock that goes backwards ends the sleep.
    static void SleepMs(int ms);

  protected:
    // Idles for up to the idle sleep, or until Wake() or a stop request.
    void IdleWait();

  private:
    std::atomic<int> state_{kStopped};
    std::atomic<int> idleMs_{10};
    std::string name_;
    std::thread thread_;
    std::atomic<std::thread::id> runner_{};  // set by the thread as it starts
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    bool woken_ = false;  // guarded by wakeMutex_
    // Shared with the thread, so that it outlives an object destroyed on its own thread.
    struct Lifetime {
        std::atomic<bool> destroyed{false};
        std::mutex mutex;
        std::condition_variable ended;
        bool hasEnded = false;  // guarded by mutex: run() has returned
    };
    std::shared_ptr<Lifetime> life_ = std::make_shared<Lifetime>();
};

}  // namespace relaycast

using LThread = relaycast::PollingThread;
using ZpThread = relaycast::PollingThread;
