// base64 and the lenient JSON readings.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "relaycast/NorviMediaRtp/lenient_json.h"
#include "relaycast/inc/NorviMediaRtp.h"

namespace relaycast::nmr {
namespace {

std::string Encode(std::string_view in) {
    std::string out(4 * ((in.size() + 2) / 3), '\0');
    int length = -1;
    EXPECT_EQ(base64_encode(in.data(), static_cast<int>(in.size()), out.data(), &length), 0);
    EXPECT_EQ(length, static_cast<int>(out.size()));
    return out;
}

struct DecodeCase {
    std::string text;
    int result;
    std::string decoded;
};

TEST(Base64, Decode) {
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
    EXPECT_EQ(Encode("\xff\xfe"), "//4=");
    int length = 0;
    char out[4];
    EXPECT_EQ(base64_encode("x", 0, out, &length), -1);
    EXPECT_EQ(base64_encode(nullptr, 3, out, &length), -1);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    std::string encoded = Encode(all);
    std::string back(encoded.size(), '\0');
    ASSERT_EQ(base64_decode(encoded.data(), static_cast<int>(encoded.size()), back.data(), &length),
              0);
    EXPECT_EQ(back.substr(0, length), all);
}

Json::Value Parsed(const char* text) {
    return *json::Parse(text);
}

TEST(LenientJson, NumbersFromText) {
    EXPECT_EQ(json::AsUInt(Json::Value("7000")), 7000u);
    EXPECT_EQ(json::AsUInt(Json::Value("70ab")), 70u);
    EXPECT_EQ(json::AsUInt(Json::Value("abc")), 0u);
    EXPECT_EQ(json::AsInt(Json::Value(" -12x")), -12);
    EXPECT_DOUBLE_EQ(json::AsDouble(Json::Value("2.5e1z")), 25.0);
    EXPECT_EQ(json::AsInt64(Json::Value("9000000000")), 9'000'000'000LL);
    EXPECT_EQ(json::AsInt(Json::Value(3.9)), 3);
    EXPECT_EQ(json::AsInt(Json::Value(-3.9)), -3);
    EXPECT_EQ(json::AsInt(Json::Value(true)), 1);
    EXPECT_EQ(json::AsUInt(Parsed("[1]")), 0u);
}

TEST(LenientJson, UIntRangeErrors) {
    auto message = [](const Json::Value& v) {
        try {
            json::AsUInt(v);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(message(Json::Value(-1)), "LargestInt out of UInt range");
    EXPECT_EQ(message(Json::Value(Json::UInt64(1) << 33)), "LargestUInt out of UInt range");
    EXPECT_EQ(message(Json::Value(-0.5)), "double out of UInt range");
    EXPECT_FALSE(json::TryUInt(Json::Value(-1)));
    EXPECT_EQ(json::TryUInt(Json::Value(4294967295.0)), 4294967295u);
}

TEST(LenientJson, TextAndTruth) {
    EXPECT_EQ(json::AsString(Parsed("{\"a\":1}")), "{object}");
    EXPECT_EQ(json::AsString(Parsed("[]")), "[array]");
    EXPECT_EQ(json::AsString(Json::Value(12u)), "12");
    EXPECT_EQ(json::AsString(Json::Value(-5)), "-5");
    EXPECT_EQ(json::AsString(Json::Value(false)), "false");
    EXPECT_EQ(json::AsString(Json::Value()), "");
    EXPECT_TRUE(json::AsBool(Json::Value("false")));
    EXPECT_FALSE(json::AsBool(Json::Value("")));
    EXPECT_FALSE(json::AsBool(Parsed("[]")));
    EXPECT_TRUE(json::AsBool(Parsed("[0]")));
    EXPECT_FALSE(json::AsBool(Json::Value(0.0)));
    EXPECT_FALSE(json::AsBool(Json::Value()));
}

TEST(LenientJson, ParseAndCompactForm) {
    EXPECT_EQ(json::Compact(Parsed("/* c */ {\"b\": [1, 2], \"a\": \"x\"} // tail")),
              "{\"a\":\"x\",\"b\":[1,2]}\n");
    EXPECT_FALSE(json::Parse("{\"a\":"));
    // Deep nesting from outside is refused, not followed.
    EXPECT_FALSE(json::Parse(std::string(100000, '[') + std::string(100000, ']')));
}

}  // namespace
}  // namespace relaycast::nmr
