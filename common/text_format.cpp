/*
 * Formats in two passes, one to measure and one to write; the variadic form hands its arguments to
 * the va_list form.
 */
#include "common/text_format.h"

#include <cstdio>

namespace quentava {

std::string FormatText(const char* format, va_list args) {
    // A vsnprintf call uses up its list, so both passes work on copies.
    va_list sizing;
    va_copy(sizing, args);
    int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    va_list writing;
    va_copy(writing, args);
    std::vsnprintf(text.data(), text.size() + 1, format, writing);
    va_end(writing);
    return text;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    return text;
}

}  // namespace quentava
