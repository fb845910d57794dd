#include "voe/voe_imp_ex.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "modules/audio_coding/codecs/g711/g711_interface.h"

namespace quentava::voe {
namespace {

constexpr size_t kRtpHeader = 12;
constexpr size_t kBlock = voice::kBlockBytes;
constexpr size_t kMicTailLimit = 9600;
constexpr int kMixInLevel = 70;  // reported while external PCM stands in for speech

void PrintCodecList() {
    for (int row = 0; row < voice::kCodecCount; ++row) {
        auto codec = voice::CodecRow(row);
        std::printf(
            "[Voe] [CreateOutputAudio] index[%d] pltype[%d] plfreq[%d] pacsize[%d] rate[%d]  "
            "plname[%s]\n",
            row, codec->pltype, codec->plfreq, codec->pacsize, codec->rate, codec->plname.c_str());
    }
}

}  // namespace

// The engine's recorders write into these; each hands its blocks to the adapter.
class VoeImp::TapStream final : public voice::OutStream {
  public:
    TapStream(VoeImp& owner, bool microphone) : owner_(owner), microphone_(microphone) {}
    bool Write(const void* data, size_t length) override {
        if (microphone_) {
            owner_.MicBlock(data, length);
        } else {
            owner_.PlayoutBlock(data, length);
        }
        return true;
    }

  private:
    VoeImp& owner_;
    const bool microphone_;
};

// The engine reads mix-in PCM through these, from the adapter's rings.
class VoeImp::RingStream final : public voice::InStream {
  public:
    RingStream(VoeImp& owner, bool microphone) : owner_(owner), microphone_(microphone) {}
    int Read(void* data, size_t length) override {
        if (data == nullptr || length == 0) return 0;
        return owner_.PullRing(microphone_, data, length);
    }

