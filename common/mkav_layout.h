// The MKAV frame layout: a 24-byte base header, tagged extensions, the payload and an 8-byte tail.
// All integers are little-endian. The frame-tag module builds and parses frames; the link layer
// only checks them. Both read the layout from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quentava::mkav {

inline constexpr std::array<uint8_t, 4> kMagic{'M', 'K', 'A', 'V'};
inline constexpr std::array<uint8_t, 4> kTailMagic{'m', 'k', 'a', 'v'};

inline constexpr size_t kBaseHeaderSize = 24;
inline constexpr size_t kTailSize = 8;

// Offsets in the base header.
inline constexpr size_t kFrameTypeOffset = 4;
inline constexpr size_t kSubTypeOffset = 5;
inline constexpr size_t kChannelOffset = 6;
inline constexpr size_t kSequenceOffset = 8;
inline constexpr size_t kTotalLengthOffset = 12;
inline constexpr size_t kDateTimeOffset = 16;
inline constexpr size_t kPtsOffset = 20;
inline constexpr size_t kExtensionLengthOffset = 22;  // N, the extension bytes after the header
inline constexpr size_t kChecksumOffset = 23;         // sum of bytes 0..22 modulo 256

// Frame types (byte 4).
inline constexpr uint8_t kFrameAudio = 0xF0;   // 'A'
inline constexpr uint8_t kFrameAssist = 0xF1;  // 'W'
inline constexpr uint8_t kFrameJ = 0xFB;       // 'J'
inline constexpr uint8_t kFrameP = 0xFC;       // 'P'
inline constexpr uint8_t kFrameI = 0xFD;       // 'I'
inline constexpr uint8_t kFrameB = 0xFE;       // 'B'

// Extension tags and their sizes, tag byte included.
inline constexpr uint8_t kExtResolution8 = 0x80;  // codec, width / 8, height / 8
inline constexpr uint8_t kExtVideo = 0x81;        // interlace, vendor encode type, frame rate
inline constexpr uint8_t kExtResolution = 0x82;   // codec, 0, 0, width16, height16
inline constexpr uint8_t kExtAudio = 0x83;     // audio parameter 1, vendor encode type, parameter 2
inline constexpr uint8_t kExtChecksum = 0x88;  // payload checksum32, 0, 0, 0
inline constexpr uint8_t kExtChannel = 0x96;   // channel parameters 1 and 2, 0
constexpr size_t ExtensionSize(uint8_t tag) {
    return (tag == kExtResolution || tag == kExtChecksum) ? 8 : 4;
}

// MKDateTime bit fields: seconds 0-5, minutes 6-11, hours 12-16, day 17-21, month 22-25,
// year - 2000 in 26-31.
struct DateTimeField {
    unsigned shift;
    unsigned width;
};
inline constexpr DateTimeField kSeconds{0, 6}, kMinutes{6, 6}, kHours{12, 5}, kDay{17, 5},
    kMonth{22, 4}, kYear{26, 6};

constexpr uint32_t ReadLe32(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

constexpr void WriteLe32(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The header checksum over bytes 0..22 of a base header.
constexpr uint8_t HeaderChecksum(std::span<const uint8_t> header) {
    unsigned sum = 0;
    for (size_t i = 0; i < kChecksumOffset; ++i)
        sum += header[i];
    return static_cast<uint8_t>(sum);
}

// The payload checksum: the sum modulo 2^32 of the payload read as 32-bit little-endian words; a
// last partial word counts with its missing high bytes as zero.
constexpr uint32_t PayloadChecksum(std::span<const uint8_t> payload) {
    uint32_t sum = 0;
    size_t whole = payload.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4)
        sum += ReadLe32(payload, i);
    uint32_t last = 0;
    for (size_t i = whole; i < payload.size(); ++i)
        last |= uint32_t{payload[i]} << (8 * (i - whole));
    return sum + last;
}

}  // namespace quentava::mkav
