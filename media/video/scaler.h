// A conversion context that follows its source: whenever the size or the pixel format of the
// pictures it is given changes, it is made again, so it never reads outside a picture.
#pragma once

#include "media/video/ffmpeg_handles.h"

namespace quentava::video {

struct ScaleTarget {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int flags = SWS_BICUBIC;

    bool operator==(const ScaleTarget&) const = default;
};

class Scaler {
  public:
    // Converts the whole source picture into dst (planes and line sizes of a picture of the
    // target's size and format). False when no context could be made for this pair.
    bool Convert(const AVFrame& source, const ScaleTarget& target, uint8_t* const dst[],
                 const int dstStride[]);

    // Same as Convert into a picture whose buffers the caller owns.
    bool Convert(const AVFrame& source, AVFrame& dst, int flags = SWS_BICUBIC);

    void Reset() { context_.reset(); }
    bool made() const { return context_ != nullptr; }

  private:
    ScalerPtr context_;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;
    ScaleTarget target_;
};

}  // namespace quentava::video
