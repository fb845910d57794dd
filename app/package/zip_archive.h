// Unpacking a zip package into a folder. Every entry must stay inside that folder: a name with a
// ".." part, an absolute name, or a symbolic link refuses the whole package before anything is
// written, and no file is written through a link already in the folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quentava {

struct UnzipResult {
    bool ok = false;
    std::string error;
    int files = 0;  // written
};

// Existing files are replaced; permission bits of the entries are kept (without set-id bits).
// `progress` (may be empty) is told each entry's name and index as it is written.
UnzipResult UnzipFile(const std::filesystem::path& zip, const std::filesystem::path& folder,
                      const std::function<void(const std::string&, int, int)>& progress = {});

// The entry's path below the folder, or none when it would leave it.
std::optional<std::filesystem::path> SafeEntryPath(std::string_view name);

}  // namespace quentava
