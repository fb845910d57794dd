/*
 * Makes each contract call in two steps: look the module and its function up, then call it or give
 * a neutral answer. Two small helpers carry this, one fetching a function through a member pointer
 * and one copying returned text. Setters and binding answer -1 for a skipped call, getters 0 or
 * none, so callers need no module checks of their own.
 */
#include "app/orchestrator/module_calls.h"

namespace quentava {
namespace {

// The module's function `member`, or null when the module or the function is missing.
template <class Fn>
Fn Function(ModuleApi* api, Fn ModuleApi::*member) {
    // The member pointer picks the function, so one template serves every signature;
    // &ModuleApi::setNConfig yields a SetNConfigFn, for example.
    return api != nullptr ? api->*member : nullptr;
}

std::optional<std::string> Copy(const char* text) {
    // Null is tested first because a std::string cannot be built from it; an empty text stays a
    // value, distinct from none.
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

void* ModuleCalls::Create(ModuleType type) const {
    auto create = Function(Api(type), &ModuleApi::createSession);
    return create != nullptr ? create() : nullptr;
}

void ModuleCalls::Delete(ModuleType type, void* session) const {
    if (session == nullptr) return;  // a null session would delete all of the module's sessions
    if (auto remove = Function(Api(type), &ModuleApi::deleteSession)) remove(session);
}

int ModuleCalls::SetS(ModuleType type, void* session, const char* key, const char* value) const {
    auto set = Function(Api(type), &ModuleApi::setSConfig);
    return set != nullptr ? set(session, key, value) : -1;
}

int ModuleCalls::SetN(ModuleType type, void* session, const char* key, long value) const {
    auto set = Function(Api(type), &ModuleApi::setNConfig);
    return set != nullptr ? set(session, key, value) : -1;
}

int ModuleCalls::SetJ(ModuleType type, void* session, const char* key,
                      const std::string& json) const {
    auto set = Function(Api(type), &ModuleApi::setJConfig);
    return set != nullptr ? set(session, key, json.c_str()) : -1;
}

std::optional<std::string> ModuleCalls::GetS(ModuleType type, void* session,
                                             const char* key) const {
    auto get = Function(Api(type), &ModuleApi::getSConfig);
    return get != nullptr ? Copy(get(session, key)) : std::nullopt;
}

long ModuleCalls::GetN(ModuleType type, void* session, const char* key) const {
    auto get = Function(Api(type), &ModuleApi::getNConfig);
    return get != nullptr ? get(session, key) : 0;
}

std::optional<std::string> ModuleCalls::GetJ(ModuleType type, void* session, const char* key,
                                             const char* params) const {
    auto get = Function(Api(type), &ModuleApi::getJConfig);
    return get != nullptr ? Copy(get(session, key, params)) : std::nullopt;
}

int ModuleCalls::Bind(ModuleType upType, void* up, ModuleType downType, void* down) const {
    if (up == nullptr || down == nullptr) return -1;
    ModuleApi* downApi = Api(downType);
    auto input = Function(downApi, &ModuleApi::getCallback);
    auto param = Function(downApi, &ModuleApi::getCallbackParam);
    auto bind = Function(Api(upType), &ModuleApi::bindCallback);
    // Everything is checked before anything is bound, so a failure here leaves an existing binding
    // as it was.
    if (bind == nullptr || input == nullptr || param == nullptr) return -1;
    return bind(up, down, input(down), param(down));
}

int ModuleCalls::Unbind(ModuleType upType, void* up, void* down) const {
    if (up == nullptr) return -1;
    auto bind = Function(Api(upType), &ModuleApi::bindCallback);
    // The same module function as in Bind, with a null input and parameter; `down` is passed on
    // unchecked and may be null.
    return bind != nullptr ? bind(up, down, nullptr, nullptr) : -1;
}

}  // namespace quentava
