// One bridge request as the methods see it, their replies, and the checks of their parameters.
#pragma once

#include <cjson/cJSON.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "common/json.h"

namespace quentava::bridge {

struct Request {
    const cJSON* params = nullptr;  // null when the request has none
    const cJSON* id = nullptr;
};

struct Reply {
    enum Kind { kEmpty, kResult, kParamsError, kText } kind = kEmpty;
    JsonPtr result;    // kResult
    std::string text;  // kText: the reply as it stands
};

inline Reply Empty() {
    return {};
}
inline Reply ParamsError() {
    return {Reply::kParamsError, nullptr, {}};
}
inline Reply Result(JsonPtr value) {
    return {Reply::kResult, std::move(value), {}};
}
inline Reply Text(std::string text) {
    return {Reply::kText, nullptr, std::move(text)};
}
// The method of a row that is accepted and does nothing.
inline Reply Nothing(const Request&) {
    return Empty();
}

inline constexpr char kNotRightJson[] = "{\"error\":{\"code\":2,\"message\":\"not right json\"}}";
inline constexpr char kParamsErrorText[] = "{\"error\":{\"code\":8,\"message\":\"params error\"}}";
inline constexpr char kEmptyText[] = "{}";

enum class Type { kText, kNumber, kBool, kObject, kArray };

bool IsOf(const cJSON* value, Type type);
// A member of an object, its name matched without regard to case; null for a non-object.
const cJSON* Member(const cJSON* object, const char* name);
// True when `object` is an object holding every named member with its type.
bool Has(const cJSON* object, std::initializer_list<std::pair<const char*, Type>> members);

// A number's integer value, saturated to 32 bits.
int IntOf(const cJSON* number);
int IntMember(const cJSON* object, const char* name);
double DoubleMember(const cJSON* object, const char* name);
std::string TextMember(const cJSON* object, const char* name);

// The reply's text.
std::string ReplyText(const Reply& reply);

}  // namespace quentava::bridge
