#include "common/json.h"

namespace quentava {

JsonPtr ParseJson(std::string_view text) {
    return JsonPtr(cJSON_ParseWithLength(text.data(), text.size()));
}

std::string PrintJson(const cJSON& value) {
    CHandle<char, cJSON_free> text(cJSON_PrintUnformatted(&value));
    return text ? std::string(text.get()) : std::string();
}

}  // namespace quentava
