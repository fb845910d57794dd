// Key tables of a module. A module lists, for each of the six configuration functions it
// implements, the keys it knows; a function whose table is absent accepts every key silently, and
// one whose table is present but empty refuses every key.
#pragma once

#include <cjson/cJSON.h>

#include <optional>
#include <string>

namespace quentava::contract {

// Which handle a key takes. kAny leaves the check to the handler.
enum class Scope { kModule, kSession, kAny };

template <class Session>
struct SetSKey {
    const char* name;
    Scope scope;
    int (*set)(Session* session, const char* value);
};

template <class Session>
struct GetSKey {
    const char* name;
    Scope scope;
    const char* (*get)(Session* session);  // a text owned by the module
};

template <class Session>
struct SetNKey {
    const char* name;
    Scope scope;
    int (*set)(Session* session, long value);
};

template <class Session>
struct GetNKey {
    const char* name;
    Scope scope;
    long (*get)(Session* session);
};

template <class Session>
struct SetJKey {
    const char* name;
    Scope scope;
    int (*set)(Session* session, const cJSON& json);
};

template <class Session>
struct GetJKey {
    const char* name;
    Scope scope;
    // Nothing to answer: nullopt. params is null when the caller gave none.
    std::optional<std::string> (*get)(Session* session, const cJSON* params);
};

}  // namespace quentava::contract
