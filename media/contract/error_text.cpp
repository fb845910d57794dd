#include "media/contract/error_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace quentava::contract {

void ErrorText::Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ReportV(format, args);
    va_end(args);
}

void ErrorText::ReportV(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    std::string message(static_cast<size_t>(std::max(length, 0)), '\0');
    vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);

    std::lock_guard lock(mutex_);
    size_t kept = std::min(message.size(), text_.size() - 1);
    std::copy_n(message.data(), kept, text_.data());
    text_[kept] = '\0';
    fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace quentava::contract
