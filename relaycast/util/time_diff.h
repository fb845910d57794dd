// CTimeDiff logs when something took longer than allowed, or when the wall clock went back while it
// ran. The link layer times its handler calls with it.
#pragma once

#include <cstdint>

class CTimeDiff {
  public:
    void Start();
    // Logs the caller's message and a reason when more than limitSeconds passed since Start.
    int End(int limitSeconds, const char* format, ...) __attribute__((format(printf, 3, 4)));

  private:
    int64_t start_ = 0;
};
