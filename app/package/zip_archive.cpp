/*
 * Unpacks a zip archive with minizip in two passes over its entries. The first collects each
 * entry's record and refuses the package on a link or an unacceptable name; the second creates the
 * folders and writes the files. SafeEntryPath turns a name into a relative path, MakeFolders walks
 * that path part by part, and WriteEntry puts a finished file in place by renaming. A failure in
 * the second pass stops the work and leaves the entries unpacked so far.
 */
#include "app/package/zip_archive.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/c_handle.h"

namespace quentava {
namespace fs = std::filesystem;
namespace {

int CloseZip(unzFile file) {
    return unzClose(file);
}
using ZipPtr = std::unique_ptr<void, CRelease<CloseZip>>;

constexpr unsigned kHostUnix = 3;

struct EntryInfo {
    std::string name;
    unz_file_info64 info{};
};

std::optional<EntryInfo> CurrentEntry(unzFile zip) {
    EntryInfo entry;
    // The first call only learns the name's length; the second fills a string of exactly that
    // size.
    if (unzGetCurrentFileInfo64(zip, &entry.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return std::nullopt;
    }
    entry.name.resize(entry.info.size_filename);
    if (unzGetCurrentFileInfo64(zip, &entry.info, entry.name.data(), entry.name.size(), nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
        return std::nullopt;
    }
    return entry;
}

mode_t UnixMode(const unz_file_info64& info) {
    // The high byte of `version` names the system that made the entry. Only for Unix are the upper
    // 16 bits of external_fa a file mode: 0x81ED0000 gives 0100755, a regular file with 0755.
    // Others yield 0, which is neither link nor folder.
    return (info.version >> 8) == kHostUnix ? mode_t(info.external_fa >> 16) : 0;
}

bool IsLink(const unz_file_info64& info) {
    return S_ISLNK(UnixMode(info));
}

bool IsFolder(const EntryInfo& entry) {
    // Either sign is enough, since an entry without a Unix mode can show a folder only by its
    // trailing slash.
    return (!entry.name.empty() && entry.name.back() == '/') || S_ISDIR(UnixMode(entry.info));
}

// Creates each folder below `root` along `relative`, refusing to pass through anything that is not
// a real folder (a link placed there earlier could point anywhere).
bool MakeFolders(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    for (const fs::path& part : relative) {
        at /= part;
        struct stat info {};
        // lstat describes a link itself; stat would follow it and report the folder behind it.
        if (lstat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return false;
            continue;
        }
        if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteEntry(unzFile zip, const fs::path& target, mode_t mode, std::string& error) {
    // Written beside the target and renamed over it: a link at the target is replaced, not
    // followed.
    fs::path temporary = target;
    temporary += ".unpacking";
    // O_NOFOLLOW makes the open fail if the temporary name is a link, and O_TRUNC clears a
    // leftover from an interrupted run. The file stays at 0600 until its content is complete.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + target.string();
        return false;
    }
    bool ok = unzOpenCurrentFile(zip) == UNZ_OK;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        // Negative means a read or decompression error, 0 the end of the entry.
        int got = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()));
        if (got < 0) ok = false;
        if (got <= 0) break;
        // write may take less than it was given. With 65536 bytes read and 4096 written, the next
        // round offers the remaining 61440.
        for (int written = 0; ok && written < got;) {
            ssize_t put = write(fd, buffer.data() + written, size_t(got - written));
            if (put <= 0) ok = false;
            written += int(put);
        }
    }
    // A CRC mismatch shows at close.
    if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
    if (ok) ok = fchmod(fd, mode) == 0;
    // Closing can report a late write error, so it is checked before the rename.
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        // Renaming is the last step, so after a failure an existing target still has its old
        // content.
        unlink(temporary.c_str());
        error = "cannot unpack " + target.string();
    }
    return ok;
}

}  // namespace

std::optional<fs::path> SafeEntryPath(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    // System calls stop at a NUL, so the path used would differ from the name checked.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path result;
    size_t start = 0;
    // Both slashes separate parts, and empty or "." parts are dropped: "a//./b.txt" becomes
    // a/b.txt, "a\..\b" is refused, and "./" leaves nothing and yields none.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") result /= std::string(part);
        start = end + 1;
    }
    if (result.empty()) return std::nullopt;
    return result;
}

UnzipResult UnzipFile(const fs::path& zip_path, const fs::path& folder,
                      const std::function<void(const std::string&, int, int)>& progress) {
    ZipPtr zip(unzOpen64(zip_path.c_str()));
    if (!zip) return {false, "not a zip archive: " + zip_path.string(), 0};
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return {false, "damaged archive", 0};

    // First every name is checked: an unsafe package changes nothing.
    std::vector<EntryInfo> entries;
    for (int step = unzGoToFirstFile(zip.get()); step == UNZ_OK;
         step = unzGoToNextFile(zip.get())) {
        auto entry = CurrentEntry(zip.get());
        if (!entry) return {false, "damaged archive", 0};
        if (IsLink(entry->info)) return {false, "symbolic link in package: " + entry->name, 0};
        if (!SafeEntryPath(entry->name)) return {false, "unsafe entry name: " + entry->name, 0};
        entries.push_back(std::move(*entry));
    }
    // A failure is not reported here; it shows when the first entry cannot be created.
    std::error_code ignored;
    fs::create_directories(folder, ignored);

    UnzipResult result{true, {}, 0};
    int index = 0;
    for (int step = unzGoToFirstFile(zip.get()); step == UNZ_OK;
         step = unzGoToNextFile(zip.get()), ++index) {
        // Both passes walk the archive in the same order, so `index` selects the current entry's
        // record. It also advances on `continue`, as the loop header does it.
        const EntryInfo& entry = entries[size_t(index)];
        // Dereferenced without a test because the first pass refused names that give no path.
        fs::path relative = *SafeEntryPath(entry.name);
        if (IsFolder(entry)) {
            if (!MakeFolders(folder, relative)) return {false, "cannot create " + entry.name, 0};
            continue;
        }
        if (!MakeFolders(folder, relative.parent_path())) {
            return {false, "cannot create folder for " + entry.name, result.files};
        }
        // Keeps the permission bits and removes write access for group and others: 0775 becomes
        // 0755. A mode the owner could not read, including the 0 of a non-Unix entry, becomes
        // 0644.
        mode_t mode = UnixMode(entry.info) & 0777 & ~mode_t(022);
        if ((mode & 0400) == 0) mode = 0644;
        if (!WriteEntry(zip.get(), folder / relative, mode, result.error)) {
            result.ok = false;
            return result;
        }
        ++result.files;
        // Folders are not reported, but they count in `index` and in the total.
        if (progress) progress(entry.name, index, int(entries.size()));
    }
    return result;
}

}  // namespace quentava
