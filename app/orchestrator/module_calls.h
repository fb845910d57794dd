// Contract calls on modules that may be missing. Each call looks its module up first (the module is
// loaded on first use) and is skipped when the module or the function is absent: a session stays
// none, a setter has no effect, a getter answers nothing. Texts that modules return are copied at
// once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/orchestrator/module_loader.h"

namespace quentava {

class ModuleCalls {
  public:
    using Lookup = std::function<ModuleApi*(int type)>;

    explicit ModuleCalls(Lookup lookup = &GetModuleApi) : lookup_(std::move(lookup)) {}

    void* Create(ModuleType type) const;
    void Delete(ModuleType type, void* session) const;

    // Setters answer the module's result, or -1 when the call was skipped.
    int SetS(ModuleType type, void* session, const char* key, const char* value) const;
    int SetN(ModuleType type, void* session, const char* key, long value) const;
    int SetJ(ModuleType type, void* session, const char* key, const std::string& json) const;

    std::optional<std::string> GetS(ModuleType type, void* session, const char* key) const;
    // 0 when the call was skipped.
    long GetN(ModuleType type, void* session, const char* key) const;
    std::optional<std::string> GetJ(ModuleType type, void* session, const char* key,
                                    const char* params = nullptr) const;

    // Binds `up` to `down` with the downstream module's input function and parameter.
    int Bind(ModuleType upType, void* up, ModuleType downType, void* down) const;
    // Binds a null function: `up` delivers nothing from now on.
    int Unbind(ModuleType upType, void* up, void* down) const;

  private:
    ModuleApi* Api(ModuleType type) const { return lookup_(type); }

    Lookup lookup_;
};

}  // namespace quentava
