#include "relaycast/NorviMediaRtp/cookie.h"

#include <vector>

#include "relaycast/NorviMediaRtp/lenient_json.h"
#include "relaycast/NorviMediaRtp/log.h"
#include "relaycast/inc/NorviMediaRtp.h"

namespace relaycast::nmr {
namespace {

// A port member: its unsigned 32-bit reading, of which the low 16 bits are used. None for a
// negative number or one beyond 32 bits, the only readings that raise an error.
std::optional<uint16_t> ReadPort(const Json::Value& v) {
    auto port = json::TryUInt(v);
    if (!port) return std::nullopt;
    return static_cast<uint16_t>(*port & 0xffff);
}

}  // namespace

std::string DecodeCookie(std::string_view cookie) {
    std::vector<char> out(cookie.size() + 1, 0);
    int length = 0;
    int rc = base64_decode(cookie.data(), static_cast<int>(cookie.size()), out.data(), &length);
    if (rc != 0) {
        if (!cookie.empty()) NMR_LOG(Level::kErr, "cookie does not decode, code[%d]", rc);
        return {};
    }
    return std::string(out.data());  // up to the first NUL
}

std::optional<Json::Value> ParseCookie(std::string_view cookie) {
    std::string text = DecodeCookie(cookie);
    if (text.empty()) return std::nullopt;
    auto value = json::Parse(text);
    if (!value) {
        NMR_LOG(Level::kErr, "cookie is not JSON");
        return std::nullopt;
    }
    if (!value->isObject() || !value->isMember("raknet") || !(*value)["raknet"].isArray() ||
        (*value)["raknet"].empty()) {
        NMR_LOG(Level::kErr, "cookie has no endpoint list");
        return std::nullopt;
    }
    return value;
}

CookieCipher ReadCipher(const Json::Value& cookie) {
    const Json::Value& encrypt = cookie["encrypt"];
    if (!encrypt.isObject() || !encrypt.isMember("type")) return {};
    return {json::AsInt(encrypt["type"]), json::AsString(encrypt["key"])};
}

std::optional<Endpoint> ReadEndpoint(const Json::Value& element) {
    if (!element.isObject() || !element.isMember("ip") || !element.isMember("port")) {
        return std::nullopt;
    }
    Endpoint endpoint;
    endpoint.ip = json::AsString(element["ip"]);  // an array or object gives its type's text
    if (endpoint.ip.size() > kMaxIpLength) return std::nullopt;
    auto port = ReadPort(element["port"]);
    if (!port) return std::nullopt;
    endpoint.port = *port;
    if (element.isMember("clientport")) {
        auto clientPort = ReadPort(element["clientport"]);
        if (!clientPort) return std::nullopt;
        endpoint.clientPort = *clientPort;
    }
    endpoint.inside = element.isMember("inside") && json::AsBool(element["inside"]);
    endpoint.ipv6 = element.isMember("ipv6") && json::AsBool(element["ipv6"]);
    return endpoint;
}

bool WithinLimits(const Json::Value& cookie) {
    if (cookie["raknet"].size() > kMaxEndpoints) return false;
    if (!cookie.isMember("encrypt")) return true;
    const Json::Value& encrypt = cookie["encrypt"];
    if (!encrypt.isObject()) return false;
    if (encrypt.isMember("type") && !encrypt["key"].isString()) return false;
    return true;
}

}  // namespace relaycast::nmr
