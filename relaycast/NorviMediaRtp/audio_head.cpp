#include "relaycast/NorviMediaRtp/audio_head.h"

#include <cstring>

namespace relaycast::nmr {
namespace {

void StoreBig16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void StoreBig32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void WritePrivateHead(uint8_t* out, uint8_t level) {
    StoreBig16(out, kAudioHeadLength);
    StoreBig16(out + 2, 1);
    out[4] = level;
    StoreBig16(out + 5, kAudioHeadTag);
}

}  // namespace

void StoreLittle32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t LoadLittle32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t SamplesPerUnit(uint8_t type) {
    return type == 120 ? 960 : 160;
}

std::optional<size_t> AddPrivateHeadRaw(std::span<uint8_t> out, std::span<const uint8_t> data,
                                        uint8_t type, uint16_t sequence, uint32_t ssrc,
                                        uint8_t level) {
    size_t total = kAudioHeadLength + kRtpHeadLength + data.size();
    if (total > out.size()) return std::nullopt;
    uint8_t* p = out.data();
    WritePrivateHead(p, level);
    p[7] = 0x80;
    p[8] = 0;
    StoreBig16(p + 9, sequence);
    StoreBig32(p + 11, static_cast<uint32_t>(sequence) * SamplesPerUnit(type));
    StoreLittle32(p + 15, ssrc);  // the server reads this field in the machine's order
    if (!data.empty()) std::memcpy(p + 19, data.data(), data.size());
    return total;
}

std::optional<size_t> AddPrivateHeadRtp(std::span<uint8_t> out, std::span<const uint8_t> packet,
                                        uint32_t ssrc, uint8_t level) {
    size_t total = kAudioHeadLength + packet.size();
    if (total > out.size() || packet.size() < kRtpHeadLength) return std::nullopt;
    uint8_t* p = out.data();
    WritePrivateHead(p, level);
    std::memcpy(p + kAudioHeadLength, packet.data(), packet.size());
    StoreLittle32(p + 15, ssrc);
    return total;
}

std::optional<size_t> ReceivedHeadLength(std::span<const uint8_t> unit) {
    if (unit.size() < 2) return std::nullopt;
    size_t headLength = static_cast<size_t>(unit[0]) << 8 | unit[1];
    if (headLength < 6 || headLength + kRtpHeadLength > unit.size()) return std::nullopt;
    return headLength;
}

void ResetRtpSequenceAndTime(std::span<uint8_t> unit, size_t headLength, uint8_t type,
                             uint16_t sequence) {
    if (headLength + 8 > unit.size()) return;
    StoreBig16(unit.data() + headLength + 2, sequence);
    StoreBig32(unit.data() + headLength + 4,
               static_cast<uint32_t>(sequence) * SamplesPerUnit(type));
}

}  // namespace relaycast::nmr
