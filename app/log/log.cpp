/*
 * Writes the application's log lines and runs the hourly keeper thread; the two share no state.
 * log_print formats its message first, then takes the log's lock to roll over, open, write and
 * flush. The file is opened on demand, so closing it is enough to move to a new one: the next line
 * written opens it.
 */
#include "app/log/log.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "common/c_handle.h"
#include "common/text_format.h"

namespace quentava {
namespace {

using FilePtr = CHandle<FILE, fclose>;

struct LogFile {
    std::mutex lock;
    std::filesystem::path folder = "./log";  // guarded by lock
    FilePtr file;                            // guarded by lock
};

LogFile& TheLog() {
    static NoDestroy<LogFile> log;  // threads may log while statics are destroyed
    return *log;
}

}  // namespace

std::string LogLinePrefix(int level, const std::tm& utc) {
    static constexpr const char* kTags[] = {"[debug] : ", "[info]  : ", "[error] : ", "[js]    : "};
    // A level outside 0 to 3 gets the last tag instead of reading past the table: 2 gives the
    // error tag, 4 and -1 the unknown one.
    const char* tag = level >= 0 && level < 4 ? kTags[level] : "[unknow]: ";
    char stamp[32];
    snprintf(stamp, sizeof stamp, "[%02d%02d %02d:%02d:%02d]", utc.tm_mon + 1, utc.tm_mday,
             utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(stamp) + tag;
}

std::string LogFileName(const std::tm& utc) {
    char name[64];
    snprintf(name, sizeof name, "norvi_%04d%02d%02d_%02d%02d%02d.log", utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return name;
}

void SetLogFolderForTesting(const std::filesystem::path& folder) {
    LogFile& log = TheLog();
    std::lock_guard guard(log.lock);
    log.file.reset();
    log.folder = folder;
}

void log_print(int level, const char* format, ...) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) == nullptr) return;

    va_list args;
    va_start(args, format);
    std::string message = FormatText(format, args);
    va_end(args);

    LogFile& log = TheLog();
    std::lock_guard guard(log.lock);
    // Checked before the write, so a file may pass the limit by one line: at 104,857,599 bytes the
    // next line still goes in.
    if (log.file && ftell(log.file.get()) >= kLogFileLimit) log.file.reset();
    if (!log.file) {
        // The folder is not created here: while it is missing the open fails, the line is dropped
        // and the next call tries again.
        log.file.reset(fopen((log.folder / LogFileName(utc)).c_str(), "wb+"));
        if (!log.file) return;
    }
    std::string line = LogLinePrefix(level, utc);
    line += message;
    line.push_back('\n');
    fwrite(line.data(), 1, line.size(), log.file.get());
    fflush(log.file.get());
}

Logger::~Logger() {
    // Must come before the join: the keeper returns only once it sees enabled_ at 0.
    SetEnabled(0);
    if (keeper_.joinable()) keeper_.join();
}

void Logger::SetDirectory(const std::string& path, int days) {
    keep_days_ = days;
    directory_ = path.substr(0, 260);
    struct stat info {};
    if (stat(directory_.c_str(), &info) != 0) mkdir(directory_.c_str(), 0775);
}

void Logger::SetEnabled(int flag) {
    std::lock_guard guard(lock_);
    enabled_ = flag;
    wake_.notify_all();
}

void Logger::StartKeeping() {
    if (keeper_.joinable()) return;
    keeper_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "keepLogFiles");
        std::unique_lock guard(lock_);
        for (;;) {
            CleanUp();
            if (enabled_ == 0) return;
            // Waiting releases lock_, so SetEnabled can get in; the predicate sends a spurious
            // wake-up back to sleep.
            wake_.wait_for(guard, std::chrono::hours(1), [&] { return enabled_ == 0; });
        }
    });
}

}  // namespace quentava
