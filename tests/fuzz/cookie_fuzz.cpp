// Cookies, as the page hands them down through the bridge to the session library: the base64 text,
// its JSON, the endpoint list and its limits, and the cipher choice with its key. Each input is
// parsed, made into a session that is then destroyed, and set as the new cookie of a session that
// lives for the whole run; afterwards a known cookie must still make a session.
//
// Input: a byte (bit 0: the rest is the JSON text, which the target encodes as base64; otherwise
// the rest is the cookie text itself), then the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "relaycast/NorviMediaRtp/cipher.h"
#include "relaycast/NorviMediaRtp/cookie.h"
#include "tests/fuzz/media_sessions.h"
#include "tests/relaycast/cookie_text.h"

namespace {

namespace nmr = relaycast::nmr;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "cookie: %s\n", what);
    std::abort();
}

// What the parsing functions make of the text must hold together. True when the cookie lies
// within the limits, so that no session may refuse it as a bad cookie.
bool Parse(const std::string& cookie) {
    auto value = nmr::ParseCookie(cookie);
    if (!value) return false;
    bool within = nmr::WithinLimits(*value);
    for (const Json::Value& element : (*value)["raknet"]) {
        auto endpoint = nmr::ReadEndpoint(element);
        if (endpoint && endpoint->ip.size() > nmr::kMaxIpLength) Fail("an endpoint beyond limits");
        within = within && endpoint.has_value();
    }
    nmr::CookieCipher choice = nmr::ReadCipher(*value);
    nmr::PayloadCipher cipher(choice.type, choice.key);
    std::vector<uint8_t> plain(40), coded(40), back(40);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i * 7);
    const int rc = cipher.Encode(coded.data(), plain.data(), plain.size());
    if (rc == 0) {
        if (cipher.Decode(back.data(), coded.data(), coded.size()) != 0 || back != plain)
            Fail("the cipher does not decode what it encoded");
    } else if (choice.type == 1 ||
               (rc != nmr::PayloadCipher::kNoCipher && rc != nmr::PayloadCipher::kFailed)) {
        Fail("a cipher choice gave an unexpected answer");
    }
    return within;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* sessions = new quentava::fuzz::MediaSessions;
    static const std::string known =
        relaycast::test::CookieFor(R"({"raknet":[{"ip":"127.0.0.1","port":7100}]})");
    static int lasting = [] {
        int handle = 0;
        const std::string first =
            relaycast::test::CookieFor(R"({"raknet":[{"ip":"127.0.0.1","port":7200}]})");
        if (sessions->manager().CreateWithCookie(&handle, first.c_str(), sessions->callbacks()) !=
            0)
            Fail("the lasting session was not made");
        return handle;
    }();
    if (size < 1) return -1;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    const std::string cookie = (data[0] & 1) != 0 ? relaycast::test::CookieFor(text) : text;
    if (cookie == known) return -1;

    const bool within = Parse(cookie);
    nmr::OrrinMediaManager& manager = sessions->manager();
    int handle = 0;
    const int created = manager.CreateWithCookie(&handle, cookie.c_str(), sessions->callbacks());
    if (created == 0) manager.Destroy(handle);
    // Members of any type read leniently: only a cookie beyond the limits is a bad cookie.
    if (within && created == NMR_ERR_BAD_COOKIE) Fail("a cookie within the limits was refused");
    if (manager.ResetCookie(lasting, cookie.c_str()) == NMR_ERR_BAD_COOKIE && within)
        Fail("a reset to a cookie within the limits was refused");

    if (manager.CreateWithCookie(&handle, known.c_str(), sessions->callbacks()) != 0)
        Fail("a known cookie no longer makes a session");
    manager.Destroy(handle);
    sessions->ForgetSent();
    // Destroyed sessions are released once their grace has passed on the registry's clock.
    sessions->link().Advance(1100);
    return 0;
}
