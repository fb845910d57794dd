/*
 * Fetches a signed page package, checks it and unpacks it over the page's folder. Upgrade works on
 * a detached thread: it downloads the package and its signature into a scratch folder, hands both
 * to Install and posts the outcome to the main queue. Install verifies first, then copies the
 * package beside the page folder, unpacks it and deletes the copy. Errors travel as text, with
 * empty meaning success. The lock is taken in Upgrade, so a direct caller of Install is not
 * serialized with it.
 */
#include "app/package/html_manager.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/package/package_signature.h"
#include "app/package/zip_archive.h"
#include "common/c_handle.h"
#include "platform/download.h"
#include "platform/folders.h"
#include "platform/main_queue.h"
#include "platform/platform_log.h"

namespace quentava {
namespace fs = std::filesystem;
using platform::PlatformLog;

namespace {

// One mutex serves all managers in the process. A function-local static is initialized once even
// when two threads arrive together, so both lock the same object.
std::mutex& UpgradeLock() {
    static NoDestroy<std::mutex> lock;
    return *lock;
}

// A private folder for one download; removed with what is in it.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "quentava-package-XXXXXX").string();
        // mkdtemp fills in the X characters in place and creates the folder for this user only. On
        // failure `path` stays empty, which Upgrade tests before downloading.
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~ScratchFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

}  // namespace

fs::path HtmlManager::DefaultBase() {
    return platform::DocumentsFolder();
}

fs::path HtmlManager::PageFolder(const fs::path& base) {
    return base / "Talvemo";
}

fs::path HtmlManager::IndexIn(const fs::path& folder) {
    return folder / "index.html";
}

HtmlManager& HtmlManager::Shared() {
    static NoDestroy<HtmlManager> manager(DefaultBase());
    return *manager;
}

HtmlManager::HtmlManager(fs::path base) : base_(std::move(base)), folder_(PageFolder(base_)) {
    PlatformLog("[PPath__] remoteHtmljsDirPath [%s]", folder_.c_str());
    std::error_code error;
    // A failure is only logged; the manager is still constructed.
    if (!fs::exists(folder_, error) && !fs::create_directories(folder_, error)) {
        PlatformLog("[Info_HtmlManager] create directory at path[%s] fail", folder_.c_str());
    }
}

fs::path HtmlManager::package_path() const {
    fs::path path = folder_;
    // += extends the last path component, where / would add a new one: base/Talvemo becomes
    // base/Talvemo.zip, a sibling of the folder.
    path += ".zip";
    return path;
}

std::string HtmlManager::Install(const fs::path& downloaded, const fs::path& signature,
                                 const std::string& public_key) {
    PlatformLog("[Info_HtmlManager] download success, location is %s", downloaded.c_str());
    // A package that does not come from us is a failed download.
    std::string error;
    if (!VerifyPackage(downloaded, signature, public_key, error)) {
        PlatformLog("[Err_HtmlManager] download fail, error is %s", error.c_str());
        return error;
    }
    // A package file left by an earlier run is replaced, not a reason to fail.
    const fs::path package = package_path();
    std::error_code copy_error;
    fs::copy_file(downloaded, package, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) {
        PlatformLog("[Err_HtmlManager] copy data fail, error is %s", copy_error.message().c_str());
        return copy_error.message();
    }
    PlatformLog("[Debug_] dst = %s  remoteHtmljsDirPath = %s", package.c_str(), folder_.c_str());
    UnzipResult unzipped = UnzipFile(package, folder_);
    if (unzipped.ok) {
        PlatformLog("[Info_HtmlManager] unzipFileAtPath[%s] to unzippedPath[%s] success",
                    package.c_str(), folder_.c_str());
    } else {
        PlatformLog("[Info_HtmlManager] unzipFile fail, error is %s", unzipped.error.c_str());
        // `error` is still empty up to here, so only a failed unpack changes what is returned.
        error = unzipped.error;
    }
    std::error_code remove_error;
    // The copy is deleted whether or not unpacking worked. A failed delete is logged but does not
    // turn a good install into an error.
    fs::remove(package, remove_error);
    if (remove_error) {
        PlatformLog("[Err_HtmlManager] delete zip data fail, error is %s",
                    remove_error.message().c_str());
    }
    return error;
}

void HtmlManager::Upgrade(const std::string& url, const std::string& public_key, Completion done) {
    PlatformLog("[HtmlManager] download url is %s", url.c_str());
    // The strings are captured by value because the thread outlives this call. `this` is captured
    // as a pointer, so the manager must live until the thread ends.
    std::thread([this, url, public_key, done = std::move(done)] {
        std::string error;
        {
            // Held for the inner block only. `scratch` is declared after the guard and so is
            // removed before the lock is released, and `done` is queued with the lock already
            // free.
            std::lock_guard guard(UpgradeLock());
            ScratchFolder scratch;
            const fs::path downloaded = scratch.path / "package.zip";
            const fs::path signature = scratch.path / "package.zip.sig";
            // Starting as a failure lets a missing scratch folder take the same path as a failed
            // download.
            platform::DownloadResult result{false, "no private folder for the download"};
            if (!scratch.path.empty()) {
                result = platform::DownloadToFile(url, downloaded);
                // The signature is fetched only once the package has arrived; `result` then tells
                // of the later download.
                if (result.ok) result = platform::DownloadToFile(url + ".sig", signature);
            }
            if (!result.ok) {
                PlatformLog("[Err_HtmlManager] download fail, error is %s", result.error.c_str());
                error = result.error;
            } else {
                error = Install(downloaded, signature, public_key);
            }
        }
        std::optional<fs::path> folder;
        if (error.empty()) folder = folder_;
        platform::MainQueue::Instance().Async([done, folder, error] { done(folder, error); });
    }).detach();
}

}  // namespace quentava