  private:
    VoeImp& owner_;
    const bool microphone_;
};

VoeImp::VoeImp(std::unique_ptr<voice::VoEBase> engine)
    : engine_(engine ? std::move(engine) : voice::CreateVoiceEngine()),
      mic_out_(std::make_unique<TapStream>(*this, true)),
      playout_out_(std::make_unique<TapStream>(*this, false)),
      mix_in_(std::make_unique<RingStream>(*this, true)),
      playout_in_(std::make_unique<RingStream>(*this, false)) {
    engine_->RegisterVoiceEngineObserver(*this);
    engine_->Init();
    resampler_.InitializeIfNeeded(16000, 8000, 1);
    m_AudioOutputSession = {"127.0.0.1", 9900, -1};
    std::printf("[Voe] [VoeImp]  bitrate[%d] channels[%d] clock_rate[%d] payload[%d]\n", bitrate_,
                channels_, clock_rate_, row_);
}

VoeImp::~VoeImp() {
    StartRecordMicStream(nullptr, 0);
    StartRecordPlayoutStream(nullptr, 0);
    engine_->StartRecordingMicrophone(nullptr);
    engine_->StartRecordingPlayout(nullptr);
    engine_->DeRegisterVoiceEngineObserver();
    engine_->Terminate();
}

int VoeImp::CreateOutputAudio(MK_SSM_SendCallback callback, void* user) {
    int channel = engine_->CreateChannel();
    if (channel < 0) {
        std::printf("[Voe] [CreateOutputAudio] CreateChannel err[%d]", channel);
        return channel;
    }
    std::optional<voice::CodecInst> codec;
    {
        std::lock_guard guard(send_mutex_);
        send_callback_ = callback;
        send_user_ = user;
        m_AudioOutputSession = {"127.0.0.1", 9900, channel};
        PrintCodecList();
        codec = voice::CodecRow(row_);
        if (!codec) {
            std::printf(
                "[Voe] [GetCodec] not found.  nStreamId[%d] m_nWebrtcChannel[%d]rate[%d] "
                "channels[%d] payload[%d] \n",
                m_nSendStreamId, channel, bitrate_, channels_, row_);
            return -1;
        }
        codec->rate = bitrate_;
        codec->channels = static_cast<size_t>(channels_);
        m_nSendStreamId = kSendStreamId;
    }
    auto send = engine_->GetChannel(channel);
    int set = send->SetSendCodec(*codec);
    std::printf(
        "[Voe] [CreateOutputAudio]  pltype[%d] plfreq[%d] pacsize[%d]  rate[%d]  plname[%s] "
        "nSendCodec[%d]\n",
        codec->pltype, codec->plfreq, codec->pacsize, codec->rate, codec->plname.c_str(), set);
    send->RegisterExternalTransport(this);
    std::printf("[Voe] SetAgcStatus  %d, m_pBase = %p, targetdB = %d\n", agc_on_,
                static_cast<void*>(engine_.get()), agc_target_);
    engine_->SetAgcStatus(agc_on_, agc_target_);
    return engine_->StartSend(channel);
}

int VoeImp::SetAudioSendCodec(int index) {
    std::printf("[Voe] [SetAudioSendCodec]  oldCodecIndex=%d codecIndex=%d\n", codec_index_, index);
    voice::SendChoice choice = voice::SendCodecFor(index);
    int channel = -1;
    {
        std::lock_guard guard(send_mutex_);
        codec_index_ = index;
        row_ = choice.row;
        bitrate_ = choice.bitrate;
        channels_ = 1;
        channel = m_AudioOutputSession.m_nWebrtcChannel;
    }
    if (channel < 0) return 0;
    auto codec = voice::CodecRow(choice.row);
    auto send = engine_->GetChannel(channel);
    if (!codec || !send) {
        std::printf("[Voe] [GetCodec] not found. m_nWebrtcChannel[%d]rate[%d]  payload[%d] \n",
                    channel, choice.bitrate, choice.row);
        return -1;
    }
    codec->rate = choice.bitrate;
    codec->channels = 1;
    int set = send->SetSendCodec(*codec);
    std::printf(
        "[Voe] [SetAudioSendCodec]  pltype[%d] plfreq[%d] pacsize[%d] rate[%d]  plname[%s] "
        "nSendCodec[%d]\n",
        codec->pltype, codec->plfreq, codec->pacsize, codec->rate, codec->plname.c_str(), set);
    return 0;
}

int VoeImp::SetAudioSendRate(int bps) {
    std::printf("[Voe] [SetAudioSendRate]  rate[%d]\n", bps);
    int channel = -1;
    {
        std::lock_guard guard(send_mutex_);
        if (row_ != voice::kOpusRow && row_ != 35) return 0;  // opus-8 keeps its table rate
        bitrate_ = bps;
        channel = m_nSendStreamId == -1 ? -1 : m_AudioOutputSession.m_nWebrtcChannel;
    }
    if (channel < 0) {
        std::printf("[Voe] [SetAudioSendRate]  rate[%d] err m_nSendStreamId == -1\n", bps);
        return 0;
    }
    if (auto send = engine_->GetChannel(channel)) send->SetBitRate(bps);
    return 0;
}

int VoeImp::DelOutputAudio() {
    int channel = -1;
    {
        std::lock_guard guard(send_mutex_);
        channel = m_AudioOutputSession.m_nWebrtcChannel;
        std::printf("[Voe] [DelOutputAudio] m_nWebrtcChannel [%d]", channel);
        m_AudioOutputSession.m_nWebrtcChannel = -1;
        m_nSendStreamId = -1;
    }
    if (channel >= 0) {
        if (auto send = engine_->GetChannel(channel)) send->DeRegisterExternalTransport();
        engine_->StopSend(channel);
        engine_->DeleteChannel(channel);
    }
    return 0;
}

bool VoeImp::SendRtp(const uint8_t* packet, size_t length) {
    int level = engine_->GetSpeechInputLevel();
    {
        std::lock_guard guard(ring_mutex_);
        if (mic_ring_.active) level = kMixInLevel;
    }
    MK_SSM_SendCallback callback = nullptr;
    void* user = nullptr;
    {
        std::lock_guard guard(send_mutex_);
        callback = send_callback_;
        user = send_user_;
    }
    if (length > kRtpHeader && callback != nullptr) {
        callback(reinterpret_cast<const char*>(packet), static_cast<int>(length), user, level);
    }
    return true;
}

int VoeImp::CreateInputAudio(int stream_id) {
    int channel = engine_->CreateChannel();
    if (channel < 0) {
        std::printf("[Voe] [CreateInputAudio] CreateChannel err[%d]", channel);
        return channel;
    }
    std::lock_guard guard(map_mutex_);
    auto previous = receive_.find(stream_id);
    if (previous != receive_.end()) {  // the id moves to the new channel; the old one goes
        engine_->DeleteChannel(previous->second.m_nWebrtcChannel);
    }
    receive_[stream_id] = {"127.0.0.1", 9900, channel};
    auto receiver = engine_->GetChannel(channel);
    for (int row = 0; row < voice::kCodecCount; ++row) {
        auto codec = voice::CodecRow(row);
        if (!codec) {
            std::printf(
                "[Voe] [GetCodec] not found. nStreamId[%d] m_nWebrtcChannel[%d]rate[%d] "
                "channels[%d] payload[%d]\n",
                stream_id, channel, 0, 0, row);
            return -1;
        }
        if (codec->plname == "opus" || codec->plname == "opus-8") codec->channels = 1;
        receiver->SetRecPayloadType(*codec);
    }
    receiver->RegisterExternalTransport(this);
    engine_->StartReceive(channel);
    std::printf("[Voe] [CreateInputAudio] CreateChannel [%d]", channel);
    return engine_->StartPlayout(channel);
}

int VoeImp::DelInputAudio(int stream_id) {
    std::lock_guard guard(map_mutex_);
    auto it = receive_.find(stream_id);
    if (it == receive_.end()) {
        std::printf("[Voe] [DelInputAudio] nStreamId[%d] not found", stream_id);
        return -1;
    }
    AudioSession session = it->second;
    receive_.erase(it);
    int channel = session.m_nWebrtcChannel;
    if (auto receiver = engine_->GetChannel(channel)) receiver->DeRegisterExternalTransport();
    engine_->StopReceive(channel);
    engine_->StopPlayout(channel);
    engine_->DeleteChannel(channel);
    std::printf("[Voe] [DelInputAudio] szIp[%s] nPort[%d] nStreamId[%d] m_nWebrtcChannel[%d]",
                session.ip.c_str(), session.port, stream_id, channel);
    return 0;
}

void VoeImp::RkOnData(const char* data, int length, int stream_id) {
    if (data == nullptr || length < static_cast<int>(kRtpHeader)) return;
    std::vector<uint8_t> packet(data, data + length);
    int payload_type = packet[1] & 0x7F;
    uint32_t step = payload_type == 117  ? 1024
                    : payload_type == 92 ? 512
                    : payload_type == 90 ? 1152
                                         : 0;
    if (step != 0) {
        uint32_t timestamp = static_cast<uint32_t>(packet[2] << 8 | packet[3]) * step;
        for (int i = 0; i < 4; ++i)
            packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    }
    std::shared_ptr<voice::Channel> channel;
    {
        std::lock_guard guard(map_mutex_);
        auto it = receive_.find(stream_id);
        if (it == receive_.end()) return;
        channel = engine_->GetChannel(it->second.m_nWebrtcChannel);
    }
    if (channel) {
        channel->ReceivedRTPPacket(packet.data(), packet.size(), std::chrono::steady_clock::now());
    }
}

int VoeImp::StartPlayingFile(const char* path, int loop, int open) {
    if (open != 0) {
        if (file_channel_ >= 0) return 1;
        if (path == nullptr) return -1;
        int channel = engine_->CreateChannel();
        if (channel < 0) return channel;
        engine_->StartPlayout(channel);
        int result = engine_->GetChannel(channel)->StartPlayingFileLocally(path, loop != 0, 1.0F);
        if (result != 0) {
            engine_->StopPlayout(channel);
            engine_->DeleteChannel(channel);
            return result;
        }
        file_channel_ = channel;
        return 0;
    }
    if (file_channel_ < 0) return 2;
    if (auto channel = engine_->GetChannel(file_channel_)) channel->StopPlayingFileLocally();
    engine_->StopPlayout(file_channel_);
    engine_->DeleteChannel(file_channel_);
    file_channel_ = -1;
    return 0;
}

int VoeImp::SetEcStatus(bool on, int level) {
    ec_on_ = on;
    std::printf("SetECStatus[%d], nLeveal[%d],m_pBase[%p]\n", on, level,
                static_cast<void*>(engine_.get()));
    return engine_->SetEcStatus(on, level);
}

int VoeImp::SetNsStatus(bool on, int level) {
    ns_on_ = on;
    std::printf("SetNSStatus[%d], nLeveal[%d], m_pBase[%p]", on, level,
                static_cast<void*>(engine_.get()));
    return engine_->SetNsStatus(on, level);
}

int VoeImp::SetAgcStatus(bool on, int target_db) {
    agc_on_ = on;
    agc_target_ = target_db;
    return engine_->SetAgcStatus(on, target_db);
}

int VoeImp::SetDelayOffsetMs(int ms) {
    delay_offset_ = ms;
    std::printf("[Voe] SetDelayOffsetMs[%d], m_pBase=0x%p", ms, static_cast<void*>(engine_.get()));
    return engine_->SetDelayOffsetMs(ms);
}

// The rings hold 16 kHz mono PCM; the format is printed and not otherwise used.
int VoeImp::StartMixInStreamWithMic(int open_bits, int format) {
    int send_channel = -1;
    {
        std::lock_guard guard(send_mutex_);
        send_channel = m_AudioOutputSession.m_nWebrtcChannel;
    }
    std::printf("[Voe] StartMixInStreamWithMic bOpened=%d, format[%d]\n", open_bits, format);
    std::printf("[Voe] StartMixInStreamWithMic m_AudioOutputSession.m_nWebrtcChannel[%d]\n",
                send_channel);
    if (auto send = send_channel >= 0 ? engine_->GetChannel(send_channel) : nullptr) {
        if ((open_bits & 1) != 0) {
            engine_->SetVADStatus(false, 1);
            {
                std::lock_guard guard(ring_mutex_);
                mic_ring_.Clear();
                mic_ring_.active = true;
            }
            // Outside the ring lock: the send path reads the ring while it holds the channel.
            send->StartPlayingFileAsMicrophone(mix_in_.get(), true);
        } else {
            engine_->SetVADStatus(true, 1);
            {
                std::lock_guard guard(ring_mutex_);
                mic_ring_.active = false;
            }
            send->StopPlayingFileAsMicrophone();
        }
    }
    if ((open_bits & 2) != 0) {
        if (mixin_channel_ < 0) {
            int channel = engine_->CreateChannel();
            if (channel >= 0) {
                engine_->StartPlayout(channel);
                mixin_channel_ = channel;
            }
        }
        if (mixin_channel_ < 0) return 1;
        engine_->SetVADStatus(true, 1);
        {
            std::lock_guard guard(ring_mutex_);
            playout_ring_.Clear();
            playout_ring_.active = true;
        }
        engine_->GetChannel(mixin_channel_)->StartPlayingFileLocally(playout_in_.get());
        return 0;
    }
    if (mixin_channel_ < 0) return 1;
    if (auto channel = engine_->GetChannel(mixin_channel_)) channel->StopPlayingFileLocally();
    engine_->StopPlayout(mixin_channel_);
    engine_->DeleteChannel(mixin_channel_);
    mixin_channel_ = -1;
    {
        std::lock_guard guard(ring_mutex_);
        playout_ring_.active = false;
    }
    engine_->SetVADStatus(false, 1);
    return 0;
}

int VoeImp::GetMixInStreamWithMic(const char* pcm, int length) {
    if (pcm == nullptr || length <= 0) return 0;
    std::lock_guard guard(ring_mutex_);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm);
    if (mic_ring_.active) mic_ring_.Push(bytes, static_cast<size_t>(length));
    if (playout_ring_.active) playout_ring_.Push(bytes, static_cast<size_t>(length));
    return length;
}

