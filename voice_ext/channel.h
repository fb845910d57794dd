// One voice channel: a send side (the audio coding module's encoder, packets out through an
// external transport) and a receive side (NetEq through the receiver, played out as a source of the
// output mixer), with a local file player and a stream that can stand in for the microphone.
//
// Threads: the send side runs on the engine's encoder queue; packets are inserted on the caller's
// thread; playout is pulled on the sound system's thread; configuration comes from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api/audio/audio_mixer.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "modules/audio_coding/acm2/acm_receiver.h"
#include "modules/audio_coding/include/audio_coding_module.h"
#include "voice_ext/codec_table.h"
#include "voice_ext/file_player.h"
#include "voice_ext/rtp_timeline.h"
#include "voice_ext/streams.h"

namespace quentava::voice {

// Where a channel's packets go. Called without any engine lock held.
class Transport {
  public:
    virtual ~Transport() = default;
    virtual bool SendRtp(const uint8_t* packet, size_t length) = 0;
    virtual bool SendRtcp(const uint8_t* packet, size_t length) = 0;
};

class Channel final : public webrtc::AudioMixer::Source,
                      private webrtc::AudioPacketizationCallback {
  public:
    Channel(int id, const rtc::scoped_refptr<webrtc::AudioDecoderFactory>& decoders);
    ~Channel() override;

    int id() const { return id_; }

    // Send side.
    int SetSendCodec(const CodecInst& codec);
    std::optional<CodecInst> GetSendCodec() const;
    int SetBitRate(int bitrate);
    void RegisterExternalTransport(Transport* transport);
    void DeRegisterExternalTransport();
    int StartSend();
    int StopSend();
    bool sending() const;
    // One processed 10 ms capture frame (16 kHz mono); on the encoder queue.
    void ProcessCapture(const webrtc::AudioFrame& frame);

    // Receive side.
    int SetRecPayloadType(const CodecInst& codec);
    int StartReceive();
    int StopReceive();
    int ReceivedRTPPacket(const uint8_t* packet, size_t length,
                          RtpTimeline::Clock::time_point arrival);
    int StartPlayout();
    int StopPlayout();
    bool playing() const;
    int FilteredDelayMs() const { return receiver_.FilteredCurrentDelayMs(); }
    webrtc::NetworkStatistics Statistics() const;

    // Files and streams.
    int StartPlayingFileLocally(const std::filesystem::path& path, bool loop, float scale);
    int StartPlayingFileLocally(InStream* stream);
    int StopPlayingFileLocally();
    int StartPlayingFileAsMicrophone(InStream* stream, bool mix);
    int StopPlayingFileAsMicrophone();

    // The output mixer's source.
    AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override;
    int Ssrc() const override { return static_cast<int>(ssrc_); }
    int PreferredSampleRate() const override { return 16000; }

  private:
    int32_t SendData(webrtc::AudioFrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                     const uint8_t* payload, size_t length,
                     int64_t absolute_capture_timestamp_ms) override;

    const int id_;
    const uint32_t ssrc_;

    // The send lock guards encoding. The transport lock (recursive) is held while packets go to
    // the transport, never under the send lock: a transport that calls back into the channel
    // from SendRtp takes the send lock under it.
    mutable std::mutex send_mutex_;
    std::unique_ptr<webrtc::AudioCodingModule> acm_;  // guarded by send_mutex_
    std::optional<CodecInst> send_codec_;             // guarded by send_mutex_
    std::vector<std::vector<uint8_t>> outbox_;        // guarded by send_mutex_
    std::atomic<bool> sending_{false};                // written under send_mutex_
    uint16_t sequence_ = 0;                           // on the encoder queue
    InStream* mic_stream_ = nullptr;                  // guarded by send_mutex_
    bool mic_stream_mixes_ = false;                   // guarded by send_mutex_
    std::recursive_mutex transport_mutex_;
    Transport* transport_ = nullptr;  // guarded by transport_mutex_

    webrtc::acm2::AcmReceiver receiver_;  // locks itself
    mutable std::mutex receive_mutex_;
    std::map<int, webrtc::SdpAudioFormat> payload_types_;  // guarded by receive_mutex_
    RtpTimeline timeline_;                                 // guarded by receive_mutex_
    int last_payload_type_ = -1;                           // guarded by receive_mutex_
    bool receiving_ = false;                               // guarded by receive_mutex_
    bool playing_ = false;                                 // guarded by receive_mutex_

    mutable std::mutex file_mutex_;
    std::unique_ptr<FilePlayer> file_;  // guarded by file_mutex_
    InStream* file_stream_ = nullptr;   // guarded by file_mutex_
};

}  // namespace quentava::voice
