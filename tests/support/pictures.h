// Test pictures: painted in RGB and converted to any pixel format, and compared by PSNR.
#pragma once

#include <cstdint>
#include <functional>

#include "media/video/ffmpeg_handles.h"

namespace quentava::test {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

using Painter = std::function<Rgb(int x, int y)>;

// A picture of the format, each pixel given by the painter (chroma is subsampled as the format
// demands). Aborts the test on failure.
video::FramePtr PaintedPicture(AVPixelFormat format, int width, int height, const Painter& paint);
video::FramePtr SolidPicture(AVPixelFormat format, int width, int height, Rgb colour);

// The same picture, converted (and scaled) by a bicubic conversion.
video::FramePtr ConvertPicture(const AVFrame& picture, AVPixelFormat format, int width, int height);

// Peak signal-to-noise ratio in dB over the RGB values, after both are brought to a's size; 99
// for identical pictures.
double Psnr(const AVFrame& a, const AVFrame& b);

// A moving test scene with detail an encoder has to work for: smooth gradients, a sharp edge and
// a block that moves with the frame number.
Rgb SceneColour(int x, int y, int width, int height, int frameNumber);

// Near: every channel within the tolerance.
bool Near(Rgb a, Rgb b, int tolerance);

}  // namespace quentava::test
