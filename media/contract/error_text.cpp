/*
 * Formats a failure message, prints it in full and keeps a shortened copy as the last error.
 */
#include "media/contract/error_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/text_format.h"

namespace quentava::contract {

void ErrorText::Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ReportV(format, args);
    va_end(args);
}

void ErrorText::ReportV(const char* format, va_list args) {
    std::string message = FormatText(format, args);

    // Held over copy and print, so both follow the same order of messages.
    std::lock_guard lock(mutex_);
    size_t kept = std::min(message.size(), text_.size() - 1);
    std::copy_n(message.data(), kept, text_.data());
    text_[kept] = '\0';
    fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace quentava::contract
