/*
 * Checks, with fixed inputs and expected values, how SDL key, button and wheel input is
 * translated, how the window is placed and sized, and when a frame is due. The tests call the
 * helpers directly with plain numbers and need no window or event loop. The wheel and pacer tests
 * feed one object a series of rising times, so there each expectation depends on the calls before
 * it and the order of the lines matters. The geometry tests add the ends of the int range to the
 * ordinary sizes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/host/frame_pacer.h"
#include "app/host/input_translation.h"
#include "app/host/window_geometry.h"

namespace quentava {
namespace {

// The two codes are looked up independently: Escape gives Windows code 0 but native code 53, and
// F13 gives 124 but native 0. A native 0 alone does not tell whether a key is mapped, since the A
// key and F13 both give it.
TEST(Input, KeyCodes) {
    struct Case {
        int scancode, windows, native;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, 65, 0},           {SDL_SCANCODE_Z, 90, 6},
        {SDL_SCANCODE_1, 49, 18},          {SDL_SCANCODE_0, 48, 29},
        {SDL_SCANCODE_RETURN, 13, 36},     {SDL_SCANCODE_BACKSPACE, 8, 51},
        {SDL_SCANCODE_ESCAPE, 0, 53},      {SDL_SCANCODE_F1, 112, 122},
        {SDL_SCANCODE_F12, 123, 111},      {SDL_SCANCODE_F13, 124, 0},
        {SDL_SCANCODE_LEFT, 37, 123},      {SDL_SCANCODE_DELETE, 46, 117},
        {SDL_SCANCODE_LCTRL, 17, 59},      {SDL_SCANCODE_RGUI, 92, 54},
        {SDL_SCANCODE_LGUI, 91, 55},       {SDL_SCANCODE_SLASH, 0, 44},
        {SDL_SCANCODE_SEMICOLON, 186, 41}, {SDL_SCANCODE_F24, 135, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowsKeyCode(c.scancode), c.windows) << c.scancode;
        EXPECT_EQ(NativeKeyCode(c.scancode), c.native) << c.scancode;
    }
}

// The command flag decides: key 8 copies with command held and does nothing with control held.
// Adding shift does not stop key 9 from pasting, and a key without a shortcut, such as 1, gives
// kNone even with command.
TEST(Input, EditShortcutsNeedTheCommandKey) {
    EXPECT_EQ(EditShortcutFor(platform::kCommandDown, 8), EditShortcut::kCopy);
    EXPECT_EQ(EditShortcutFor(platform::kCommandDown | platform::kShiftDown, 9),
              EditShortcut::kPaste);
    EXPECT_EQ(EditShortcutFor(platform::kCommandDown, 16), EditShortcut::kRedo);
    EXPECT_EQ(EditShortcutFor(platform::kControlDown, 8), EditShortcut::kNone);
    EXPECT_EQ(EditShortcutFor(platform::kCommandDown, 1), EditShortcut::kNone);
    // SDL tells the left modifier keys from the right ones, while the platform flags do not: right
    // shift becomes plain shift and left GUI becomes command.
    EXPECT_EQ(KeyModifiers(KMOD_RSHIFT | KMOD_LGUI | KMOD_CAPS),
              platform::kShiftDown | platform::kCommandDown | platform::kCapsLockOn);
}

// The two extra buttons have no value of their own and fold into the main ones, X1 into left and
// X2 into right.
TEST(Input, MouseButtons) {
    EXPECT_EQ(TranslateMouseButton(SDL_BUTTON_LEFT), platform::MouseButton::kLeft);
    EXPECT_EQ(TranslateMouseButton(SDL_BUTTON_MIDDLE), platform::MouseButton::kMiddle);
    EXPECT_EQ(TranslateMouseButton(SDL_BUTTON_RIGHT), platform::MouseButton::kRight);
    EXPECT_EQ(TranslateMouseButton(SDL_BUTTON_X1), platform::MouseButton::kLeft);
    EXPECT_EQ(TranslateMouseButton(SDL_BUTTON_X2), platform::MouseButton::kRight);
}

TEST(Input, WheelAcceleratesOnQuickTurnsAndSettlesAfterPauses) {
    // The distance is ten times one more than the step, so step 0 scrolls by 10, step 4 by 50 and
    // the highest step, 10, by 110.
    WheelStep wheel;
    // After a pause the first fast turns scroll by 10; the third fast one in a row accelerates.
    uint32_t t = 5000;
    EXPECT_EQ(wheel.Next(t, 0, 1, false).y, 10);
    EXPECT_EQ(wheel.Next(t += 10, 0, 1, false).y, 10);
    EXPECT_EQ(wheel.Next(t += 10, 0, 1, false).y, 10);
    EXPECT_EQ(wheel.Next(t += 10, 0, 1, false).y, 20);
    EXPECT_EQ(wheel.Next(t += 10, 0, 1, false).y, 30);
    for (int i = 0; i < 20; ++i)
        wheel.Next(t += 10, 0, 1, false);
    EXPECT_EQ(wheel.step(), 10);  // at most K = 110
    // A turn the other way keeps the speed and changes only the sign.
    EXPECT_EQ(wheel.Next(t += 10, 0, -1, false).y, -110);
    // A gap of 700 ms: from 8 or more down to 4, from below 6 one step down.
    EXPECT_EQ(wheel.Next(t += 700, 0, 1, false).y, 50);
    // Step 4 is already below 6, so this gap takes it to 3, which scrolls by 40. The gap of 100 ms
    // that follows also costs one step, down to 2 and 30.
    EXPECT_EQ(wheel.Next(t += 700, 0, 1, false).y, 40);
    EXPECT_EQ(wheel.Next(t += 100, 0, 1, false).y, 30);
    // Two seconds reset the step to 0 at once; one step down from 2 would have scrolled by 20.
    EXPECT_EQ(wheel.Next(t += 2000, 0, 1, false).y, 10);
    EXPECT_EQ(wheel.Next(t += 100, 0, 1, false).y, 10);  // never below 0
    // Horizontal turns and the flipped direction.
    WheelStep::Delta d = wheel.Next(t += 2000, 1, 1, true);
    // Unflipped, a horizontal 1 gives -10 and a vertical 1 gives 10; the flipped flag negates
    // both.
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, -10);
    EXPECT_EQ(wheel.Next(t += 2000, 1, 0, false).x, -10);
    // The clock wraps without a jump in speed.
    WheelStep wrapping;
    // The times are 10 ms apart across the 32-bit wrap: 0xFFFFFFFA plus 10 is 0x00000004. The
    // fourth turn must therefore reach 20, just as in the first sequence above.
    wrapping.Next(0xFFFFFFF0u, 0, 1, false);
    wrapping.Next(0xFFFFFFFAu, 0, 1, false);
    wrapping.Next(0x00000004u, 0, 1, false);
    EXPECT_EQ(wrapping.Next(0x0000000Eu, 0, 1, false).y, 20);
}

// Each side moves by half the change in size: x is 100 + (1000 - 800) / 2 = 200 and y is 50 + (662
// - 600) / 2 = 81. For the larger window y would be 50 - 119 = -69 and is held at 0, while x may
// go negative.
TEST(Geometry, AResizeKeepsTheCentreAndTheTopOnTheScreen) {
    WindowPosition moved = CentredAfterResize({100, 50}, 1000, 662, 800, 600);
    EXPECT_EQ(moved.x, 200);
    EXPECT_EQ(moved.y, 81);
    WindowPosition grown = CentredAfterResize({100, 50}, 1000, 662, 1200, 900);
    EXPECT_EQ(grown.x, 0);
    EXPECT_EQ(grown.y, 0);
    // Sizes at the ends of the range do not overflow.
    constexpr int kMost = std::numeric_limits<int>::max(), kLeast = std::numeric_limits<int>::min();
    // The difference of the two widths needs more than an int: it is -4294967295, and half of it,
    // cut towards zero, is kLeast + 1.
    WindowPosition huge = CentredAfterResize({0, 0}, kLeast, kLeast, kMost, kMost);
    EXPECT_EQ(huge.x, kLeast + 1);
    EXPECT_EQ(huge.y, 0);
    WindowPosition tiny = CentredAfterResize({0, 0}, kMost, kMost, kLeast, kLeast);
    EXPECT_EQ(tiny.x, kMost);
    EXPECT_EQ(tiny.y, kMost);
}

TEST(Geometry, AWindowIsPlacedWhollyOnItsDisplay) {
    struct Case {
        WindowPosition at;
        int w, h;
        DisplayArea display;
        WindowPosition placed;
    };
    constexpr int kMost = std::numeric_limits<int>::max(), kLeast = std::numeric_limits<int>::min();
    const DisplayArea screen{0, 0, 1280, 800}, second{1280, 0, 1920, 1080};
    // A position is pulled back to the last one that fits, for example x = 1280 - 300 = 980 on the
    // first display and 1280 + 1920 - 300 = 2900 on the second. When the window is larger than the
    // display, the left and top edges win.
    for (const Case& c : {
             Case{{200, 81}, 800, 600, screen, {200, 81}},     // already on it
             Case{{485, 295}, 1280, 800, screen, {0, 0}},      // the display's size, pushed back
             Case{{1000, 700}, 300, 200, screen, {980, 600}},  // past the right and bottom edges
             Case{{-40, -10}, 300, 200, screen, {0, 0}},       // past the left and top edges
             Case{{100, 100}, 2000, 900, screen, {0, 0}},      // larger: at the display's corner
             Case{{kLeast, kMost}, kMost, 1, screen, {0, 799}},
             Case{{0, 0}, 300, 200, second, {1280, 0}},  // a display that is not the first
             Case{{3000, 50}, 300, 200, second, {2900, 50}},
             Case{{-70, 12}, 300, 200, DisplayArea{}, {-70, 12}},  // no display known: left alone
         }) {
        WindowPosition placed = OnDisplay(c.at, c.w, c.h, c.display);
        EXPECT_EQ(placed.x, c.placed.x) << c.at.x << "," << c.at.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(placed.y, c.placed.y) << c.at.x << "," << c.at.y << " " << c.w << "x" << c.h;
    }
}

// Each side is held between 1 and the display's limit separately, so a bad width does not disturb
// a good height. An empty limit sets no upper bound.
TEST(Geometry, AnAskedSizeIsClampedToWhatTheDisplayHolds) {
    struct Case {
        int w, h;
        SizeLimit limit;
        WindowSize clamped;
    };
    for (const Case& c : {Case{800, 600, {1280, 800}, {800, 600}},
                          Case{std::numeric_limits<int>::max(), 5000, {1280, 800}, {1280, 800}},
                          Case{0, -1, {1280, 800}, {1, 1}},
                          Case{std::numeric_limits<int>::min(), 700, {1280, 800}, {1, 700}},
                          Case{5000, 5000, {}, {5000, 5000}}}) {
        WindowSize size = ClampedSize(c.w, c.h, c.limit);
        EXPECT_EQ(size.w, c.clamped.w) << c.w << " x " << c.h;
        EXPECT_EQ(size.h, c.clamped.h) << c.w << " x " << c.h;
    }
}

// Points on the border do not count: x must lie between 0 and 1000 and y between 0 and 40, both
// ends excluded. An empty area therefore starts no drag, not even at its own corner.
TEST(Geometry, OnlyAPressStrictlyInsideTheDragAreaDrags) {
    MovableRect bar{0, 0, 1000, 40};
    EXPECT_TRUE(StartsDrag(bar, 10, 20));
    EXPECT_FALSE(StartsDrag(bar, 0, 20));
    EXPECT_FALSE(StartsDrag(bar, 10, 40));
    EXPECT_FALSE(StartsDrag(bar, 1000, 20));
    EXPECT_FALSE(StartsDrag(MovableRect{}, 0, 0));
}

// After the stall the frame at 500 ms is drawn once, not once for each period missed. The next
// period counts from there, so 501 ms is too early and 520 ms is due.
TEST(FramePacer, OneFramePerPeriodAndNoBurstAfterAStall) {
    using namespace std::chrono_literals;
    FramePacer pacer;
    pacer.SetRate(50);  // 20 ms
    auto t = FramePacer::Clock::time_point{} + 1s;
    EXPECT_TRUE(pacer.Due(t));
    EXPECT_FALSE(pacer.Due(t + 19ms));
    EXPECT_TRUE(pacer.Due(t + 20ms));
    EXPECT_TRUE(pacer.Due(t + 500ms));
    EXPECT_FALSE(pacer.Due(t + 501ms));
    EXPECT_TRUE(pacer.Due(t + 520ms));
}

}  // namespace
}  // namespace quentava
