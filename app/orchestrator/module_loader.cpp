#include "app/orchestrator/module_loader.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/c_handle.h"

namespace quentava {
namespace {

constexpr std::array<const char*, kModuleTypeCount> kModuleFiles{
    "libcamsrc.so",   "libcompositor.so", "libpictureunpack.so", "libpicturepack.so",
    "libframetag.so", "libmicsrc.so",     "libsoundpack.so",     "libsoundunpack.so",
    "libspkout.so",   "libwirelink.so"};

template <class Fn>
void Bind(void* handle, Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

const char* ModuleFileName(int type) {
    return type >= 0 && type < kModuleTypeCount ? kModuleFiles[type] : nullptr;
}

ModuleApi* LoadModule(ModuleApi& api, const std::string& file) {
    void* handle = dlopen(file.c_str(), RTLD_GLOBAL | RTLD_NOW);
    if (handle == nullptr) {
        const char* error = dlerror();  // NOLINT(concurrency-mt-unsafe): per thread in glibc
        printf("dlopen error=%s, dllname=%s\n", error != nullptr ? error : "", file.c_str());
        fflush(stdout);
        return nullptr;
    }
    Bind(handle, api.createSession, "createSession");
    Bind(handle, api.deleteSession, "deleteSession");
    Bind(handle, api.getCallback, "getCallback");
    Bind(handle, api.getCallbackParam, "getCallbackParam");
    Bind(handle, api.getHelp, "getHelp");
    Bind(handle, api.getLastError, "getLastError");
    Bind(handle, api.setSConfig, "setSConfig");
    Bind(handle, api.getSConfig, "getSConfig");
    Bind(handle, api.setNConfig, "setNConfig");
    Bind(handle, api.getNConfig, "getNConfig");
    Bind(handle, api.setJConfig, "setJConfig");
    Bind(handle, api.getJConfig, "getJConfig");
    Bind(handle, api.bindCallback, "bindCallback");
    // Published last: a reader that sees the handle sees the functions.
    std::atomic_ref(api.handle).store(handle, std::memory_order_release);
    return &api;
}

ModuleApi* ModuleTable::Get(int type) {
    const char* file = ModuleFileName(type);
    if (file == nullptr) return nullptr;
    ModuleApi& api = apis_[type];
    if (std::atomic_ref(api.handle).load(std::memory_order_acquire) != nullptr) return &api;
    std::lock_guard guard(load_lock_);
    if (api.handle != nullptr) return &api;
    return LoadModule(api, folder_.empty() ? std::string(file) : (folder_ / file).string());
}

namespace {

// ../lib beside the executable, named in full where it exists: a search by bare name follows the
// run path of the object that calls dlopen, and under a sanitizer that is the sanitizer's own
// dlopen, not ours. Empty (the loader's search) where there is no such folder.
std::filesystem::path ExecutableModuleFolder() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    std::filesystem::path folder = executable.parent_path().parent_path() / "lib";
    return std::filesystem::is_directory(folder, error) ? folder : std::filesystem::path{};
}

}  // namespace

ModuleApi* GetModuleApi(int type) {
    static NoDestroy<ModuleTable> table(ExecutableModuleFolder());  // modules are never unloaded
    return table->Get(type);
}

}  // namespace quentava
