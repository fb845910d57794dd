/*
 * Keeps the last press time and a resting flag; a press restarts the timeout, and the callback
 * runs only when the flag flips, not on each press or check.
 */
#include "platform/browser/caret_blink.h"

namespace quentava::platform {

void CaretBlink::Pressed(Clock::time_point now) {
    last_press_ = now;
    if (!resting_) return;
    resting_ = false;
    rest_(false);
}

void CaretBlink::Check(Clock::time_point now) {
    std::optional<Clock::time_point> due = Due();
    if (!due || now < *due) return;
    resting_ = true;
    rest_(true);
}

std::optional<CaretBlink::Clock::time_point> CaretBlink::Due() const {
    if (resting_ || !last_press_) return std::nullopt;
    return *last_press_ + timeout_;
}

}  // namespace quentava::platform
