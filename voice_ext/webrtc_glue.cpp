// Pieces that the installed WebRTC archive expects its host to provide. Compiled into every library
// that links the archive, so that each one keeps its own copy and none is exported.
//
// The archive is not position-independent: its references to stderr and stdout cannot be bound to
// the C library's data from a shared object. The link wraps them onto the hidden variables below.
#include <cstdio>

#include "api/task_queue/task_queue_base.h"
#include "rtc_base/synchronization/yield_policy.h"

namespace webrtc {
namespace {
thread_local TaskQueueBase* current_task_queue = nullptr;
}  // namespace

TaskQueueBase* TaskQueueBase::Current() {
    return current_task_queue;
}

TaskQueueBase::CurrentTaskQueueSetter::CurrentTaskQueueSetter(TaskQueueBase* task_queue)
    : previous_(current_task_queue) {
    current_task_queue = task_queue;
}

TaskQueueBase::CurrentTaskQueueSetter::~CurrentTaskQueueSetter() {
    current_task_queue = previous_;
}
}  // namespace webrtc

namespace rtc {
void ScopedYieldPolicy::YieldExecution() {}
}  // namespace rtc

extern "C" {
extern FILE* __real_stderr;  // NOLINT(bugprone-reserved-identifier): the linker's names
extern FILE* __real_stdout;  // NOLINT(bugprone-reserved-identifier)
__attribute__((visibility("hidden"))) FILE* __wrap_stderr = nullptr;  // NOLINT
__attribute__((visibility("hidden"))) FILE* __wrap_stdout = nullptr;  // NOLINT
}

namespace {
__attribute__((constructor(101))) void TakeStandardStreams() {
    __wrap_stderr = __real_stderr;
    __wrap_stdout = __real_stdout;
}
}  // namespace
