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

// The message of a request that does not open.
std::string CannotOpen(const OpenRequest& request);

// Whether an opened stream gives the size and rate a request asked for. A driver that lacks the
// mode substitutes its own and the open still succeeds, so the walk over the sizes and rates asks
// this after each open. A size or rate not asked for, or a rate the input does not report, passes;
// rates are compared to the nearest whole frame per second (a camera's 30 may come as 30000/1001,
// or as 10000000/333333 from a driver that counts in 100 ns).
bool GivesAsAsked(const OpenRequest& request, int width, int height, AVRational rate);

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
    // The opened stream's picture size and average frame rate ({0, 1} when unknown).
    int width() const { return width_; }
    int height() const { return height_; }
    AVRational frameRate() const { return frameRate_; }

  private:
    static int Interrupted(void* self);

    const std::atomic<bool>& stop_;
    video::InputPtr input_;
    video::CodecContextPtr decoder_;
    int stream_ = -1;
    AVRational timeBase_{1, 1};
    int width_ = 0, height_ = 0;
    AVRational frameRate_{0, 1};
    bool live_ = true;
};

}  // namespace quentava::camsrc
