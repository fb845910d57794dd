// The two ends of the engine's audio: the transmit mixer takes each captured frame through the
// capture processing and the level meter to the sending channels; the output mixer mixes the
// playing channels into one frame for the speaker and meters it. Both run at 16 kHz mono, and both
// can be recorded, into a stream or a WAV file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "modules/audio_mixer/audio_mixer_impl.h"
#include "voice_ext/audio_level.h"
#include "voice_ext/capture_processing.h"
#include "voice_ext/channel.h"
#include "voice_ext/streams.h"
#include "voice_ext/wav_file.h"

namespace quentava::voice {

// Where a mixer's 10 ms blocks are recorded. Its own lock; the stream is called under it.
class Recorder {
  public:
    void Start(OutStream* stream);
    int StartFile(const std::filesystem::path& path);
    void Stop();
    void StopFile();
    void Write(std::span<const int16_t> frame);

  private:
    std::mutex mutex_;
    OutStream* stream_ = nullptr;      // guarded by mutex_
    std::unique_ptr<WavWriter> file_;  // guarded by mutex_
};

// On the encoder queue.
class TransmitMixer {
  public:
    explicit TransmitMixer(CaptureProcessing& processing) : processing_(processing) {}

    void ProcessCapture(std::span<int16_t> frame, int delay_ms,
                        const std::vector<std::shared_ptr<Channel>>& sending);
    int AudioLevel() const { return level_.Level(); }
    void ClearLevel() { level_.Clear(); }
    // The rate and channels capture is processed at: 16 kHz mono once a channel sends.
    static void GetSendCodecInfo(bool any_sending, int* max_rate, size_t* max_channels);
    Recorder& recorder() { return recorder_; }

  private:
    CaptureProcessing& processing_;
    voice::AudioLevel level_;
    Recorder recorder_;
    uint32_t timestamp_ = 0;  // of the next frame, in samples
};

// On the sound system's playout thread; sources are added and removed from any thread.
class OutputMixer {
  public:
    explicit OutputMixer(CaptureProcessing& processing);

    void AddSource(Channel* channel);
    void RemoveSource(Channel* channel);
    void Mix(std::span<int16_t> out);
    int AudioLevel() const { return level_.Level(); }
    Recorder& recorder() { return recorder_; }

  private:
    CaptureProcessing& processing_;
    rtc::scoped_refptr<webrtc::AudioMixerImpl> mixer_;
    webrtc::AudioFrame frame_;  // on the playout thread
    voice::AudioLevel level_;
    Recorder recorder_;
};

}  // namespace quentava::voice
