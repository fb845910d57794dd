// One run of the real executable on a private display, in a home of its own that goes with it: its
// settings, log and working folder, and optionally a page of the caller's in place of the packaged
// one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/display.h"
#include "tests/support/temp_dir.h"

namespace quentava::bench {

class AppProcess {
  public:
    // `page`: the HTML of a page to run, or empty for the packaged page. `cache`: the cache folder,
    // or empty for one in the home. `environment` is added to the application's. `stage`: the tree
    // whose bin/Quentava runs, or empty for the build's own.
    AppProcess(const test::Display& display, const std::string& page,
               const std::filesystem::path& cache = {},
               std::map<std::string, std::string> environment = {},
               const std::filesystem::path& stage = {});
    ~AppProcess();  // asks it to quit, and ends its processes when it does not within 10 s
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    // When the process was started.
    std::chrono::steady_clock::time_point started() const { return started_; }
    const std::filesystem::path& home() const { return home_.path(); }

    // Every log file of the application, joined.
    std::string Log() const;

  private:
    test::TempDir home_;
    std::chrono::steady_clock::time_point started_;
    pid_t pid_ = -1;
};

}  // namespace quentava::bench
