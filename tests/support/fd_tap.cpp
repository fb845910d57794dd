/*
 * Puts a pipe in place of a descriptor and saves the original. A thread gathers what arrives under
 * a lock and wakes the waiters, which count matches in the whole text so far. Restoring the
 * descriptor ends the thread, which the destructor then joins.
 */
#include "tests/support/fd_tap.h"

#include <unistd.h>

#include <cstdio>

namespace quentava::test {

FdTap::FdTap(int fd) : fd_(fd) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    // Text that stdio buffered before the tap goes to the old target first.
    std::fflush(nullptr);
    saved_ = dup(fd_);
    dup2(pipeFds[1], fd_);
    close(pipeFds[1]);
    read_ = pipeFds[0];
    reader_ = std::thread([this] {
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(read_, buffer, sizeof buffer);
            if (got <= 0) break;
            {
                std::lock_guard guard(lock_);
                text_.append(buffer, static_cast<size_t>(got));
            }
            grew_.notify_all();
        }
    });
}

FdTap::~FdTap() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    dup2(saved_, fd_);  // closes the pipe's last write end: the reader sees its end
    close(saved_);
    reader_.join();
    close(read_);
}

int FdTap::CountLocked(std::string_view text) const {
    int count = 0;
    // Moves on by one character, so matches may overlap: "aa" is twice in "aaa".
    for (size_t at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1))
        ++count;
    return count;
}

int FdTap::Count(std::string_view text) const {
    std::lock_guard guard(lock_);
    return CountLocked(text);
}

bool FdTap::WaitFor(std::string_view text, int count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return grew_.wait_for(guard, timeout, [&] { return CountLocked(text) >= count; });
}

std::string FdTap::text() const {
    std::lock_guard guard(lock_);
    return text_;
}

}  // namespace quentava::test
