/*
 * Starts and reaps child processes, and builds on them a private X server with its tools. The
 * constructor starts Xvfb, learns its number through a pipe, opens one X connection and may start
 * openbox; ok() goes by the name, empty when an earlier step failed. Pixels and the keyboard map
 * use that connection, while clicks, screenshots and window geometry run tools whose output passes
 * through one file.
 */
#include "tests/support/display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quentava::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The condition is tested before the clock, so it runs at least once, even with a limit of zero.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

namespace {

// The map keeps one entry a name, so `extra` replaces what is inherited. The split is at the first
// equals sign: "A=b=c" becomes the name A with the value "b=c".
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        size_t equals = text.find('=');
        if (equals != std::string::npos) all[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [key, value] : extra)
        all[key] = value;
    std::vector<std::string> result;
    for (const auto& [key, value] : all)
        result.push_back(key + "=" + value);
    return result;
}

// The pointers lead into the strings of `texts`, which must outlive them unchanged; the closing
// null ends the list for posix_spawnp.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& environment, const fs::path& output,
            const fs::path& folder) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    std::string target = output.empty() ? "/dev/null" : output.string();
    // The child carries out these actions in the order added: standard error becomes a copy of the
    // output just opened, and a relative output path is resolved before the change of folder.
    // Appending keeps what the file held.
    posix_spawn_file_actions_addopen(&files, 1, target.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child the leader of a new group whose id is its own pid, so WaitExit and
    // GroupAlive reach its descendants through the negated pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = Environment(environment);
    pid_t pid = -1;
    if (posix_spawnp(&pid, arguments[0].c_str(), &files, &attributes, Pointers(arguments).data(),
                     Pointers(variables).data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// `pid` must be a child not waited for yet, since the wait reaps it. An end by a signal is
// reported as in a shell: SIGTERM, 15, gives 143.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        // What Spawn started leads a group of its own, which goes with it; a process that shares
        // this one's group (the display's server) is ended by itself.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Signal 0 delivers nothing and only asks whether the group has a member to signal.
bool GroupAlive(pid_t group) {
    return kill(-group, 0) == 0;
}

Display::Display(bool window_manager) {
    char pattern[] = "/tmp/quentava-display-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    // Xvfb picks a free display number and writes it to the pipe.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipe_fds[1], 3);
    posix_spawn_file_actions_addopen(&files, 2, (folder_ / "xvfb.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> arguments = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                          "1280x800x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<std::string> variables = Environment({});
    posix_spawnp(&server_, "Xvfb", &files, nullptr, Pointers(arguments).data(),
                 Pointers(variables).data());
    posix_spawn_file_actions_destroy(&files);
    // Closed here, or the read below would never see the pipe's end when Xvfb exits without
    // writing a number.
    close(pipe_fds[1]);
    std::string number;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(pipe_fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) {
        name_.clear();
        return;
    }
    if (window_manager) {
        manager_ = Spawn({"openbox"}, {{"DISPLAY", name_}, {"HOME", folder_.string()}},
                         folder_ / "openbox.log");
        // The manager has taken over once the root window names a supporting window.
        WaitFor(
            [&] {
                Atom check = XInternAtom(static_cast<::Display*>(display_),
                                         "_NET_SUPPORTING_WM_CHECK", True);
                if (check == None) return false;
                Atom type;
                int format;
                unsigned long count = 0, after;
                unsigned char* data = nullptr;
                XGetWindowProperty(static_cast<::Display*>(display_),
                                   DefaultRootWindow(static_cast<::Display*>(display_)), check, 0,
                                   1, False, AnyPropertyType, &type, &format, &count, &after,
                                   &data);
                if (data != nullptr) XFree(data);
                return count > 0;
            },
            10s);
    }
}

Display::~Display() {
    // The connection goes before the server does, because Xlib ends the whole process when it
    // finds a connection broken.
    if (display_ != nullptr) XCloseDisplay(static_cast<::Display*>(display_));
    for (pid_t pid : {manager_, server_}) {
        // A pid of -1 is a process that was not started; kill would take it as every process it
        // may signal.
        if (pid <= 0) continue;
        kill(pid, SIGTERM);
        if (WaitExit(pid, 5s) < 0) kill(pid, SIGKILL);
    }
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

// The text holds standard error too, as Spawn sends both to the file. Spawn appends, so the old
// file is removed first; runs share it and must not overlap on one display.
std::string Display::Run(const std::vector<std::string>& argv) const {
    fs::path output = folder_ / "tool.out";
    fs::remove(output);
    pid_t pid = Spawn(argv, {{"DISPLAY", name_}}, output);
    if (pid > 0) WaitExit(pid, 10s);
    std::ifstream in(output);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Display::Xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Run(argv);
}

bool Display::BindKeys(const std::vector<std::string>& keysyms) const {
    auto* display = static_cast<::Display*>(display_);
    int first = 0, last = 0, per_key = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_key);
    if (map == nullptr) return false;
    size_t bound = 0;
    // Goes from the highest keycode down and gives the next symbol to a code whose whole row is
    // empty. With first 8 and 7 symbols a key, the row of code 10 starts at 14. An unknown name
    // ends the loop; symbols bound before it stay.
    for (int code = last; code >= first && bound < keysyms.size(); --code) {
        const KeySym* syms = map + (code - first) * per_key;
        if (std::any_of(syms, syms + per_key, [](KeySym s) { return s != NoSymbol; })) continue;
        KeySym sym = XStringToKeysym(keysyms[bound].c_str());
        if (sym == NoSymbol) break;
        KeySym both[2] = {sym, sym};  // the same with and without Shift
        XChangeKeyboardMapping(display, code, 2, both, 1);
        ++bound;
    }
    XFree(map);
    // Waits until the server has handled the changes, so that a tool started next finds them.
    XSync(display, False);
    return bound == keysyms.size();
}

// Reads the root window, so x and y are display coordinates. The pixel holds 8 bits a colour:
// 0x3366ff gives 51, 102, 255. The -1 of a failed read cannot be taken for black.
Rgb Display::Pixel(int x, int y) const {
    auto* display = static_cast<::Display*>(display_);
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {-1, -1, -1};
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int(pixel >> 16 & 0xff), int(pixel >> 8 & 0xff), int(pixel & 0xff)};
}

void Display::Screenshot(const fs::path& file) const {
    fs::create_directories(file.parent_path());
    Run({"import", "-window", "root", file.string()});
}

Display::Geometry Display::WindowGeometry(const std::string& title) const {
    std::string text = Run(
        {"xdotool", "search", "--onlyvisible", "--name", title, "getwindowgeometry", "--shell"});
    Geometry geometry;
    std::istringstream lines(text);
    std::string line;
    // xdotool prints an assignment a line, such as X=140; other keys are passed over, and without
    // a match the geometry stays zero.
    while (std::getline(lines, line)) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") geometry.x = value;
        if (key == "Y") geometry.y = value;
        if (key == "WIDTH") geometry.w = value;
        if (key == "HEIGHT") geometry.h = value;
    }
    return geometry;
}

}  // namespace quentava::test
