/*
 * Wraps cJSON's parsing and printing so that parsed values and printed text are released by their
 * handles.
 */
#include "common/json.h"

namespace quentava {

JsonPtr ParseJson(std::string_view text) {
    return JsonPtr(cJSON_ParseWithLength(text.data(), text.size()));
}

JsonPtr ParseWholeJson(std::string_view text) {
    const char* end = nullptr;
    JsonPtr value(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
    if (!value || end == nullptr) return nullptr;
    // cJSON stops after the first value, so the rest is checked here: {} and a newline pass, {}
    // and an x give null.
    for (const char* at = end; at < text.data() + text.size(); ++at) {
        if (*at != ' ' && *at != '\t' && *at != '\n' && *at != '\r') return nullptr;
    }
    return value;
}

std::string PrintJson(const cJSON& value) {
    CHandle<char, cJSON_free> text(cJSON_PrintUnformatted(&value));
    return text ? std::string(text.get()) : std::string();
}

}  // namespace quentava
