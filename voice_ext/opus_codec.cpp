/*
 * Turns codec descriptions, either a CodecInst or an SDP format, into Opus encoders and decoders
 * at 48000 or 8000 Hz, and passes other formats to the library's built-in factories. Create and
 * SdpToConfig each fill a Config, which Make turns into an encoder; that encoder gathers input
 * until a packet is full and then encodes it in one go. On the receiving side ParsePayload splits
 * a packet into frame objects that call back into the decoder that made them. Each codec object
 * owns its library instance and uses its rate to choose between the plain functions and their 8
 * kHz twins.
 */
#include "voice_ext/opus_codec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <span>
#include <string>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/make_ref_counted.h"
#include "voice_ext/opus8.h"

namespace quentava::voice {
namespace {

// Application modes for the library's encoder: 0 tunes it for speech, 1 for general audio.
constexpr int kVoip = 0;
constexpr int kAudio = 1;
// Limits in bits per second. Requested bitrates are clamped to them, so a value out of range is
// adjusted and not refused.
constexpr int kMinBitrate = 6000;
constexpr int kMaxBitrate = 510000;
// Packet lengths in milliseconds, in ascending order because SdpToConfig takes the first one that
// is long enough.
constexpr std::array<int, 4> kOpusFrameMs{10, 20, 40, 60};
constexpr std::array<int, 4> kOpus8FrameMs{10, 20, 40, 80};

std::string Parameter(const webrtc::SdpAudioFormat& format, const char* name) {
    // A missing parameter reads the same as an empty one.
    auto it = format.parameters.find(name);
    return it == format.parameters.end() ? std::string() : it->second;
}

// A parameter that is a whole decimal number.
std::optional<int> Number(const webrtc::SdpAudioFormat& format, const char* name) {
    std::string text = Parameter(format, name);
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text, so "20" gives 20 while "20ms" gives nothing. A value
    // too large for int also gives nothing, through the error code.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The sample rate a payload type gives; 0 (and a line on standard output) for any other.
int RateOfPayloadType(int payload_type) {
    if (payload_type == kOpus8PayloadType) return 8000;
    if (payload_type == kOpusPayloadType) return 48000;
    std::printf("opus CreateConfig error, codec_inst.plytype = %d\n", payload_type);
    return 0;
}

webrtc::AudioDecoder::SpeechType SpeechTypeOf(int16_t audio_type) {
    // Any type other than 2 counts as speech.
    return audio_type == 2 ? webrtc::AudioDecoder::kComfortNoise : webrtc::AudioDecoder::kSpeech;
}

// One encoded frame of a received packet: the primary one, or the redundant one ahead of it.
class Opus_8Frame final : public webrtc::AudioDecoder::EncodedAudioFrame {  // NOLINT
  public:
    // Takes over the payload but only borrows the decoder, so a frame must not outlive the decoder
    // that parsed it.
    Opus_8Frame(webrtc::AudioDecoder* decoder, rtc::Buffer&& payload, bool primary)
        : decoder_(decoder), payload_(std::move(payload)), primary_(primary) {}

    size_t Duration() const override {
        int duration = primary_
                           ? decoder_->PacketDuration(payload_.data(), payload_.size())
                           : decoder_->PacketDurationRedundant(payload_.data(), payload_.size());
        // A negative duration is an error; cast directly to size_t it would become a huge length.
        return duration < 0 ? 0 : static_cast<size_t>(duration);
    }

    // The same two-byte limit by which EncodeImpl decides that a packet holds no speech.
    bool IsDtxPacket() const override { return payload_.size() <= 2; }

    absl::optional<DecodeResult> Decode(rtc::ArrayView<int16_t> decoded) const override {
        webrtc::AudioDecoder::SpeechType speech = webrtc::AudioDecoder::kSpeech;
        // The decoder expects its room in bytes, while the view counts samples.
        size_t room = decoded.size() * sizeof(int16_t);
        int samples =
            primary_ ? decoder_->Decode(payload_.data(), payload_.size(), decoder_->SampleRateHz(),
                                        room, decoded.data(), &speech)
                     : decoder_->DecodeRedundant(payload_.data(), payload_.size(),
                                                 decoder_->SampleRateHz(), room, decoded.data(),
                                                 &speech);
        if (samples < 0) return absl::nullopt;
        return DecodeResult{static_cast<size_t>(samples), speech};
    }

  private:
    webrtc::AudioDecoder* const decoder_;
    const rtc::Buffer payload_;
    const bool primary_;
};

// Offers both Opus rates and hands every other format to the library's factory.
class VoiceDecoderFactory : public webrtc::AudioDecoderFactory {
  public:
    VoiceDecoderFactory() : builtin_(webrtc::CreateBuiltinAudioDecoderFactory()) {}

    std::vector<webrtc::AudioCodecSpec> GetSupportedDecoders() override {
        webrtc::SdpAudioFormat::Parameters params{{"minptime", "10"}, {"useinbandfec", "1"}};
        // The first braces are the SDP format, which names 2 channels as Opus does in SDP. The
        // second are the sample rate, channels, default bitrate and the lowest and highest
        // bitrate.
        std::vector<webrtc::AudioCodecSpec> specs{
            {{"opus", 48000, 2, params}, {48000, 1, 64000, 6000, 510000}},
            {{"opus-8", 8000, 2, params}, {8000, 1, 24000, 6000, 510000}},
        };
        for (auto& spec : builtin_->GetSupportedDecoders()) {
            // Drops the library's own Opus entry, which would otherwise be offered a second time
            // beside the ones above.
            if (!IsOpusName(spec.format.name)) specs.push_back(spec);
        }
        return specs;
    }

    bool IsSupportedDecoder(const webrtc::SdpAudioFormat& format) override {
        // Support is decided by the same OpusChannels call that MakeAudioDecoder relies on, so the
        // two give the same answer about an Opus format's description.
        if (IsOpusName(format.name)) return OpusChannels(format).has_value();
        return builtin_->IsSupportedDecoder(format);
    }

    std::unique_ptr<webrtc::AudioDecoder> MakeAudioDecoder(
        const webrtc::SdpAudioFormat& format,
        absl::optional<webrtc::AudioCodecPairId> pair) override {
        if (IsOpusName(format.name)) {
            std::optional<size_t> channels = OpusChannels(format);
            if (!channels) return nullptr;
            // No payload type is passed to this method, so the decoder's rate comes from the
            // format's clock rate.
            return OpusDecoderImpl::Create(format.clockrate_hz, *channels);
        }
        if (!builtin_->IsSupportedDecoder(format)) return nullptr;
        return builtin_->MakeAudioDecoder(format, pair);
    }

  private:
    // The channel count a supported Opus format decodes to.
    static std::optional<size_t> OpusChannels(const webrtc::SdpAudioFormat& format) {
        // No payload type is known here, so 0 is passed, and only the channel count of the result
        // is used.
        std::optional<CodecInst> codec = SdpToCodecInst(0, format);
        if (!codec) return std::nullopt;
        return codec->channels;
    }

    rtc::scoped_refptr<webrtc::AudioDecoderFactory> builtin_;
};

// Both Opus codecs report the 48 kHz clock, as the information of the one Opus encoder class.
webrtc::AudioCodecInfo OpusInfo(const AudioEncoderOpus::Config& config) {
    webrtc::AudioCodecInfo info(48000, config.channels, config.bitrate, kMinBitrate, kMaxBitrate);
    // The stage's silence handling is left to Opus's own DTX, so no separate comfort noise is
    // allowed beside it.
    info.allow_comfort_noise = false;
    info.supports_network_adaption = true;
    return info;
}

// Offers both Opus rates and hands every other format to the library's factory.
class VoiceEncoderFactory : public webrtc::AudioEncoderFactory {
  public:
    VoiceEncoderFactory() : builtin_(webrtc::CreateBuiltinAudioEncoderFactory()) {}

    std::vector<webrtc::AudioCodecSpec> GetSupportedEncoders() override {
        std::vector<webrtc::AudioCodecSpec> specs = AudioEncoderOpus::SupportedEncoders();
        for (auto& spec : builtin_->GetSupportedEncoders()) {
            // As in the decoder factory, keeps the library's Opus entry from appearing next to
            // ours.
            if (!IsOpusName(spec.format.name)) specs.push_back(spec);
        }
        return specs;
    }

    absl::optional<webrtc::AudioCodecInfo> QueryAudioEncoder(
        const webrtc::SdpAudioFormat& format) override;

    std::unique_ptr<webrtc::AudioEncoder> MakeAudioEncoder(
        int payload_type, const webrtc::SdpAudioFormat& format,
        absl::optional<webrtc::AudioCodecPairId> pair) override {
        // Opus never reaches the built-in factory, whose encoder would not follow the payload
        // type's rate.
        if (IsOpusName(format.name)) return AudioEncoderOpus::MakeFromSdp(payload_type, format);
        if (!builtin_->QueryAudioEncoder(format)) return nullptr;
        return builtin_->MakeAudioEncoder(payload_type, format, pair);
    }

  private:
    rtc::scoped_refptr<webrtc::AudioEncoderFactory> builtin_;
};

}  // namespace

std::unique_ptr<AudioEncoderOpus> AudioEncoderOpus::Create(const CodecInst& codec) {
    // The name and channels are checked first, so a codec that is not Opus is turned down without
    // the printed payload type error.
    if (!IsOpusName(codec.plname) || codec.channels < 1 || codec.channels > 2) return nullptr;
    int rate = RateOfPayloadType(codec.pltype);
    if (rate == 0) return nullptr;
    // Samples per channel in 10 ms: 480 at 48000 Hz, 80 at 8000 Hz.
    int per_frame = rate / 100;
    // Input is gathered in 10 ms steps, so a packet must be a whole number of them. At 48000 Hz a
    // pacsize of 960 gives 2 frames, while 1000 is refused.
    if (codec.pacsize <= 0 || codec.pacsize % per_frame != 0) return nullptr;
    Config config;
    config.payload_type = codec.pltype;
    config.channels = codec.channels;
    config.frames_per_packet = static_cast<size_t>(codec.pacsize / per_frame);
    // FEC, DTX and constant bitrate keep the Config defaults, all off, because they are not read
    // from the CodecInst.
    config.bitrate = std::clamp(codec.rate, kMinBitrate, kMaxBitrate);
    return Make(config);
}

std::optional<AudioEncoderOpus::Config> AudioEncoderOpus::SdpToConfig(
    int payload_type, const webrtc::SdpAudioFormat& format) {
    bool eight = IsOpus8Name(format.name);
    // The SDP format must name 2 channels even for mono; the "stereo" parameter below decides how
    // many are really encoded.
    if (!IsOpusName(format.name) || format.num_channels != 2 ||
        (format.clockrate_hz != 48000 && format.clockrate_hz != 8000)) {
        return std::nullopt;
    }
    Config config;
    config.payload_type = payload_type;
    config.channels = Parameter(format, "stereo") == "1" ? 2 : 1;
    config.fec = Parameter(format, "useinbandfec") == "1";
    config.dtx = Parameter(format, "usedtx") == "1";
    config.cbr = Parameter(format, "cbr") == "1";
    // A missing, malformed or lower value than 8000 leaves the default of 48000, and a higher one
    // than 48000 is cut down to it.
    if (auto rate = Number(format, "maxplaybackrate"); rate && *rate >= 8000) {
        config.max_playback_rate = std::min(*rate, 48000);
    }
    // The shortest allowed packet that holds "ptime", else the longest; 20 ms without it.
    std::span<const int> lengths =
        eight ? std::span<const int>(kOpus8FrameMs) : std::span<const int>(kOpusFrameMs);
    // Used when "ptime" is missing or not a whole number.
    int ms = 20;
    if (auto ptime = Number(format, "ptime")) {
        // For "opus", a ptime of 30 gives 40 ms, 5 gives 10 ms, and 100 finds no fit and gives 60
        // ms.
        auto fit = std::find_if(lengths.begin(), lengths.end(), [&](int l) { return l >= *ptime; });
        ms = fit != lengths.end() ? *fit : lengths.back();
    }
    config.frames_per_packet = static_cast<size_t>(ms / 10);
    // Default bitrate per channel, rising with the playback rate. A limit of 16000 Hz gives 20000,
    // so stereo without "maxaveragebitrate" is encoded at 40000.
    int fallback = config.max_playback_rate <= 8000    ? 12000
                   : config.max_playback_rate <= 16000 ? 20000
                                                       : 32000;
    auto bitrate = Number(format, "maxaveragebitrate");
    // An explicit bitrate is the total for the packet stream and is not multiplied by the
    // channels.
    config.bitrate = bitrate ? std::clamp(*bitrate, kMinBitrate, kMaxBitrate)
                             : fallback * static_cast<int>(config.channels);
    return config;
}

std::unique_ptr<AudioEncoderOpus> AudioEncoderOpus::MakeFromSdp(
    int payload_type, const webrtc::SdpAudioFormat& format) {
    std::optional<Config> config = SdpToConfig(payload_type, format);
    // The constructor would take any payload type other than kOpus8PayloadType as 48000 Hz, so
    // unknown ones have to be stopped here.
    if (!config || RateOfPayloadType(payload_type) == 0) return nullptr;
    return Make(*config);
}

std::vector<webrtc::AudioCodecSpec> AudioEncoderOpus::SupportedEncoders() {
    webrtc::SdpAudioFormat::Parameters params{{"minptime", "10"}, {"useinbandfec", "1"}};
    std::vector<webrtc::AudioCodecSpec> specs;
    for (const char* name : {"opus", "opus-8"}) {
        webrtc::SdpAudioFormat format(name, IsOpus8Name(name) ? 8000 : 48000, 2, params);
        // The payload type does not affect OpusInfo, so one serves both names. With no "stereo" or
        // bitrate parameter, both entries report 1 channel and 32000 bits per second.
        webrtc::AudioCodecInfo info = OpusInfo(*SdpToConfig(kOpusPayloadType, format));
        specs.push_back({std::move(format), info});
    }
    return specs;
}

std::unique_ptr<AudioEncoderOpus> AudioEncoderOpus::Make(const Config& config) {
    // The constructor is private, which rules out std::make_unique. If Recreate fails, the
    // half-built encoder is destroyed on return, and its destructor accepts a null instance.
    std::unique_ptr<AudioEncoderOpus> encoder(new AudioEncoderOpus(config));
    if (!encoder->Recreate()) return nullptr;
    return encoder;
}

// Only copies settings; the encoder cannot be used until Recreate has made inst_.
AudioEncoderOpus::AudioEncoderOpus(const Config& config)
    : payload_type_(config.payload_type),
      rate_(config.payload_type == kOpus8PayloadType ? 8000 : 48000),
      channels_(config.channels),
      frames_per_packet_(config.frames_per_packet),
      bitrate_(config.bitrate),
      fec_(config.fec),
      dtx_(config.dtx),
      cbr_(config.cbr),
      max_playback_rate_(config.max_playback_rate) {}

AudioEncoderOpus::~AudioEncoderOpus() {
    if (inst_ != nullptr) WebRtcOpus_EncoderFree(inst_);
}

// Replaces the library encoder with a new one and applies every stored setting again, since a new
// instance knows none of them. Make uses it for the first instance and Reset for later ones.
bool AudioEncoderOpus::Recreate() {
    if (inst_ != nullptr) WebRtcOpus_EncoderFree(inst_);
    // Cleared so that a failed creation does not leave a freed pointer for the destructor to free
    // again.
    inst_ = nullptr;
    int application = channels_ == 1 ? kVoip : kAudio;
    int16_t made = rate_ == 8000 ? WebRtcOpus_EncoderCreate8(&inst_, channels_, application)
                                 : WebRtcOpus_EncoderCreate(&inst_, channels_, application, rate_);
    if (made != 0 || inst_ == nullptr) return false;
    WebRtcOpus_SetBitRate(inst_, bitrate_);
    if (fec_) {
        WebRtcOpus_EnableFec(inst_);
    } else {
        WebRtcOpus_DisableFec(inst_);
    }
    if (dtx_) {
        WebRtcOpus_EnableDtx(inst_);
    } else {
        WebRtcOpus_DisableDtx(inst_);
    }
    if (cbr_) WebRtcOpus_EnableCbr(inst_);
    WebRtcOpus_SetMaxPlaybackRate(inst_, max_playback_rate_);
    WebRtcOpus_SetComplexity(inst_, 9);
    // Samples of an unfinished packet belong to the old state and are dropped.
    input_.clear();
    // Room for one whole packet, so that gathering blocks does not reallocate: 2 frames of mono at
    // 48000 Hz need 960 samples.
    input_.reserve(frames_per_packet_ * channels_ * static_cast<size_t>(rate_ / 100));
    return true;
}

void AudioEncoderOpus::Reset() {
    Recreate();
}

bool AudioEncoderOpus::SetFec(bool enable) {
    // Remembered so that a later Reset brings back the choice; the same goes for dtx_ and bitrate_
    // below.
    fec_ = enable;
    return (enable ? WebRtcOpus_EnableFec(inst_) : WebRtcOpus_DisableFec(inst_)) == 0;
}

bool AudioEncoderOpus::SetDtx(bool enable) {
    dtx_ = enable;
    return (enable ? WebRtcOpus_EnableDtx(inst_) : WebRtcOpus_DisableDtx(inst_)) == 0;
}

void AudioEncoderOpus::SetTargetBitrate(int target_bps) {
    // GetTargetBitrate and MaxEncodedBytes read this clamped value, not the one requested.
    bitrate_ = std::clamp(target_bps, kMinBitrate, kMaxBitrate);
    WebRtcOpus_SetBitRate(inst_, bitrate_);
}

size_t AudioEncoderOpus::MaxEncodedBytes() const {
    // bitrate_ / 8000 + 1 is the bytes per millisecond, rounded up, and the factor 20 allows twice
    // the 10 ms of each frame. At 32000 with 2 frames this is 5 * 2 * 20 = 200 bytes, against 80
    // on average.
    size_t bytes = static_cast<size_t>(bitrate_ / 8000 + 1) * frames_per_packet_ * 20;
    return std::min<size_t>(bytes, 32767);
}

webrtc::AudioEncoder::EncodedInfo AudioEncoderOpus::EncodeImpl(uint32_t rtp_timestamp,
                                                               rtc::ArrayView<const int16_t> audio,
                                                               rtc::Buffer* encoded) {
    // A packet carries the timestamp of its first sample, so it is taken only when a new packet
    // begins.
    if (input_.empty()) first_timestamp_ = rtp_timestamp;
    input_.insert(input_.end(), audio.begin(), audio.end());
    // Counts the interleaved samples of all channels: 20 ms of stereo at 48000 Hz is 2 * 480 * 2 =
    // 1920.
    size_t packet_samples = frames_per_packet_ * static_cast<size_t>(rate_ / 100) * channels_;
    EncodedInfo info;
    // The default info has zero encoded bytes, which tells the caller that the packet is still
    // being filled.
    if (input_.size() < packet_samples) return info;

    // The library's encode functions expect samples per channel, here 960 for those 1920.
    size_t per_channel = packet_samples / channels_;
    // AppendData offers MaxEncodedBytes of space and then keeps only as many bytes as the lambda
    // returns.
    info.encoded_bytes = encoded->AppendData(MaxEncodedBytes(), [&](rtc::ArrayView<uint8_t> out) {
        int bytes =
            rate_ == 8000
                ? WebRtcOpus_Encode8(inst_, input_.data(), per_channel, out.size(), out.data())
                : WebRtcOpus_Encode(inst_, input_.data(), per_channel, out.size(), out.data());
        // A negative error code cast to size_t would claim an enormous size, so an error appends
        // nothing.
        return bytes < 0 ? size_t{0} : static_cast<size_t>(bytes);
    });
    // Emptying the buffer is also what makes the next call take a new first timestamp.
    input_.clear();
    info.encoded_timestamp = first_timestamp_;
    info.payload_type = payload_type_;
    info.send_even_if_empty = true;  // an empty packet marks the end of a silent stretch
    // Packets of one or two bytes are what Opus produces in DTX silence.
    info.speech = info.encoded_bytes > 2;
    // The 8 kHz codec has no entry of its own in the library's codec kinds.
    info.encoder_type = rate_ == 8000 ? CodecType::kOther : CodecType::kOpus;
    return info;
}

std::unique_ptr<OpusDecoderImpl> OpusDecoderImpl::Create(int rate, size_t channels) {
    // Checked first because every later choice treats a rate other than 8000 as 48000.
    if ((rate != 8000 && rate != 48000) || channels < 1 || channels > 2) return nullptr;
    OpusDecInst* inst = nullptr;
    int16_t made = rate == 8000 ? WebRtcOpus_DecoderCreate8(&inst, channels)
                                : WebRtcOpus_DecoderCreate(&inst, channels, rate);
    if (made != 0 || inst == nullptr) return nullptr;
    if (rate == 8000) {
        WebRtcOpus_DecoderInit8(inst);
    } else {
        WebRtcOpus_DecoderInit(inst);
    }
    // From here the object owns inst and frees it in its destructor.
    return std::unique_ptr<OpusDecoderImpl>(new OpusDecoderImpl(inst, rate, channels));
}

OpusDecoderImpl::~OpusDecoderImpl() {
    if (eight()) {
        WebRtcOpus_DecoderFree8(inst_);
    } else {
        WebRtcOpus_DecoderFree(inst_);
    }
}

std::vector<webrtc::AudioDecoder::ParseResult> OpusDecoderImpl::ParsePayload(rtc::Buffer&& payload,
                                                                             uint32_t timestamp) {
    // Yields one frame for a plain packet, or two when it also carries FEC data for the audio
    // before it.
    std::vector<ParseResult> results;
    if (PacketHasFec(payload.data(), payload.size())) {
        int fec = PacketDurationRedundant(payload.data(), payload.size());
        // The redundant frame needs its own copy, taken before the payload is moved into the
        // primary frame below.
        rtc::Buffer copy(payload.data(), payload.size());
        // The redundant audio lies just before this packet: with 960 samples of FEC, a packet at
        // 9600 gives a frame at 8640. Unsigned subtraction wraps as RTP timestamps do. Priority 1
        // ranks it below a primary frame, which has 0.
        results.emplace_back(timestamp - static_cast<uint32_t>(fec), 1,
                             std::make_unique<Opus_8Frame>(this, std::move(copy), false));
    }
    results.emplace_back(timestamp, 0,
                         std::make_unique<Opus_8Frame>(this, std::move(payload), true));
    return results;
}

// Starts the existing instance afresh instead of making a new one, so inst_ stays valid for frames
// already parsed.
void OpusDecoderImpl::Reset() {
    if (eight()) {
        WebRtcOpus_DecoderInit8(inst_);
    } else {
        WebRtcOpus_DecoderInit(inst_);
    }
}

int OpusDecoderImpl::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
    return eight() ? WebRtcOpus_DurationEst8(inst_, encoded, encoded_len)
                   : WebRtcOpus_DurationEst(inst_, encoded, encoded_len);
}

int OpusDecoderImpl::PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const {
    // Without FEC data the answer is the whole packet's duration, matching
    // DecodeRedundantInternal, which then decodes the packet normally.
    if (!PacketHasFec(encoded, encoded_len)) return PacketDuration(encoded, encoded_len);
    return eight() ? WebRtcOpus_FecDurationEst8(encoded, encoded_len)
                   : WebRtcOpus_FecDurationEst(encoded, encoded_len, rate_);
}

bool OpusDecoderImpl::PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
    int fec = eight() ? WebRtcOpus_PacketHasFec8(encoded, encoded_len)
                      : WebRtcOpus_PacketHasFec(encoded, encoded_len);
    // Comparing with 1 makes any other result, including an error, count as no FEC.
    return fec == 1;
}

