// FFmpeg's H.264 encoder with the settings of a real-time call: baseline, no B-frames, one slice,
// one reference, an endless group of pictures (key frames come when asked for) and a rate held
// between equal limits.
#pragma once

#include <cstdint>
#include <functional>

#include "media/video/ffmpeg_handles.h"
#include "media/video/scaler.h"

namespace quentava::picturepack {

class H264Encoder {
  public:
    // False when the encoder or its input picture could not be made; nothing is then open.
    bool Open(int width, int height, int fps, int64_t bitrate);
    void Close();
    bool open() const { return context_ != nullptr; }

    // New rate values for the open encoder, taken with the next frame.
    void SetBitrate(int64_t bitrate);

    // Scales the frame into the input picture and encodes it; each packet is lent to `deliver`.
    // False when the encoder refused the frame (the message is printed).
    bool Encode(const AVFrame& source, bool keyFrame,
                const std::function<void(AVPacket&)>& deliver);

    const AVCodecContext& context() const { return *context_; }

  private:
    video::CodecContextPtr context_;
    video::FramePtr input_;
    video::PacketPtr packet_;
    video::Scaler scaler_;
};

}  // namespace quentava::picturepack
