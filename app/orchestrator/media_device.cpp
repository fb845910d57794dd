/*
 * Turns the page's device requests into module keys, mostly sent with a null session to the module
 * that owns the device. A base class holds the behaviour the kinds share, and a subclass for each
 * kind overrides what differs. A factory picks the subclass, and a path check confines the
 * speaker's sound files to one folder. Sessions are made only by a loopback request; the
 * microphone test needs two, bound capture to playback, and takes them apart in reverse when it
 * ends.
 */
#include "app/orchestrator/media_device.h"

#include "common/json.h"

namespace quentava {

Media_device::Media_device(const ModuleCalls& calls, DeviceKind kind, ModuleType module)
    : calls_(calls), kind_(kind), module_(module) {}

Media_device::~Media_device() {
    // Sessions that were never made are null here, and ModuleCalls::Delete skips those, so a
    // facade without a loopback request deletes nothing.
    calls_.Delete(module_, session_);
    calls_.Delete(MODULE_AUDIO_PLAYBACK, second_session_);
}

void Media_device::SetMute(bool on) {
    calls_.SetN(module_, nullptr, "disabled", on ? 1 : 0);
}

// Speaker and camera: the request only makes the facade's session.
void Media_device::SetLoopback(bool) {
    if (session_ == nullptr) session_ = calls_.Create(module_);
}

int Media_device::PlayFile(const char*, bool) {
    return 0;
}

int Media_device::GetSpeechLevel() {
    return static_cast<int>(calls_.GetN(module_, nullptr, "speechLevel"));
}

std::optional<std::string> Media_device::GetCameraInfo(bool) {
    return std::nullopt;
}

void Media_device::SetVolume(int value) {
    calls_.SetN(module_, nullptr, "volume", value);
}

int Media_device::GetVolume() {
    return static_cast<int>(calls_.GetN(module_, nullptr, "volume"));
}

namespace {

class MicrophoneDevice : public Media_device {
  public:
    explicit MicrophoneDevice(const ModuleCalls& calls)
        : Media_device(calls, kMicrophone, MODULE_AUDIO_CAPTURE) {}

    // The microphone test: the microphone played straight to the speaker, while the playback
    // module's own streams are silenced.
    void SetLoopback(bool on) override {
        // Kept across repeated requests, so a second "on" binds the same pair again instead of
        // making more sessions.
        if (session_ == nullptr) {
            session_ = calls_.Create(MODULE_AUDIO_CAPTURE);
            if (session_ == nullptr) return;
        }
        if (on) {
            if (second_session_ == nullptr) {
                second_session_ = calls_.Create(MODULE_AUDIO_PLAYBACK);
                if (second_session_ == nullptr) return;
            }
            calls_.SetN(MODULE_AUDIO_PLAYBACK, nullptr, "disabled", 1);
            calls_.Bind(MODULE_AUDIO_CAPTURE, session_, MODULE_AUDIO_PLAYBACK, second_session_);
            return;
        }
        calls_.SetN(MODULE_AUDIO_PLAYBACK, nullptr, "disabled", 0);
        // Unbound first, so the capture session no longer delivers into the playback session when
        // that is deleted on the next line.
        calls_.Unbind(MODULE_AUDIO_CAPTURE, session_, second_session_);
        calls_.Delete(MODULE_AUDIO_PLAYBACK, second_session_);
        calls_.Delete(MODULE_AUDIO_CAPTURE, session_);
        // Cleared so that the destructor does not delete them again and the next "on" makes a new
        // pair.
        second_session_ = nullptr;
        session_ = nullptr;
    }

    std::optional<std::string> GetDeviceList() override {
        return calls_.GetJ(module_, nullptr, "micList");
    }
    std::optional<std::string> GetCurrentDevice(bool) override {
        return calls_.GetJ(module_, nullptr, "mic");
    }
    void SetCurrentDevice(const std::string& id, bool, bool) override {
        calls_.SetS(module_, nullptr, "mic", id.c_str());
    }
};

class SpeakerDevice : public Media_device {
  public:
    SpeakerDevice(const ModuleCalls& calls, std::filesystem::path executable)
        : Media_device(calls, kSpeaker, MODULE_AUDIO_PLAYBACK),
          executable_(std::move(executable)) {}

