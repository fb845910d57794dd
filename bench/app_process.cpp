/*
 * Runs the executable of a build tree inside a temporary home and stops it on destruction. Folders
 * and the optional page are laid out before the spawn, because the environment handed to the
 * process points into them.
 */
#include "bench/app_process.h"

#include <signal.h>

#include <chrono>

#include "common/atomic_file.h"

namespace quentava::bench {

namespace fs = std::filesystem;

AppProcess::AppProcess(const test::Display& display, const std::string& page, const fs::path& cache,
                       std::map<std::string, std::string> environment, const fs::path& stage) {
    const fs::path tree = stage.empty() ? fs::path(QUENTAVA_STAGE) : stage;
    fs::create_directories(home_ / "work" / "log");
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    if (!page.empty()) ReplaceFile(home_ / "Documents" / "Talvemo" / "index.html", page);
    // insert keeps entries already present, so a caller's own HOME or DISPLAY wins over these
    // values.
    environment.insert({
        {"DISPLAY", display.name()},
        {"HOME", home_.path().string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
        {"XDG_CACHE_HOME", (cache.empty() ? home_ / ".cache" : cache).string()},
        {"XDG_RUNTIME_DIR", (home_ / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
    });
    // Without the compositor the page is drawn by the tests' display module.
    if (!fs::exists(tree / "lib" / "libcompositor.so"))
        environment["LD_LIBRARY_PATH"] = QUENTAVA_PAGE_COMPOSITOR;
    // Taken before the spawn, so times measured from here include starting the process.
    started_ = std::chrono::steady_clock::now();
    pid_ = test::Spawn({(tree / "bin" / "Quentava").string()}, environment, home_ / "app.out",
                       home_ / "work");
}

AppProcess::~AppProcess() {
    kill(pid_, SIGTERM);
    // The negative pid signals the whole process group, not just the main process. home_ is
    // destroyed only after this body has run.
    if (test::WaitExit(pid_, std::chrono::seconds(10)) < 0) kill(-pid_, SIGKILL);
}

std::string AppProcess::Log() const {
    std::string log;
    // A missing folder sets this and gives an empty log instead of throwing.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home_ / "work" / "log", error))
        log += ReadWholeFile(entry.path()).value_or("");
    return log;
}

}  // namespace quentava::bench
