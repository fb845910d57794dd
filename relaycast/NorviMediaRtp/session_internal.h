// What the session's source files share: small text helpers and the protocol's constants.
#pragma once

#include <json/value.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "relaycast/NorviMediaRtp/audio_head.h"
#include "relaycast/NorviMediaRtp/cookie.h"
#include "relaycast/NorviMediaRtp/lenient_json.h"
#include "relaycast/NorviMediaRtp/log.h"
#include "relaycast/NorviMediaRtp/media_control.h"

namespace relaycast::nmr::internal {

inline std::string AddrText(const char* addr) {
    return addr != nullptr ? addr : "";
}

inline std::string ObjectText(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value v(Json::objectValue);
    for (const auto& [key, value] : members)
        v[key] = value;
    return json::Compact(v);
}

// Timer periods, milliseconds.
constexpr int kNetStatusPeriod = 7000;
constexpr int kNatPeriod = 3000;
constexpr int kRegPeriod = 200;
constexpr int kMkavPeriod = 7000;
constexpr int kReceiveStatePeriod = 500;
constexpr int kReg2Period = 200;
constexpr int kRecreatePeriod = 1000;
constexpr int kSendRatePeriod = 1000;

constexpr uint64_t kQuietAudioMs = 5000;
constexpr size_t kVideoCipherSpan = 512;
constexpr int kKeyFrameJump = 91;

}  // namespace relaycast::nmr::internal
