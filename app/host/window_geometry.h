// Window geometry as values: where a resized window goes, and whether a press starts a drag.
#pragma once

#include <algorithm>
#include <limits>

namespace quentava {

// The page's drag area. The last two values are the right and bottom edges, not a size.
struct MovableRect {
    int x = 0, y = 0, right = 0, bottom = 0;
};

// Strictly inside: a press on an edge does not drag.
constexpr bool StartsDrag(const MovableRect& area, int x, int y) {
    return area.x < x && x < area.right && area.y < y && y < area.bottom;
}

struct WindowPosition {
    int x = 0, y = 0;
};

// A resize keeps the window's centre where it was; the top stays on the screen. Worked out in 64
// bits, so that no pair of sizes overflows.
constexpr WindowPosition CentredAfterResize(WindowPosition at, int old_w, int old_h, int w, int h) {
    auto within = [](long long v) {
        return int(std::clamp<long long>(v, std::numeric_limits<int>::min(),
                                         std::numeric_limits<int>::max()));
    };
    long long x = at.x - (static_cast<long long>(w) - old_w) / 2;
    long long y = at.y - (static_cast<long long>(h) - old_h) / 2;
    return {within(x), within(std::max(0LL, y))};
}

// The screen area of a display.
struct DisplayArea {
    int x = 0, y = 0, w = 0, h = 0;
};

// Where a window of w x h at `at` goes so that it lies wholly on the display; on a side where it
// is larger than the display it starts at the display's edge. An empty area leaves it in place.
constexpr WindowPosition OnDisplay(WindowPosition at, int w, int h, DisplayArea display) {
    if (display.w <= 0 || display.h <= 0) return at;
    auto side = [](int pos, int size, int start, int length) {
        long long last = static_cast<long long>(start) + length - size;
        if (last <= start) return start;
        return int(std::clamp<long long>(pos, start, last));
    };
    return {side(at.x, w, display.x, display.w), side(at.y, h, display.y, display.h)};
}

// The largest window the display can show and draw; 0 leaves that side unbounded.
struct SizeLimit {
    int w = 0, h = 0;
};

// A size asked for by the page, made one the window can take: at least 1 by 1 and at most the
// limit.
struct WindowSize {
    int w = 0, h = 0;
};
constexpr WindowSize ClampedSize(int w, int h, SizeLimit limit) {
    auto side = [](int value, int most) {
        value = std::max(value, 1);
        return most > 0 ? std::min(value, most) : value;
    };
    return {side(w, limit.w), side(h, limit.h)};
}

}  // namespace quentava
