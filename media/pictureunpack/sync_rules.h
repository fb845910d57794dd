// How the decoder follows the sequence numbers of received units: after a gap it waits for a key
// unit, and its state tells the transport what to do (DECODE_STATE_*).
#pragma once

#include <cstdint>
#include <span>

namespace quentava::pictureunpack {

// A key unit: within its first 32 bytes a four-byte start code is followed by a parameter set
// (an H.264 sequence parameter set; for H.265 a video, sequence or picture parameter set). Units
// shorter than 32 bytes never are.
bool IsKeyUnit(int32_t codec, std::span<const uint8_t> unit);

struct SyncState {
    uint16_t last = 0;
    bool synced = false;
    uint8_t state = 0;

    // Whether the unit with sequence number `sequence` is to be decoded.
    bool Admit(uint16_t sequence, bool keyUnit);
};

}  // namespace quentava::pictureunpack
