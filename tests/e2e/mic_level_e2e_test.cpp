// The packaged page's microphone meter: the page asks the application for the microphone's level
// only while something runs the microphone (the "Test the microphone" box, a call that sends
// sound), and for a moment after, until the level has settled; the rest of the time it asks
// nothing. Every bridge request stands in the application's log, so the asks are counted there,
// and the meter is read from the window's pixels while a voice plays into the microphone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "tests/support/call_rig.h"

namespace quentava::test {
namespace {

using namespace std::chrono_literals;

// Requests of the page as they stand in the log.
constexpr const char* kLevelAsked = "{\"method\":\"media_getMicIntensity\"}";
constexpr const char* kMicTestOn = "{\"method\":\"media_playMic\",\"params\":true}";
constexpr const char* kMicTestOff = "{\"method\":\"media_playMic\",\"params\":false}";
constexpr const char* kCallSoundOff =
    "{\"method\":\"media_upAudio\",\"params\":{\"mid\":10,\"bEnable\":0}}";

// The microphone card of the packaged page's first layout, in window pixels: the meter's row
// (its middle, and where it begins and ends) and the test box.
constexpr int kMeterY = 366, kMeterLeft = 25, kMeterRight = 298;
constexpr int kMicTest[2] = {32, 386};
const Rgb kMeterBackground{0x16, 0x1a, 0x20};

bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// How many pixels of the meter's row the level bar covers.
int MeterWidth(CallSide& side) {
    side.FindWindow();
    int width = 0;
    for (int x = kMeterLeft; x <= kMeterRight; ++x) {
        if (!Near(side.Pixel(x, kMeterY), kMeterBackground, 6)) ++width;
    }
    return width;
}

// The last lines of a log, enough to see what the page did last.
std::string Tail(const std::string& log) {
    return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

// The page asks for the level, at least `asks` times more from now on.
::testing::AssertionResult KeepsAsking(CallSide& side, int asks) {
    int before = side.Count(kLevelAsked);
    if (WaitFor([&] { return side.Count(kLevelAsked) >= before + asks; }, 30s)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "asked " << side.Count(kLevelAsked) - before << " times for the level, wanted "
           << asks << "; the log ends\n"
           << Tail(side.Log());
}

// The page stops asking for the level within a while (once it has settled), and then asks
// nothing for some seconds.
::testing::AssertionResult StopsAsking(CallSide& side) {
    int last = side.Count(kLevelAsked);
    auto changed = std::chrono::steady_clock::now();
    bool settled = WaitFor(
        [&] {
            int now = side.Count(kLevelAsked);
            if (now != last) {
                last = now;
                changed = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - changed > 1500ms;
        },
        30s);
    if (!settled) {
        return ::testing::AssertionFailure()
               << "the page keeps asking for the level (" << last << " times)";
    }
    int before = side.Count(kLevelAsked);
    if (WaitFor([&] { return side.Count(kLevelAsked) > before; }, 4s)) {
        return ::testing::AssertionFailure()
               << "the page asked for the level again after " << before << " asks";
    }
    return ::testing::AssertionSuccess();
}

// The meter shows the voice: the bar takes several widths, some of them well into the meter.
::testing::AssertionResult MeterMoves(CallSide& side) {
    std::set<int> widths;
    bool moved = WaitFor(
        [&] {
            widths.insert(MeterWidth(side));
            return widths.size() >= 3 && *widths.rbegin() >= 20;
        },
        30s);
    if (moved) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the meter showed widths";
    for (int width : widths)
        failure << " " << width;
    return failure;
}

// The answers to the asks for the level that stand in `log` from `from` on.
std::vector<int> Answers(const std::string& log, size_t from = 0) {
    const std::string answer = "jsonrpc_send[-]{\"result\":";
    std::vector<int> levels;
    for (size_t at = log.find(kLevelAsked, from); at != std::string::npos;
         at = log.find(kLevelAsked, at + 1)) {
        size_t reply = log.find(answer, at);
        if (reply != std::string::npos)
            levels.push_back(std::atoi(log.c_str() + reply + answer.size()));
    }
    return levels;
}

// Once the microphone has stopped (the request `stop` stands in the log), the page still asks
// until two answers in a row agree, and the meter stays where the last of them put it. The
// engine's level can still change just after the microphone has stopped, so a meter left as it
// was while the microphone ran could show a level the engine no longer reports.
::testing::AssertionResult MeterSettles(CallSide& side, const std::string& stop) {
    std::string log = side.Log();
    size_t stopped = log.rfind(stop);
    if (stopped == std::string::npos) return ::testing::AssertionFailure() << "no " << stop;
    std::vector<int> all = Answers(log);
    size_t after = Answers(log, stopped).size();
    if (after == 0 || all.size() < 2 || all[all.size() - 1] != all[all.size() - 2]) {
        auto failure = ::testing::AssertionFailure()
                       << after << " answers after the stop; the last:";
        for (size_t i = all.size() > 5 ? all.size() - 5 : 0; i < all.size(); ++i)
            failure << " " << all[i];
        return failure;
    }
    int level = all.back();
    int expected = (std::min(level, 100) * (kMeterRight - kMeterLeft + 1) + 50) / 100;
    int width = -1;
    if (WaitFor([&] { return std::abs((width = MeterWidth(side)) - expected) <= 3; }, 5s)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the last level was " << level << ", a bar of "
                                         << expected << " pixels; the meter shows " << width;
}

SideSetup Speaker() {
    return {"A",
            "color=c=0xd02020:size=640x360:rate=30",
            "color=c=0x20c040:size=1280x720:rate=10",
            {"en-us+m3", "Testing the microphone. One, two, three, four, five."}};
}

TEST(MicLevel, AskedOnlyWhileTheMicrophoneTestRuns) {
    CallSide side(Speaker());
    ASSERT_TRUE(side.Start()) << "the application did not come up";
    // As it starts, the page shows the level once, and then leaves the idle microphone alone.
    ASSERT_TRUE(side.WaitLog(kLevelAsked, 20s)) << side.Log();
    EXPECT_TRUE(StopsAsking(side));
    EXPECT_EQ(MeterWidth(side), 0);

    side.Click(kMicTest);
    ASSERT_TRUE(side.WaitLog(kMicTestOn, 10s)) << side.Log();
    EXPECT_TRUE(KeepsAsking(side, 20));
    EXPECT_TRUE(MeterMoves(side));

    side.Click(kMicTest);
    ASSERT_TRUE(side.WaitLog(kMicTestOff, 10s)) << side.Log();
    EXPECT_TRUE(StopsAsking(side));
    EXPECT_TRUE(MeterSettles(side, kMicTestOff));
}

// A call that sends sound runs the microphone as the test does; one that sends none leaves it
// alone. The test box ticked and unticked during the call does not stop the meter, for the call
// still runs the microphone.
TEST(MicLevel, AskedWhileACallSendsSound) {
    // Side A alone: its microphone runs for the call whether anyone listens or not.
    CallRig rig(false);
    CallSide& side = rig.a();
    ASSERT_TRUE(side.Start()) << "the application did not come up";
    ASSERT_TRUE(side.WaitLog(kLevelAsked, 20s)) << side.Log();
    EXPECT_TRUE(StopsAsking(side));

    StreamIds silent = CallRig::IdsOfA();
    silent.send_audio = 0;
    side.Join(rig.Cookie("A"), silent);
    ASSERT_TRUE(side.WaitLog("call: joined, sending audio 0", 20s)) << side.Log();
    EXPECT_TRUE(StopsAsking(side));
    side.Click(PageLayout::kLeave);
    ASSERT_TRUE(WaitFor([&] { return side.Count("call: left") == 1; }, 10s)) << side.Log();

    side.Join(rig.Cookie("A"), CallRig::IdsOfA());
    ASSERT_TRUE(side.WaitLog("call: joined, sending audio 10", 20s)) << side.Log();
    EXPECT_TRUE(KeepsAsking(side, 20));
    EXPECT_TRUE(MeterMoves(side));

    side.Click(kMicTest);
    ASSERT_TRUE(side.WaitLog(kMicTestOn, 10s)) << side.Log();
    side.Click(kMicTest);
    ASSERT_TRUE(side.WaitLog(kMicTestOff, 10s)) << side.Log();
    EXPECT_TRUE(KeepsAsking(side, 20));
    EXPECT_TRUE(MeterMoves(side));

    side.Click(PageLayout::kLeave);
    ASSERT_TRUE(WaitFor([&] { return side.Count("call: left") == 2; }, 10s)) << side.Log();
    EXPECT_TRUE(StopsAsking(side));
    EXPECT_TRUE(MeterSettles(side, kCallSoundOff));
}

}  // namespace
}  // namespace quentava::test
