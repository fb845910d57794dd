// Downloads over HTTP and HTTPS into a file.
#pragma once

#include <filesystem>
#include <string>

namespace quentava::platform {

struct DownloadResult {
    bool ok = false;
    std::string error;  // empty when ok
};

// Fetches `url` into `destination` (replaced), following at most five redirects, HTTP and HTTPS
// only. A status of 400 or more is a failure. Blocks the calling thread.
DownloadResult DownloadToFile(const std::string& url, const std::filesystem::path& destination);

}  // namespace quentava::platform
