// The codecs the voice engine offers, the adapter's send-codec choices, and the conversions between
// a codec description and an SDP audio format. Nothing here aborts: a description that fits no
// format is an empty answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/audio_codecs/audio_format.h"

namespace quentava::voice {

// One codec row: what a channel is told to send, and how a receive payload type is registered.
struct CodecInst {
    int pltype = 0;
    std::string plname;
    int plfreq = 0;
    int pacsize = 0;  // samples per packet
    size_t channels = 1;
    int rate = 0;  // bit/s
};

inline constexpr int kCodecCount = 23;
inline constexpr int kOpusRow = 14;
inline constexpr int kOpus8Row = 22;
inline constexpr int kOpusPayloadType = 120;
inline constexpr int kOpus8PayloadType = 80;

// Row `row` of the table, or nothing outside 0..22.
std::optional<CodecInst> CodecRow(int row);

struct SendChoice {
    int row;
    int bitrate;
};
// The adapter's send-codec index (0..18) to a row and bitrate; other indexes give Opus 48 kHz.
SendChoice SendCodecFor(int index);

// Both Opus variants, in any letter case.
bool IsOpusName(std::string_view name);
bool IsOpus8Name(std::string_view name);

// Whether a description could be sent as it stands.
bool IsValidSendCodec(const CodecInst& codec);

std::optional<webrtc::SdpAudioFormat> CodecInstToSdp(const CodecInst& codec);
std::optional<CodecInst> SdpToCodecInst(int payload_type, const webrtc::SdpAudioFormat& format);

// NetEq's decoder kinds of the two Opus codecs: 28 Opus, 29 opus-8, 30 and 31 their stereo forms.
std::optional<webrtc::SdpAudioFormat> DecoderKindToSdp(int kind);

}  // namespace quentava::voice
