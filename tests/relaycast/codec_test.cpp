// base64 and the lenient JSON readings.
#include <gtest/gtest.h>
#include <json/writer.h>

#include <stdexcept>
#include <string>

#include "relaycast/NorviMediaRtp/lenient_json.h"
#include "relaycast/inc/NorviMediaRtp.h"

namespace relaycast::nmr {
namespace {

// Sizes the buffer for padded output: 5 bytes give 4 * ((5 + 2) / 3) = 8 characters. Not for empty
// input, which base64_encode refuses with -1.
std::string Encode(std::string_view in) {
    std::string out(4 * ((in.size() + 2) / 3), '\0');
    // Starts at a value no encoding can have, so a length that was not written is noticed.
    int length = -1;
    EXPECT_EQ(base64_encode(in.data(), static_cast<int>(in.size()), out.data(), &length), 0);
    EXPECT_EQ(length, static_cast<int>(out.size()));
    return out;
}

// One text with its expected return code; decoded is compared only when that code is 0.
struct DecodeCase {
    std::string text;
    int result;
    std::string decoded;
};

TEST(Base64, Decode) {
    // A length that is no multiple of 4 gives -2, a foreign character -1, and the empty text -1
    // although 0 is a multiple of 4. The literal with \xc3 is split because the b after it is a
    // hex digit and would otherwise become part of the escape.
    const DecodeCase cases[] = {
        {"aGVsbG8=", 0, "hello"},
        {"aGVs\nbG8g", -2, ""},          // 9 characters: not a multiple of 4, skipped ones included
        {"aGVs\r\n  bG8=", 0, "hello"},  // 12 characters with CR, LF and blanks
        {"aGVsbG8", -2, ""},
        {"aGV*bG8=", -1, ""},
        {std::string("aGV\xc3"
                     "bG8="),
         -1, ""},
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        std::string out(c.text.size() + 1, '\0');
        int length = 0;
        int rc = base64_decode(c.text.data(), static_cast<int>(c.text.size()), out.data(), &length);
        EXPECT_EQ(rc, c.result) << c.text;
        if (rc == 0) {
            EXPECT_EQ(out.substr(0, length), c.decoded) << c.text;
        }
    }
}

TEST(Base64, EncodeTakesBytesUnsignedAndPads) {
    EXPECT_EQ(Encode("hello"), "aGVsbG8=");
    // The bits of ff fe split into 63, 63 and 56, which are '/', '/' and '4', with one pad.
    // Sign-extended bytes would give other indexes.
    EXPECT_EQ(Encode("\xff\xfe"), "//4=");
    int length = 0;
    char out[4];
    EXPECT_EQ(base64_encode("x", 0, out, &length), -1);
    EXPECT_EQ(base64_encode(nullptr, 3, out, &length), -1);
    std::string all;
    // Every byte value makes the round trip, zero and those above 127 included: 256 bytes become
    // 344 characters and come back.
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    std::string encoded = Encode(all);
    std::string back(encoded.size(), '\0');
    ASSERT_EQ(base64_decode(encoded.data(), static_cast<int>(encoded.size()), back.data(), &length),
              0);
    EXPECT_EQ(back.substr(0, length), all);
}

// Only for text known to parse: the result is dereferenced without a check, and Parse returns an
// empty one for broken input.
Json::Value Parsed(const char* text) {
    return *json::Parse(text);
}

TEST(LenientJson, NumbersFromText) {
    EXPECT_EQ(json::AsUInt(Json::Value("7000")), 7000u);
    // The reading takes the leading number and ignores the rest; with no number at the start it
    // gives 0.
    EXPECT_EQ(json::AsUInt(Json::Value("70ab")), 70u);
    EXPECT_EQ(json::AsUInt(Json::Value("abc")), 0u);
    EXPECT_EQ(json::AsInt(Json::Value(" -12x")), -12);
    EXPECT_DOUBLE_EQ(json::AsDouble(Json::Value("2.5e1z")), 25.0);
    EXPECT_EQ(json::AsInt64(Json::Value("9000000000")), 9'000'000'000LL);
    // Fractions are cut towards zero, so -3.9 gives -3 and not -4.
    EXPECT_EQ(json::AsInt(Json::Value(3.9)), 3);
    EXPECT_EQ(json::AsInt(Json::Value(-3.9)), -3);
    EXPECT_EQ(json::AsInt(Json::Value(true)), 1);
    EXPECT_EQ(json::AsUInt(Parsed("[1]")), 0u);
}

// Every reading but AsUInt gives a value for every type; none of them throws.
TEST(LenientJson, WideAndSignedReadingsOfEveryType) {
    // One JSON text and what each reading makes of it. The Largest variants share the 64-bit
    // columns, and AsFloat the double one.
    struct Case {
        const char* json;
        int32_t asInt;
        int64_t asInt64;
        uint64_t asUInt64;
        double asDouble;
    };
    // Integers too wide for a reading keep their low bits: 4294967303 is 2^32 + 7 and reads as 7
    // in 32 bits, -4294967291 is -2^32 + 5 and reads as 5. Fractions are cut first and wrapped
    // after, so -3.9 becomes -3 and then 0xfffffffffffffffd. In text, an integer reading stops at
    // the point, so "2.5e1z" is 2 while the double reading takes the exponent and gives 25.
    const Case cases[] = {
        {"null", 0, 0, 0, 0},
        {"-5", -5, -5, 0xfffffffffffffffbull, -5},
        {"-4294967291", 5, -4294967291LL, 0xffffffff00000005ull, -4294967291.0},
        {"18446744073709551615", -1, -1, 0xffffffffffffffffull, 18446744073709551615.0},
        {"4294967303", 7, 4294967303LL, 4294967303ull, 4294967303.0},
        {"-3.9", -3, -3, 0xfffffffffffffffdull, -3.9},
        {"\" -12x\"", -12, -12, 0xfffffffffffffff4ull, -12},
        {"\"9000000000\"", static_cast<int32_t>(9'000'000'000LL & 0xffffffff), 9'000'000'000LL,
         9'000'000'000ull, 9e9},
        {"\"2.5e1z\"", 2, 2, 2, 25},
        {"\"abc\"", 0, 0, 0, 0},
        {"true", 1, 1, 1, 1},
        {"false", 0, 0, 0, 0},
        {"[7]", 0, 0, 0, 0},
        {"{\"a\":7}", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Json::Value v = Parsed(c.json);
        EXPECT_EQ(json::AsInt(v), c.asInt) << c.json;
        EXPECT_EQ(json::AsInt64(v), c.asInt64) << c.json;
        EXPECT_EQ(json::AsLargestInt(v), c.asInt64) << c.json;
        EXPECT_EQ(json::AsUInt64(v), c.asUInt64) << c.json;
        EXPECT_EQ(json::AsLargestUInt(v), c.asUInt64) << c.json;
        EXPECT_DOUBLE_EQ(json::AsDouble(v), c.asDouble) << c.json;
        EXPECT_FLOAT_EQ(json::AsFloat(v), static_cast<float>(c.asDouble)) << c.json;
    }
}

TEST(LenientJson, UIntRangeErrors) {
    // Returns the exception's text, or an empty string if nothing was thrown, so a missing error
    // fails the comparison.
    auto message = [](const Json::Value& v) {
        try {
            json::AsUInt(v);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // The message names the kind of number the value holds, not the one asked for.
    EXPECT_EQ(message(Json::Value(-1)), "LargestInt out of UInt range");
    EXPECT_EQ(message(Json::Value(Json::UInt64(1) << 33)), "LargestUInt out of UInt range");
    // The range is checked before the fraction is cut; cutting first would turn -0.5 into an
    // acceptable 0.
    EXPECT_EQ(message(Json::Value(-0.5)), "double out of UInt range");
    // TryUInt reports the same range error as an empty result instead of throwing. The largest
    // 32-bit value is still in range, also when held as a double.
    EXPECT_FALSE(json::TryUInt(Json::Value(-1)));
    EXPECT_EQ(json::TryUInt(Json::Value(4294967295.0)), 4294967295u);
}

TEST(LenientJson, TextAndTruth) {
    // Containers read as fixed placeholder text, even when empty, and null as an empty string.
    EXPECT_EQ(json::AsString(Parsed("{\"a\":1}")), "{object}");
    EXPECT_EQ(json::AsString(Parsed("[]")), "[array]");
    EXPECT_EQ(json::AsString(Json::Value(12u)), "12");
    EXPECT_EQ(json::AsString(Json::Value(-5)), "-5");
    EXPECT_EQ(json::AsString(Json::Value(false)), "false");
    EXPECT_EQ(json::AsString(Json::Value()), "");
    // Text is true when it is not empty, whatever it says, so "false" is true. Arrays go by their
    // size, not their elements: [0] is true and [] is false.
    EXPECT_TRUE(json::AsBool(Json::Value("false")));
    EXPECT_FALSE(json::AsBool(Json::Value("")));
    EXPECT_FALSE(json::AsBool(Parsed("[]")));
    EXPECT_TRUE(json::AsBool(Parsed("[0]")));
    EXPECT_FALSE(json::AsBool(Json::Value(0.0)));
    EXPECT_FALSE(json::AsBool(Json::Value()));
}

TEST(LenientJson, ParseAndCompactForm) {
    // Comments are skipped, keys come out sorted, and the result ends in a newline that callers
    // have to count in its length.
    EXPECT_EQ(json::Compact(Parsed("/* c */ {\"b\": [1, 2], \"a\": \"x\"} // tail")),
              "{\"a\":\"x\",\"b\":[1,2]}\n");
    // Byte for byte what the library's compact writer makes, also for text beyond ASCII and for
    // arrays too long for one line of its styled writers.
    Json::Value mixed = Parsed("{\"ip\":\"h\u00e9te\u0001\",\"r\":1.5,\"e\":{}}");
    for (int i = 0; i < 40; ++i)
        mixed["list"].append("abcdef");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(json::Compact(mixed), Json::FastWriter().write(mixed));
#pragma GCC diagnostic pop
    EXPECT_FALSE(json::Parse("{\"a\":"));
    // Deep nesting from outside is refused, not followed.
    EXPECT_FALSE(json::Parse(std::string(100000, '[') + std::string(100000, ']')));
}

}  // namespace
}  // namespace relaycast::nmr
