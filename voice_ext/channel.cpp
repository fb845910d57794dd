/*
 * Carries one voice channel in both directions. ProcessCapture encodes a captured frame under the
 * send lock; the coding module calls back into SendData, which builds RTP packets in an outbox,
 * and these go to the transport after that lock is released. In the other direction
 * ReceivedRTPPacket puts packets on a continuous timeline and into the receiver, from which the
 * mixer pulls decoded audio through GetAudioFrameWithInfo. Sending needs a codec first, and
 * receiving needs the payload type registered. Send, transport, receive and file state have
 * separate locks, so a slow transport does not hold up playout.
 */
#include "voice_ext/channel.h"

#include <algorithm>
#include <array>
#include <random>

#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "system_wrappers/include/clock.h"
#include "voice_ext/opus_codec.h"

namespace quentava::voice {
namespace {

// The fixed RTP header without contributing sources; SendData writes exactly this much before the
// payload.
constexpr size_t kRtpHeader = 12;
constexpr size_t kFrame = 160;

// Used twice by the constructor, for the coding module and for the receiver. The jitter buffer may
// hold 50 packets and aims at no more than 1000 ms of delay.
webrtc::AudioCodingModule::Config CodingConfig(
    rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoders) {
    webrtc::AudioCodingModule::Config config(std::move(decoders));
    config.clock = webrtc::Clock::GetRealTimeClock();
    config.neteq_config.sample_rate_hz = 16000;
    config.neteq_config.enable_post_decode_vad = true;
    config.neteq_config.max_packets_in_buffer = 50;
    config.neteq_config.max_delay_ms = 1000;
    config.neteq_config.enable_fast_accelerate = true;
    config.neteq_config.enable_muted_state = false;
    return config;
}

// Comfort-noise packets would reach a decoder that cannot take them.
bool IsComfortNoise(int payload_type) {
    return payload_type == 13 || payload_type == 98 || payload_type == 99;
}

uint32_t NewSsrc() {
    // One generator serves all channels, so the mutex is needed when channels are created on
    // different threads.
    static std::mutex mutex;
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard guard(mutex);
    return static_cast<uint32_t>(random());
}

void AddSaturated(std::span<int16_t> into, std::span<const int16_t> add) {
    for (size_t i = 0; i < into.size() && i < add.size(); ++i) {
        // The sum is formed as int and then limited: 30000 + 10000 gives 32767 instead of wrapping
        // to a negative sample.
        into[i] = static_cast<int16_t>(std::clamp(into[i] + add[i], -32768, 32767));
    }
}

}  // namespace

Channel::Channel(int id, const rtc::scoped_refptr<webrtc::AudioDecoderFactory>& decoders)
    : id_(id),
      ssrc_(NewSsrc()),
      acm_(webrtc::AudioCodingModule::Create(CodingConfig(decoders))),
      receiver_(CodingConfig(decoders)) {
    acm_->RegisterTransportCallback(this);
}

Channel::~Channel() {
    std::lock_guard guard(send_mutex_);
    acm_->RegisterTransportCallback(nullptr);
}

int Channel::SetSendCodec(const CodecInst& codec) {
    // The encoder is built before the lock is taken, so encoding is not held up, and an unusable
    // codec leaves the current one in place.
    std::unique_ptr<webrtc::AudioEncoder> encoder = MakeSendEncoder(codec);
    if (!encoder) return -1;
    std::lock_guard guard(send_mutex_);
    acm_->SetEncoder(std::move(encoder));
    send_codec_ = codec;
    return 0;
}

std::optional<CodecInst> Channel::GetSendCodec() const {
    std::lock_guard guard(send_mutex_);
    return send_codec_;
}

int Channel::SetBitRate(int bitrate) {
    std::lock_guard guard(send_mutex_);
    if (!send_codec_) return -1;
    // The stored codec is changed along with the running encoder, so GetSendCodec reports the new
    // rate. The encoder is adjusted, not rebuilt.
    send_codec_->rate = bitrate;
    acm_->ModifyEncoder([bitrate](std::unique_ptr<webrtc::AudioEncoder>* encoder) {
        if (*encoder) (*encoder)->OnReceivedTargetAudioBitrate(bitrate);
    });
    return 0;
}

void Channel::RegisterExternalTransport(Transport* transport) {
    std::lock_guard guard(transport_mutex_);
    // The transport is not owned. It must stay alive until it is replaced or
    // DeRegisterExternalTransport returns.
    transport_ = transport;
}

void Channel::DeRegisterExternalTransport() {
    // Waits for a handover in progress on another thread, after which that transport gets no more
    // calls. From inside SendRtp the recursive lock lets the same thread through.
    std::lock_guard guard(transport_mutex_);
    transport_ = nullptr;
}

int Channel::StartSend() {
    std::lock_guard guard(send_mutex_);
    if (!send_codec_) return -1;
    sending_ = true;
    return 0;
}

int Channel::StopSend() {
    {
        std::lock_guard guard(send_mutex_);
        // The flag must fall before the transport lock is taken: a handover that starts later then
        // sees it and sends nothing.
        sending_ = false;
    }
    // A packet that another thread is handing over now goes first: none follows this return.
    std::lock_guard handover(transport_mutex_);
    return 0;
}

bool Channel::sending() const {
    std::lock_guard guard(send_mutex_);
    return sending_;
}

void Channel::ProcessCapture(const webrtc::AudioFrame& captured) {
    std::vector<std::vector<uint8_t>> packets;
    {
        std::lock_guard guard(send_mutex_);
        if (!sending_) return;
        // The captured frame is const, and the microphone stream may overwrite or add to the
        // samples, so the work is done on a copy.
        webrtc::AudioFrame frame;
        frame.CopyFrom(captured);
        if (mic_stream_ != nullptr) {
            std::array<int16_t, kFrame> block{};
            mic_stream_->Read(block.data(), kBlockBytes);
            std::span<int16_t> samples(frame.mutable_data(), kFrame);
            // Without mixing the microphone is silenced first, so the addition below leaves the
            // stream's samples alone.
            if (!mic_stream_mixes_) std::fill(samples.begin(), samples.end(), 0);
            AddSaturated(samples, block);
        }
        // Encoding may hand packets to SendData, which keeps them in the outbox.
        acm_->Add10MsData(frame);
        // The local list is empty before the swap, so the outbox starts the next frame empty and
        // no packet is sent twice.
        packets.swap(outbox_);
    }
    // Handed over outside the send lock: the transport may call back into this channel from
    // SendRtp (a new codec or bit rate, stopping, deletion), and the lock is its own.
    std::lock_guard handover(transport_mutex_);
    for (const auto& packet : packets) {
        // Checked again for each packet, because SendRtp may itself stop sending or remove the
        // transport; the remaining packets are then dropped.
        if (transport_ == nullptr || !sending_) break;
        transport_->SendRtp(packet.data(), packet.size());
    }
}

int32_t Channel::SendData(webrtc::AudioFrameType frame_type, uint8_t payload_type,
                          uint32_t timestamp, const uint8_t* payload, size_t length, int64_t) {
    // An empty frame means the encoder has nothing to send. Returning before the header is built
    // uses up no sequence number, so the far end sees no loss.
    if (frame_type == webrtc::AudioFrameType::kEmptyFrame && length == 0) return 0;
    std::vector<uint8_t> packet(kRtpHeader + length);
    // RTP version 2 with no padding, extension or contributing sources. The next byte keeps seven
    // bits for the payload type and leaves the marker bit clear.
    packet[0] = 0x80;
    packet[1] = payload_type & 0x7F;
    packet[2] = static_cast<uint8_t>(sequence_ >> 8);
    packet[3] = static_cast<uint8_t>(sequence_);
    for (int i = 0; i < 4; ++i) {
        // Network byte order, highest byte first: a timestamp of 0x01020304 is written as 01 02 03
        // 04.
        packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        packet[8 + i] = static_cast<uint8_t>(ssrc_ >> (24 - 8 * i));
    }
    std::copy(payload, payload + length, packet.begin() + kRtpHeader);
    // Wraps from 65535 to 0, as RTP sequence numbers do.
    ++sequence_;
    // Called from Add10MsData, under send_mutex_; ProcessCapture sends it once that is released.
    outbox_.push_back(std::move(packet));
    return 0;
}

int Channel::SetRecPayloadType(const CodecInst& codec) {
    std::optional<webrtc::SdpAudioFormat> format = CodecInstToSdp(codec);
    if (!format) return -1;
    std::lock_guard guard(receive_mutex_);
    // Registering a payload type again replaces its format. The receiver is given the whole map,
    // not just the new entry.
    payload_types_.insert_or_assign(codec.pltype, *format);
    receiver_.SetCodecs(payload_types_);
    return 0;
}

int Channel::StartReceive() {
    std::lock_guard guard(receive_mutex_);
    receiving_ = true;
    return 0;
}

int Channel::StopReceive() {
    std::lock_guard guard(receive_mutex_);
    receiving_ = false;
    return 0;
}

int Channel::ReceivedRTPPacket(const uint8_t* data, size_t length,
                               RtpTimeline::Clock::time_point arrival) {
    if (data == nullptr || length < kRtpHeader) return -1;
    webrtc::RtpPacketReceived packet;
    if (!packet.Parse(data, length)) return -1;
    int payload_type = packet.PayloadType();
    // Reported as success although the packet is dropped, so the caller does not take it for a bad
    // one.
    if (IsComfortNoise(payload_type)) return 0;

    std::lock_guard guard(receive_mutex_);
    if (!receiving_) return -1;
    auto format = payload_types_.find(payload_type);
    if (format == payload_types_.end()) return -1;
    // Another payload type may run on another clock, so the old timestamp mapping no longer fits.
    // The initial -1 matches no packet, which makes the first one reset the timeline too.
    if (payload_type != last_payload_type_) {
        timeline_.Reset();
        last_payload_type_ = payload_type;
    }
    webrtc::RTPHeader header;
    packet.GetHeader(&header);
    // The receiver gets the mapped timestamp instead of the sender's own.
    header.timestamp = timeline_.Map(packet.SequenceNumber(), packet.Timestamp(),
                                     format->second.clockrate_hz, arrival);
    return receiver_.InsertPacket(header, packet.payload()) == 0 ? 0 : -1;
}

int Channel::StartPlayout() {
    std::lock_guard guard(receive_mutex_);
    // This flag is what playing() reports. GetAudioFrameWithInfo goes by receiving_ and does not
    // look at it.
    playing_ = true;
    return 0;
}

int Channel::StopPlayout() {
    std::lock_guard guard(receive_mutex_);
    playing_ = false;
    return 0;
}

bool Channel::playing() const {
    std::lock_guard guard(receive_mutex_);
    return playing_;
}

webrtc::NetworkStatistics Channel::Statistics() const {
    webrtc::NetworkStatistics statistics{};
    receiver_.GetNetworkStatistics(&statistics, false);
    return statistics;
}

int Channel::StartPlayingFileLocally(const std::filesystem::path& path, bool loop, float scale) {
    // Opening happens outside the lock, so the playout thread does not wait for the disk, and a
    // failed open leaves the current sound playing.
    auto player = FilePlayer::Open(path, loop, scale);
    if (!player) return -1;
    std::lock_guard guard(file_mutex_);
    file_ = std::move(player);
    file_stream_ = nullptr;
    return 0;
}

int Channel::StartPlayingFileLocally(InStream* stream) {
    if (stream == nullptr) return -1;
    std::lock_guard guard(file_mutex_);
    file_.reset();
    // The stream is borrowed and must outlive its use here. File and stream exclude each other:
    // starting one drops the other.
    file_stream_ = stream;
    return 0;
}

int Channel::StopPlayingFileLocally() {
    std::lock_guard guard(file_mutex_);
    file_.reset();
    file_stream_ = nullptr;
    return 0;
}

int Channel::StartPlayingFileAsMicrophone(InStream* stream, bool mix) {
    if (stream == nullptr) return -1;
    std::lock_guard guard(send_mutex_);
    mic_stream_ = stream;
    mic_stream_mixes_ = mix;
    return 0;
}

int Channel::StopPlayingFileAsMicrophone() {
    std::lock_guard guard(send_mutex_);
    mic_stream_ = nullptr;
    return 0;
}

webrtc::AudioMixer::Source::AudioFrameInfo Channel::GetAudioFrameWithInfo(
    int sample_rate_hz, webrtc::AudioFrame* frame) {
    bool decoded = false;
    {
        std::lock_guard guard(receive_mutex_);
        if (receiving_) {
            bool muted = false;
            decoded = receiver_.GetAudio(sample_rate_hz, frame, &muted) == 0;
            if (decoded && muted) frame->Mute();
        }
    }
    // The code below adds 160 mono samples, so a frame of another shape is replaced by silence, as
    // is a failed decode. A request at 48000 Hz, for example, yields 480 samples and ends up here.
    if (!decoded || frame->samples_per_channel_ != kFrame || frame->num_channels_ != 1) {
        frame->UpdateFrame(0, nullptr, kFrame, sample_rate_hz, webrtc::AudioFrame::kNormalSpeech,
                           webrtc::AudioFrame::kVadUnknown, 1);
    }
    std::lock_guard guard(file_mutex_);
    if (file_ || file_stream_ != nullptr) {
        std::array<int16_t, kFrame> block{};
        if (file_) {
            file_->Next(block);
        } else {
            file_stream_->Read(block.data(), kBlockBytes);
        }
        // On a muted frame mutable_data() first clears the samples and lifts the mute, so a file
        // is heard even when nothing was decoded.
        AddSaturated(std::span<int16_t>(frame->mutable_data(), kFrame), block);
    }
    return frame->muted() ? AudioFrameInfo::kMuted : AudioFrameInfo::kNormal;
}

}  // namespace quentava::voice
