// The recursive mutex of both halves of Relaycast and its scoped lock. The link layer knows them as
// LMutex and LMutexGuard, the session library as ZpMutex and ZpMutexGuard.
#pragma once

#include <mutex>

namespace relaycast {

class RecursiveMutex {
  public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    int Lock() {
        mutex_.lock();
        return 0;
    }
    int Unlock() {
        mutex_.unlock();
        return 0;
    }
    // BasicLockable, so that std::lock_guard and std::unique_lock work as well.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

  private:
    std::recursive_mutex mutex_;
};

class RecursiveMutexGuard {
  public:
    explicit RecursiveMutexGuard(RecursiveMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~RecursiveMutexGuard() { mutex_.Unlock(); }
    RecursiveMutexGuard(const RecursiveMutexGuard&) = delete;
    RecursiveMutexGuard& operator=(const RecursiveMutexGuard&) = delete;

  private:
    RecursiveMutex& mutex_;
};

}  // namespace relaycast

using LMutex = relaycast::RecursiveMutex;
using LMutexGuard = relaycast::RecursiveMutexGuard;
using ZpMutex = relaycast::RecursiveMutex;
using ZpMutexGuard = relaycast::RecursiveMutexGuard;
