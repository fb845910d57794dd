/*
 * Writes printf-style text to standard output, and for a report also passes the same format and
 * arguments to the debug log.
 */
#include "audio_dsp/report.h"

#include <cstdio>

#include "audio_dsp/dbg.h"

int my_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vprintf(format, args);
    va_end(args);
    return written;
}

void audio_dsp_report(const char* file, int line, const char* function, const char* format, ...) {
    char location[512];
    std::snprintf(location, sizeof location, "%s:%d: %s:", file, line, function);
    std::puts(location);
    va_list args;
    va_start(args, format);
    va_list copy;
    // vprintf uses up args, so the log gets its own copy, taken beforehand.
    va_copy(copy, args);
    std::vprintf(format, args);
    audio_dbg_vlog_file(paudio_dbg, location, format, copy);
    va_end(copy);
    va_end(args);
}
