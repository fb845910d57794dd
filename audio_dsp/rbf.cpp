/*
 * Byte rings between a writer and a reader, each with its own lock. Equal read and write positions
 * mean empty, so one byte always stays unused and a ring of size 10 holds at most 9. Writes and
 * zero fills share Append, reads and discards share Take, and both move all of len or nothing.
 * audio_dsp_rbf_init has to run before rings are created or freed, because it sets up the global
 * lock those two take.
 */
#include "audio_dsp/rbf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Guards creating and freeing rings.
os_sem g_hmutex_op;

// With size 10, write 3 and read 8 the ring holds 3 - 8 + 10 = 5 bytes; the unsigned subtraction
// wraps and adding size brings it back.
uint32_t Held(const audio_dsp_rbf& ring) {
    return ring.write >= ring.read ? ring.write - ring.read : ring.write - ring.read + ring.size;
}

// Counts the spare byte too, so it is at least 1 and Append can subtract 1 without wrapping.
uint32_t Free(const audio_dsp_rbf& ring) {
    if (ring.read > ring.write) return ring.read - ring.write;
    if (ring.write > ring.read) return ring.size - (ring.write - ring.read);
    return ring.size;
}

// Appends len bytes from src, or zeros when src is null; the caller holds the lock.
int Append(audio_dsp_rbf& ring, const uint8_t* src, uint32_t len) {
    // Filling the last byte would make write equal read, and a full ring would look empty.
    const uint32_t space = Free(ring) - 1;
    if (space < len) {
        std::printf("no more space to write(%d %d)\r\n", static_cast<int>(len),
                    static_cast<int>(space));
        return -1;
    }
    // Splits at the end of the storage: size 10, write 8 and len 5 put 2 bytes at the end and 3 at
    // the start, and write becomes 3. When nothing wraps, the second copy has length 0.
    const uint32_t first = std::min(len, ring.size - ring.write);
    if (src != nullptr) {
        std::memcpy(ring.data + ring.write, src, first);
        std::memcpy(ring.data, src + first, len - first);
    } else {
        std::memset(ring.data + ring.write, 0, first);
        std::memset(ring.data, 0, len - first);
    }
    ring.write = (ring.write + len) % ring.size;
    return static_cast<int>(len);
}

// Removes the len oldest bytes into dst, or drops them when dst is null; the caller holds the lock.
int Take(audio_dsp_rbf& ring, uint8_t* dst, uint32_t len) {
    // Too little data leaves the ring unchanged; there are no partial reads.
    if (Held(ring) < len) return -1;
    if (dst != nullptr) {
        const uint32_t first = std::min(len, ring.size - ring.read);
        std::memcpy(dst, ring.data + ring.read, first);
        std::memcpy(dst + first, ring.data, len - first);
    }
    ring.read = (ring.read + len) % ring.size;
    return static_cast<int>(len);
}

}  // namespace

int audio_dsp_rbf_init() {
    return os_mutex_init(&g_hmutex_op) == 0 ? 0 : -1;
}

int audio_dsp_rbf_deinit() {
    os_sem_destroy(&g_hmutex_op);
    return 0;
}

audio_dsp_rbf* audio_dsp_rbf_create(uint32_t size) {
    if (size == 0) {
        std::printf("param error(%d)\r\n", 0);
        return nullptr;
    }
    OsLockGuard guard(&g_hmutex_op);
    auto* ring = static_cast<audio_dsp_rbf*>(std::calloc(1, sizeof(audio_dsp_rbf)));
    if (ring == nullptr) {
        std::printf("malloc err(%d)\r\n", static_cast<int>(sizeof(audio_dsp_rbf)));
        return nullptr;
    }
    ring->data = static_cast<uint8_t*>(std::calloc(size, 1));
    if (ring->data == nullptr) {
        std::printf("malloc err(%d)\r\n", static_cast<int>(size));
        std::free(ring);
        return nullptr;
    }
    ring->size = size;
    os_mutex_init(&ring->lock);
    return ring;
}

