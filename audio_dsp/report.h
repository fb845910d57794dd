// How every part of the DSP library reports a refusal or an event: a location line "file:line:
// function:" on standard output, then the message on standard output, then both to the debug log
// (which, when none was started, says so on standard output).
#pragma once

#include <cstdarg>
#include <cstdint>

// The printf-style console writer of the library.
int my_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void audio_dsp_report(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The arguments of a report: any pointer for a %p, a count for a %d.
inline const void* P(const void* p) {
    return p;
}
inline int D(uint32_t n) {
    return static_cast<int>(n);
}

// Reports a message; the line end is added here.
#define DSP_ERR(format, ...) \
    audio_dsp_report(__FILE__, __LINE__, __func__, format "\r\n" __VA_OPT__(, ) __VA_ARGS__)
// Reports a message for the named interface function, from a helper that works on its behalf.
#define DSP_ERR_FOR(function, format, ...) \
    audio_dsp_report(__FILE__, __LINE__, function, format "\r\n" __VA_OPT__(, ) __VA_ARGS__)
// Reports a message exactly as given (for the few that carry no line end).
#define DSP_REPORT(format, ...) \
    audio_dsp_report(__FILE__, __LINE__, __func__, format __VA_OPT__(, ) __VA_ARGS__)
