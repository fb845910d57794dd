// Zip packages, as an update downloads them: the archive's reading and the unpacking with its
// checks of entry names and links. Every input is unpacked into a fresh folder inside a fence
// folder; afterwards nothing may have appeared in the fence outside that folder, nor any link
// inside it. A package refused as unsafe must have written nothing, and one unpacked whole holds a
// file for each name it wrote (a later entry of the same name replaces the earlier).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "app/package/zip_archive.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, const fs::path& path = {}) {
    std::fprintf(stderr, "zip: %s %s\n", what, path.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path fence = fs::current_path() / "zip-fence";
    static const fs::path package = fs::current_path() / "zip-input.zip";
    const fs::path folder = fence / "page";
    fs::remove_all(fence);
    fs::create_directories(folder);
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    std::set<fs::path> written;
    const quentava::UnzipResult result =
        quentava::UnzipFile(package, folder, [&](const std::string& name, int, int) {
            written.insert(quentava::SafeEntryPath(name).value_or(fs::path()));
        });

    for (const fs::directory_entry& entry : fs::directory_iterator(fence)) {
        if (entry.path() != folder) Fail("written outside the folder:", entry.path());
    }
    int files = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) Fail("the folder cannot be walked");
        if (it->is_symlink()) Fail("a link was written:", it->path());
        if (it->is_regular_file()) ++files;
    }
    const bool refused = result.error.starts_with("unsafe entry name") ||
                         result.error.starts_with("symbolic link in package");
    if (refused && files != 0) Fail("an unsafe package wrote files");
    if (result.ok && static_cast<int>(written.size()) > result.files)
        Fail("more names written than reported");
    if (result.ok && files != static_cast<int>(written.size()))
        Fail("the files are not the names written");
    return 0;
}
