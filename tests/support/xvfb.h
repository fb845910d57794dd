// A private X server for tests: Xvfb on a display number it chose itself, ended with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quentava::test {

class Xvfb {
  public:
    Xvfb(int width, int height);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"

    // Fills a rectangle of the root window, which is what a screen grab sees.
    bool Fill(int x, int y, int width, int height, uint32_t rgb);

    // The colour of one pixel of the root window (0xRRGGBB), as a screenshot sees it; 0 when the
    // server cannot be read.
    uint32_t Pixel(int x, int y);

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Waits, in steps of a few milliseconds, until the predicate holds; false after the timeout.
template <class Predicate>
bool WaitUntil(Predicate&& holds, int timeoutMs = 20000);

}  // namespace quentava::test

#include <chrono>
#include <thread>

template <class Predicate>
bool quentava::test::WaitUntil(Predicate&& holds, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
