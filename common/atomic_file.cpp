/*
 * Loads a file whole into a string, and replaces one by filling a uniquely named sibling, flushing
 * it to disk and renaming it onto the target.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quentava {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

bool ReplaceFile(const std::filesystem::path& path, std::string_view content) {
    std::error_code ignored;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);

    std::string temporary = path.string() + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    bool written = true;
    for (std::string_view rest = content; written && !rest.empty();) {
        ssize_t n = write(fd, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno != EINTR) {
            written = false;
        }
    }
    // mkstemp gives the file mode 0600, hence the fchmod. The fsync runs before the rename so that
    // the data is stored before the target's name points at it.
    written = written && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // The close stands first in the expression, so the descriptor is released even when a write
    // has failed.
    written = (close(fd) == 0) && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace quentava
