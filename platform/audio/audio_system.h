// The machine's sound devices, behind one interface: device lists, volume and mute, and streams of
// 16 kHz mono 16-bit audio in 10 ms frames. A device's id is the sound server's name for it.
//
// Every call returns within a bounded time, also when the sound server hangs or is gone: lists are
// then empty and setters fail. Streams outlive the server: when it comes back they are reopened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quentava::platform {

struct AudioDeviceInfo {
    std::string id;    // the server's name of the device
    std::string name;  // its description, for people
};

inline constexpr int kAudioRate = 16000;
inline constexpr int kAudioFrameSamples = 160;  // 10 ms

// A running capture or playout. Destroying it stops it; no callback runs after the destructor.
class AudioStream {
  public:
    virtual ~AudioStream() = default;
};

// Called with each captured frame of kAudioFrameSamples, on the sound system's thread.
using CaptureSink = std::function<void(std::span<const int16_t> frame)>;
// Fills one frame of kAudioFrameSamples for playout, on the sound system's thread.
using PlayoutSource = std::function<void(std::span<int16_t> frame)>;

// What can go wrong with a running stream, told on the sound system's thread: an error when it
// broke (its device or the server went away, or it could not be opened; it is opened again when
// the server is back), a warning when audio was lost (a capture overrun, a playout underrun).
enum class StreamTrouble { kError, kWarning };
using StreamObserver = std::function<void(StreamTrouble trouble)>;

struct AudioVolume {
    uint32_t current = 0;
    uint32_t maximum = 0;
};

// The callbacks of a stream run on the system's own thread and must not call the system back.
class AudioSystem {
  public:
    virtual ~AudioSystem() = default;

    virtual std::vector<AudioDeviceInfo> Sources() = 0;  // microphones; monitors left out
    virtual std::vector<AudioDeviceInfo> Sinks() = 0;

    // An empty id names the server's default device.
    virtual std::optional<AudioVolume> SourceVolume(const std::string& id) = 0;
    virtual bool SetSourceVolume(const std::string& id, uint32_t volume) = 0;
    virtual std::optional<AudioVolume> SinkVolume(const std::string& id) = 0;
    virtual bool SetSinkVolume(const std::string& id, uint32_t volume) = 0;
    virtual bool SetSinkMute(const std::string& id, bool mute) = 0;

    virtual std::unique_ptr<AudioStream> StartCapture(const std::string& id, CaptureSink sink,
                                                      StreamObserver observer = {}) = 0;
    virtual std::unique_ptr<AudioStream> StartPlayout(const std::string& id, PlayoutSource source,
                                                      StreamObserver observer = {}) = 0;
};

// The system of this machine (PulseAudio, or PipeWire speaking its protocol). Never null: without a
// server it answers as an empty machine and keeps trying to reach one.
std::unique_ptr<AudioSystem> CreateAudioSystem(const std::string& client_name);

}  // namespace quentava::platform
