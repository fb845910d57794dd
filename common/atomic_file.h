// Whole-file reads and replacements. A replacement is written beside the target and renamed over
// it, so a reader sees the old file or the new one, never a part.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quentava {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// Creates missing parent folders. False when any step fails; the target is then unchanged.
bool ReplaceFile(const std::filesystem::path& path, std::string_view content);

}  // namespace quentava
