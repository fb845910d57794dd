// Where this user's files live, by the XDG rules.
#pragma once

#include <filesystem>
#include <string>

namespace quentava::platform {

// The user's documents folder: XDG_DOCUMENTS_DIR from the user-dirs file of the config folder, else
// ~/Documents.
std::filesystem::path DocumentsFolder();

// Parses the text of a user-dirs file for one entry ("DOCUMENTS"); "$HOME" is expanded with `home`.
// Empty when the entry is missing or malformed.
std::filesystem::path UserDirFromText(const std::string& text, const std::string& entry,
                                      const std::filesystem::path& home);

std::filesystem::path HomeFolder();

// The running executable, resolved.
std::filesystem::path ExecutablePath();

// The shared data of the installed tree: <prefix>/share/quentava, beside bin/ of the executable.
std::filesystem::path ResourceFolder();

}  // namespace quentava::platform
