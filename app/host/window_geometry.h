// Window geometry as values: where a resized window goes, and whether a press starts a drag.
#pragma once

#include <algorithm>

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

// A resize keeps the window's centre where it was; the top stays on the screen.
constexpr WindowPosition CentredAfterResize(WindowPosition at, int old_w, int old_h, int w, int h) {
    return {at.x - (w - old_w) / 2, std::max(0, at.y - (h - old_h) / 2)};
}

}  // namespace quentava
