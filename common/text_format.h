// printf-style formatting into a std::string, for the few places that take a C format.
#pragma once

#include <cstdarg>
#include <string>

namespace quentava {

// Formats with a copy of `args`, which the caller still owns and ends.
__attribute__((format(printf, 1, 0))) std::string FormatText(const char* format, va_list args);

__attribute__((format(printf, 1, 2))) std::string FormatText(const char* format, ...);

}  // namespace quentava
