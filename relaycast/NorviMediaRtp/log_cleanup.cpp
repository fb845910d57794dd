#include "relaycast/NorviMediaRtp/log_cleanup.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace relaycast::nmr {

std::vector<std::string> LogFilesToRemove(std::vector<LogFile> listing, uint64_t maxTotal) {
    std::erase_if(listing, [](const LogFile& f) {
        return f.name.empty() || f.name[0] == '.' || f.name.size() <= 10 ||
               !f.name.starts_with("raknet_");
    });
    std::stable_sort(listing.begin(), listing.end(),
                     [](const LogFile& a, const LogFile& b) { return a.modified < b.modified; });
    uint64_t sum = 0;
    for (const LogFile& f : listing)
        sum += f.size;
    std::vector<std::string> removed;
    size_t left = listing.size();
    for (const LogFile& f : listing) {
        if (!((sum > maxTotal && left > 1) || left > kMaxLogFiles)) break;
        removed.push_back(f.name);
        sum -= f.size;
        --left;
    }
    return removed;
}

void CleanLogFolder(const std::filesystem::path& folder, uint64_t maxTotal) {
    std::error_code ec;
    std::vector<LogFile> listing;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with("raknet_")) continue;
        struct stat info {};
        if (::stat(it->path().c_str(), &info) != 0) continue;
        listing.push_back({name, static_cast<uint64_t>(info.st_size), info.st_mtime});
    }
    for (const std::string& name : LogFilesToRemove(std::move(listing), maxTotal)) {
        std::filesystem::remove(folder / name, ec);
    }
}

}  // namespace relaycast::nmr
