#include "tests/support/wakeups.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quentava::test {

namespace {

long SleepsOf(const std::filesystem::path& task) {
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line)) {
        constexpr std::string_view kKey = "voluntary_ctxt_switches:";
        if (line.starts_with(kKey)) return std::stol(line.substr(kKey.size()));
    }
    return 0;
}

}  // namespace

long ThreadSleeps(std::string_view name) {
    long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) total += SleepsOf(task.path());
    }
    return total;
}

long TaskSleeps(long tid) {
    return SleepsOf(std::filesystem::path("/proc/self/task") / std::to_string(tid));
}

long WakeupsDuring(std::string_view name, std::chrono::milliseconds spell) {
    long before = ThreadSleeps(name);
    std::this_thread::sleep_for(spell);
    return ThreadSleeps(name) - before;
}

}  // namespace quentava::test