int VoeImp::PullRing(bool microphone, void* data, size_t length) {
    std::lock_guard guard(ring_mutex_);
    PcmRing& ring = microphone ? mic_ring_ : playout_ring_;
    return static_cast<int>(ring.Pull(static_cast<uint8_t*>(data), length));
}

int VoeImp::StartRecordMicStream(MK_SSM_PcmCallback callback, int open) {
    std::printf("[Voe] StartRecordMicStream, pSendMicFunc[0x%p] bOpened[%d]\n",
                reinterpret_cast<void*>(callback), open);
    {
        std::lock_guard guard(mutex_);
        mic_callback_ = open != 0 ? callback : nullptr;
    }
    return engine_->StartRecordingMicrophone(open != 0 ? mic_out_.get() : nullptr);
}

int VoeImp::StartRecordPlayoutStream(MK_SSM_PcmCallback callback, int open) {
    std::printf("[Voe] StartRecordPlayoutStream, pSendPlayoutFunc[0x%p] bOpened[%d]\n",
                reinterpret_cast<void*>(callback), open);
    {
        std::lock_guard guard(mutex_);
        playout_callback_ = open != 0 ? callback : nullptr;
    }
    return engine_->StartRecordingPlayout(open != 0 ? playout_out_.get() : nullptr);
}

