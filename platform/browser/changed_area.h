// Which part of a view's picture changed between two paints: the engine's toolkit reports every
// repaint of the view as a repaint of all of it, so the pictures themselves are compared.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/browser/web_view.h"

namespace quentava::platform {

// The smallest rectangle outside which the 32-bit pixels of `before` and `after` (both `width` x
// `height`) are equal; none when they are equal everywhere.
std::optional<PaintRect> ChangedArea(const uint8_t* before, int before_stride, const uint8_t* after,
                                     int after_stride, int width, int height);

// The picture last handed on, to compare the next one with.
class PaintHistory {
  public:
    // What changed since the last picture: all of it for the first picture or one of a new size.
    // The picture is kept for the next call.
    std::optional<PaintRect> Update(const uint8_t* pixels, int width, int height, int stride);
    void Forget() { width_ = height_ = 0; }

  private:
    std::vector<uint8_t> kept_;
    int width_ = 0, height_ = 0;
};

}  // namespace quentava::platform
