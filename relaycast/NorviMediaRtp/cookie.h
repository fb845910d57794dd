// The cookie: a base64 text, handed down from the page, whose decoded JSON object names the media
// server endpoints ("raknet") and the payload cipher ("encrypt"). Values are read leniently.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relaycast::nmr {

inline constexpr size_t kMaxEndpoints = 16;
inline constexpr size_t kMaxIpLength = 127;

struct Endpoint {
    std::string ip;
    uint16_t port = 0;
    uint16_t clientPort = 0;  // 0: the system chooses the local port
    bool inside = false;
    bool ipv6 = false;
};

struct CookieCipher {
    int type = 0;  // 0 none, 1 SM4, anything else an invalid cipher
    std::string key;
};

// The decoded text up to its first NUL; empty when the cookie is not base64.
std::string DecodeCookie(std::string_view cookie);

// Decodes and parses; none when the text is empty, not JSON, or not an object whose "raknet" is a
// non-empty array. The value keeps every member, as it travels back in the registration.
std::optional<Json::Value> ParseCookie(std::string_view cookie);

// The cipher choice of a parsed cookie.
CookieCipher ReadCipher(const Json::Value& cookie);

// One endpoint of "raknet", its members read leniently; none when the element is not an object
// with "ip" and "port", or lies beyond the limits (an ip of 128 characters or more, a negative
// "port" or "clientport", or one beyond 32 bits).
std::optional<Endpoint> ReadEndpoint(const Json::Value& element);

// Whether a parsed cookie stays within the limits: at most 16 endpoints, and an "encrypt" that is
// absent or an object whose "type", when present, comes with a text "key".
bool WithinLimits(const Json::Value& cookie);

}  // namespace relaycast::nmr
