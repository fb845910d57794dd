/*
 * Thin layer over POSIX semaphores, threads and nanosleep that resumes waits and sleeps cut short
 * by a signal.
 */
#include "audio_dsp/os.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

int os_sem_init(os_sem* lock) {
    return sem_init(lock, 0, 0);
}

int os_mutex_init(os_sem* lock) {
    return sem_init(lock, 0, 1);
}

int os_sem_destroy(os_sem* lock) {
    return sem_destroy(lock);
}

int os_sem_down(os_sem* lock) {
    while (sem_wait(lock) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

int os_sem_up(os_sem* lock) {
    return sem_post(lock);
}

void os_create_thread(void* (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads, so they must be detached for their resources to be released at
    // exit.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    pthread_t thread;
    pthread_create(&thread, &attr, fn, arg);
    pthread_attr_destroy(&attr);
}

void os_destroy_thread() {
    pthread_exit(nullptr);
}

void os_sleep(unsigned ms) {
    // 1500 ms becomes 1 s and 500000000 ns; an interrupted nanosleep stores the remainder in left.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
