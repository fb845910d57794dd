// DPrintLog, the one logger of Relaycast. The link layer writes through it directly, the session
// library through RKLog. A line goes to the open log file (renewed every day and past the size
// limit, and then also to standard output), to standard error and to the system log as configured.
// Any thread may log: the file switch runs under the mutex; the line is built on the caller's stack
// and written with one write call. Writers hold a share of the open file, so a switch by another
// thread never closes a descriptor that is being written.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "relaycast/util/calendar_time.h"
#include "relaycast/util/mutex.h"

class DPrintLog {
  public:
    static constexpr int kDebug = 2;
    static constexpr int kInfo = 4;
    static constexpr int kErr = 6;
    static constexpr size_t kLineLimit = 4092;
    static constexpr size_t kModuleRules = 64;

    DPrintLog();
    DPrintLog(const DPrintLog&) = delete;
    DPrintLog& operator=(const DPrintLog&) = delete;
    ~DPrintLog();

    // The process-wide logger; it lives until the process ends.
    static DPrintLog* instance();

    int SetFile(const char* base);
    int SetFileSize(uint32_t bytes) {
        fileSizeLimit_ = bytes;
        return 0;
    }
    int SetStderr(bool on) {
        toStderr_ = on;
        return 0;
    }
    int SetSyslog(bool on) {
        toSyslog_ = on;
        return 0;
    }
    int SetLevel(int level) {
        level_ = level;
        return 0;
    }
    // A null name empties the table, a negative level removes the module's rule.
    int SetModuleLevel(const char* module, int level);

    int Log(const char* file, int line, const char* module, int level, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    void LogV(const char* file, int line, const char* module, int level, const char* format,
              va_list args) __attribute__((format(printf, 6, 0)));

    // Creates every missing folder of path up to its last separator.
    static bool MakeSureDirectoryExist(const std::string& path);

    // The clock of the log lines and the file switch; tests set their own.
    void SetClock(std::function<int64_t()> now) { now_ = std::move(now); }

  private:
    struct OpenFile;
    struct ModuleRule {
        std::string name;
        int level = 0;
    };

    int Threshold(const char* module);
    std::shared_ptr<OpenFile> CurrentFile(const DTime& now);

    std::atomic<bool> toStderr_{false};
    std::atomic<bool> toSyslog_{false};
    std::atomic<uint32_t> fileSizeLimit_{2147483648u};
    std::atomic<int> level_{kInfo};

    LMutex mutex_;
    // Guarded by mutex_:
    std::string baseName_;
    std::shared_ptr<OpenFile> file_;
    std::array<int, 3> stamp_{};  // year, month and day of the open file
    std::array<ModuleRule, kModuleRules> rules_;
    size_t usedRules_ = 0;

    std::function<int64_t()> now_ = &DTime::Now;
};
