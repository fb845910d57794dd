// The real executable on a private display: a home of its own (documents, settings, runtime
// folder), a working folder with log/, and the page written where the application looks for it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/display.h"
#include "tests/support/temp_dir.h"

namespace quentava::test {

class ShellFixture {
  public:
    explicit ShellFixture(Display& display);
    ~ShellFixture();

    // A page of the test's own; the packaged page is then not unpacked.
    void WritePage(const std::string& html, const std::string& name = "index.html");
    std::filesystem::path PageFolder() const;

    // Starts the application; `executable` defaults to the staged one.
    void Start(const std::map<std::string, std::string>& environment = {},
               const std::filesystem::path& executable = {});
    // Exit status after the process ended (-1: it did not end within the limit and was killed).
    int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(15));
    bool Running() const;
    pid_t pid() const { return pid_; }

    // The application log so far, and a wait for a text in it.
    std::string Log() const;
    bool WaitLog(const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
    // How often `text` occurs in the log.
    int Count(const std::string& text) const;
    // What the process printed.
    std::string Output() const;

    // The window, once it is mapped and its page painted at (x, y) inside it in a colour other
    // than black.
    Display::Geometry WaitWindow();

    // A script that the test pages share: call(method, params) and say(text) (one log line).
    static const char* PageHelpers();

    const std::filesystem::path& home() const { return home_.path(); }
    const std::filesystem::path& work() const { return work_; }

  private:
    Display& display_;
    TempDir home_;
    std::filesystem::path work_;
    pid_t pid_ = -1;
};

// Screenshots go to build/tests/e2e-screens.
std::filesystem::path ScreenshotPath(const std::string& name);

}  // namespace quentava::test
