/*
 * Finds folders from the environment, the password database, the user-dirs file and /proc. The
 * home folder is the base of the others that belong to the user: it replaces $HOME in the
 * user-dirs text and anchors the default config and documents folders. The resource folder is
 * derived from the executable's path instead.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "common/atomic_file.h"

namespace quentava::platform {
namespace fs = std::filesystem;

fs::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

fs::path UserDirFromText(const std::string& text, const std::string& entry, const fs::path& home) {
    const std::string key = "XDG_" + entry + "_DIR=";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" \t");
        // The key ends in "=", and a commented-out line starts with "#", so neither a longer name
        // nor a comment matches. The first match decides, even if its value is malformed.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        // The value is a double-quoted path, absolute or starting with $HOME.
        if (value.size() < 2 || value.front() != '"') return {};
        size_t end = value.find('"', 1);
        if (end == std::string::npos) return {};
        value = value.substr(1, end - 1);
        if (value.rfind("$HOME", 0) == 0) {
            std::string rest = value.substr(5);
            // Rejects a longer variable name, such as "$HOMEPAGE/x".
            if (!rest.empty() && rest.front() != '/') return {};
            // Appending an absolute path would replace home, so the slashes go first: with home
            // /home/u, "$HOME/Docs" leaves "Docs" and gives /home/u/Docs.
            while (!rest.empty() && rest.front() == '/')
                rest.erase(0, 1);
            return rest.empty() ? home : home / rest;
        }
        if (value.empty() || value.front() != '/') return {};
        return value;
    }
    return {};
}

fs::path DocumentsFolder() {
    const fs::path home = HomeFolder();
    fs::path config;
    // A relative value is ignored in favour of ~/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else {
        config = home / ".config";
    }
    if (auto text = ReadWholeFile(config / "user-dirs.dirs")) {
        fs::path folder = UserDirFromText(*text, "DOCUMENTS", home);
        // A documents folder equal to home means "not configured" to the XDG tools.
        if (!folder.empty() && folder != home) return folder;
    }
    return home / "Documents";
}

fs::path ExecutablePath() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

fs::path ResourceFolder() {
    // Drops the file name, then its folder: /opt/q/bin/app gives /opt/q/share/quentava.
    return ExecutablePath().parent_path().parent_path() / "share" / "quentava";
}

}  // namespace quentava::platform
