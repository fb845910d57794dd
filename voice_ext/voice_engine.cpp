// The voice engine: the base interface over the audio device, the capture processing, the two
// mixers and the channels.
//
// Threads: callers on any thread; "AudioEncoderQueue" runs the whole send path (processing,
// metering, encoding, the transports); the sound system's thread captures (queues frames for the
// encoder queue) and plays (mixes the playing channels). Lock order: mutex_, then a channel's own
// locks; mutex_ is never held while the send path runs. The observer's lock comes after the sound
// system's, and nothing else is taken under it.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "rtc_base/logging.h"
#include "voice_ext/audio_device.h"
#include "voice_ext/mixers.h"
#include "voice_ext/opus_codec.h"
#include "voice_ext/voe_base.h"

namespace quentava::voice {
namespace {

// 160 samples are 10 ms at 16 kHz, the 320 bytes of one block. EncoderQueue processes frames of
// exactly this length and drops others.
constexpr size_t kFrame = 160;
constexpr size_t kMaxQueuedFrames = 20;  // 200 ms; a stalled encoder drops the oldest
constexpr size_t kDeviceText = 128;

// The caller's buffer must hold kDeviceText bytes. Longer text is cut by bytes so that the
// terminator still fits: a 200-byte name leaves its first 127 bytes and the zero. A null out is
// skipped, which is what makes the id argument of the device name calls optional.
void CopyText(const std::string& text, char* out) {
    if (out == nullptr) return;
    size_t length = std::min(text.size(), kDeviceText - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// An engine has two stages. Construction builds the device and the mixers and starts the encoder
// thread; Init then applies the processing defaults and lets channels be created. Terminate goes
// back to the first stage, so Init can follow it again, and only destruction ends the thread.
class VoEBaseImpl final : public VoEBase {
  public:
    explicit VoEBaseImpl(std::unique_ptr<platform::AudioSystem> system)
        : device_(system ? std::move(system) : platform::CreateAudioSystem("Quentava")),
          transmit_(processing_),
          output_(processing_),
          decoders_(CreateVoiceDecoderFactory()) {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        // Started in the body, once every member exists, because EncoderQueue at once uses the
        // queue, its mutex and the flags.
        encoder_ = std::thread([this] { EncoderQueue(); });
    }

    ~VoEBaseImpl() override {
        // Empties the channel map and so stops both device streams before the thread that consumes
        // the captured frames goes away.
        Terminate();
        {
            std::lock_guard guard(queue_mutex_);
            // Set under queue_mutex_ so that the encoder thread cannot miss it between testing its
            // wait condition and falling asleep. The join below must come before the members are
            // destroyed, as the thread uses them.
            stopping_ = true;
        }
        queue_wake_.notify_all();
        encoder_.join();
        std::printf("succes to audio_dmp_deinit! ");  // no DSP dump is ever started here
    }

    int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) override {
        std::lock_guard guard(observer_mutex_);
        observer_ = &observer;
        return 0;
    }

    // Once it returns, the observer is told nothing more.
    int DeRegisterVoiceEngineObserver() override {
        // Report holds this same lock while it calls the observer, so this waits for a callback in
        // progress. For the same reason an observer that came here from its own callback would
        // block on itself.
        std::lock_guard guard(observer_mutex_);
        observer_ = nullptr;
        return 0;
    }

    int Init() override {
        std::lock_guard guard(mutex_);
        // A repeated call keeps whatever the 3A switches have been set to since. After Terminate
        // the defaults below are applied anew.
        if (initialized_) return 0;
        processing_.EnableHighPassFilter(true);
        processing_.EnableEchoCancellation(true);
        if (processing_.SetEchoSuppressionLevel(kEngineSuppressionLevel) != 0) {
            std::printf("set_suppression_level: kDefaultAECLevel[%d] err\n",
                        kEngineSuppressionLevel);
            // initialized_ is still false here, so the operations that check it go on refusing and
            // Init may be tried again.
            return -1;
        }
        auto& echo = processing_.echo_cancellation();
        echo.enable_delay_logging(false);
        echo.enable_drift_compensation(false);
        int offset = processing_.delay_offset_ms();
        std::printf("VoEBaseImpl::Init AECDelayMs:%d\n", offset);
        echo.enable_metrics(false);
        std::printf("echo_cancellation enable kDefaultAECLevel[%d] AECDelayMs[%d]\n",
                    kEngineSuppressionLevel, offset);
        if (processing_.SetAnalogLevelLimits(0, 255) != 0) return -1;
        std::printf("noise_suppression ANSStatus[%d] ANSLevel[%d]\n", ns_on_, ns_level_);
        processing_.EnableVoiceDetection(true);
        processing_.SetVoiceLikelihood(1);
        initialized_ = true;
        return 0;
    }

    int Terminate() override {
        // Declared outside the locked block so that these references are dropped after mutex_ is
        // released. A channel whose last owner is the engine is then destroyed without the
        // engine's lock held.
        std::vector<std::shared_ptr<Channel>> closing;
        {
            std::lock_guard guard(mutex_);
            for (auto& [id, channel] : channels_) {
                // The mixer is handed a plain pointer that keeps nothing alive, so the channel
                // must leave the mixer before the engine lets go of it.
                if (channel->playing()) output_.RemoveSource(channel.get());
                closing.push_back(channel);
            }
            channels_.clear();
            // With the map empty no channel sends or plays, so this stops whichever device streams
            // are running.
            UpdateStreams();
            initialized_ = false;
        }
        return 0;
    }

    int CreateChannel() override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        // Ids count up from 0 and are not reused, not even after Terminate. A stale id therefore
        // fails as unknown and cannot reach a newer channel.
        int id = next_channel_++;
        channels_.emplace(id, std::make_shared<Channel>(id, decoders_));
        return id;
    }

    int DeleteChannel(int id) override {
        // Keeps the channel alive after it leaves the map, for the StopSend that follows outside
        // the lock.
        std::shared_ptr<Channel> channel;
        {
            std::lock_guard guard(mutex_);
            auto it = channels_.find(id);
            if (it == channels_.end()) return Fail(kVoeInvalidArgument);
            channel = it->second;
            if (channel->playing()) {
                output_.RemoveSource(channel.get());
                channel->StopPlayout();
            }
            // Erased before UpdateStreams looks at the map: the channel may still count as
            // sending, and deleting the only sender must close the microphone.
            channels_.erase(it);
            UpdateStreams();
        }
        channel->StopSend();  // the encoder queue may hold it a moment longer; it sends no more
        return 0;
    }

    // The caller shares ownership, so the channel it gets stays valid after DeleteChannel or
    // Terminate, though the engine no longer mixes it or sends through it.
    std::shared_ptr<Channel> GetChannel(int id) override {
        std::lock_guard guard(mutex_);
        auto it = channels_.find(id);
        return it == channels_.end() ? nullptr : it->second;
    }

    // Receiving needs neither microphone nor speaker, so unlike playout and sending this does not
    // call UpdateStreams.
    int StartReceive(int id) override {
        return OnChannel(id, [](Channel& c) { return c.StartReceive(); });
    }
    int StopReceive(int id) override {
        return OnChannel(id, [](Channel& c) { return c.StopReceive(); });
    }

    int StartPlayout(int id) override {
        std::lock_guard guard(mutex_);
        auto channel = Find(id);
        if (!channel) return Fail(kVoeInvalidArgument);
        // Keeps a second call from adding the same channel to the mixer twice. UpdateStreams still
        // runs then, and opens the speaker if it is not running.
        if (!channel->playing()) {
            channel->StartPlayout();
            output_.AddSource(channel.get());
        }
        UpdateStreams();
        return 0;
    }

    int StopPlayout(int id) override {
        std::lock_guard guard(mutex_);
        auto channel = Find(id);
        if (!channel) return Fail(kVoeInvalidArgument);
        if (channel->playing()) {
            // The reverse of StartPlayout: out of the mixer first, then stopped, so the mixer does
            // not hold a channel that has ceased to play.
            output_.RemoveSource(channel.get());
            channel->StopPlayout();
        }
        UpdateStreams();
        return 0;
    }

    int StartSend(int id) override {
        std::lock_guard guard(mutex_);
        auto channel = Find(id);
        if (!channel) return Fail(kVoeInvalidArgument);
        // A channel that refuses to start leaves the device streams as they were, and its failure
        // is reported as an invalid argument.
        if (channel->StartSend() != 0) return Fail(kVoeInvalidArgument);
        UpdateStreams();
        return 0;
    }

    int StopSend(int id) override {
        std::lock_guard guard(mutex_);
        auto channel = Find(id);
        if (!channel) return Fail(kVoeInvalidArgument);
        // Must come before UpdateStreams, which asks each channel whether it is sending to decide
        // if the microphone can close.
        channel->StopSend();
        UpdateStreams();
        return 0;
    }

    int SetMicVolume(unsigned volume) override {
        std::printf("SetMicVolume(volume=%u)\n", volume);
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        if (volume > 255) return Fail(kVoeInvalidArgument, "SetMicVolume() invalid argument");
        auto current = device_.MicrophoneVolume();
        if (!current) return Fail(kVoeMicVolumeError);
        // Full volume asked for and already reached, or exceeded: leave the device alone. A
        // microphone set above its nominal maximum is thus not pulled down to it.
        if (volume == 255 && current->current >= current->maximum) return 0;
        // Scales 0..255 to the device's range, adding 127 to round to the nearest step. With a
        // maximum of 100, volume 128 gives (12800 + 127) / 255 = 50, and GetMicVolume turns 50
        // back into 128. The product is taken in 64 bits because a large maximum times 255 would
        // overflow 32.
        uint32_t value =
            static_cast<uint32_t>((static_cast<uint64_t>(volume) * current->maximum + 127) / 255);
        return device_.SetMicrophoneVolume(value) ? 0 : Fail(kVoeMicVolumeError);
    }

    int GetMicVolume(unsigned& volume) override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        auto current = device_.MicrophoneVolume();
        if (!current) {
            return Fail(kVoeMicVolumeError, "GetMicVolume() unable to get microphone volume");
        }
        // Without this check a maximum of 0 would fail the comparison below and be reported as
        // 255.
        if (current->maximum == 0) {
            return Fail(kVoeMicVolumeError, "GetMicVolume() unable to get max microphone volume");
        }
        // Half the maximum is added to round to nearest: 50 of 100 gives (12750 + 50) / 100 = 128.
        // A device at or above its maximum reads as 255.
        volume = current->current < current->maximum
                     ? static_cast<unsigned>(
                           (static_cast<uint64_t>(current->current) * 255 + current->maximum / 2) /
                           current->maximum)
                     : 255;
        return 0;
    }

