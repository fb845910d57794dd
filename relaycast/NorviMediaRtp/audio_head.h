// The 7-byte private head in front of every audio unit on the link (big-endian: head length 7,
// the constant 1, the audio level, the constant 110; the server expects both constants), and the
// RTP head behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace relaycast::nmr {

inline constexpr size_t kAudioHeadLength = 7;
inline constexpr size_t kRtpHeadLength = 12;
inline constexpr uint16_t kAudioHeadTag = 110;

// RTP clock steps per unit: 160 for types 8 and 80, 960 for 120.
uint32_t SamplesPerUnit(uint8_t type);

// Private head and a 12-byte RTP head built here, then data. Returns the staged length, or none
// when out cannot hold it.
std::optional<size_t> AddPrivateHeadRaw(std::span<uint8_t> out, std::span<const uint8_t> data,
                                        uint8_t type, uint16_t sequence, uint32_t ssrc,
                                        uint8_t level);

// Private head, then the caller's own RTP packet with its ssrc field overwritten (little-endian).
// None when out cannot hold it or the packet is shorter than an RTP head.
std::optional<size_t> AddPrivateHeadRtp(std::span<uint8_t> out, std::span<const uint8_t> packet,
                                        uint32_t ssrc, uint8_t level);

// The head length a received unit names, when its private head and an RTP head fit in it.
std::optional<size_t> ReceivedHeadLength(std::span<const uint8_t> unit);

// Writes the message's sequence and the matching RTP timestamp into a received unit's RTP head.
void ResetRtpSequenceAndTime(std::span<uint8_t> unit, size_t headLength, uint8_t type,
                             uint16_t sequence);

void StoreLittle32(uint8_t* p, uint32_t v);
uint32_t LoadLittle32(const uint8_t* p);

}  // namespace relaycast::nmr
