/*
 * Builds the whole line in memory from the local time, the process id and the printf-style
 * message, then hands it to stderr in one call.
 */
#include "platform/platform_log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/text_format.h"

namespace quentava::platform {

void PlatformLog(const char* format, ...) {
    timeval now{};
    // The milliseconds are padded below by adding 1000 and dropping the first digit: 7 ms becomes
    // 1007 and prints as 007.
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    va_list args;
    va_start(args, format);
    std::string message = FormatText(format, args);
    va_end(args);

    // One write per line, so that lines of several threads do not interleave.
    std::string line = std::string(stamp) + "." +
                       std::to_string(now.tv_usec / 1000 + 1000).substr(1) + " Quentava[" +
                       std::to_string(getpid()) + "] " + message + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quentava::platform