int VoeImp::StartRecordMicPlayoutMixStream(MK_SSM_PcmCallback callback, int mode) {
    std::printf("[Voe] StartRecordMicPlayoutMixStream, pSendMicPlayoutFunc[0x%p] bOpened[%d]\n",
                reinterpret_cast<void*>(callback), mode);
    {
        std::lock_guard guard(mutex_);
        if (mode == 0) {
            g711_ = false;
            mixed_callback_ = nullptr;
            return 0;
        }
        if (mode == 2) g711_ = true;
        mixed_callback_ = callback;
    }
    // Without the adapter's lock: a recorder writes into the taps, which take it, under its own.
    engine_->StartRecordingPlayout(playout_out_.get());
    return engine_->StartRecordingMicrophone(mic_out_.get());
}

int VoeImp::StartRecordMicFile(const char* path, int open) {
    std::printf("StartRecordMicFile, bOpened=%d\n", open);
    if (open == 0) return engine_->StopRecordingMicrophoneToFile();
    return path == nullptr ? -1 : engine_->StartRecordingMicrophoneToFile(path);
}

int VoeImp::StartRecordPlayoutFile(const char* path, int open) {
    std::printf("StartRecordPlayoutFile, bOpened=%d\n", open);
    if (open == 0) return engine_->StopRecordingPlayoutToFile();
    return path == nullptr ? -1 : engine_->StartRecordingPlayoutToFile(path);
}

