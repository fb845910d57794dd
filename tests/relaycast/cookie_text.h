// Cookies for tests: the base64 text of a JSON text.
#pragma once

#include <string>
#include <string_view>

#include "relaycast/inc/NorviMediaRtp.h"

namespace relaycast::test {

inline std::string CookieFor(std::string_view json) {
    std::string out(4 * ((json.size() + 2) / 3), '\0');
    int length = 0;
    base64_encode(json.data(), static_cast<int>(json.size()), out.data(), &length);
    return out;
}

}  // namespace relaycast::test
