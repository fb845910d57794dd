// A private X display for end-to-end tests: Xvfb on a display number it finds free, optionally with
// a window manager, and the tools that drive and look at it. Processes it starts are ended by their
// ids when it goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quentava::test {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Waits for `condition`, checking every 20 ms; false when `limit` passed first.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

// Starts `argv` with `environment` added to this process's, in a process group of its own, with
// standard output and error going to `output` (or /dev/null). Returns the process id.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& environment,
            const std::filesystem::path& output = {}, const std::filesystem::path& folder = {});
// The exit status, or -1 when the process is still running after `limit` (it is then killed).
int WaitExit(pid_t pid, std::chrono::milliseconds limit);
// Whether any process of the group is left.
bool GroupAlive(pid_t group);

class Display {
  public:
    explicit Display(bool window_manager);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    int width() const { return 1280; }
    int height() const { return 800; }

    // Runs a tool on this display and returns its standard output.
    std::string Run(const std::vector<std::string>& argv) const;
    void Xdotool(const std::vector<std::string>& arguments) const;
    // Puts each key symbol (an X name such as "U4E2D") on a key of its own that had none, so that
    // xdotool types it as it types a letter. Otherwise xdotool binds a spare key for the moment of
    // the press only, and a busy client that reads the keyboard map after that finds nothing there.
    bool BindKeys(const std::vector<std::string>& keysyms) const;

    Rgb Pixel(int x, int y) const;
    void Screenshot(const std::filesystem::path& file) const;

    struct Geometry {
        int x = 0, y = 0, w = 0, h = 0;
    };
    // The window whose title holds `title`; all zero when none is mapped.
    Geometry WindowGeometry(const std::string& title) const;

  private:
    std::filesystem::path folder_;
    std::string name_;
    pid_t server_ = -1;
    pid_t manager_ = -1;
    void* display_ = nullptr;  // the X connection for reading pixels
};

}  // namespace quentava::test
