/*
 * Drives a CaretBlink through scripted presses and checks at chosen times, so no case waits on a
 * real clock. Each script gets a fresh object with a 10 s timeout, whose callback appends to a
 * list that is compared with the expected calls once the steps are done.
 */
#include "platform/browser/caret_blink.h"

#include <gtest/gtest.h>

#include <vector>

namespace quentava::platform {
namespace {

using namespace std::chrono_literals;
using Clock = CaretBlink::Clock;

// Presses and checks at seconds after a start, and the rests and resumptions they bring.
TEST(CaretBlink, RestsATimeoutAfterTheLastPressAndBlinksAgainAtTheNext) {
    struct Step {
        enum { kPress, kCheck } what;
        int at_ms;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> calls;  // rest(true) or rest(false), in order
    };
    // In the last case the press at 12'000 ends the rest with false. The press at 13'000 brings no
    // further call but moves the deadline to 23'000, so the check at 22'999 is still too early.
    const Case cases[] = {
        {"no press, no rest", {{Step::kCheck, 60'000}}, {}},
        {"a check before the timeout", {{Step::kPress, 0}, {Step::kCheck, 9'999}}, {}},
        {"a check at the timeout", {{Step::kPress, 0}, {Step::kCheck, 10'000}}, {true}},
        {"a press puts the rest off",
         {{Step::kPress, 0}, {Step::kPress, 6'000}, {Step::kCheck, 10'000}, {Step::kCheck, 16'000}},
         {true}},
        {"one rest however often checked",
         {{Step::kPress, 0}, {Step::kCheck, 10'000}, {Step::kCheck, 20'000}},
         {true}},
        {"a press after a rest, then another rest",
         {{Step::kPress, 0},
          {Step::kCheck, 10'000},
          {Step::kPress, 12'000},
          {Step::kPress, 13'000},
          {Step::kCheck, 22'999},
          {Step::kCheck, 23'000}},
         {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> calls;
        CaretBlink caret(10s, [&](bool rest) { calls.push_back(rest); });
        const Clock::time_point start{};
        for (const Step& step : c.steps) {
            Clock::time_point at = start + std::chrono::milliseconds(step.at_ms);
            if (step.what == Step::kPress) {
                caret.Pressed(at);
                EXPECT_EQ(caret.Due(), at + 10s);
            } else {
                caret.Check(at);
            }
        }
        EXPECT_EQ(calls, c.calls);
        // The state must agree with the last call made; the empty test comes first because back()
        // on an empty vector is undefined.
        EXPECT_EQ(caret.resting(), !calls.empty() && calls.back());
        // A resting caret has no deadline until the next press sets one.
        if (caret.resting()) {
            EXPECT_FALSE(caret.Due());
        }
    }
}

}  // namespace
}  // namespace quentava::platform
