// cJSON behind a handle, with the two conversions every user of it needs.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <string_view>

#include "common/c_handle.h"

namespace quentava {

using JsonPtr = CHandle<cJSON, cJSON_Delete>;

// Null when the text is not JSON. The text need not be terminated.
JsonPtr ParseJson(std::string_view text);

// Null unless the whole text is one JSON value (white space around it aside).
JsonPtr ParseWholeJson(std::string_view text);

// Compact text of a value.
std::string PrintJson(const cJSON& value);

}  // namespace quentava
