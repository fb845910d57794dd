// Reads what a process writes to one of its descriptors (standard output or error) while it is
// written, so that a test can wait for a line from another thread. The descriptor is restored when
// the tap goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quentava::test {

class FdTap {
  public:
    explicit FdTap(int fd);
    ~FdTap();
    FdTap(const FdTap&) = delete;
    FdTap& operator=(const FdTap&) = delete;

    // Waits until `text` was written `count` times in all.
    bool WaitFor(std::string_view text, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
    int Count(std::string_view text) const;
    std::string text() const;

  private:
    int CountLocked(std::string_view text) const;

    int fd_;
    int saved_ = -1;
    int read_ = -1;
    std::thread reader_;
    mutable std::mutex lock_;
    std::condition_variable grew_;
    std::string text_;  // guarded by lock_
};

}  // namespace quentava::test