void VoeImp::MicBlock(const void* data, size_t length) {
    MK_SSM_PcmCallback callback = nullptr;
    {
        std::lock_guard guard(mutex_);
        callback = mic_callback_;
    }
    if (callback != nullptr) callback(data, static_cast<int>(length), 16000, "PCM");
    std::lock_guard guard(mutex_);
    if (mic_tail_.size() > kMicTailLimit) {
        mic_tail_.erase(mic_tail_.begin(), mic_tail_.begin() + static_cast<long>(kBlock));
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    mic_tail_.insert(mic_tail_.end(), bytes, bytes + length);
}

void VoeImp::PlayoutBlock(const void* data, size_t length) {
    MK_SSM_PcmCallback callback = nullptr;
    {
        std::lock_guard guard(mutex_);
        callback = playout_callback_;
    }
    if (callback != nullptr) callback(data, static_cast<int>(length), 16000, "PCM");
    std::lock_guard guard(mutex_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    playout_blocks_.insert(playout_blocks_.end(), bytes, bytes + length);
    if (playout_blocks_.size() < kBlock) return;
    if (mixed_callback_ != nullptr) {
        std::array<int16_t, kBlock / 2> block{};
        std::memcpy(block.data(), playout_blocks_.data(), kBlock);
        if (mic_tail_.size() >= kBlock) {
            std::array<int16_t, kBlock / 2> mic{};
            std::memcpy(mic.data(), mic_tail_.data(), kBlock);
            mic_tail_.erase(mic_tail_.begin(), mic_tail_.begin() + static_cast<long>(kBlock));
            // Saturating: a loud far end over a loud microphone must not wrap into noise.
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = static_cast<int16_t>(std::clamp(block[i] + mic[i], -32768, 32767));
            }
        }
        if (g711_) {
            std::array<int16_t, 80> narrow{};
            resampler_.Resample(block.data(), block.size(), narrow.data(), narrow.size());
            std::array<uint8_t, 80> alaw{};
            WebRtcG711_EncodeA(narrow.data(), narrow.size(), alaw.data());
            mixed_callback_(alaw.data(), 80, 8000, "g711a");
        } else {
            mixed_callback_(block.data(), static_cast<int>(kBlock), 16000, "PCM");
        }
    }
    playout_blocks_.clear();
}

}  // namespace quentava::voe