    int SetSpeakerVolume(unsigned volume) override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        if (volume > 255) return Fail(kVoeInvalidArgument, "SetSpeakerVolume() invalid argument");
        // Read only for its maximum, the scale for the value to set.
        auto current = device_.SpeakerVolume();
        if (!current) {
            return Fail(kVoeSpeakerVolumeError, "SetSpeakerVolume() failed to get max volume");
        }
        // The same rounding as for the microphone. Volume 255 gives exactly the maximum, since the
        // added 127 is lost in the division.
        uint32_t value =
            static_cast<uint32_t>((static_cast<uint64_t>(volume) * current->maximum + 127) / 255);
        if (!device_.SetSpeakerVolume(value)) {
            return Fail(kVoeSpeakerVolumeError, "SetSpeakerVolume() failed to set speaker volume");
        }
        return 0;
    }

    int GetSpeakerVolume(unsigned& volume) override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        auto current = device_.SpeakerVolume();
        if (!current) {
            return Fail(kVoeMicVolumeError, "GetSpeakerVolume() unable to get speaker volume");
        }
        // A maximum of 0 reads as volume 0, where GetMicVolume fails; the test also keeps the
        // division from dividing by zero.
        volume = current->maximum == 0
                     ? 0
                     : static_cast<unsigned>(
                           (static_cast<uint64_t>(current->current) * 255 + current->maximum / 2) /
                           current->maximum);
        return 0;
    }

    int SetSystemOutputMute(bool mute) override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        if (!device_.SetSpeakerMute(mute)) {
            return Fail(kVoeMicVolumeError, "SpeakerMute() unable to Set speaker mute");
        }
        return 0;
    }

    int GetNumPlayoutDevices(int& count) override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        count = device_.PlayoutDevices();
        return 0;
    }

    int GetNumRecordingDevices(int& count) override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        count = device_.RecordingDevices();
        return 0;
    }

    int GetRecordingDeviceName(int index, char* name, char* id) override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        // Only the name is required. Both buffers are left untouched on failure, since the copies
        // come after the device has answered.
        if (name == nullptr) {
            return Fail(kVoeInvalidArgument, "GetRecordingDeviceName() invalid argument");
        }
        std::string device_name, device_id;
        if (!device_.RecordingDeviceName(index, &device_name, &device_id)) {
            return Fail(kVoeCannotAccessDevice);
        }
        CopyText(device_name, name);
        CopyText(device_id, id);
        return 0;
    }

    int GetPlayoutDeviceName(int index, char* name, char* id) override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        if (name == nullptr) {
            return Fail(kVoeInvalidArgument, "GetPlayoutDeviceName() invalid argument");
        }
        std::string device_name, device_id;
        if (!device_.PlayoutDeviceName(index, &device_name, &device_id)) {
            return Fail(kVoeCannotAccessDevice, "GetPlayoutDeviceName() failed to get device name");
        }
        CopyText(device_name, name);
        CopyText(device_id, id);
        return 0;
    }

    // -1 the default device, -2 the default communication device: one and the same here.
    int SetPlayoutDevice(int index) override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        if (!device_.SetPlayoutDevice(index == -2 ? -1 : index)) {
            return Fail(kVoeSetPlayoutDeviceError,
                        "SetPlayoutDevice() unable to set the playout device");
        }
        return 0;
    }

    int SetRecordingDevice(int index) override {
        std::lock_guard guard(mutex_);
        if (!initialized_) return Fail(kVoeNotInitialized);
        // -2 is folded into -1 as in SetPlayoutDevice; other indexes go to the device as given.
        if (!device_.SetRecordingDevice(index == -2 ? -1 : index)) {
            return Fail(kVoeSetRecordingDeviceError,
                        "SetRecordingDevice() unable to set the recording device");
        }
        return 0;
    }

    int SetEcStatus(bool enable, int level) override {
        // A level of 4 or more drops the whole request and still returns 0. SetEcStatus(false, 5)
        // leaves echo cancellation as it was.
        if (level >= 4) {
            std::printf("VoEBaseImpl::SetEcStatus: err enable[%d], eslevel[%d]\n", enable, level);
            return 0;
        }
        // A level that the processing refuses is only logged; the switch below takes effect all
        // the same.
        if (processing_.SetEchoSuppressionLevel(level) != 0) {
            std::printf("set_suppression_level: eslevel[%d] err\n", level);
        }
        processing_.EnableEchoCancellation(enable);
        std::printf("VoEBaseImpl::SetEcStatus: enable[%d], eslevel[%d]\n", enable, level);
        return 0;
    }

    int SetAgcStatus(bool enable) override { return processing_.EnableGainControl(enable); }

    int SetAgcStatus(bool enable, int target_db) override {
        std::printf("webrtc AGC enable[%d] target db[%d db] kDefaultAgcMode[%d]\n", enable,
                    target_db, 1);
        // Out of range the request is ignored with result 0, the enable flag included.
        if (target_db < -12 || target_db > 6) return 0;
        // For targets of -12..6 both numbers stay within 0..18 and add up to 18: target 0 gives 6
        // and 12, target -12 gives 18 and 0.
        processing_.SetGainTarget(6 - target_db, target_db + 12, false);
        return processing_.EnableGainControl(enable);
    }

    int SetNsStatus(bool enable, int level) override {
        if (level > 3) {
            std::printf("VoEBaseImpl::SetNsStatus: err enable[%d], leveal[%d]\n", enable, level);
            return 0;
        }
        ns_level_ = level;
        processing_.EnableNoiseSuppression(enable);
        // The strength is handed on only when switching on. Level 0 does switch suppression on,
        // but has no strength of its own, so the one set before stays.
        if (enable) {
            using Level = NoiseSuppressionImpl::Level;
            if (level == 3) processing_.SetNoiseSuppressionLevel(Level::kHigh);
            if (level == 2) processing_.SetNoiseSuppressionLevel(Level::kModerate);
            if (level == 1) processing_.SetNoiseSuppressionLevel(Level::kLow);
            if (level == 0) std::printf("unsupport NS leveal, leveal = %d\n", level);
        }
        std::printf("VoEBaseImpl::SetNsStatus: enable=%d, leveal=%d\n", enable, level);
        return 0;
    }

    int SetVADStatus(bool enable, int level) override {
        processing_.EnableVoiceDetection(enable);
        // The level counts only when enabling. If it is refused, detection stays on with result 0.
        if (enable && processing_.SetVoiceLikelihood(level) != 0) {
            std::printf("unsupport VAD leveal, level = %d\n", level);
        }
        return 0;
    }

    int SetDelayOffsetMs(int offset) override {
        processing_.set_delay_offset_ms(offset);
        return 0;
    }

    int GetVersion(char* text, size_t size) override {
        if (text == nullptr) return Fail(kVoeInvalidArgument);
        std::string version = VoiceEngineVersionString() + "\n";
        // The buffer must hold the text, the added newline and the terminator, 63 bytes in all. A
        // smaller one is refused, not filled in part.
        if (size < version.size() + 1) return Fail(kVoeInvalidArgument);
        std::memcpy(text, version.c_str(), version.size() + 1);
        return 0;
    }

    // Successful calls do not reset the number, so it means something only right after a call that
    // returned -1.
    int LastError() override {
        std::lock_guard guard(mutex_);
        return last_error_;
    }

    int GetPlayoutLevel() override { return output_.AudioLevel(); }
    int GetSpeechInputLevel() override { return transmit_.AudioLevel(); }

    // The recorder belongs to the transmit mixer, which is fed only while the microphone is open.
    // With no channel sending, a recording started here gets no captured sound.
    int StartRecordingMicrophone(OutStream* stream) override {
        if (stream == nullptr) {
            transmit_.recorder().Stop();
        } else {
            transmit_.recorder().Start(stream);
        }
        return 0;
    }

    // Likewise tied to the output mixer, which the device asks for sound only while a channel
    // plays.
    int StartRecordingPlayout(OutStream* stream) override {
        if (stream == nullptr) {
            output_.recorder().Stop();
        } else {
            output_.recorder().Start(stream);
        }
        return 0;
    }

    int StartRecordingMicrophoneToFile(const std::filesystem::path& path) override {
        return transmit_.recorder().StartFile(path);
    }
    int StopRecordingMicrophoneToFile() override {
        transmit_.recorder().StopFile();
        return 0;
    }
    int StartRecordingPlayoutToFile(const std::filesystem::path& path) override {
        return output_.recorder().StartFile(path);
    }
    int StopRecordingPlayoutToFile() override {
        output_.recorder().StopFile();
        return 0;
    }

    CaptureProcessing& audio_processing() override { return processing_; }

  private:
    // Returns -1 so that callers can fail in one statement. It must not lock mutex_ itself: the
    // channel and device operations call it with that lock held, and std::mutex is not recursive.
    int Fail(int error, const char* text = nullptr) {
        last_error_ = error;
        if (text != nullptr) std::printf("%s\n", text);
        return -1;
    }

    // Under mutex_.
    std::shared_ptr<Channel> Find(int id) {
        // GetChannel does the same lookup but takes mutex_ itself, so an operation that already
        // holds the lock must use this one.
        auto it = channels_.find(id);
        return it == channels_.end() ? nullptr : it->second;
    }

    // Runs the operation with mutex_ held, so the operation must not call back into the engine.
    // Its result is returned unchanged.
    template <class F>
    int OnChannel(int id, F&& operation) {
        std::lock_guard guard(mutex_);
        auto channel = Find(id);
        if (!channel) return Fail(kVoeInvalidArgument);
        return operation(*channel);
    }

    // The microphone is open only while a channel sends, the speaker only while one plays.
    // Under mutex_.
    void UpdateStreams() {
        // The wanted state is worked out afresh from all channels and compared with the device, so
        // extra calls do no harm. With two channels sending, stopping one leaves the microphone
        // open and stopping the second closes it.
        bool send = std::any_of(channels_.begin(), channels_.end(),
                                [](const auto& entry) { return entry.second->sending(); });
        bool play = std::any_of(channels_.begin(), channels_.end(),
                                [](const auto& entry) { return entry.second->playing(); });
        if (send && !device_.Recording()) {
            // The callbacks use this engine and run on the sound system's thread while mutex_ may
            // be held here. They must not take mutex_; Captured and Report lock only the queue's
            // and the observer's mutexes.
            device_.StartRecording([this](std::span<const int16_t> frame) { Captured(frame); },
                                   [this](platform::StreamTrouble trouble) {
                                       Report(trouble == platform::StreamTrouble::kError
                                                  ? kVoeRuntimeRecError
                                                  : kVoeRuntimeRecWarning);
                                   });
        } else if (!send && device_.Recording()) {
            device_.StopRecording();
            // The meter of a microphone that stopped falls to nothing, once the encoder queue has
            // done with the frame it may be on; frames still queued are not measured.
            std::lock_guard guard(queue_mutex_);
            // Also keeps old sound from being sent when the microphone is opened again.
            queue_.clear();
            // Only a request: the transmit mixer is worked by the encoder thread, so that thread
            // clears the meter itself, between frames.
            clear_level_ = true;
            queue_wake_.notify_one();
        }
        if (play && !device_.Playing()) {
            // Playout has no queue: the mixer fills the device's frame directly, on the sound
            // system's thread.
            device_.StartPlayout([this](std::span<int16_t> frame) { output_.Mix(frame); },
                                 [this](platform::StreamTrouble trouble) {
                                     Report(trouble == platform::StreamTrouble::kError
                                                ? kVoeRuntimePlayError
                                                : kVoeRuntimePlayWarning);
                                 });
        } else if (!play && device_.Playing()) {
            device_.StopPlayout();
        }
    }

    // On the sound system's thread: a device's error or warning, for the observer.
    void Report(int error) {
        std::lock_guard guard(observer_mutex_);
        if (observer_ != nullptr) observer_->CallbackOnError(-1, error);
    }

    // On the sound system's thread: hand the frame to the encoder queue.
    void Captured(std::span<const int16_t> frame) {
        {
            std::lock_guard guard(queue_mutex_);
            // Copied, because the encoder thread reads the samples after this callback has
            // returned.
            queue_.emplace_back(frame.begin(), frame.end());
            // When a 21st frame arrives the oldest is dropped, so a slow encoder loses sound but
            // the delay does not grow past the limit.
            while (queue_.size() > kMaxQueuedFrames)
                queue_.pop_front();
        }
        queue_wake_.notify_one();
    }

    void EncoderQueue() {
        pthread_setname_np(pthread_self(), "AudioEncoderQueue");
        std::unique_lock lock(queue_mutex_);
        while (true) {
            queue_wake_.wait(lock, [&] { return stopping_ || clear_level_ || !queue_.empty(); });
            // Stopping wins over waiting frames; what is still queued is discarded.
            if (stopping_) return;
            // The meter is cleared only when no frame waits. Frames of a microphone opened again
            // in the meantime are processed first.
            if (clear_level_ && queue_.empty()) {
                clear_level_ = false;
                transmit_.ClearLevel();
                continue;
            }
            std::vector<int16_t> frame = std::move(queue_.front());
            queue_.pop_front();
            // Must be released before mutex_ is taken below. UpdateStreams locks the queue while
            // holding mutex_, so the opposite order here could deadlock. It also lets Captured add
            // frames while this one is encoded.
            lock.unlock();
            // A snapshot of shared pointers: mutex_ is free again during processing, and a channel
            // deleted meanwhile lives until its frame is done.
            std::vector<std::shared_ptr<Channel>> sending;
            {
                std::lock_guard guard(mutex_);
                for (auto& [id, channel] : channels_) {
                    if (channel->sending()) sending.push_back(channel);
                }
            }
            if (frame.size() == kFrame) {
                transmit_.ProcessCapture(frame, AudioDevice::kEchoPathDelayMs, sending);
            }
            // The wait, its condition and the queue accesses at the top of the loop all need the
            // lock held.
            lock.lock();
        }
    }

    std::mutex mutex_;
    bool initialized_ = false;                 // guarded by mutex_
    int last_error_ = 0;                       // guarded by mutex_
    std::mutex observer_mutex_;                // after the sound system's own lock
    VoiceEngineObserver* observer_ = nullptr;  // guarded by observer_mutex_
    AudioDevice device_;                       // guarded by mutex_
    // Passed to the constructors of both mixers, so it must stay declared before them.
    CaptureProcessing processing_;             // locks itself
    TransmitMixer transmit_;                   // on the encoder queue
    OutputMixer output_;                       // on the playout thread
    rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoders_;
    std::map<int, std::shared_ptr<Channel>> channels_;  // guarded by mutex_
    int next_channel_ = 0;                              // guarded by mutex_
    int ns_on_ = 1;
    int ns_level_ = 2;

    // May be taken while mutex_ is held, as UpdateStreams does, but mutex_ must never be taken
    // while holding this one.
    std::mutex queue_mutex_;
    std::condition_variable queue_wake_;
    std::deque<std::vector<int16_t>> queue_;  // guarded by queue_mutex_
    bool stopping_ = false;                   // guarded by queue_mutex_
    bool clear_level_ = false;                // guarded by queue_mutex_
    std::thread encoder_;
};

}  // namespace

// The encoder thread runs from here on, but channels can be created only after Init.
std::unique_ptr<VoEBase> CreateVoiceEngine(std::unique_ptr<platform::AudioSystem> system) {
    return std::make_unique<VoEBaseImpl>(std::move(system));
}

std::string VoiceEngineVersionString() {
    return "VoiceEngine 4.1.0 20200309 add version; 20200301 add norvi 3A";
}

}  // namespace quentava::voice