int OpusDecoderImpl::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                    int16_t* decoded, SpeechType* speech_type) {
    // The decoder does not resample; it gives only the rate it was created with.
    if (sample_rate_hz != rate_) return -1;
    int16_t audio_type = 0;
    int samples = eight() ? WebRtcOpus_Decode8(inst_, encoded, encoded_len, decoded, &audio_type)
                          : WebRtcOpus_Decode(inst_, encoded, encoded_len, decoded, &audio_type);
    *speech_type = SpeechTypeOf(audio_type);
    return samples;
}

int OpusDecoderImpl::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len,
                                             int sample_rate_hz, int16_t* decoded,
                                             SpeechType* speech_type) {
    // This check comes first so that WebRtcOpus_DecodeFec8 is not asked about a packet without
    // FEC, for which it would return 0 samples.
    if (!PacketHasFec(encoded, encoded_len)) {
        return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
    }
    if (sample_rate_hz != rate_) return -1;
    int16_t audio_type = 0;
    int samples = eight() ? WebRtcOpus_DecodeFec8(inst_, encoded, encoded_len, decoded, &audio_type)
                          : WebRtcOpus_DecodeFec(inst_, encoded, encoded_len, decoded, &audio_type);
    *speech_type = SpeechTypeOf(audio_type);
    return samples;
}

