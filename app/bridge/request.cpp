#include "app/bridge/request.h"

#include <cmath>
#include <limits>

namespace quentava::bridge {

bool IsOf(const cJSON* value, Type type) {
    if (value == nullptr) return false;
    switch (type) {
        case Type::kText:
            return cJSON_IsString(value) && value->valuestring != nullptr;
        case Type::kNumber:
            return cJSON_IsNumber(value);
        case Type::kBool:
            return cJSON_IsBool(value);
        case Type::kObject:
            return cJSON_IsObject(value);
        case Type::kArray:
            return cJSON_IsArray(value);
    }
    return false;
}

const cJSON* Member(const cJSON* object, const char* name) {
    return cJSON_IsObject(object) ? cJSON_GetObjectItem(object, name) : nullptr;
}

bool Has(const cJSON* object, std::initializer_list<std::pair<const char*, Type>> members) {
    if (!cJSON_IsObject(object)) return false;
    for (const auto& [name, type] : members) {
        if (!IsOf(Member(object, name), type)) return false;
    }
    return true;
}

int IntOf(const cJSON* number) {
    if (!cJSON_IsNumber(number) || std::isnan(number->valuedouble)) return 0;
    double value = number->valuedouble;
    if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(value);
}

int IntMember(const cJSON* object, const char* name) {
    return IntOf(Member(object, name));
}

double DoubleMember(const cJSON* object, const char* name) {
    const cJSON* number = Member(object, name);
    return cJSON_IsNumber(number) ? number->valuedouble : 0;
}

std::string TextMember(const cJSON* object, const char* name) {
    const cJSON* text = Member(object, name);
    return IsOf(text, Type::kText) ? text->valuestring : "";
}

std::string ReplyText(const Reply& reply) {
    switch (reply.kind) {
        case Reply::kEmpty:
            return kEmptyText;
        case Reply::kParamsError:
            return kParamsErrorText;
        case Reply::kText:
            return reply.text;
        case Reply::kResult: {
            JsonPtr wrapper(cJSON_CreateObject());
            cJSON_AddItemReferenceToObject(wrapper.get(), "result", reply.result.get());
            return PrintJson(*wrapper);
        }
    }
    return kEmptyText;
}

}  // namespace quentava::bridge
