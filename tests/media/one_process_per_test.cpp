// The audio modules keep their engines, device choices and module state for the life of the
// process, as they do in the application, and one test's choices would be the next test's start.
// So this program runs each selected test in a process of its own: it lists what the filter
// selects and starts itself once per test, with that test alone. The child runs the test here.
//
// This main takes the place of the one from the test library, which the linker then leaves out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

constexpr const char* kAlone = "QUENTAVA_TEST_ALONE";

// The full names the filter selects, found by a listing pass whose output is thrown away.
std::vector<std::string> SelectedTests() {
    GTEST_FLAG_SET(list_tests, true);
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
    [[maybe_unused]] int listed = RUN_ALL_TESTS();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::vector<std::string> names;
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const auto* suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j) {
            const auto* test = suite->GetTestInfo(j);
            if (test->should_run())
                names.push_back(std::string(suite->name()) + "." + test->name());
        }
    }
    return names;
}

// The exit status of this program run for one test (128 + signal when it was killed).
int RunAlone(std::vector<std::string> args, const std::string& name) {
    args.push_back("--gtest_filter=" + name);  // the last filter given wins
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
        return 127;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv(kAlone) != nullptr || GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // NOLINTNEXTLINE(concurrency-mt-unsafe): no thread runs yet
    setenv(kAlone, "1", 1);
    std::vector<std::string> failed;
    for (const std::string& name : SelectedTests()) {
        int status = RunAlone(args, name);
        if (status != 0) failed.push_back(name + " (exit status " + std::to_string(status) + ")");
    }
    for (const std::string& name : failed)
        std::printf("[  FAILED  ] %s, in a process of its own\n", name.c_str());
    return failed.empty() ? 0 : 1;
}
