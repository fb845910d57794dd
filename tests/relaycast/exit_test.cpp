// Process exit with live sessions neither hangs nor crashes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

// POSIX leaves this declaration to the program; passing it on gives the child the same
// environment.
extern char** environ;

namespace {

TEST(ProcessExit, WithLiveSessionsAndFlowingMedia) {
    for (int run = 0; run < 3; ++run) {
        pid_t pid = 0;
        // A writable array, because argv takes char* and not const char*.
        char path[] = EXIT_PROGRAM;
        char* argv[] = {path, nullptr};
        ASSERT_EQ(posix_spawn(&pid, path, nullptr, nullptr, argv, environ), 0);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pid_t done = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so done is 0 after the loop
        // only on a timeout.
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a child
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            // Waits for the killed child so that no zombie is left behind.
            waitpid(pid, &status, 0);
            FAIL() << "the process did not end";
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
