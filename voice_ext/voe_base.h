// The voice engine's base interface: channels, devices, volumes, mute and the 3A switches, each
// with this system's value mapping (volumes 0..255, levels 0..3). Results are 0 or -1; LastError()
// tells why, with the engine's error numbers.
//
// Threads: every operation may be called from any thread. The engine runs its own encoder queue
// ("AudioEncoderQueue"); capture and playout run on the sound system's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio/audio_system.h"
#include "voice_ext/capture_processing.h"
#include "voice_ext/channel.h"

namespace quentava::voice {

inline constexpr int kVoeNotInitialized = 8026;
inline constexpr int kVoeInvalidArgument = 8005;
inline constexpr int kVoeMicVolumeError = 9006;
inline constexpr int kVoeSpeakerVolumeError = 9002;
inline constexpr int kVoeCannotAccessDevice = 9013;
inline constexpr int kVoeSetPlayoutDeviceError = 8090;
inline constexpr int kVoeSetRecordingDeviceError = 10028;
// What the observer is told about the devices' streams, with channel -1.
inline constexpr int kVoeRuntimePlayWarning = 8098;
inline constexpr int kVoeRuntimeRecWarning = 8099;
inline constexpr int kVoeRuntimePlayError = 10019;
inline constexpr int kVoeRuntimeRecError = 10020;

// Told of the devices' errors and warnings on the sound system's thread; it must not call the
// engine from there.
class VoiceEngineObserver {
  public:
    virtual ~VoiceEngineObserver() = default;
    virtual void CallbackOnError(int channel, int error) = 0;
};

class VoEBase {
  public:
    virtual ~VoEBase() = default;

    virtual int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) = 0;
    virtual int DeRegisterVoiceEngineObserver() = 0;
    virtual int Init() = 0;
    virtual int Terminate() = 0;

    virtual int CreateChannel() = 0;
    virtual int DeleteChannel(int channel) = 0;
    // Null for a channel that does not exist. The codec, network and file operations of a channel
    // are the channel's own.
    virtual std::shared_ptr<Channel> GetChannel(int channel) = 0;
    virtual int StartReceive(int channel) = 0;
    virtual int StopReceive(int channel) = 0;
    virtual int StartPlayout(int channel) = 0;
    virtual int StopPlayout(int channel) = 0;
    virtual int StartSend(int channel) = 0;
    virtual int StopSend(int channel) = 0;

    virtual int SetMicVolume(unsigned volume) = 0;
    virtual int GetMicVolume(unsigned& volume) = 0;
    virtual int SetSpeakerVolume(unsigned volume) = 0;
    virtual int GetSpeakerVolume(unsigned& volume) = 0;
    virtual int SetSystemOutputMute(bool mute) = 0;
    virtual int GetNumPlayoutDevices(int& count) = 0;
    virtual int GetNumRecordingDevices(int& count) = 0;
    // name and id of at most 128 bytes each, terminated; id may be null.
    virtual int GetRecordingDeviceName(int index, char* name, char* id) = 0;
    virtual int GetPlayoutDeviceName(int index, char* name, char* id) = 0;
    virtual int SetPlayoutDevice(int index) = 0;
    virtual int SetRecordingDevice(int index) = 0;

    virtual int SetEcStatus(bool enable, int level) = 0;
    virtual int SetAgcStatus(bool enable) = 0;
    virtual int SetAgcStatus(bool enable, int target_db) = 0;
    virtual int SetNsStatus(bool enable, int level) = 0;
    virtual int SetVADStatus(bool enable, int level) = 0;
    virtual int SetDelayOffsetMs(int offset) = 0;

    virtual int GetVersion(char* text, size_t size) = 0;
    virtual int LastError() = 0;
    virtual int GetPlayoutLevel() = 0;
    virtual int GetSpeechInputLevel() = 0;  // the transmit mixer's meter

    // Recording (a null stream stops it). Blocks of 320 bytes, 16 kHz mono.
    virtual int StartRecordingMicrophone(OutStream* stream) = 0;
    virtual int StartRecordingPlayout(OutStream* stream) = 0;
    virtual int StartRecordingMicrophoneToFile(const std::filesystem::path& path) = 0;
    virtual int StopRecordingMicrophoneToFile() = 0;
    virtual int StartRecordingPlayoutToFile(const std::filesystem::path& path) = 0;
    virtual int StopRecordingPlayoutToFile() = 0;

    virtual CaptureProcessing& audio_processing() = 0;
};

// An engine on the given sound system; null system: the machine's own.
std::unique_ptr<VoEBase> CreateVoiceEngine(std::unique_ptr<platform::AudioSystem> system = nullptr);

std::string VoiceEngineVersionString();

}  // namespace quentava::voice
