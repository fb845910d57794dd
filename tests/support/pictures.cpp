/*
 * Makes and compares test pictures, with RGB24 as the common ground: painters fill an RGB24 frame,
 * ConvertPicture turns it into the wanted format, and Psnr brings both pictures back to RGB24 to
 * measure them. A failed allocation or conversion marks the running test as failed and gives null,
 * so callers must check the result.
 */
#include "tests/support/pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "media/video/scaler.h"

namespace quentava::test {
namespace {

// Format and size must be set before av_frame_get_buffer, which derives the planes from them.
// Alignment 0 leaves the choice to FFmpeg, so rows may be padded.
video::FramePtr Allocate(AVPixelFormat format, int width, int height) {
    video::FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame;
}

}  // namespace

video::FramePtr PaintedPicture(AVPixelFormat format, int width, int height, const Painter& paint) {
    video::FramePtr rgb = Allocate(AV_PIX_FMT_RGB24, width, height);
    EXPECT_TRUE(rgb);
    if (!rgb) return nullptr;
    for (int y = 0; y < height; ++y) {
        // Step by linesize, not 3 * width, because of that padding.
        uint8_t* row = rgb->data[0] + y * rgb->linesize[0];
        for (int x = 0; x < width; ++x) {
            Rgb c = paint(x, y);
            row[3 * x] = c.r;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.b;
        }
    }
    if (format == AV_PIX_FMT_RGB24) return rgb;
    return ConvertPicture(*rgb, format, width, height);
}

video::FramePtr SolidPicture(AVPixelFormat format, int width, int height, Rgb colour) {
    return PaintedPicture(format, width, height, [colour](int, int) { return colour; });
}

video::FramePtr ConvertPicture(const AVFrame& picture, AVPixelFormat format, int width,
                               int height) {
    video::FramePtr out = Allocate(format, width, height);
    EXPECT_TRUE(out);
    if (!out) return nullptr;
    video::Scaler scaler;
    // Full chroma precision, so that solid colours survive the trip.
    bool converted =
        scaler.Convert(picture, *out, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
    EXPECT_TRUE(converted);
    // The new frame has no timestamp of its own, so the source's is carried over.
    out->pts = picture.pts;
    return converted ? std::move(out) : nullptr;
}

// b is scaled to a's size first. Samples that all differ by 5 give a mean of 25 and about 34.2 dB;
// equal pictures give 99 in place of infinity, and a failed conversion gives 0.
double Psnr(const AVFrame& a, const AVFrame& b) {
    video::FramePtr ra = ConvertPicture(a, AV_PIX_FMT_RGB24, a.width, a.height);
    video::FramePtr rb = ConvertPicture(b, AV_PIX_FMT_RGB24, a.width, a.height);
    if (!ra || !rb) return 0;
    double squared = 0;
    for (int y = 0; y < a.height; ++y) {
        const uint8_t* pa = ra->data[0] + y * ra->linesize[0];
        const uint8_t* pb = rb->data[0] + y * rb->linesize[0];
        for (int i = 0; i < 3 * a.width; ++i) {
            double d = double(pa[i]) - double(pb[i]);
            squared += d * d;
        }
    }
    double mean = squared / (3.0 * a.width * a.height);
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

// The block moves 4 pixels a frame: at width 640 it is 160 wide and is back at 0 in frame 80. Its
// right edge stays within 476, clear of the blue band beyond 480. The width must be at least 2, or
// the remainder divides by zero.
Rgb SceneColour(int x, int y, int width, int height, int frameNumber) {
    int blockX = (frameNumber * 4) % (width / 2);
    bool inBlock = x >= blockX && x < blockX + width / 4 && y >= height / 3 && y < height * 2 / 3;
    if (inBlock) return {240, 240, 32};
    if (x > width * 3 / 4) return {20, 20, 200};
    return {static_cast<uint8_t>(255 * x / width), static_cast<uint8_t>(255 * y / height), 96};
}

// The tolerance is inclusive and holds for each channel alone: with 5, 100 matches 105 but not
// 106.
bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

}  // namespace quentava::test
