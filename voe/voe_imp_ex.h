// VoeImp: the adapter over one voice engine. It keeps one send channel whose RTP packets go to a
// callback with the speech level, one receive channel per stream id, a channel for local sound-file
// playback, and the PCM taps, mix-in rings and recordings.
//
// Threads: SendRtp on the engine's encoder queue; RkOnData on whoever receives packets; the taps'
// streams on the engine's capture and playout threads; everything else on the caller's thread.
// Locks: map_mutex_ (receive map), mutex_ (tap buffers), ring_mutex_ (rings), send_mutex_ (send
// channel and its callback); none is held while the send callback runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"
#include "voe/mk_ssm_voe.h"
#include "voe/pcm_ring.h"
#include "voe/simple_mutex.h"
#include "voice_ext/voe_base.h"

namespace quentava::voe {

struct AudioSession {
    std::string ip;
    int port = 0;
    int m_nWebrtcChannel = -1;  // NOLINT(readability-identifier-naming)
};

class VoeImp final : public voice::VoiceEngineObserver, public voice::Transport {
  public:
    static constexpr int kSendStreamId = 1001;

    // engine: null makes one on the machine's sound system.
    explicit VoeImp(std::unique_ptr<voice::VoEBase> engine = nullptr);
    ~VoeImp() override;

    void CallbackOnError(int, int) override {}
    bool SendRtp(const uint8_t* packet, size_t length) override;
    bool SendRtcp(const uint8_t*, size_t) override { return true; }

    int CreateOutputAudio(MK_SSM_SendCallback callback, void* user);
    int SetAudioSendCodec(int index);
    int SetAudioSendRate(int bps);
    int DelOutputAudio();
    int CreateInputAudio(int stream_id);
    int DelInputAudio(int stream_id);
    void RkOnData(const char* packet, int length, int stream_id);
    int StartPlayingFile(const char* path, int loop, int open);

    int SetEcStatus(bool on, int level);
    int SetNsStatus(bool on, int level);
    int SetAgcStatus(bool on, int target_db);
    int SetDelayOffsetMs(int ms);
    bool ec_on() const { return ec_on_; }
    bool ns_on() const { return ns_on_; }
    bool agc_on() const { return agc_on_; }
    int delay_offset() const { return delay_offset_; }
    void set_recording_device(int index) { recording_device_ = index; }
    void set_playout_device(int index) { playout_device_ = index; }

    int StartMixInStreamWithMic(int open_bits, int format);
    int GetMixInStreamWithMic(const char* pcm, int length);
    int StartRecordMicStream(MK_SSM_PcmCallback callback, int open);
    int StartRecordPlayoutStream(MK_SSM_PcmCallback callback, int open);
    int StartRecordMicPlayoutMixStream(MK_SSM_PcmCallback callback, int mode);
    int StartRecordMicFile(const char* path, int open);
    int StartRecordPlayoutFile(const char* path, int open);

    // Called by the tap streams.
    void MicBlock(const void* data, size_t length);
    void PlayoutBlock(const void* data, size_t length);
    int PullRing(bool microphone, void* data, size_t length);

    voice::VoEBase& base() { return *engine_; }

  private:
    class TapStream;
    class RingStream;

    SimpleMutex map_mutex_;
    std::map<int, AudioSession> receive_;  // guarded by map_mutex_

    std::unique_ptr<voice::VoEBase> engine_;

    std::mutex send_mutex_;
    MK_SSM_SendCallback send_callback_ = nullptr;  // guarded by send_mutex_
    void* send_user_ = nullptr;                    // guarded by send_mutex_
    AudioSession m_AudioOutputSession;             // NOLINT; guarded by send_mutex_
    int m_nSendStreamId = -1;                      // NOLINT; guarded by send_mutex_
    int channels_ = 1;
    int clock_rate_ = 48000;
    int bitrate_ = 24000;
    int row_ = voice::kOpusRow;
    int codec_index_ = -1;

    int file_channel_ = -1;
    int mixin_channel_ = -1;

    int recording_device_ = 0;
    int playout_device_ = 0;
    bool ec_on_ = true;
    bool agc_on_ = true;
    int agc_target_ = 0;
    bool ns_on_ = true;
    int delay_offset_ = 0;

    // PCM taps, mix-in and recording.
    SimpleMutex mutex_;
    webrtc::PushResampler<int16_t> resampler_;       // guarded by mutex_
    MK_SSM_PcmCallback mic_callback_ = nullptr;      // guarded by mutex_
    MK_SSM_PcmCallback playout_callback_ = nullptr;  // guarded by mutex_
    MK_SSM_PcmCallback mixed_callback_ = nullptr;    // guarded by mutex_
    bool g711_ = false;                              // guarded by mutex_
    std::vector<uint8_t> playout_blocks_;            // guarded by mutex_
    std::vector<uint8_t> mic_tail_;                  // guarded by mutex_
    std::mutex ring_mutex_;
    PcmRing mic_ring_;      // guarded by ring_mutex_
    PcmRing playout_ring_;  // guarded by ring_mutex_
    std::unique_ptr<TapStream> mic_out_, playout_out_;
    std::unique_ptr<RingStream> mix_in_, playout_in_;
};

}  // namespace quentava::voe
