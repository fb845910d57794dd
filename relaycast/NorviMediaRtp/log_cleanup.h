// Keeps the link layer's log files ("raknet_*" in the log folder) within a total size and a count:
// oldest first, while the sum is above the limit and more than one file is left, or while more
// than 128 are left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace relaycast::nmr {

struct LogFile {
    std::string name;
    uint64_t size;
    int64_t modified;  // whole seconds
};

inline constexpr size_t kMaxLogFiles = 128;

// The files to remove, in removal order, out of a folder listing (listing order is kept for equal
// times). Names that start with "." or are not longer than 10 characters are not log files.
std::vector<std::string> LogFilesToRemove(std::vector<LogFile> listing, uint64_t maxTotal);

// Lists the folder and removes what LogFilesToRemove names; files that cannot be removed stay.
void CleanLogFolder(const std::filesystem::path& folder, uint64_t maxTotal);

}  // namespace relaycast::nmr
