/*
 * Formats log lines and sends them to stderr, syslog and a dated file, as far as each is on. Log
 * hands its arguments to LogV, which checks the level with Threshold, gets the file from
 * CurrentFile and writes the line. mutex_ guards the module rules, the base name and the file
 * pointer but is not held during output.
 */
#include "relaycast/util/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by level: 2, 4 and 6 have names, and LevelText gives "[]" for anything out of range.
constexpr std::array<const char*, 8> kLevelText{"[]",     "[]", "[DEBUG]", "[]",
                                                "[INFO]", "[]", "[ERR]",   "[]"};

const char* LevelText(int level) {
    return level >= 0 && level < static_cast<int>(kLevelText.size()) ? kLevelText[level] : "[]";
}

// Keeps what follows the last slash or backslash, so "a/b/log.cpp" gives "log.cpp".
const char* BaseName(const char* file) {
    if (file == nullptr) return "";
    const char* cut = file;
    for (const char* p = file; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') cut = p + 1;
    }
    return cut;
}

}  // namespace

// Owns the descriptor and closes it with the last shared pointer, so a thread still writing keeps
// its file open while another replaces it.
struct DPrintLog::OpenFile {
    explicit OpenFile(int descriptor, std::string fileName)
        : fd(descriptor), name(std::move(fileName)) {}
    ~OpenFile() { close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    const int fd;
    const std::string name;
    // Counts from this opening; what an existing file already held is not included.
    std::atomic<uint32_t> bytesWritten{0};
};

DPrintLog::DPrintLog() = default;
DPrintLog::~DPrintLog() = default;

DPrintLog* DPrintLog::instance() {
    // Never destroyed: static destructors of the library log on their way out.
    static DPrintLog* logger = new DPrintLog;
    return logger;
}

// Only closes the old file; the next logged line opens the new one. A null or empty base turns
// file output off.
int DPrintLog::SetFile(const char* base) {
    LMutexGuard lock(mutex_);
    file_.reset();
    baseName_ = base == nullptr ? std::string() : std::string(base).substr(0, 999);
    return 0;
}

// A null module removes all rules, and a negative level removes the module's own. A new rule is
// ignored once the table is full.
int DPrintLog::SetModuleLevel(const char* module, int level) {
    LMutexGuard lock(mutex_);
    if (module == nullptr) {
        usedRules_ = 0;
        return 0;
    }
    if (*module == '\0') return 0;
    const std::string name = std::string(module).substr(0, 31);
    for (size_t i = 0; i < usedRules_; ++i) {
        if (rules_[i].name != name) continue;
        if (level >= 0) {
            rules_[i].level = level;
        } else {
            rules_[i] = rules_[--usedRules_];  // the last rule fills the gap
        }
        return 0;
    }
    if (level >= 0 && usedRules_ < kModuleRules) rules_[usedRules_++] = {name, level};
    return 0;
}

// A module's own rule wins over level_, whether it is stricter or looser.
int DPrintLog::Threshold(const char* module) {
    if (module != nullptr) {
        LMutexGuard lock(mutex_);
        for (size_t i = 0; i < usedRules_; ++i) {
            if (rules_[i].name == module) return rules_[i].level;
        }
    }
    return level_;
}

// Creates the folders above the last separator: "/var/log/x.log" makes "/var", then "/var/log".
// Starting at 1 skips the root slash, and a folder that exists is no failure.
bool DPrintLog::MakeSureDirectoryExist(const std::string& path) {
    const size_t end = path.find_last_of("/\\");
    if (end == std::string::npos) return true;
    for (size_t at = 1; at <= end; ++at) {
        if (path[at] != '/' && path[at] != '\\') continue;
        const std::string folder = path.substr(0, at);
        if (mkdir(folder.c_str(), 0775) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Starts a new file on a new day or once the size limit is passed. The test comes before the
// write, so a file can end slightly over the limit. After a failed open, file_ stays null and the
// next line tries again.
std::shared_ptr<DPrintLog::OpenFile> DPrintLog::CurrentFile(const DTime& now) {
    LMutexGuard lock(mutex_);
    const std::array<int, 3> today{now.year, now.month, now.day};
    const bool stale =
        file_ != nullptr && (today != stamp_ || file_->bytesWritten.load() > fileSizeLimit_.load());
    if (!baseName_.empty() && (file_ == nullptr || stale)) {
        file_.reset();
        std::array<char, 1020> name{};
        snprintf(name.data(), name.size(), "%s-%04d-%02d-%02d-%02d-%02d-%02d.log",
                 baseName_.c_str(), now.year, now.month, now.day, now.hour, now.minute, now.second);
        int fd = open(name.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
        // Folders are made only after a first open fails, which spares the usual case the extra
        // calls.
        if (fd < 0 && MakeSureDirectoryExist(name.data()))
            fd = open(name.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
        if (fd >= 0) {
            file_ = std::make_shared<OpenFile>(fd, name.data());
            stamp_ = today;
        }
    }
    return file_;
}

int DPrintLog::Log(const char* file, int line, const char* module, int level, const char* format,
                   ...) {
    va_list args;
    va_start(args, format);
    LogV(file, line, module, level, format, args);
    va_end(args);
    return 0;
}

void DPrintLog::LogV(const char* file, int line, const char* module, int level, const char* format,
                     va_list args) {
    // A size limit of 0 silences every output, not just the file.
    if (fileSizeLimit_ == 0 || format == nullptr) return;
    if (level < Threshold(module)) return;

    DTime now;
    now.SetTime(now_());
    std::shared_ptr<OpenFile> out = CurrentFile(now);
    if (!toStderr_ && !toSyslog_ && out == nullptr) return;

    std::array<char, 4096> text{};
    const int pid = static_cast<int>(getpid());
    int prefix =
        snprintf(text.data(), kLineLimit + 1, "[%02d%02d %02d:%02d:%02d.%03d][%s:%d] TID %d %s ",
                 now.month, now.day, now.hour, now.minute, now.second, now.millisecond,
                 BaseName(file), line, pid, LevelText(level));
    // snprintf returns the length it wanted, which can exceed the buffer, so it is clamped before
    // use as an offset.
    prefix = std::min<int>(std::max(prefix, 0), kLineLimit);
    // args can be read only once, so the outputs below share this text.
    int body = vsnprintf(text.data() + prefix, kLineLimit + 1 - prefix, format, args);
    size_t length = std::min<size_t>(prefix + std::max(body, 0), kLineLimit);
    // Needs two bytes beyond kLineLimit, for the newline and the terminator.
    if (length == 0 || text[length - 1] != '\n') text[length++] = '\n';
    text[length] = '\0';
    const char* message = text.data() + prefix;

    if (toStderr_) {
        fprintf(stderr, "%02d:%02d:%02d.%03d TID %d %s %s", now.hour, now.minute, now.second,
                now.millisecond, pid, LevelText(level), message);
    }
    // Passing the text through "%s" keeps percent signs in a message from being read as formats.
    if (toSyslog_) syslog(LOG_LOCAL1 | LOG_INFO, "%s", text.data());
    if (out != nullptr) {
        if (write(out->fd, text.data(), length) < 0) {
            // A full disk loses the line; the logger has nowhere to report it.
        }
        printf("%s %s", LevelText(level), message);
        out->bytesWritten += static_cast<uint32_t>(length);
    }
}
