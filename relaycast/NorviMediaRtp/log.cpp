#include "relaycast/NorviMediaRtp/log.h"

#include <atomic>
#include <cstdio>

namespace relaycast::nmr {
namespace {

void StandardError(Level level, const char* line) {
    std::fprintf(stderr, "NorviMediaRtp[%d] %s\n", static_cast<int>(level), line);
}

std::atomic<LogSink> g_sink{&StandardError};

}  // namespace

void SetLogSink(LogSink sink) {
    g_sink.store(sink != nullptr ? sink : &StandardError);
}

void Log(Level level, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_sink.load()(level, line);
}

}  // namespace relaycast::nmr
