// The order of the view's input: one event at a time, each after the page has handled the one
// before it. Main thread.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <optional>

namespace quentava::platform {

// The engine keeps a queue of its own for each kind of input (keys, mouse, wheel, editing) and
// hands each queue to the page independently: a click made right after quick typing reaches the
// page before the keys still waiting in the key queue, moves the focus, and the keys land in the
// next field. So the view gives the engine one input event at a time: after each one it asks the
// page a question through the same channel, and the next event waits for the answer, which comes
// only after the page has handled the event before it. Mouse moves that pile up meanwhile are
// merged into the latest.
class InputQueue {
  public:
    using Deliver = std::function<bool()>;  // true when it gave the engine an event

    void Add(Deliver deliver, bool motion) {
        if (motion && !queue_.empty() && queue_.back().motion) {
            queue_.back().deliver = std::move(deliver);
        } else {
            queue_.push_back({std::move(deliver), motion});
        }
    }
    // Delivers what may go now; `probe` starts the round trip after an event went to the engine.
    void Drain(const std::function<void()>& probe) {
        // A page that never answers (its process gone or hung) must not hold the input for ever.
        if (waiting_ && g_get_monotonic_time() - since_ > kGiveUpAfter) waiting_ = false;
        while (!waiting_ && !queue_.empty()) {
            Deliver deliver = std::move(queue_.front().deliver);
            queue_.pop_front();
            if (deliver()) {
                waiting_ = true;
                since_ = g_get_monotonic_time();
                probe();
            }
        }
    }
    void Answered() { waiting_ = false; }
    // When Drain gives up on an answer and sends what waits behind it; none while nothing waits.
    std::optional<gint64> GiveUpAt() const {
        if (!waiting_ || queue_.empty()) return std::nullopt;
        return since_ + kGiveUpAfter;
    }
    void Clear() { queue_.clear(); }

  private:
    static constexpr gint64 kGiveUpAfter = 2'000'000;  // microseconds
    struct Entry {
        Deliver deliver;
        bool motion;
    };
    std::deque<Entry> queue_;
    bool waiting_ = false;
    gint64 since_ = 0;
};

}  // namespace quentava::platform
