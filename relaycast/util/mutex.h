// The recursive mutex of both halves of Relaycast and its scoped lock. The link layer knows them as
// LMutex and LMutexGuard, the session library as ZpMutex and ZpMutexGuard.
#pragma once

#include <pthread.h>

namespace relaycast {

class RecursiveMutex {
  public:
    // Statically initialised and never destroyed, as the standard library's recursive mutex is: a
    // process-wide object's lock may still be taken by a thread that runs on while the process
    // ends, after static destruction, and destroying an unheld mutex frees nothing here.
    RecursiveMutex() = default;
    ~RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    // The POSIX result: 0, or the error (EPERM for an unlock by a thread that holds no lock).
    int Lock() { return pthread_mutex_lock(&mutex_); }
    int Unlock() { return pthread_mutex_unlock(&mutex_); }
    // BasicLockable, so that std::lock_guard and std::unique_lock work as well.
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

  private:
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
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
