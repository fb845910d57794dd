#include "voice_ext/mixers.h"

#include <algorithm>

#include "modules/audio_mixer/output_rate_calculator.h"

namespace quentava::voice {
namespace {

constexpr int kRate = 16000;
constexpr size_t kFrame = 160;

// Whatever the sources would prefer, the mix is made at 16 kHz.
class FixedRate final : public webrtc::OutputRateCalculator {
  public:
    int CalculateOutputRateFromRange(rtc::ArrayView<const int>) override { return kRate; }
};

}  // namespace

void Recorder::Start(OutStream* stream) {
    std::lock_guard guard(mutex_);
    stream_ = stream;
}

int Recorder::StartFile(const std::filesystem::path& path) {
    auto writer = WavWriter::Create(path, kRate, 1);
    if (!writer) return -1;
    std::lock_guard guard(mutex_);
    file_ = std::move(writer);
    return 0;
}

void Recorder::Stop() {
    std::lock_guard guard(mutex_);
    stream_ = nullptr;
}

void Recorder::StopFile() {
    std::unique_ptr<WavWriter> closing;
    std::lock_guard guard(mutex_);
    closing = std::move(file_);
}

void Recorder::Write(std::span<const int16_t> frame) {
    std::lock_guard guard(mutex_);
    if (stream_ != nullptr) stream_->Write(frame.data(), frame.size_bytes());
    if (file_ && !file_->Write(frame)) file_.reset();  // a full disk ends the recording
}

void TransmitMixer::ProcessCapture(std::span<int16_t> frame, int delay_ms,
                                   const std::vector<std::shared_ptr<Channel>>& sending) {
    processing_.set_stream_delay_ms(delay_ms);
    processing_.ProcessStream(frame);
    level_.ComputeLevel(frame);
    recorder_.Write(frame);
    if (sending.empty()) return;  // the clock runs on with the channels, not without them
    webrtc::AudioFrame audio;
    audio.UpdateFrame(0, frame.data(), kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                      processing_.stream_has_voice() ? webrtc::AudioFrame::kVadActive
                                                     : webrtc::AudioFrame::kVadPassive,
                      1);
    audio.timestamp_ = timestamp_;
    timestamp_ += kFrame;
    for (const auto& channel : sending)
        channel->ProcessCapture(audio);
}

void TransmitMixer::GetSendCodecInfo(bool any_sending, int* max_rate, size_t* max_channels) {
    *max_rate = any_sending ? kRate : 8000;
    *max_channels = 1;
}

OutputMixer::OutputMixer(CaptureProcessing& processing)
    : processing_(processing),
      mixer_(webrtc::AudioMixerImpl::Create(std::make_unique<FixedRate>(), true)) {}

void OutputMixer::AddSource(Channel* channel) {
    mixer_->AddSource(channel);
}
void OutputMixer::RemoveSource(Channel* channel) {
    mixer_->RemoveSource(channel);
}

void OutputMixer::Mix(std::span<int16_t> out) {
    mixer_->Mix(1, &frame_);
    std::fill(out.begin(), out.end(), 0);
    if (frame_.samples_per_channel_ == kFrame && frame_.num_channels_ == 1 && !frame_.muted()) {
        std::copy_n(frame_.data(), std::min(out.size(), kFrame), out.begin());
    }
    level_.ComputeLevel(out);
    processing_.ProcessReverseStream(out);
    recorder_.Write(out);
}

}  // namespace quentava::voice
