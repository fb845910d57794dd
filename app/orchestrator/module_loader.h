// Binds media modules by file name on first use. Callers look a module up before every contract
// call and skip the call when the module or the function is missing; a failed load is tried again
// at the next use, and a loaded module stays loaded for the process.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>

#include "media/contract/module_contract.h"

namespace quentava {

enum ModuleType : int {
    MODULE_VIDEO_CAPTURE = 0,
    MODULE_VIDEO_DISPLAY = 1,
    MODULE_VIDEO_DECODER = 2,
    MODULE_VIDEO_ENCODER = 3,
    MODULE_FRAME_HEADER = 4,
    MODULE_AUDIO_CAPTURE = 5,
    MODULE_AUDIO_ENCODER = 6,
    MODULE_AUDIO_DECODER = 7,
    MODULE_AUDIO_PLAYBACK = 8,
    MODULE_TRANSPORT = 9,
};
inline constexpr int kModuleTypeCount = 10;

// "libcamsrc.so" and so on; null outside 0..9.
const char* ModuleFileName(int type);

// One loaded module: the library handle and its thirteen functions, in binding order.
struct ModuleApi {
    void* handle = nullptr;  // null while not loaded
    CreateSessionFn createSession = nullptr;
    DeleteSessionFn deleteSession = nullptr;
    GetCallbackFn getCallback = nullptr;
    GetCallbackParamFn getCallbackParam = nullptr;
    GetHelpFn getHelp = nullptr;
    GetLastErrorFn getLastError = nullptr;
    SetSConfigFn setSConfig = nullptr;
    GetSConfigFn getSConfig = nullptr;
    SetNConfigFn setNConfig = nullptr;
    GetNConfigFn getNConfig = nullptr;
    SetJConfigFn setJConfig = nullptr;
    GetJConfigFn getJConfig = nullptr;
    BindCallbackFn bindCallback = nullptr;
};

// Opens `file` (RTLD_GLOBAL | RTLD_NOW) and binds the functions into `api`. On failure prints
// "dlopen error=%s, dllname=%s\n" on standard output and returns null, leaving `api` unloaded.
ModuleApi* LoadModule(ModuleApi& api, const std::string& file);

// The table of ten modules, found in one folder (empty: by the dynamic loader's own search).
class ModuleTable {
  public:
    explicit ModuleTable(std::filesystem::path folder = {}) : folder_(std::move(folder)) {}

    // The loaded record, or null (type outside 0..9, or the load failed).
    ModuleApi* Get(int type);

  private:
    std::filesystem::path folder_;
    std::mutex load_lock_;                            // one load at a time
    std::array<ModuleApi, kModuleTypeCount> apis_{};  // a record is filled once, never cleared
};

// The application's table. The executable finds its modules beside itself, in ../lib.
ModuleApi* GetModuleApi(int type);

}  // namespace quentava
