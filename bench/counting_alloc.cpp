// Every allocation of the program passes here; the C library does the work.
#include "bench/counting_alloc.h"

#include <atomic>
#include <cstdlib>

extern "C" {
// The C library's own entry points. The wrappers below must call these, because a call to malloc
// from inside malloc would come back to the wrapper and recurse without end.
void* __libc_malloc(size_t size);                  // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(size_t count, size_t size);    // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void* p, size_t size);        // NOLINT(bugprone-reserved-identifier)
void* __libc_memalign(size_t align, size_t size);  // NOLINT(bugprone-reserved-identifier)
void __libc_free(void* p);                         // NOLINT(bugprone-reserved-identifier)
}

namespace {
// Off at the start, so what runs before main is not counted. Both atomics are constant-initialised
// and so are ready for allocations made by early constructors.
std::atomic<bool> counting{false};
std::atomic<size_t> count{0};
// Relaxed order is enough, since the counter publishes no other data. This must not allocate, or
// it would re-enter the wrappers.
void Note() {
    if (counting.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace quentava::bench {
// Does not reset the count: a caller takes the difference of two Allocations() readings, as in 16
// before and 16 after for a frame path without allocations.
void CountAllocations(bool on) {
    counting = on;
}
size_t Allocations() {
    return count.load();
}
}  // namespace quentava::bench

extern "C" {
void* malloc(size_t size) {
    Note();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    Note();
    return __libc_calloc(n, size);
}
// Counts once per call, even if the block shrinks or stays in place.
void* realloc(void* p, size_t size) {
    Note();
    return __libc_realloc(p, size);
}
void* memalign(size_t align, size_t size) {
    Note();
    return __libc_memalign(align, size);
}
void* aligned_alloc(size_t align, size_t size) {
    Note();
    return __libc_memalign(align, size);
}
// Reports failure through the return value, unlike the other wrappers, which return null.
int posix_memalign(void** out, size_t align, size_t size) {
    Note();
    *out = __libc_memalign(align, size);
    return *out != nullptr ? 0 : 12;  // ENOMEM
}
// Not counted, so the figure is allocations made, not blocks still held.
void free(void* p) {
    __libc_free(p);
}
}
