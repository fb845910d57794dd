// Locks, threads and sleeps under the ring buffers and the recorders. A lock is a counting
// semaphore: made with count 1 it is a mutual-exclusion lock (down acquires, up releases).
#pragma once

#include <semaphore.h>

using os_sem = sem_t;

int os_sem_init(os_sem* lock);    // count 0
int os_mutex_init(os_sem* lock);  // count 1, free
int os_sem_destroy(os_sem* lock);
int os_sem_down(os_sem* lock);  // waits, retried when a signal interrupts it; 0 or -1
int os_sem_up(os_sem* lock);
// Starts fn(arg) on a detached thread; a failure to start is not reported.
void os_create_thread(void* (*fn)(void*), void* arg);
[[noreturn]] void os_destroy_thread();
void os_sleep(unsigned ms);

// Holds a lock for a scope.
class OsLockGuard {
  public:
    explicit OsLockGuard(os_sem* lock) : lock_(lock) { os_sem_down(lock_); }
    ~OsLockGuard() { os_sem_up(lock_); }
    OsLockGuard(const OsLockGuard&) = delete;
    OsLockGuard& operator=(const OsLockGuard&) = delete;

  private:
    os_sem* lock_;
};
