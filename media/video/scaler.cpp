/*
 * Converts pictures with libswscale, keeping one context between calls. The overload for a
 * destination AVFrame builds a ScaleTarget from it and goes through the main one, which makes a
 * new context when a remembered property differs.
 */
#include "media/video/scaler.h"

namespace quentava::video {

bool Scaler::Convert(const AVFrame& source, const ScaleTarget& target, uint8_t* const dst[],
                     const int dstStride[]) {
    auto format = static_cast<AVPixelFormat>(source.format);
    if (source.width <= 0 || source.height <= 0 || target.width <= 0 || target.height <= 0) {
        return false;
    }
    if (!context_ || source.width != sourceWidth_ || source.height != sourceHeight_ ||
        format != sourceFormat_ || !(target == target_)) {
        context_.reset(sws_getContext(source.width, source.height, format, target.width,
                                      target.height, target.format, target.flags, nullptr, nullptr,
                                      nullptr));
        // The context is null from here on, so the next call tries again even for the same pair.
        if (!context_) return false;
        sourceWidth_ = source.width;
        sourceHeight_ = source.height;
        sourceFormat_ = format;
        target_ = target;
    }
    // sws_scale returns the number of rows written, so zero or a negative error counts as failure.
    return sws_scale(context_.get(), source.data, source.linesize, 0, source.height, dst,
                     dstStride) > 0;
}

bool Scaler::Convert(const AVFrame& source, AVFrame& dst, int flags) {
    ScaleTarget target{dst.width, dst.height, static_cast<AVPixelFormat>(dst.format), flags};
    return Convert(source, target, dst.data, dst.linesize);
}

}  // namespace quentava::video
