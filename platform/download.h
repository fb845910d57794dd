// Downloads over HTTP and HTTPS into a file, on a thread of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quentava::platform {

struct DownloadResult {
    bool ok = false;
    std::string error;  // empty when ok
};

// Fetches `url` into `destination` (replaced), following at most five redirects, HTTP and HTTPS
// only. A status of 400 or more is a failure. Blocks the calling thread.
DownloadResult DownloadToFile(const std::string& url, const std::filesystem::path& destination);

// As DownloadToFile on a detached worker; `done` runs on the main queue (dropped when the queue has
// closed).
void DownloadInBackground(std::string url, std::filesystem::path destination,
                          std::function<void(DownloadResult)> done);

}  // namespace quentava::platform
