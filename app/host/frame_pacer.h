// Paces drawing to the display's refresh rate where presenting does not wait for it.
#pragma once

#include <chrono>

namespace quentava {

class FramePacer {
  public:
    using Clock = std::chrono::steady_clock;

    void SetRate(int hertz) {
        period_ = std::chrono::microseconds(1'000'000 / (hertz > 0 ? hertz : 60));
    }

    // True when a frame is due at `now`; the next one is then due one period later. A pacer that
    // fell behind restarts from now rather than drawing a burst.
    bool Due(Clock::time_point now) {
        if (now < next_) return false;
        next_ += period_;
        if (next_ <= now) next_ = now + period_;
        return true;
    }

    // The earliest time at which Due can say yes.
    Clock::time_point Next() const { return next_; }

  private:
    Clock::duration period_ = std::chrono::microseconds(16'667);
    Clock::time_point next_{};
};

}  // namespace quentava
