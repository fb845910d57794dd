#include "voice_ext/audio_device.h"

namespace quentava::voice {
namespace {

bool Pick(const std::vector<platform::AudioDeviceInfo>& devices, int index, std::string* name,
          std::string* id) {
    if (index < 0 || static_cast<size_t>(index) >= devices.size()) return false;
    if (name != nullptr) *name = devices[static_cast<size_t>(index)].name;
    if (id != nullptr) *id = devices[static_cast<size_t>(index)].id;
    return true;
}

}  // namespace

AudioDevice::AudioDevice(std::unique_ptr<platform::AudioSystem> system)
    : system_(std::move(system)) {}

AudioDevice::~AudioDevice() {
    capture_.reset();  // streams end before the system they belong to
    playout_.reset();
}

int AudioDevice::RecordingDevices() {
    return static_cast<int>(system_->Sources().size());
}
int AudioDevice::PlayoutDevices() {
    return static_cast<int>(system_->Sinks().size());
}

bool AudioDevice::RecordingDeviceName(int index, std::string* name, std::string* id) {
    return Pick(system_->Sources(), index, name, id);
}

bool AudioDevice::PlayoutDeviceName(int index, std::string* name, std::string* id) {
    return Pick(system_->Sinks(), index, name, id);
}

bool AudioDevice::SetRecordingDevice(int index) {
    std::string id;
    if (index < -1) return false;
    if (index >= 0 && !Pick(system_->Sources(), index, nullptr, &id)) return false;
    recording_id_ = id;
    if (capture_) {
        StopRecording();
        StartRecording(capture_sink_, capture_observer_);
    }
    return true;
}

bool AudioDevice::SetPlayoutDevice(int index) {
    std::string id;
    if (index < -1) return false;
    if (index >= 0 && !Pick(system_->Sinks(), index, nullptr, &id)) return false;
    playout_id_ = id;
    if (playout_) {
        StopPlayout();
        StartPlayout(playout_source_, playout_observer_);
    }
    return true;
}

std::optional<platform::AudioVolume> AudioDevice::MicrophoneVolume() {
    return system_->SourceVolume(recording_id_);
}
bool AudioDevice::SetMicrophoneVolume(uint32_t volume) {
    return system_->SetSourceVolume(recording_id_, volume);
}
std::optional<platform::AudioVolume> AudioDevice::SpeakerVolume() {
    return system_->SinkVolume(playout_id_);
}
bool AudioDevice::SetSpeakerVolume(uint32_t volume) {
    return system_->SetSinkVolume(playout_id_, volume);
}
bool AudioDevice::SetSpeakerMute(bool mute) {
    return system_->SetSinkMute(playout_id_, mute);
}

void AudioDevice::StartRecording(platform::CaptureSink sink, platform::StreamObserver observer) {
    capture_sink_ = sink;
    capture_observer_ = observer;
    capture_ = system_->StartCapture(recording_id_, std::move(sink), std::move(observer));
}

void AudioDevice::StopRecording() {
    capture_.reset();
}

void AudioDevice::StartPlayout(platform::PlayoutSource source, platform::StreamObserver observer) {
    playout_source_ = source;
    playout_observer_ = observer;
    playout_ = system_->StartPlayout(playout_id_, std::move(source), std::move(observer));
}

void AudioDevice::StopPlayout() {
    playout_.reset();
}

}  // namespace quentava::voice