absl::optional<webrtc::AudioCodecInfo> VoiceEncoderFactory::QueryAudioEncoder(
    const webrtc::SdpAudioFormat& format) {
    if (!IsOpusName(format.name)) return builtin_->QueryAudioEncoder(format);
    // Any valid Opus payload type would do, since only the channels and bitrate reach OpusInfo.
    std::optional<AudioEncoderOpus::Config> config =
        AudioEncoderOpus::SdpToConfig(kOpusPayloadType, format);
    if (!config) return absl::nullopt;
    return OpusInfo(*config);
}

rtc::scoped_refptr<webrtc::AudioEncoderFactory> CreateVoiceEncoderFactory() {
    return rtc::make_ref_counted<VoiceEncoderFactory>();
}

rtc::scoped_refptr<webrtc::AudioDecoderFactory> CreateVoiceDecoderFactory() {
    return rtc::make_ref_counted<VoiceDecoderFactory>();
}

std::unique_ptr<webrtc::AudioEncoder> MakeSendEncoder(const CodecInst& codec) {
    if (!IsValidSendCodec(codec)) return nullptr;
    // Opus is built straight from the CodecInst, so its packet size and bitrate are used as given;
    // the other codecs go through an SDP format.
    if (IsOpusName(codec.plname)) return AudioEncoderOpus::Create(codec);
    std::optional<webrtc::SdpAudioFormat> format = CodecInstToSdp(codec);
    if (!format) return nullptr;
    // Made on the first call that gets here and shared by later ones; C++ guarantees that this
    // happens once even with several threads.
    static const auto factory = CreateVoiceEncoderFactory();
    return factory->MakeAudioEncoder(codec.pltype, *format, absl::nullopt);
}

}  // namespace quentava::voice
