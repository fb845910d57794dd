// A recursive mutex: the adapter's callers may re-enter it from its own callbacks.
#pragma once

#include <mutex>

namespace quentava::voe {

class SimpleMutex {
  public:
    void Init() {}
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    // For std::lock_guard.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

  private:
    std::recursive_mutex mutex_;
};

}  // namespace quentava::voe
