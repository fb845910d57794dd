// The engine's audio device: the sound system's microphones and speakers by index, the chosen one
// of each, their volumes, and the two streams. A device index names the device at that place of a
// fresh list; -1 names the system's default, and other negative indexes no device.
//
// Guarded by the engine's lock; the stream callbacks run on the sound system's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_system.h"

namespace quentava::voice {

class AudioDevice {
  public:
    explicit AudioDevice(std::unique_ptr<platform::AudioSystem> system);
    ~AudioDevice();

    int RecordingDevices();
    int PlayoutDevices();
    // Name and id of the device at index; false when there is none.
    bool RecordingDeviceName(int index, std::string* name, std::string* id);
    bool PlayoutDeviceName(int index, std::string* name, std::string* id);
    bool SetRecordingDevice(int index);
    bool SetPlayoutDevice(int index);

    std::optional<platform::AudioVolume> MicrophoneVolume();
    bool SetMicrophoneVolume(uint32_t volume);
    std::optional<platform::AudioVolume> SpeakerVolume();
    bool SetSpeakerVolume(uint32_t volume);
    bool SetSpeakerMute(bool mute);

    bool Recording() const { return capture_ != nullptr; }
    bool Playing() const { return playout_ != nullptr; }
    // The observer hears of the stream's troubles, on the sound system's thread.
    void StartRecording(platform::CaptureSink sink, platform::StreamObserver observer);
    void StopRecording();
    void StartPlayout(platform::PlayoutSource source, platform::StreamObserver observer);
    void StopPlayout();

    // What the two streams add to the echo path, for the echo stage's alignment.
    static constexpr int kEchoPathDelayMs = 50;

  private:
    std::unique_ptr<platform::AudioSystem> system_;
    std::string recording_id_;  // empty: the default device
    std::string playout_id_;
    platform::CaptureSink capture_sink_;
    platform::PlayoutSource playout_source_;
    platform::StreamObserver capture_observer_;
    platform::StreamObserver playout_observer_;
    std::unique_ptr<platform::AudioStream> capture_;
    std::unique_ptr<platform::AudioStream> playout_;
};

}  // namespace quentava::voice
