#include "tests/support/wakeups.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quentava::test {

long ThreadSleeps(std::string_view name) {
    long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream status(task.path() / "status");
        while (std::getline(status, line)) {
            constexpr std::string_view kKey = "voluntary_ctxt_switches:";
            if (line.starts_with(kKey)) total += std::stol(line.substr(kKey.size()));
        }
    }
    return total;
}

long WakeupsDuring(std::string_view name, std::chrono::milliseconds spell) {
    long before = ThreadSleeps(name);
    std::this_thread::sleep_for(spell);
    return ThreadSleeps(name) - before;
}

}  // namespace quentava::test
