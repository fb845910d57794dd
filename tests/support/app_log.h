// Reading what the application wrote to its log folder, for tests that watch it from outside.
#pragma once

#include <filesystem>
#include <string>

namespace quentava::test {

// Every file of the log folder, one after the other.
std::string ReadLogFolder(const std::filesystem::path& folder);

// How many times `text` stands in `log`, overlapping ones included.
int Occurrences(const std::string& log, const std::string& text);

}  // namespace quentava::test