// Takes the global lock, not the ring's own, so the caller must make sure that no other thread is
// still using the ring.
int audio_dsp_rbf_free(audio_dsp_rbf* ring) {
    if (ring == nullptr) {
        std::printf("param err(%p)\r\n", static_cast<void*>(ring));
        return -1;
    }
    OsLockGuard guard(&g_hmutex_op);
    os_sem_destroy(&ring->lock);
    std::free(ring->data);
    std::free(ring);
    return 0;
}

int audio_dsp_rbf_write(audio_dsp_rbf* ring, const void* src, uint32_t len) {
    if (ring == nullptr || src == nullptr || len == 0) {
        std::printf("param err(%p %p %d)\r\n", static_cast<void*>(ring), src,
                    static_cast<int>(len));
        return -1;
    }
    // len equal to size is refused as well, because of the spare byte. size is fixed at creation,
    // so it can be read before the lock is taken.
    if (len >= ring->size) {
        std::printf("too large size to write(%d %d)\r\n", static_cast<int>(len),
                    static_cast<int>(ring->size));
        return -1;
    }
    OsLockGuard guard(&ring->lock);
    return Append(*ring, static_cast<const uint8_t*>(src), len);
}

int audio_dsp_rbf_insert_zero(audio_dsp_rbf* ring, uint32_t len) {
    if (ring == nullptr || len == 0) {
        std::printf("param err(%p %d)\r\n", static_cast<void*>(ring), static_cast<int>(len));
        return -1;
    }
    if (len >= ring->size) {
        std::printf("too large size to insert(%d %d)\r\n", static_cast<int>(len),
                    static_cast<int>(ring->size));
        return -1;
    }
    OsLockGuard guard(&ring->lock);
    return Append(*ring, nullptr, len);
}

int audio_dsp_rbf_read(audio_dsp_rbf* ring, void* dst, uint32_t len) {
    if (ring == nullptr || dst == nullptr || len == 0) {
        std::printf("param err(%p %p %d)\r\n", static_cast<void*>(ring), dst,
                    static_cast<int>(len));
        return -1;
    }
    if (len >= ring->size) {
        std::printf("too large size to read(%d %d)\r\n", static_cast<int>(len),
                    static_cast<int>(ring->size));
        return -1;
    }
    OsLockGuard guard(&ring->lock);
    return Take(*ring, static_cast<uint8_t*>(dst), len);
}

// Drops the oldest len bytes by moving the read position only; if fewer are held, nothing is
// dropped.
int audio_dsp_rbf_discard(audio_dsp_rbf* ring, uint32_t len) {
    if (ring == nullptr || len == 0) {
        std::printf("param err(%p %p %d)\r\n", static_cast<void*>(ring), nullptr,
                    static_cast<int>(len));
        return -1;
    }
    if (len >= ring->size) {
        std::printf("too large size to discard(%d %d)\r\n", static_cast<int>(len),
                    static_cast<int>(ring->size));
        return -1;
    }
    OsLockGuard guard(&ring->lock);
    return Take(*ring, nullptr, len);
}

// A snapshot: another thread may change the amount as soon as the lock is released.
int audio_dsp_rbf_dat_size(audio_dsp_rbf* ring) {
    if (ring == nullptr) {
        std::printf("param err(%p)\r\n", static_cast<void*>(ring));
        return -1;
    }
    OsLockGuard guard(&ring->lock);
    return static_cast<int>(Held(*ring));
}

int audio_dsp_rbf_reset(audio_dsp_rbf* ring) {
    if (ring == nullptr) {
        std::printf("param err(%p)\r\n", static_cast<void*>(ring));
        return -1;
    }
    // Equal positions are enough to empty the ring; the old bytes stay in storage until
    // overwritten.
    OsLockGuard guard(&ring->lock);
    ring->write = 0;
    ring->read = 0;
    return 0;
}
