// What the modules share about codec numbers: video or not, the codec of a received payload type,
// the "format" texts and the relays' codec rule.
#pragma once

#include <cstdint>
#include <optional>

#include "media/contract/module_contract.h"

namespace quentava::contract {

constexpr bool IsVideoCodec(int32_t codec) {
    return codec >= 101;
}

// The codec of a received payload type: 120 -> 1, 80 -> 3, 105 -> 101, 106 -> 102; every other
// payload type is dropped by the receiver.
constexpr std::optional<int32_t> CodecOfPayloadType(int payloadType) {
    switch (payloadType) {
        case 120:
            return CODEC_OPUS;
        case 80:
            return CODEC_OPUS_8K;
        case 105:
            return CODEC_H264;
        case 106:
            return CODEC_H265;
        default:
            return std::nullopt;
    }
}

// The "format" text of a stream status.
constexpr const char* FormatText(int32_t codec) {
    switch (codec) {
        case CODEC_OPUS:
        case CODEC_OPUS_8K:
            return "opus";
        case CODEC_G711A:
            return "g711a";
        case CODEC_G711U:
            return "g711u";
        case CODEC_H264:
            return "h264";
        case CODEC_H265:
            return "h265";
        default:
            return "unknown";
    }
}

// The relays' codec rule: a codec other than Opus 48 kHz that differs from the current one replaces
// it, so a stream that has once been opus-8 stays opus-8.
constexpr uint32_t AdoptCodec(uint32_t current, uint32_t incoming) {
    return (incoming != CODEC_OPUS && incoming != current) ? incoming : current;
}

}  // namespace quentava::contract
