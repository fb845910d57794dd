// The messages between the page's web process and the application's bridge thread: a 32-bit length
// and that many bytes, in both directions, one request and its answer at a time.
//   request  'C' frame-url                                  a new script context
//            'F' kind(1) name-length(2) name argument       a function call
//   answer   count(2) { length(2) name }* script            for 'C'
//            has-value(1) value                             for 'F'
// Numbers are little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quentava::platform::bridge {

// Larger messages are refused by both sides; the page then sees no answer.
inline constexpr uint32_t kMaxMessage = 256u << 20;

inline constexpr char kContextCreated = 'C';
inline constexpr char kFunctionCall = 'F';

inline void PutU16(std::string& out, uint16_t value) {
    out.push_back(char(value & 0xff));
    out.push_back(char(value >> 8));
}

inline uint16_t GetU16(std::string_view in, size_t at) {
    return uint16_t(uint8_t(in[at]) | (uint8_t(in[at + 1]) << 8));
}

struct Call {
    uint8_t kind = 0;  // BridgeArgument::Kind
    std::string name;
    std::string argument;
};

inline std::string EncodeCall(const Call& call) {
    std::string out;
    out.push_back(kFunctionCall);
    out.push_back(char(call.kind));
    PutU16(out, uint16_t(call.name.size()));
    out += call.name;
    out += call.argument;
    return out;
}

inline std::optional<Call> DecodeCall(std::string_view in) {
    if (in.size() < 4 || in[0] != kFunctionCall) return std::nullopt;
    size_t name_size = GetU16(in, 2);
    if (in.size() < 4 + name_size) return std::nullopt;
    return Call{uint8_t(in[1]), std::string(in.substr(4, name_size)),
                std::string(in.substr(4 + name_size))};
}

struct Setup {
    std::vector<std::string> functions;
    std::string script;
};

inline std::string EncodeSetup(const Setup& setup) {
    std::string out;
    PutU16(out, uint16_t(setup.functions.size()));
    for (const std::string& name : setup.functions) {
        PutU16(out, uint16_t(name.size()));
        out += name;
    }
    out += setup.script;
    return out;
}

inline std::optional<Setup> DecodeSetup(std::string_view in) {
    if (in.size() < 2) return std::nullopt;
    Setup setup;
    size_t count = GetU16(in, 0);
    size_t at = 2;
    for (size_t i = 0; i < count; ++i) {
        if (in.size() < at + 2) return std::nullopt;
        size_t size = GetU16(in, at);
        at += 2;
        if (in.size() < at + size) return std::nullopt;
        setup.functions.emplace_back(in.substr(at, size));
        at += size;
    }
    setup.script = std::string(in.substr(at));
    return setup;
}

}  // namespace quentava::platform::bridge
