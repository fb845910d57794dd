// A module's last-error text: every failure message goes to standard error, followed by one more
// newline, and is kept (cut to 255 characters) until the next failure replaces it.
#pragma once

#include <array>
#include <cstdarg>
#include <mutex>

namespace quentava::contract {

class ErrorText {
  public:
    // printf-style; returns nothing so that callers write `Report(...); return -1;`.
    void Report(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void ReportV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // Stays valid for the process; a later Report rewrites it in place.
    const char* c_str() const { return text_.data(); }

  private:
    std::mutex mutex_;  // serialises writers; readers of the C text race by the contract's design
    std::array<char, 256> text_{};
};

}  // namespace quentava::contract
