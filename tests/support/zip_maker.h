// Zip archives made by tests, with entries as a Unix host writes them (their modes count).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quentava::test {

struct ZipEntry {
    std::string name;
    std::string content;
    unsigned mode = 0100644;  // a regular file; 0120777 a link, 040755 a folder
};

// False when the archive could not be written.
bool MakeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

}  // namespace quentava::test
