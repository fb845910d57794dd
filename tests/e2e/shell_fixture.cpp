#include "tests/e2e/shell_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "common/atomic_file.h"
#include "tests/support/app_log.h"

namespace quentava::test {
namespace fs = std::filesystem;

ShellFixture::ShellFixture(Display& display) : display_(display), work_(home_ / "work") {
    fs::create_directories(work_ / "log");
    fs::create_directories(home_ / "run");
    chmod((home_ / "run").c_str(), 0700);
}

ShellFixture::~ShellFixture() {
    if (pid_ > 0 && Running()) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (pid_ > 0) kill(-pid_, SIGKILL);  // nothing of the group may outlive the test
}

fs::path ShellFixture::PageFolder() const {
    return home_ / "Documents" / "Talvemo";
}

void ShellFixture::WritePage(const std::string& html, const std::string& name) {
    ASSERT_TRUE(ReplaceFile(PageFolder() / name, html));
}

void ShellFixture::Start(const std::map<std::string, std::string>& environment,
                         const fs::path& executable) {
    const fs::path stage = QUENTAVA_STAGE;
    std::map<std::string, std::string> variables = {
        {"DISPLAY", display_.name()},
        {"HOME", home_.path().string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
        {"XDG_CACHE_HOME", (home_ / ".cache").string()},
        {"XDG_RUNTIME_DIR", (home_ / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
    };
    // Without the video pipeline's compositor the page is drawn by the tests' own display module.
    if (!fs::exists(stage / "lib" / "libcompositor.so")) {
        variables["LD_LIBRARY_PATH"] = QUENTAVA_PAGE_COMPOSITOR;
    }
    for (const auto& [key, value] : environment)
        variables[key] = value;
    fs::path program = executable.empty() ? stage / "bin" / "Quentava" : executable;
    pid_ = Spawn({program.string()}, variables, home_ / "app.out", work_);
    ASSERT_GT(pid_, 0);
}

int ShellFixture::WaitExit(std::chrono::milliseconds limit) {
    int status = test::WaitExit(pid_, limit);
    return status;
}

bool ShellFixture::Running() const {
    return waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::string ShellFixture::Log() const {
    return ReadLogFolder(work_ / "log");
}

bool ShellFixture::WaitLog(const std::string& text, std::chrono::milliseconds limit) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, limit);
}

int ShellFixture::Count(const std::string& text) const {
    return Occurrences(Log(), text);
}

std::string ShellFixture::Output() const {
    return ReadWholeFile(home_ / "app.out").value_or("");
}

Display::Geometry ShellFixture::WaitWindow() {
    Display::Geometry geometry;
    WaitFor([&] {
        geometry = display_.WindowGeometry("talvemo");
        return geometry.w > 0;
    });
    return geometry;
}

const char* ShellFixture::PageHelpers() {
    return R"(<script>
function call(method, params) {
  var reply = window.jsonrpc_send(JSON.stringify({method: method, params: params}));
  return reply === undefined ? null : JSON.parse(reply);
}
function say(text) { console.log(text); }
</script>)";
}

fs::path ScreenshotPath(const std::string& name) {
    return fs::path(QUENTAVA_TEST_OUTPUT_DIR) / "e2e-screens" / (name + ".png");
}

}  // namespace quentava::test
