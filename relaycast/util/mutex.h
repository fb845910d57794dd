// The recursive mutex of both halves of Relaycast and its scoped lock. The link layer knows them as
// LMutex and LMutexGuard, the session library as ZpMutex and ZpMutexGuard.
#pragma once

#include <pthread.h>

namespace relaycast {

class RecursiveMutex {
  public:
    RecursiveMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~RecursiveMutex() { pthread_mutex_destroy(&mutex_); }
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
    pthread_mutex_t mutex_;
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
