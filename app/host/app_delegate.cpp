#include "app/host/app_delegate.h"

#include "app/host/app_context.h"
#include "app/host/window_client.h"
#include "app/package/html_manager.h"
#include "app/package/zip_archive.h"
#include "platform/platform_log.h"

namespace quentava {
namespace fs = std::filesystem;
using platform::PlatformLog;

AppDelegate::AppDelegate(fs::path resource_package)
    : resource_package_(std::move(resource_package)) {}

bool AppDelegate::CreateApplication() {
    // The package manager itself is made by the first upgrade.
    const fs::path folder = HtmlManager::PageFolder(HtmlManager::DefaultBase());
    PlatformLog("indexPath: %s", folder.c_str());
    std::error_code error;
    if (!fs::exists(folder, error) && !fs::create_directories(folder, error)) {
        PlatformLog("[Err_AppDelegate] create directory at path[%s] fail", folder.c_str());
    }
    const fs::path index = HtmlManager::IndexIn(folder);
    if (!fs::exists(index, error)) {
        PlatformLog("[zipPath]: %s", resource_package_.c_str());
        PlatformLog("[unzipPath]: %s", folder.c_str());
        UnzipResult unzipped = UnzipFile(resource_package_, folder);
        if (!unzipped.ok) {
            PlatformLog("[Err_AppDelegate] unzipFile fail, error is %s", unzipped.error.c_str());
            return false;
        }
        PlatformLog("[Info_AppDelegate] unzipFile  success!!! ");
    }
    const std::string url = "file://" + index.string();
    PlatformLog("openUrl: %s", url.c_str());
    if (auto window = AppContext::Instance().window) window->Show(url);
    return true;
}

}  // namespace quentava
