/*
 * Feeds cookie texts, put into base64 by CookieFor, through ParseCookie and checks which are
 * refused and how the accepted ones read. ReadEndpoint is tested directly on parsed JSON elements,
 * while WithinLimits and ReadCipher run on a cookie that has already parsed. Parsing and limits
 * are separate verdicts: a cookie can parse and still fall outside the limits. The larger tests
 * walk tables and print the row's JSON on a mismatch, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include <string>

#include "relaycast/NorviMediaRtp/cookie.h"
#include "relaycast/NorviMediaRtp/lenient_json.h"
#include "relaycast/inc/NorviMediaRtp.h"
#include "tests/relaycast/cookie_text.h"

namespace relaycast::nmr {
namespace {

using test::CookieFor;

TEST(Cookie, RefusedShapes) {
    // These reach the parser as valid base64, so the refusal is about the JSON: not an object, no
    // raknet member, an empty list, an object where the list belongs, or broken syntax.
    const char* refused[] = {
        "[1,2]", "42", "\"text\"", "{}", "{\"raknet\":[]}", "{\"raknet\":{\"ip\":\"a\"}}", "{oops",
    };
    for (const char* json : refused)
        EXPECT_FALSE(ParseCookie(CookieFor(json))) << json;
    // '*' is outside the base64 alphabet, and "abc" below is not a whole group of four characters.
    EXPECT_FALSE(ParseCookie("not*base64"));
    EXPECT_FALSE(ParseCookie("abc"));
    EXPECT_FALSE(ParseCookie(""));
    // The accepted counterpart: without it, a parser that refused everything would pass.
    EXPECT_TRUE(ParseCookie(CookieFor(R"({"raknet":[{"ip":"127.0.0.1","port":7000}]})")));
}

TEST(Cookie, DecodedTextEndsAtTheFirstNul) {
    // The NUL is appended as a char because a literal would end at it; CookieFor encodes by size,
    // so "junk" does travel in the cookie.
    std::string withNul = std::string(R"({"raknet":[{"ip":"h","port":1}]})") + '\0' + "junk";
    EXPECT_TRUE(ParseCookie(CookieFor(withNul)));
}

struct EndpointCase {
    const char* element;
    bool accepted;
    Endpoint expected;
};

TEST(Cookie, EndpointsAreReadLeniently) {
    // Port 70000 reads as 70000 - 65536 = 4464. The string "false" reads as true. Members left out
    // of an expected Endpoint take its defaults.
    const EndpointCase cases[] = {
        {R"({"ip":"10.0.0.1","port":7000})", true, {"10.0.0.1", 7000, 0, false, false}},
        {R"({"ip":"10.0.0.1","port":"7000","clientport":5000})", true, {"10.0.0.1", 7000, 5000}},
        {R"({"ip":"::1","port":1,"ipv6":"false","inside":1})", true, {"::1", 1, 0, true, true}},
        {R"({"ip":1234,"port":1})", true, {"1234", 1}},
        // Every member reads through the lenient conversions: containers and null read as 0 or
        // as their type's text, ports keep their low 16 bits, reals are truncated.
        {R"({"ip":["10.0.0.1"],"port":1,"clientport":null})", true, {"[array]", 1, 0}},
        {R"({"ip":{"x":1},"port":1,"clientport":[]})", true, {"{object}", 1, 0}},
        {R"({"ip":null,"port":"7000x","clientport":{}})", true, {"", 7000, 0}},
        {R"({"ip":"a","port":[1],"clientport":true})", true, {"a", 0, 1}},
        {R"({"ip":"a","port":70000,"clientport":5000.9})", true, {"a", 4464, 5000}},
        {R"({"ip":"a","port":"0","clientport":0})", true, {"a", 0, 0}},
        // Beyond the limits: negative ports, or numbers that do not fit 32 bits.
        {R"({"ip":"a"})", false, {}},
        {R"({"port":1})", false, {}},
        {R"({"ip":"a","port":-1})", false, {}},
        {R"({"ip":"a","port":-0.5})", false, {}},
        {R"({"ip":"a","port":5000000000})", false, {}},
        {R"({"ip":"a","port":1,"clientport":-5})", false, {}},
        {R"({"ip":"a","port":1,"clientport":4294967296})", false, {}},
        {"7", false, {}},
    };
    for (const auto& c : cases) {
        // Dereferenced without a check, so a row's element must be valid JSON even when it is no
        // endpoint, like the bare 7.
        auto parsed = *json::Parse(c.element);
        auto endpoint = ReadEndpoint(parsed);
        ASSERT_EQ(endpoint.has_value(), c.accepted) << c.element;
        if (!endpoint) continue;
        EXPECT_EQ(endpoint->ip, c.expected.ip) << c.element;
        EXPECT_EQ(endpoint->port, c.expected.port) << c.element;
        EXPECT_EQ(endpoint->clientPort, c.expected.clientPort) << c.element;
        EXPECT_EQ(endpoint->inside, c.expected.inside) << c.element;
        EXPECT_EQ(endpoint->ipv6, c.expected.ipv6) << c.element;
    }
    Json::Value longIp;
    // The longest address accepted is 127 characters; 128 is refused.
    longIp["ip"] = std::string(128, '1');
    longIp["port"] = 1;
    EXPECT_FALSE(ReadEndpoint(longIp));
    longIp["ip"] = std::string(127, '1');
    EXPECT_TRUE(ReadEndpoint(longIp));
}

TEST(Cookie, LimitsAndCipherChoice) {
    std::string many = R"({"raknet":[)";
    for (int i = 0; i < 17; ++i)
        many += std::string(i ? "," : "") + R"({"ip":"h","port":1})";
    many += "]}";
    // Seventeen endpoints still parse; it is WithinLimits that turns them down.
    auto tooMany = ParseCookie(CookieFor(many));
    ASSERT_TRUE(tooMany);
    EXPECT_FALSE(WithinLimits(*tooMany));

    struct {
        const char* json;
        bool within;
        int type;
    } cases[] = {
        {R"({"raknet":[{"ip":"h","port":1}]})", true, 0},
        {R"({"raknet":[{"ip":"h","port":1}],"encrypt":{"key":"k"}})", true, 0},
        {R"({"raknet":[{"ip":"h","port":1}],"encrypt":{"type":"1","key":"k"}})", true, 1},
        {R"({"raknet":[{"ip":"h","port":1}],"encrypt":{"type":-3,"key":"k"}})", true, -3},
        {R"({"raknet":[{"ip":"h","port":1}],"encrypt":{"type":4294967297,"key":"k"}})", true, 1},
        {R"({"raknet":[{"ip":"h","port":1}],"encrypt":{"type":-1.7,"key":"k"}})", true, -1},
        {R"({"raknet":[{"ip":"h","port":1}],"encrypt":{"type":1}})", false, 1},
        {R"({"raknet":[{"ip":"h","port":1}],"encrypt":{"type":1,"key":5}})", false, 1},
        {R"({"raknet":[{"ip":"h","port":1}],"encrypt":"sm4"})", false, 0},
    };
    for (const auto& c : cases) {
        auto cookie = ParseCookie(CookieFor(c.json));
        ASSERT_TRUE(cookie) << c.json;
        // The type is compared for rows outside the limits too: a missing or non-string key fails
        // the limits, yet type 1 is still read. 4294967297 is 2^32 + 1 and keeps its low 32 bits,
        // 1.
        EXPECT_EQ(WithinLimits(*cookie), c.within) << c.json;
        EXPECT_EQ(ReadCipher(*cookie).type, c.type) << c.json;
    }
}

}  // namespace
}  // namespace relaycast::nmr
