// The page's subscriptions to stream notifications and the "notify" thread that raises them: once
// a second it raises every subscription that asks for updates and whose interval, counted in whole
// seconds, has come round. The thread exists while at least one subscription does.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quentava {

struct NotifySubscription {
    bool get = false;
    bool update = false;
    int interval = 0;  // ms
};

class Notifier {
  public:
    // `emit` raises one notification by name: on the "notify" thread with the subscription lock
    // held, and, for get, on the thread that calls Attach, without it.
    explicit Notifier(std::function<void(const std::string& name)> emit);
    ~Notifier();  // ends the thread
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void Attach(const std::string& name, bool get, bool update, int interval);
    void Detach(const std::string& name);

    // Whether a subscription with this interval reports on pass `pass` of the thread.
    static bool Due(int interval, long pass);

  private:
    void Loop();
    void StopThread(std::unique_lock<std::mutex>& lock);

    std::function<void(const std::string&)> emit_;
    std::mutex lock_;  // SubscriptionLock: taken before the orchestrator's stream lock
    std::condition_variable wake_;
    std::map<std::string, NotifySubscription> subscriptions_;  // guarded by lock_
    bool stopping_ = false;                                    // guarded by lock_
    std::thread thread_;  // started by the first subscription, joined after the last
};

}  // namespace quentava
