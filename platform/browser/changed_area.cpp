/*
 * Finds the bounding box of the pixels that differ between two pictures, and remembers the last
 * picture to compare the next one with. Update runs ChangedArea against its kept copy and then
 * refreshes that copy, so each result is relative to the call before. The kept copy has no padding
 * between rows, while an incoming picture brings its own stride.
 */
#include "platform/browser/changed_area.h"

#include <cstring>

namespace quentava::platform {

std::optional<PaintRect> ChangedArea(const uint8_t* before, int before_stride, const uint8_t* after,
                                     int after_stride, int width, int height) {
    const size_t row_bytes = size_t(width) * 4;
    auto row_of = [](const uint8_t* pixels, int stride, int row) {
        return pixels + size_t(row) * size_t(stride);
    };
    auto differs = [&](int row) {
        return memcmp(row_of(before, before_stride, row), row_of(after, after_stride, row),
                      row_bytes) != 0;
    };
    int top = 0;
    while (top < height && !differs(top))
        ++top;
    if (top == height) return std::nullopt;
    int bottom = height - 1;
    // Row top is known to differ, so the scan stops there at the latest.
    while (bottom > top && !differs(bottom))
        --bottom;

    int left = width, right = -1;
    for (int row = top; row <= bottom; ++row) {
        const uint8_t* a = row_of(before, before_stride, row);
        const uint8_t* b = row_of(after, after_stride, row);
        int x = 0;
        // Only columns outside the box found so far can widen it: with left 10 and right 20, this
        // row is compared in columns 0 to 9 and from the last one down to 21.
        while (x < left && memcmp(a + size_t(x) * 4, b + size_t(x) * 4, 4) == 0)
            ++x;
        if (x == width) continue;  // an equal row inside the band
        if (x < left) left = x;
        int y = width - 1;
        while (y > right && memcmp(a + size_t(y) * 4, b + size_t(y) * 4, 4) == 0)
            --y;
        if (y > right) right = y;
    }
    return PaintRect{left, top, right - left + 1, bottom - top + 1};
}

std::optional<PaintRect> PaintHistory::Update(const uint8_t* pixels, int width, int height,
                                              int stride) {
    const size_t row_bytes = size_t(width) * 4;
    std::optional<PaintRect> changed;
    if (width == width_ && height == height_) {
        changed = ChangedArea(kept_.data(), int(row_bytes), pixels, stride, width, height);
        if (!changed) return std::nullopt;
    } else {
        kept_.resize(row_bytes * size_t(height));
        width_ = width;
        height_ = height;
        changed = PaintRect{0, 0, width, height};
    }
    // Outside this rectangle the kept copy already equals the new picture, so copying the
    // rectangle alone brings it up to date.
    for (int row = changed->y; row < changed->y + changed->height; ++row) {
        memcpy(kept_.data() + size_t(row) * row_bytes + size_t(changed->x) * 4,
               pixels + size_t(row) * size_t(stride) + size_t(changed->x) * 4,
               size_t(changed->width) * 4);
    }
    return changed;
}

}  // namespace quentava::platform
