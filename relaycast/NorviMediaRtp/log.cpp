#include "relaycast/NorviMediaRtp/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace relaycast::nmr {
namespace {

void StandardError(const char* file, int line, Level level, const char* text) {
    const char* slash = std::strrchr(file, '/');
    std::fprintf(stderr, "NorviMediaRtp[%d] [%s:%d] %s\n", static_cast<int>(level),
                 slash != nullptr ? slash + 1 : file, line, text);
}

std::atomic<LogSink> g_sink{&StandardError};

}  // namespace

void SetLogSink(LogSink sink) {
    g_sink.store(sink != nullptr ? sink : &StandardError);
}

void LogAt(const char* file, int line, Level level, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_sink.load()(file, line, level, text);
}

}  // namespace relaycast::nmr
