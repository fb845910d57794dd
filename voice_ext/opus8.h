// Opus at 8000 Hz: the twins of the library's 48 kHz Opus functions, with the limits of the lower
// rate (60 ms per encoded packet, 120 ms per decoded one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/audio_coding/codecs/opus/opus_interface.h"

namespace quentava::voice {

inline constexpr int kOpus8Rate = 8000;
inline constexpr int kOpus8MaxEncodeSamples = 480;  // per channel
inline constexpr int kOpus8MaxDecodeSamples = 960;  // per channel

int16_t WebRtcOpus_EncoderCreate8(OpusEncInst** inst, size_t channels, int32_t application);
int WebRtcOpus_Encode8(OpusEncInst* inst, const int16_t* audio_in, size_t samples,
                       size_t length_encoded_buffer, uint8_t* encoded);

int16_t WebRtcOpus_DecoderCreate8(OpusDecInst** inst, size_t channels);
int16_t WebRtcOpus_DecoderFree8(OpusDecInst* inst);
void WebRtcOpus_DecoderInit8(OpusDecInst* inst);
int WebRtcOpus_Decode8(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                       int16_t* decoded, int16_t* audio_type);
int WebRtcOpus_DecodePlc8(OpusDecInst* inst, int16_t* decoded, int number_of_lost_frames);
int WebRtcOpus_DecodeFec8(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                          int16_t* decoded, int16_t* audio_type);
int WebRtcOpus_PacketHasFec8(const uint8_t* payload, size_t payload_length_bytes);
int WebRtcOpus_DurationEst8(OpusDecInst* inst, const uint8_t* payload, size_t payload_length_bytes);
int WebRtcOpus_PlcDuration8(OpusDecInst* inst);
int WebRtcOpus_FecDurationEst8(const uint8_t* payload, size_t payload_length_bytes);

}  // namespace quentava::voice
