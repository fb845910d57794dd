// Audio for the voice tests: RTP streams of 20 ms Opus packets made from PCM, tones, and how much
// of a tone a recording holds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quentava::test {

// RTP packets of 20 ms of mono Opus at `rate` (8000 or 48000), numbered from 0.
std::vector<std::vector<uint8_t>> MakeStream(const std::vector<int16_t>& pcm, int rate,
                                             int payload_type, uint32_t ssrc);

std::vector<int16_t> Tone(double hz, int rate, double seconds);

// The share of a tone's power in 16 kHz audio, averaged over 200 ms windows: the jitter buffer
// stretches and conceals, which shifts a tone's phase, so one long window would miss a tone that
// is plainly there.
double ToneShare(const std::vector<int16_t>& pcm, double hz);

// Decodes a stream of RTP packets of Opus at `rate` into one signal; lost packets are left out.
std::vector<int16_t> DecodeStream(const std::vector<std::vector<uint8_t>>& packets, int rate);

}  // namespace quentava::test
