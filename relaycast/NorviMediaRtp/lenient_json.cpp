#include "relaycast/NorviMediaRtp/lenient_json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>

namespace relaycast::nmr::json {
namespace {

// A text value's characters; a text without storage counts as empty.
std::string Text(const Json::Value& v) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!v.getString(&begin, &end) || begin == nullptr) return {};
    return std::string(begin, end);
}

int64_t TextToInt64(const Json::Value& v) {
    std::string t = Text(v);
    return std::strtoll(t.c_str(), nullptr, 10);
}

uint64_t TextToUInt64(const Json::Value& v) {
    std::string t = Text(v);
    return std::strtoull(t.c_str(), nullptr, 10);
}

double TextToDouble(const Json::Value& v) {
    std::string t = Text(v);
    return std::strtod(t.c_str(), nullptr);
}

template <class T>
T Truncated(double d) {
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

}  // namespace

std::string AsString(const Json::Value& v) {
    switch (v.type()) {
        case Json::nullValue:
            return {};
        case Json::intValue:
            return std::to_string(v.asLargestInt());
        case Json::uintValue:
            return std::to_string(v.asLargestUInt());
        case Json::realValue:
            return v.asString();
        case Json::stringValue:
            return Text(v);
        case Json::booleanValue:
            return v.asBool() ? "true" : "false";
        case Json::arrayValue:
            return "[array]";
        case Json::objectValue:
            return "{object}";
    }
    return {};
}

int32_t AsInt(const Json::Value& v) {
    switch (v.type()) {
        case Json::intValue:
            return static_cast<int32_t>(static_cast<uint32_t>(v.asLargestInt()));
        case Json::uintValue:
            return static_cast<int32_t>(static_cast<uint32_t>(v.asLargestUInt()));
        case Json::realValue:
            return Truncated<int32_t>(v.asDouble());
        case Json::stringValue:
            return static_cast<int32_t>(TextToInt64(v));
        case Json::booleanValue:
            return v.asBool() ? 1 : 0;
        default:
            return 0;
    }
}

uint32_t AsUInt(const Json::Value& v) {
    switch (v.type()) {
        case Json::intValue: {
            Json::LargestInt i = v.asLargestInt();
            if (i < 0 || i > 0xffffffffLL) throw std::runtime_error("LargestInt out of UInt range");
            return static_cast<uint32_t>(i);
        }
        case Json::uintValue: {
            Json::LargestUInt u = v.asLargestUInt();
            if (u > 0xffffffffULL) throw std::runtime_error("LargestUInt out of UInt range");
            return static_cast<uint32_t>(u);
        }
        case Json::realValue: {
            double d = v.asDouble();
            if (!(d >= 0 && d <= 4294967295.0))
                throw std::runtime_error("double out of UInt range");
            return static_cast<uint32_t>(d);
        }
        case Json::stringValue:
            return static_cast<uint32_t>(TextToUInt64(v));
        case Json::booleanValue:
            return v.asBool() ? 1 : 0;
        default:
            return 0;
    }
}

std::optional<uint32_t> TryUInt(const Json::Value& v) {
    try {
        return AsUInt(v);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

int64_t AsInt64(const Json::Value& v) {
    switch (v.type()) {
        case Json::intValue:
            return v.asLargestInt();
        case Json::uintValue:
            return static_cast<int64_t>(v.asLargestUInt());
        case Json::realValue:
            return Truncated<int64_t>(v.asDouble());
        case Json::stringValue:
            return TextToInt64(v);
        case Json::booleanValue:
            return v.asBool() ? 1 : 0;
        default:
            return 0;
    }
}

uint64_t AsUInt64(const Json::Value& v) {
    switch (v.type()) {
        case Json::intValue:
            return static_cast<uint64_t>(v.asLargestInt());
        case Json::uintValue:
            return v.asLargestUInt();
        case Json::realValue: {
            double d = v.asDouble();
            // A negative real reads as the negative integer it truncates to, taken modulo 2^64,
            // as a negative signed integer does.
            if (d < 0) return static_cast<uint64_t>(Truncated<int64_t>(d));
            return Truncated<uint64_t>(d);
        }
        case Json::stringValue:
            return TextToUInt64(v);
        case Json::booleanValue:
            return v.asBool() ? 1 : 0;
        default:
            return 0;
    }
}

double AsDouble(const Json::Value& v) {
    switch (v.type()) {
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return v.asDouble();
        case Json::stringValue:
            return TextToDouble(v);
        case Json::booleanValue:
            return v.asBool() ? 1 : 0;
        default:
            return 0;
    }
}

float AsFloat(const Json::Value& v) {
    return static_cast<float>(AsDouble(v));
}

bool AsBool(const Json::Value& v) {
    switch (v.type()) {
        case Json::intValue:
            return v.asLargestInt() != 0;
        case Json::uintValue:
            return v.asLargestUInt() != 0;
        case Json::realValue:
            return v.asDouble() != 0;
        case Json::stringValue:
            return !Text(v).empty();
        case Json::booleanValue:
            return v.asBool();
        case Json::arrayValue:
        case Json::objectValue:
            return !v.empty();
        default:
            return false;
    }
}

std::optional<Json::Value> Parse(std::string_view text) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    builder["stackLimit"] = 256;  // deep nesting from outside ends in a refusal, not a crash
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {  // the reader throws past its nesting limit
        return std::nullopt;
    }
    return value;
}

std::string Compact(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Byte for byte the library's compact writer: text beyond ASCII is escaped as \uXXXX.
    return Json::writeString(builder, v) + "\n";
}

}  // namespace relaycast::nmr::json
