// Readings of a JSON value that accept more than the JSON library's own: numbers written as text,
// any value as text, any value as a boolean. Values from the cookie and from the server are read
// through these. AsUInt raises std::runtime_error for a number outside the unsigned 32-bit range;
// every other reading gives a value for every input.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace relaycast::nmr::json {

std::string AsString(const Json::Value& v);
int32_t AsInt(const Json::Value& v);
uint32_t AsUInt(const Json::Value& v);
int64_t AsInt64(const Json::Value& v);
uint64_t AsUInt64(const Json::Value& v);
double AsDouble(const Json::Value& v);
float AsFloat(const Json::Value& v);
bool AsBool(const Json::Value& v);

// The library's names for the widest forms.
inline int64_t AsLargestInt(const Json::Value& v) {
    return AsInt64(v);
}
inline uint64_t AsLargestUInt(const Json::Value& v) {
    return AsUInt64(v);
}

// AsUInt without the error: none for a value that does not fit.
std::optional<uint32_t> TryUInt(const Json::Value& v);

// The reader used for every received text: comments allowed, lenient about the rest.
std::optional<Json::Value> Parse(std::string_view text);

// Compact text (members in ascending key order, no blanks) and one line feed. Peers rely on
// this exact form.
std::string Compact(const Json::Value& v);

}  // namespace relaycast::nmr::json
