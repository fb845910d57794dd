// The application log: bridge requests and replies, the page's console, listener events. One file
// in ./log of the working folder, a new one each time the current one passes 100 MiB. Lines go in
// whole, under one lock, from any thread.
#pragma once

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace quentava {

enum LogLevel : int { kLogDebug = 0, kLogInfo = 1, kLogError = 2, kLogJs = 3 };

[[gnu::format(printf, 2, 3)]] void log_print(int level, const char* format, ...);

// The stamp and level tag that start a line: "[MMDD hh:mm:ss][info]  : ".
std::string LogLinePrefix(int level, const std::tm& utc);
// "./log/norvi_YYYYMMDD_hhmmss.log".
std::string LogFileName(const std::tm& utc);

inline constexpr long kLogFileLimit = 104'857'600;

// Where log_print writes; tests point it elsewhere. Closes the open file.
void SetLogFolderForTesting(const std::filesystem::path& folder);

// The keeper of old log files. Clean-up and upload are not part of this system: both succeed
// without doing anything. Its thread wakes hourly and is stopped and joined by the destructor.
class Logger {
  public:
    Logger() = default;
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Creates the folder (mode 0775) when it does not exist.
    void SetDirectory(const std::string& path, int days);
    void SetEnabled(int flag);
    bool CleanUp() { return true; }
    bool CanUpload(const std::string&) const { return true; }
    void Upload(const std::string&) {}

    // Starts the hourly clean-up thread "keepLogFiles".
    void StartKeeping();

    const std::string& directory() const { return directory_; }
    int keep_days() const { return keep_days_; }

  private:
    std::string directory_;
    int keep_days_ = 0;
    std::mutex lock_;
    std::condition_variable wake_;
    int enabled_ = 1;  // guarded by lock_
    std::thread keeper_;
};

}  // namespace quentava
