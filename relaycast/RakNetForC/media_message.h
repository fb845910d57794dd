// The messages the link layer adds on top of the reliable-UDP library: the media message with its
// 13-byte head, and the NAT query and reply that also carry the sender's protocol version.
// Multi-byte fields are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace relaycast::link {

inline constexpr uint8_t kMediaMessage = 0x90;
inline constexpr uint8_t kNatQuery = 0x91;
inline constexpr uint8_t kNatReply = 0x92;
inline constexpr uint8_t kReserved = 0x93;
inline constexpr uint8_t kTimestampId = 27;  // the library's ID_TIMESTAMP

// What this side speaks: version 5 understands the clear-buffer marker. A peer from which no NAT
// message came counts as version 4.
inline constexpr uint8_t kOwnVersion = 5;
inline constexpr uint8_t kUnknownVersion = 4;

inline constexpr size_t kMediaHeadSize = 13;
inline constexpr size_t kNatQuerySize = 2;
inline constexpr size_t kNatReplySize = 70;
inline constexpr size_t kNatAddressField = 64;

struct MediaHead {
    uint32_t ssrc = 0;
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
};

inline std::array<uint8_t, kMediaHeadSize> EncodeMediaHead(const MediaHead& head) {
    std::array<uint8_t, kMediaHeadSize> out{};
    out[0] = kMediaMessage;
    out[1] = 2;
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = static_cast<uint8_t>(head.ssrc >> (8 * i));
        out[6 + i] = static_cast<uint8_t>(head.timestamp >> (8 * i));
    }
    out[10] = head.payloadType;
    out[11] = static_cast<uint8_t>(head.sequence);
    out[12] = static_cast<uint8_t>(head.sequence >> 8);
    return out;
}

inline uint32_t ReadLe32(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The head of a media message; none when the message is shorter than its head.
inline std::optional<MediaHead> DecodeMediaHead(std::span<const uint8_t> message) {
    if (message.size() < kMediaHeadSize) return std::nullopt;
    MediaHead head;
    head.ssrc = ReadLe32(message, 2);
    head.timestamp = ReadLe32(message, 6);
    head.payloadType = message[10];
    head.sequence = static_cast<uint16_t>(message[11] | message[12] << 8);
    return head;
}

// The identifier of a received message: its first byte, or the byte after a timestamp prefix.
// None when the message is too short to hold it.
inline std::optional<uint8_t> MessageId(std::span<const uint8_t> message) {
    if (message.empty()) return std::nullopt;
    if (message[0] != kTimestampId) return message[0];
    constexpr size_t kAfterTimestamp = 9;
    if (message.size() <= kAfterTimestamp) return std::nullopt;
    return message[kAfterTimestamp];
}

inline std::array<uint8_t, kNatReplySize> EncodeNatReply(std::string_view address, uint32_t port) {
    std::array<uint8_t, kNatReplySize> out{};
    out[0] = kNatReply;
    out[1] = kOwnVersion;
    const size_t n = std::min(address.size(), kNatAddressField);
    for (size_t i = 0; i < n; ++i)
        out[2 + i] = static_cast<uint8_t>(address[i]);
    for (int i = 0; i < 4; ++i)
        out[66 + i] = static_cast<uint8_t>(port >> (8 * i));
    return out;
}

struct NatReply {
    std::string address;  // up to its first zero byte, at most 63 characters
    uint32_t port = 0;
    uint8_t version = 0;
};

inline std::optional<NatReply> DecodeNatReply(std::span<const uint8_t> message) {
    if (message.size() != kNatReplySize) return std::nullopt;
    NatReply reply;
    reply.version = message[1];
    for (size_t i = 0; i < kNatAddressField - 1 && message[2 + i] != 0; ++i)
        reply.address.push_back(static_cast<char>(message[2 + i]));
    reply.port = ReadLe32(message, 66);
    return reply;
}

}  // namespace relaycast::link
