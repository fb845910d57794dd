/*
 * Wraps the library's Opus functions for 8000 Hz and works out packet lengths at that rate, in
 * samples per channel. The decoder's prev_decoded_samples links the calls: creation and init seed
 * it, a successful decode updates it, and concealment reads it back as the length of a lost
 * packet. The decode functions consult the duration functions before they touch the output.
 */
#include "voice_ext/opus8.h"

#include <opus.h>

#include <algorithm>

#include "modules/audio_coding/codecs/opus/opus_inst.h"

namespace quentava::voice {
namespace {
constexpr int kOpus8InitialFrame = 160;  // 20 ms, what a decoder expects before its first packet
}  // namespace

int16_t WebRtcOpus_EncoderCreate8(OpusEncInst** inst, size_t channels, int32_t application) {
    return WebRtcOpus_EncoderCreate(inst, channels, application, kOpus8Rate);
}

int WebRtcOpus_Encode8(OpusEncInst* inst, const int16_t* audio_in, size_t samples,
                       size_t length_encoded_buffer, uint8_t* encoded) {
    // 480 samples are 60 ms at 8 kHz; a longer block is refused before it reaches the library.
    if (inst == nullptr || samples > static_cast<size_t>(kOpus8MaxEncodeSamples)) return -1;
    return WebRtcOpus_Encode(inst, audio_in, samples, length_encoded_buffer, encoded);
}

int16_t WebRtcOpus_DecoderCreate8(OpusDecInst** inst, size_t channels) {
    int16_t result = WebRtcOpus_DecoderCreate(inst, channels, kOpus8Rate);
    // *inst may be used only after a successful creation.
    if (result == 0) (*inst)->prev_decoded_samples = kOpus8InitialFrame;
    return result;
}

int16_t WebRtcOpus_DecoderFree8(OpusDecInst* inst) {
    return WebRtcOpus_DecoderFree(inst);
}

void WebRtcOpus_DecoderInit8(OpusDecInst* inst) {
    WebRtcOpus_DecoderInit(inst);
    // Without this, concealment after a reset would still use the length of the old stream's last
    // packet.
    inst->prev_decoded_samples = kOpus8InitialFrame;
}

int WebRtcOpus_Decode8(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                       int16_t* decoded, int16_t* audio_type) {
    // A packet longer than the caller's room is refused rather than decoded past it.
    if (encoded_bytes > 0 && WebRtcOpus_DurationEst8(inst, encoded, encoded_bytes) == 0) {
        return -1;
    }
    int samples = WebRtcOpus_Decode(inst, encoded, encoded_bytes, decoded, audio_type);
    // Errors and empty results leave the last good length in place for concealment.
    if (samples > 0) inst->prev_decoded_samples = samples;
    return samples;
}

int WebRtcOpus_DecodePlc8(OpusDecInst* inst, int16_t* decoded, int number_of_lost_frames) {
    // With 160 samples last decoded, three lost frames ask for 480; seven would ask for 1120 and
    // are cut to 960.
    int plc =
        std::min(number_of_lost_frames * WebRtcOpus_PlcDuration8(inst), kOpus8MaxDecodeSamples);
    // Null data makes opus_decode conceal a loss, producing plc samples.
    int samples = opus_decode(inst->decoder, nullptr, 0, decoded, plc, 0);
    return samples < 0 ? -1 : samples;
}

int WebRtcOpus_DecodeFec8(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                          int16_t* decoded, int16_t* audio_type) {
    if (WebRtcOpus_FecDurationEst8(encoded, encoded_bytes) == 0) return 0;
    return WebRtcOpus_DecodeFec(inst, encoded, encoded_bytes, decoded, audio_type);
}

int WebRtcOpus_PacketHasFec8(const uint8_t* payload, size_t payload_length_bytes) {
    // The flags sit where the frame duration puts them, whatever the decoding rate.
    return WebRtcOpus_PacketHasFec(payload, payload_length_bytes);
}

int WebRtcOpus_DurationEst8(OpusDecInst* inst, const uint8_t* payload,
                            size_t payload_length_bytes) {
    // An empty payload counts as one concealed packet.
    if (payload_length_bytes == 0) return WebRtcOpus_PlcDuration8(inst);
    int frames = opus_packet_get_nb_frames(payload, static_cast<opus_int32>(payload_length_bytes));
    if (frames < 0) return 0;
    // Three 20 ms frames give 3 * 160 = 480 samples.
    int samples = frames * opus_packet_get_samples_per_frame(payload, kOpus8Rate);
    // 20 samples are 2.5 ms, the shortest Opus frame. Decode8 takes the 0 returned here as a
    // refusal.
    if (samples < 20 || samples > kOpus8MaxDecodeSamples) return 0;
    return samples;
}

int WebRtcOpus_PlcDuration8(OpusDecInst* inst) {
    return std::min(inst->prev_decoded_samples, kOpus8MaxDecodeSamples);
}

int WebRtcOpus_FecDurationEst8(const uint8_t* payload, size_t payload_length_bytes) {
    if (payload_length_bytes == 0 || WebRtcOpus_PacketHasFec8(payload, payload_length_bytes) != 1) {
        return 0;
    }
    // The duration of one frame, not of the whole packet.
    int samples = opus_packet_get_samples_per_frame(payload, kOpus8Rate);
    if (samples < 80 || samples > 1280) return 0;
    return samples;
}

}  // namespace quentava::voice
