// Opus at both rates for the audio coding module: one encoder class whose payload type (120 or 80)
// picks 48000 or 8000 Hz, the two decoder classes, and the factories that offer them beside the
// library's built-in codecs.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "rtc_base/buffer.h"
#include "voice_ext/codec_table.h"

namespace quentava::voice {

class AudioEncoderOpus final : public webrtc::AudioEncoder {
  public:
    struct Config {
        int payload_type = kOpusPayloadType;
        size_t channels = 1;
        size_t frames_per_packet = 2;  // of 10 ms
        int bitrate = 32000;
        bool fec = false;
        bool dtx = false;
        bool cbr = false;
        int max_playback_rate = 48000;
    };

    // Null when the description does not make an Opus encoder.
    static std::unique_ptr<AudioEncoderOpus> Create(const CodecInst& codec);
    // From an SDP format ("opus" or "opus-8", 48000 or 8000 Hz, 2 channels, with the usual Opus
    // parameters); null when the format is not one of them or the payload type is neither 120
    // nor 80.
    static std::unique_ptr<AudioEncoderOpus> MakeFromSdp(int payload_type,
                                                         const webrtc::SdpAudioFormat& format);
    // What an SDP format would be encoded as; nothing when it is not an Opus format.
    static std::optional<Config> SdpToConfig(int payload_type,
                                             const webrtc::SdpAudioFormat& format);
    // "opus" and "opus-8", each with its codec information.
    static std::vector<webrtc::AudioCodecSpec> SupportedEncoders();
    ~AudioEncoderOpus() override;

    int SampleRateHz() const override { return rate_; }
    size_t NumChannels() const override { return channels_; }
    size_t Num10MsFramesInNextPacket() const override { return frames_per_packet_; }
    size_t Max10MsFramesInAPacket() const override { return frames_per_packet_; }
    int GetTargetBitrate() const override { return bitrate_; }
    void Reset() override;
    bool SetFec(bool enable) override;
    bool SetDtx(bool enable) override;
    bool GetDtx() const override { return dtx_; }
    void OnReceivedTargetAudioBitrate(int target_bps) override { SetTargetBitrate(target_bps); }
    void SetTargetBitrate(int target_bps) override;
    absl::optional<std::pair<webrtc::TimeDelta, webrtc::TimeDelta>> GetFrameLengthRange()
        const override {
        auto length = webrtc::TimeDelta::Millis(10 * static_cast<int64_t>(frames_per_packet_));
        return std::make_pair(length, length);
    }

  protected:
    EncodedInfo EncodeImpl(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                           rtc::Buffer* encoded) override;

  private:
    explicit AudioEncoderOpus(const Config& config);
    static std::unique_ptr<AudioEncoderOpus> Make(const Config& config);
    bool Recreate();
    size_t MaxEncodedBytes() const;

    const int payload_type_;
    const int rate_;
    const size_t channels_;
    const size_t frames_per_packet_;
    int bitrate_;
    bool fec_;
    bool dtx_;
    const bool cbr_;
    const int max_playback_rate_;
    OpusEncInst* inst_ = nullptr;
    std::vector<int16_t> input_;  // samples waiting for a whole packet
    uint32_t first_timestamp_ = 0;
};

// Decoding through either rate's functions; AudioDecoderOpus_8Impl is the 8 kHz one.
class OpusDecoderImpl : public webrtc::AudioDecoder {
  public:
    // Null when the decoder cannot be made.
    static std::unique_ptr<OpusDecoderImpl> Create(int rate, size_t channels);
    ~OpusDecoderImpl() override;

    std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
    void Reset() override;
    int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
    int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
    bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const override;
    int SampleRateHz() const override { return rate_; }
    size_t Channels() const override { return channels_; }

  protected:
    int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                       int16_t* decoded, SpeechType* speech_type) override;
    int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                int16_t* decoded, SpeechType* speech_type) override;

    OpusDecoderImpl(OpusDecInst* inst, int rate, size_t channels)
        : inst_(inst), rate_(rate), channels_(channels) {}

  private:
    bool eight() const { return rate_ == 8000; }

    OpusDecInst* inst_;
    const int rate_;
    const size_t channels_;
};

class AudioDecoderOpus_8Impl final
    : public OpusDecoderImpl {  // NOLINT(readability-identifier-naming)
  public:
    static std::unique_ptr<OpusDecoderImpl> Create(size_t channels) {
        return OpusDecoderImpl::Create(8000, channels);
    }
};

// Opus, opus-8, then the library's own decoders.
rtc::scoped_refptr<webrtc::AudioDecoderFactory> CreateVoiceDecoderFactory();

// Opus, opus-8, then the library's own encoders.
rtc::scoped_refptr<webrtc::AudioEncoderFactory> CreateVoiceEncoderFactory();

// An encoder for a send codec: Opus of either rate, else one of the library's built-in encoders.
std::unique_ptr<webrtc::AudioEncoder> MakeSendEncoder(const CodecInst& codec);

}  // namespace quentava::voice
