#include "voice_ext/file_player.h"

#include <algorithm>
#include <cmath>

namespace quentava::voice {
namespace {
constexpr int kRate = 16000;
constexpr size_t kFrame = 160;
}  // namespace

std::unique_ptr<FilePlayer> FilePlayer::Open(const std::filesystem::path& path, bool loop,
                                             float scale) {
    auto reader = WavReader::Open(path);
    if (!reader || reader->sample_rate() % 100 != 0) return nullptr;
    return std::unique_ptr<FilePlayer>(new FilePlayer(std::move(reader), loop, scale));
}

FilePlayer::FilePlayer(std::unique_ptr<WavReader> reader, bool loop, float scale)
    : reader_(std::move(reader)), loop_(loop), scale_(scale) {
    resampler_.InitializeIfNeeded(reader_->sample_rate(), kRate, 1);
    size_t per_frame = static_cast<size_t>(reader_->sample_rate() / 100);
    interleaved_.resize(per_frame * static_cast<size_t>(reader_->channels()));
    mono_.resize(per_frame);
}

bool FilePlayer::Next(std::span<int16_t> frame) {
    std::fill(frame.begin(), frame.end(), 0);
    if (ended_ || frame.size() < kFrame) return false;
    size_t got = reader_->Read(interleaved_);
    if (got < interleaved_.size() && loop_) {
        reader_->Rewind();
        got += reader_->Read(std::span<int16_t>(interleaved_).subspan(got));
        if (got == 0) {  // an empty file loops to nothing
            ended_ = true;
            return false;
        }
    }
    if (got == 0) {
        ended_ = true;
        return false;
    }
    std::fill(interleaved_.begin() + static_cast<long>(got), interleaved_.end(), 0);
    auto channels = static_cast<size_t>(reader_->channels());
    for (size_t i = 0; i < mono_.size(); ++i) {
        int sum = 0;
        for (size_t c = 0; c < channels; ++c)
            sum += interleaved_[i * channels + c];
        float value = static_cast<float>(sum) / static_cast<float>(channels) * scale_;
        mono_[i] = static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
    }
    resampler_.Resample(mono_.data(), mono_.size(), frame.data(), kFrame);
    return true;
}

}  // namespace quentava::voice
