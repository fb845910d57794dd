// The page's handle on one kind of device: the microphone, the speaker or the camera. A facade
// keeps no device state of its own; choice, volume, lists and levels live in the module that owns
// the device, and the facade turns requests into that module's module-wide keys.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/orchestrator/module_calls.h"

namespace quentava {

enum DeviceKind : int { kMicrophone = 0, kSpeaker = 1, kCamera = 2 };

class Media_device {
  public:
    Media_device(const ModuleCalls& calls, DeviceKind kind, ModuleType module);
    virtual ~Media_device();
    Media_device(const Media_device&) = delete;
    Media_device& operator=(const Media_device&) = delete;

    virtual void SetMute(bool on);
    virtual void SetLoopback(bool on);
    virtual int PlayFile(const char* path, bool loop);
    virtual int GetSpeechLevel();
    virtual std::optional<std::string> GetCameraInfo(bool extra);
    virtual std::optional<std::string> GetDeviceList() = 0;
    virtual std::optional<std::string> GetCurrentDevice(bool extra) = 0;
    virtual void SetCurrentDevice(const std::string& id, bool isSave, bool extra) = 0;
    virtual void SetVolume(int value);
    virtual int GetVolume();

    DeviceKind kind() const { return kind_; }

  protected:
    const ModuleCalls& calls_;
    DeviceKind kind_;
    ModuleType module_;
    void* session_ = nullptr;         // made by the loopback request
    void* second_session_ = nullptr;  // the microphone test's playback session
};

// The facade of a kind. `executable` locates the sound files the speaker plays.
std::unique_ptr<Media_device> MakeMediaDevice(const ModuleCalls& calls, DeviceKind kind,
                                              std::filesystem::path executable);

// Where the speaker finds a sound file the page names: the stage's share/quentava folder, beside
// the executable's bin/. A leading "./" of the name is dropped and the rest appended to the folder;
// none for a name that would lead out of the folder or name the folder itself.
std::optional<std::string> SoundFilePath(const std::filesystem::path& executable, std::string name);

}  // namespace quentava
