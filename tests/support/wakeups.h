// How often a thread of this process went to sleep: the voluntary context switches of every thread
// with the given name, summed. Its growth over a quiet spell counts the thread's wake-ups.
#pragma once

#include <chrono>
#include <string_view>

namespace quentava::test {

long ThreadSleeps(std::string_view name);
// The same for one thread of this process, by its kernel thread id.
long TaskSleeps(long tid);

// The wake-ups of the named threads during `spell`; the threads must exist throughout.
long WakeupsDuring(std::string_view name, std::chrono::milliseconds spell);

}  // namespace quentava::test
