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
    if (!reader) return nullptr;
    return std::unique_ptr<FilePlayer>(new FilePlayer(std::move(reader), loop, scale));
}

FilePlayer::FilePlayer(std::unique_ptr<WavReader> reader, bool loop, float scale)
    : reader_(std::move(reader)),
      loop_(loop),
      scale_(scale),
      resampler_(static_cast<double>(reader_->sample_rate()) / kRate,
                 webrtc::SincResampler::kDefaultRequestSize, this) {}

FilePlayer::~FilePlayer() = default;

void FilePlayer::Run(size_t frames, float* destination) {
    auto channels = static_cast<size_t>(reader_->channels());
    interleaved_.assign(frames * channels, 0);
    size_t got = 0;  // samples, all channels
    bool rewound = false;
    while (got < interleaved_.size() && !file_ended_) {
        size_t read = reader_->Read(std::span<int16_t>(interleaved_).subspan(got));
        got += read;
        if (got == interleaved_.size()) break;
        // The file ran out: a looped one starts again, unless it holds nothing at all.
        if (!loop_ || (rewound && read == 0)) {
            file_ended_ = true;
            break;
        }
        reader_->Rewind();
        rewound = true;
    }
    size_t whole = got / channels;
    file_frames_ += whole;
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (size_t c = 0; c < channels; ++c)
            sum += interleaved_[i * channels + c];
        destination[i] = sum / static_cast<float>(channels) * scale_;
    }
}

bool FilePlayer::Next(std::span<int16_t> frame) {
    std::fill(frame.begin(), frame.end(), 0);
    if (ended_ || frame.size() < kFrame) return false;
    resampler_.Resample(kFrame, out_.data());
    // The resampler reads ahead: a file that ended still has its last frames to give.
    if (file_ended_ &&
        played_ >= file_frames_ * kRate / static_cast<uint64_t>(reader_->sample_rate())) {
        ended_ = true;
        return false;
    }
    played_ += kFrame;
    for (size_t i = 0; i < kFrame; ++i) {
        frame[i] = static_cast<int16_t>(std::clamp(std::lround(out_[i]), -32768L, 32767L));
    }
    return true;
}

}  // namespace quentava::voice
