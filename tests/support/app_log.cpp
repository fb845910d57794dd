#include "tests/support/app_log.h"

#include "common/atomic_file.h"

namespace quentava::test {

std::string ReadLogFolder(const std::filesystem::path& folder) {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        all += ReadWholeFile(entry.path()).value_or("");
    return all;
}

int Occurrences(const std::string& log, const std::string& text) {
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

}  // namespace quentava::test
