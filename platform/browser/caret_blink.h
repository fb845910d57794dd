// When the caret of a text field blinks. It blinks while its user works and rests when they stop:
// after the toolkit's blink timeout without a key or button press it holds still, shown, until the
// next press, as the toolkit's own text fields do. A window left alone then repaints nothing; each
// blink costs the engine a redraw of the whole view.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace quentava::platform {

class CaretBlink {
  public:
    using Clock = std::chrono::steady_clock;
    // `timeout`: how long the caret blinks after the last press. `rest`(true) holds it still,
    // `rest`(false) lets it blink again.
    CaretBlink(Clock::duration timeout, std::function<void(bool)> rest)
        : timeout_(timeout), rest_(std::move(rest)) {}

    // A key or button press, or the view gaining the focus: the caret blinks (again).
    void Pressed(Clock::time_point now);
    // Rests the caret once the timeout has passed since the last press.
    void Check(Clock::time_point now);
    // When Check has work next; none while the caret rests or before the first press.
    std::optional<Clock::time_point> Due() const;
    bool resting() const { return resting_; }

  private:
    Clock::duration timeout_;
    std::function<void(bool)> rest_;
    std::optional<Clock::time_point> last_press_;
    bool resting_ = false;
};

}  // namespace quentava::platform
