// One opened capture input and the decoder of its video stream.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "media/video/ffmpeg_handles.h"
#include "platform/capture/capture_input.h"

namespace quentava::camsrc {

struct OpenRequest {
    std::string_view device;  // "0" camera, "1" screen
    std::string_view size;    // "video_size", empty: not given
    std::string_view rate;    // "framerate", empty: not given
    std::string_view number;  // "video_device_number", empty: not given
};

class CaptureDevice {
  public:
    // Blocking reads give up as soon as `stop` becomes true.
    explicit CaptureDevice(const std::atomic<bool>& stop) : stop_(stop) {}

    // Empty on success, else the failure message.
    std::string Open(const OpenRequest& request);
    void Close();

    bool open() const { return decoder_ != nullptr; }
    bool live() const { return live_; }
    AVFormatContext* input() const { return input_.get(); }
    AVCodecContext* decoder() const { return decoder_.get(); }
    int stream() const { return stream_; }
    AVRational timeBase() const { return timeBase_; }

  private:
    static int Interrupted(void* self);

    const std::atomic<bool>& stop_;
    video::InputPtr input_;
    video::CodecContextPtr decoder_;
    int stream_ = -1;
    AVRational timeBase_{1, 1};
    bool live_ = true;
};

}  // namespace quentava::camsrc
