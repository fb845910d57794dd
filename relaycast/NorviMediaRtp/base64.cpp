// Base64 of RFC 4648 with "=" padding. The decoder skips line feeds, carriage returns and blanks,
// as cookies copied out of a page may hold them.
#include <array>
#include <cstdint>

#include "relaycast/inc/NorviMediaRtp.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kSkip = -2;
constexpr int8_t kPad = -3;
constexpr int8_t kBad = -1;

constexpr std::array<int8_t, 256> MakeValues() {
    std::array<int8_t, 256> values{};
    for (auto& v : values)
        v = kBad;
    for (int i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    values['\n'] = values['\r'] = values[' '] = kSkip;
    values['='] = kPad;
    return values;
}

constexpr std::array<int8_t, 256> kValues = MakeValues();

}  // namespace

extern "C" int base64_encode(const char* data, int length, char* out, int* outLength) {
    if (data == nullptr || length <= 0 || out == nullptr) return -1;
    const auto* in = reinterpret_cast<const uint8_t*>(data);
    int written = 0;
    for (int i = 0; i < length; i += 3) {
        uint32_t group = static_cast<uint32_t>(in[i]) << 16;
        if (i + 1 < length) group |= static_cast<uint32_t>(in[i + 1]) << 8;
        if (i + 2 < length) group |= in[i + 2];
        out[written++] = kAlphabet[group >> 18 & 63];
        out[written++] = kAlphabet[group >> 12 & 63];
        out[written++] = i + 1 < length ? kAlphabet[group >> 6 & 63] : '=';
        out[written++] = i + 2 < length ? kAlphabet[group & 63] : '=';
    }
    if (outLength != nullptr) *outLength = written;
    return 0;
}

extern "C" int base64_decode(const char* text, int length, char* out, int* outLength) {
    if (text == nullptr || out == nullptr || outLength == nullptr || length <= 0) return -1;
    if (length % 4 != 0) return -2;
    // Every byte is checked before anything is written, so a refused text leaves out untouched.
    for (int i = 0; i < length && text[i] != '\0'; ++i) {
        if (kValues[static_cast<uint8_t>(text[i])] == kBad) return -1;
    }
    uint32_t group = 0;
    int bits = 0;
    int written = 0;
    for (int i = 0; i < length && text[i] != '\0'; ++i) {
        int8_t v = kValues[static_cast<uint8_t>(text[i])];
        if (v == kSkip || v == kPad) continue;
        group = group << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<char>(group >> bits & 0xff);
        }
    }
    *outLength = written;
    return 0;
}