    int PlayFile(const char* path, bool loop) override {
        std::string filename;
        if (path != nullptr) {
            std::optional<std::string> inside = SoundFilePath(executable_, path);
            if (!inside) return -1;  // nothing outside the sound folder is opened
            filename = *inside;
        }
        // A null path sends filename "" with open 0, and an empty path also gives open 0;
        // "ding.wav" sends its full path with open 1.
        bool open = path != nullptr && *path != '\0';
        JsonPtr request(cJSON_CreateObject());
        cJSON_AddStringToObject(request.get(), "filename", filename.c_str());
        cJSON_AddNumberToObject(request.get(), "loop", loop ? 1 : 0);
        cJSON_AddNumberToObject(request.get(), "open", open ? 1 : 0);
        return calls_.SetJ(module_, session_, "playFile", PrintJson(*request));
    }

    std::optional<std::string> GetDeviceList() override {
        return calls_.GetJ(module_, nullptr, "speakerList");
    }
    std::optional<std::string> GetCurrentDevice(bool) override {
        return calls_.GetJ(module_, nullptr, "speaker");
    }
    void SetCurrentDevice(const std::string& id, bool, bool) override {
        calls_.SetS(module_, nullptr, "speaker", id.c_str());
    }

  private:
    std::filesystem::path executable_;
};

class CameraDevice : public Media_device {
  public:
    explicit CameraDevice(const ModuleCalls& calls)
        : Media_device(calls, kCamera, MODULE_VIDEO_CAPTURE) {}

    std::optional<std::string> GetCameraInfo(bool extra) override {
        return calls_.GetS(module_, nullptr, extra ? "extraCameraInfo" : "cameraInfo");
    }
    std::optional<std::string> GetDeviceList() override {
        return calls_.GetJ(module_, nullptr, "cameraList");
    }
    std::optional<std::string> GetCurrentDevice(bool extra) override {
        return calls_.GetJ(module_, nullptr, extra ? "extraCamera" : "camera");
    }
    void SetCurrentDevice(const std::string& id, bool isSave, bool extra) override {
        if (extra) return;
        // The camera key takes JSON so that isSave travels with the id; the microphone and speaker
        // set the bare id and ignore isSave.
        JsonPtr choice(cJSON_CreateObject());
        cJSON_AddStringToObject(choice.get(), "cameraId", id.c_str());
        cJSON_AddBoolToObject(choice.get(), "isSave", isSave);
        calls_.SetJ(module_, nullptr, "camera", PrintJson(*choice));
    }
    void SetVolume(int) override {}
    int GetVolume() override { return 0; }
};

}  // namespace

std::optional<std::string> SoundFilePath(const std::filesystem::path& executable,
                                         std::string name) {
    // Dropped before the checks so they see what is left: ".//x" becomes "/x", which is then
    // refused as absolute.
    if (name.starts_with("./")) name.erase(0, 2);
    // Judged by the name alone: an absolute name would replace the folder, and ".." that is not
    // undone by a name before it climbs out of it.
    std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
    // After normalising, a name that climbs out starts with "..", and one that ends at the folder
    // itself is ".". So "a/../b.wav" becomes "b.wav" and passes, while "a/../../b" becomes "../b"
    // and "a/.." becomes ".", and both are refused. An empty name skips the test and yields the
    // folder.
    if (!name.empty() && (relative.is_absolute() || relative.has_root_name() || relative.empty() ||
                          *relative.begin() == "." || *relative.begin() == "..")) {
        return std::nullopt;
    }
    // Two parents up from /opt/app/bin/prog is /opt/app, so "ding.wav" gives
    // /opt/app/share/quentava/ding.wav. Whether the file exists is not checked.
    return (executable.parent_path().parent_path() / "share" / "quentava" / name).string();
}

std::unique_ptr<Media_device> MakeMediaDevice(const ModuleCalls& calls, DeviceKind kind,
                                              std::filesystem::path executable) {
    switch (kind) {
        case kMicrophone:
            return std::make_unique<MicrophoneDevice>(calls);
        case kSpeaker:
            return std::make_unique<SpeakerDevice>(calls, std::move(executable));
        case kCamera:
            return std::make_unique<CameraDevice>(calls);
    }
    return nullptr;
}

}  // namespace quentava
