// The application as a user meets it: the real executable on a private X display, driven with
// xdotool and looked at through the screen's pixels and screenshots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>

#include <algorithm>

#include "common/atomic_file.h"
#include "tests/e2e/shell_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/signer.h"
#include "tests/support/zip_maker.h"

namespace quentava::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

bool Near(Rgb seen, Rgb expected, int tolerance = 3) {
    return std::abs(seen.r - expected.r) <= tolerance &&
           std::abs(seen.g - expected.g) <= tolerance && std::abs(seen.b - expected.b) <= tolerance;
}

// The colours of the menus and option lists that the shell draws over the page.
constexpr Rgb kMenuBackground{255, 255, 255};
constexpr Rgb kMenuHighlight{51, 115, 217};

std::string Describe(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

class Shell : public ::testing::Test {
  protected:
    void SetUp() override {
        display_ = std::make_unique<Display>(WithWindowManager());
        ASSERT_TRUE(display_->ok()) << "no X display could be started";
        app_ = std::make_unique<ShellFixture>(*display_);
    }
    void TearDown() override {
        app_.reset();
        display_.reset();
    }
    virtual bool WithWindowManager() const { return false; }
    void CheckBlending(const std::map<std::string, std::string>& environment,
                       const std::string& name);
    void ClickAfterDrag(const std::string& name);
    void CheckPartialRepaint(const std::map<std::string, std::string>& environment,
                             const std::string& name);

    // Waits until the pixel at (x, y) of the window has the colour. Under the sanitizers on a
    // loaded machine a first paint took more than ten seconds.
    bool WaitPixel(const Display::Geometry& window, int x, int y, Rgb colour, Rgb* seen = nullptr) {
        Rgb last;
        bool ok = WaitFor(
            [&] {
                last = display_->Pixel(window.x + x, window.y + y);
                return Near(last, colour);
            },
            30s);
        if (seen != nullptr) *seen = last;
        return ok;
    }

    std::unique_ptr<Display> display_;
    std::unique_ptr<ShellFixture> app_;
};

class ShellWithWindowManager : public Shell {
    bool WithWindowManager() const override { return true; }
};

TEST_F(Shell, FirstStartUnpacksThePackagedPageAndShowsIt) {
    app_->Start();
    Display::Geometry window = app_->WaitWindow();
    ASSERT_EQ(window.w, 1000);
    ASSERT_EQ(window.h, 662);
    EXPECT_TRUE(fs::exists(app_->PageFolder() / "index.html"));
    // The title bar of the packaged page.
    Rgb bar;
    EXPECT_TRUE(WaitPixel(window, 500, 20, {0x1f, 0x24, 0x2c}, &bar)) << Describe(bar);
    display_->Screenshot(ScreenshotPath("first-start"));
    // The load ends after the first paint.
    EXPECT_TRUE(WaitFor([&] { return app_->Output().find("OnLoadEnd(") != std::string::npos; }))
        << app_->Output();
}

TEST_F(Shell, ClicksKeysTextAndWheelArriveOnce) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(
<body style="margin:0;background:#fff">
<input id="field" style="position:absolute;left:0;top:0;width:600px;height:60px;font-size:30px">
<div id="scroller" style="position:absolute;left:0;top:100px;width:600px;height:300px;overflow:auto;background:#eee">
  <div style="height:5000px"></div></div>
<select id="choice" style="position:absolute;left:0;top:420px;width:200px;height:30px">
  <option>one</option><option>two</option><option>three</option></select>
<script>
field.addEventListener('keydown', function (e) { say('keydown ' + (e.ctrlKey ? 'ctrl+' : '') + e.key); });
field.addEventListener('input', function () { say('value ' + field.value); });
document.addEventListener('mousedown', function (e) { say('mousedown ' + e.button); });
document.addEventListener('click', function (e) { say('click ' + e.clientX + ',' + e.clientY); });
scroller.addEventListener('wheel', function (e) { say('wheel ' + Math.sign(e.deltaY)); });
choice.addEventListener('change', function () { say('chose ' + choice.value); });
say('ready');
</script></body>)P");
    ASSERT_TRUE(display_->BindKeys({"U4E2D", "U6587"}));  // 中文
    app_->Start();
    Display::Geometry w = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    auto at = [&](int x, int y) {
        return std::vector<std::string>{"mousemove", std::to_string(w.x + x),
                                        std::to_string(w.y + y)};
    };
    auto run = [&](std::vector<std::string> first, std::vector<std::string> then) {
        first.insert(first.end(), then.begin(), then.end());
        display_->Xdotool(first);
    };

    run(at(100, 30), {"click", "1"});
    ASSERT_TRUE(app_->WaitLog("\"click 100,30\"")) << app_->Log();
    display_->Xdotool({"type", "--delay", "150", "ab中文"});
    ASSERT_TRUE(app_->WaitLog("\"value ab中文\"")) << app_->Log();
    // Editing keys with Ctrl: select all, copy, go to the end, paste.
    display_->Xdotool({"key", "--delay", "40", "ctrl+a", "ctrl+c", "End", "ctrl+v"});
    ASSERT_TRUE(app_->WaitLog("\"value ab中文ab中文\"")) << app_->Log();
    // The same with the GUI key, which the window turns into editing commands.
    display_->Xdotool({"key", "--delay", "40", "super+a", "super+c", "End", "super+v"});
    ASSERT_TRUE(app_->WaitLog("\"value ab中文ab中文ab中文ab中文\"")) << app_->Log();
    display_->Xdotool({"key", "Escape"});
    ASSERT_TRUE(app_->WaitLog("\"keydown Escape\"")) << app_->Log();
    run(at(300, 250), {"click", "5"});
    ASSERT_TRUE(app_->WaitLog("\"wheel 1\"")) << app_->Log();
    // The option list is drawn over the page, under the element; its first row is the chosen one,
    // highlighted, and its second row lies 24 px lower.
    run(at(100, 435), {"click", "1"});
    ASSERT_TRUE(WaitPixel(w, 150, 462, kMenuHighlight)) << "the option list did not open";
    display_->Screenshot(ScreenshotPath("select-open"));
    run(at(60, 450 + 24 + 12), {"click", "1"});
    ASSERT_TRUE(app_->WaitLog("\"chose two\"")) << app_->Log();
    std::this_thread::sleep_for(300ms);  // anything sent twice would have arrived by now
    display_->Screenshot(ScreenshotPath("input"));

    SCOPED_TRACE(app_->Log());
    EXPECT_EQ(app_->Count("\"click 100,30\""), 1);
    // The field and the select; the click on the open list is the list's, not the page's.
    EXPECT_EQ(app_->Count("\"mousedown 0\""), 2);
    EXPECT_EQ(app_->Count("\"keydown a\""), 1);
    EXPECT_EQ(app_->Count("\"keydown b\""), 1);
    EXPECT_EQ(app_->Count("\"value ab\""), 1);
    EXPECT_EQ(app_->Count("\"wheel 1\""), 1);
    EXPECT_EQ(app_->Count("\"chose two\""), 1);
}

// Half-transparent red over the blue fill, on the software renderer, which has no blend mode for
// premultiplied pixels, and on the OpenGL one.
void Shell::CheckBlending(const std::map<std::string, std::string>& environment,
                          const std::string& name) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(
<body style="margin:0;height:100vh;background:rgba(255,0,0,0.5)">
<script>
call('media.setFillColor', {r: 0, g: 0, b: 255});
document.addEventListener('click', function () {
  document.body.style.background = 'transparent';
  requestAnimationFrame(function () { requestAnimationFrame(function () { say('cleared'); }); });
});
say('ready');
</script></body>)P");
    app_->Start(environment);
    Display::Geometry w = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    Rgb seen;
    EXPECT_TRUE(WaitPixel(w, 500, 300, {128, 0, 127}, &seen)) << Describe(seen);
    display_->Screenshot(ScreenshotPath(name + "-translucent"));
    display_->Xdotool(
        {"mousemove", std::to_string(w.x + 500), std::to_string(w.y + 300), "click", "1"});
    ASSERT_TRUE(app_->WaitLog("cleared"));
    EXPECT_TRUE(WaitPixel(w, 500, 300, {0, 0, 255}, &seen)) << Describe(seen);
    EXPECT_TRUE(WaitPixel(w, 10, 10, {0, 0, 255}, &seen)) << Describe(seen);
    display_->Screenshot(ScreenshotPath(name + "-transparent"));
}

// A change of a small part of the page, away from its corner, from opaque to half-transparent: the
// window shows it where it lies, blended over the fill and not over what was there before, and
// what the change did not touch (the fill, an opaque strip) stays as it was.
void Shell::CheckPartialRepaint(const std::map<std::string, std::string>& environment,
                                const std::string& name) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(
<body style="margin:0">
<div style="position:absolute;left:0;top:0;width:100%;height:40px;background:rgb(0,160,0)"></div>
<div id="box" style="position:absolute;left:301px;top:203px;width:97px;height:55px;
                     background:rgb(200,200,0)"></div>
<script>
call('media.setFillColor', {r: 0, g: 0, b: 255});
document.addEventListener('click', function () {
  box.style.background = 'rgba(255,0,0,0.5)';
  requestAnimationFrame(function () { requestAnimationFrame(function () { say('changed'); }); });
});
say('ready');
</script></body>)P");
    app_->Start(environment);
    Display::Geometry w = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    Rgb seen;
    ASSERT_TRUE(WaitPixel(w, 350, 230, {200, 200, 0}, &seen)) << Describe(seen);
    display_->Xdotool(
        {"mousemove", std::to_string(w.x + 700), std::to_string(w.y + 500), "click", "1"});
    ASSERT_TRUE(app_->WaitLog("changed"));
    struct Probe {
        int x, y;
        Rgb colour;
    };
    const Probe probes[] = {
        {350, 230, {128, 0, 127}},  // the middle of the box
        {301, 203, {128, 0, 127}},  // its top left pixel
        {397, 257, {128, 0, 127}},  // its bottom right pixel
        {300, 230, {0, 0, 255}},    // left of it
        {398, 230, {0, 0, 255}},    // right of it
        {350, 202, {0, 0, 255}},    // above it
        {350, 258, {0, 0, 255}},    // below it
        {10, 10, {0, 160, 0}},      // the strip far above it
        {700, 300, {0, 0, 255}},    // the fill far from it
    };
    for (const Probe& probe : probes) {
        EXPECT_TRUE(WaitPixel(w, probe.x, probe.y, probe.colour, &seen))
            << "at " << probe.x << ", " << probe.y << ": " << Describe(seen);
    }
    display_->Screenshot(ScreenshotPath(name + "-partial"));
}

TEST_F(Shell, APartOfThePageThatChangesIsDrawnWhereItLies) {
    CheckPartialRepaint({}, "software");
}

TEST_F(Shell, APartOfThePageThatChangesIsDrawnWhereItLiesOnOpenGl) {
    CheckPartialRepaint({{"SDL_RENDER_DRIVER", "opengl"}}, "opengl");
}

// A page with a strip across its top and a focused field whose caret is red, at (310, 220).
constexpr char kCaretPage[] = R"P(
<body style="margin:0;height:100vh;background:rgb(40,40,60)">
<div style="position:absolute;left:0;top:0;width:100%;height:40px;background:rgb(0,160,0)"></div>
<textarea autofocus style="position:absolute;left:300px;top:200px;width:200px;height:60px;
  border:0;padding:10px;outline:none;background:rgb(255,255,255);caret-color:rgb(255,0,0);
  font:20px monospace"></textarea>
<script>
var field = document.querySelector('textarea');
field.addEventListener('input', function () { say('value [' + field.value + ']'); });
say('ready');
</script></body>)P";
constexpr Rgb kCaret{255, 0, 0};

// A blinking caret repaints a sliver of the page twice a second; the window must go on showing
// the rest of it. The web engine's damage-based compositing once left only the caret on screen
// from its first blink on.
TEST_F(Shell, TheRestOfThePageStaysOnScreenWhileTheCaretBlinks) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + kCaretPage);
    app_->Start();
    Display::Geometry w = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    Rgb seen;
    ASSERT_TRUE(WaitPixel(w, 10, 10, {0, 160, 0}, &seen)) << Describe(seen);
    // The caret is seen on, off and on again.
    ASSERT_TRUE(WaitPixel(w, 310, 220, kCaret, &seen)) << "no caret: " << Describe(seen);
    ASSERT_TRUE(WaitFor([&] { return !Near(display_->Pixel(w.x + 310, w.y + 220), kCaret); }, 30s))
        << "the caret does not blink";
    ASSERT_TRUE(WaitPixel(w, 310, 220, kCaret, &seen)) << Describe(seen);
    display_->Screenshot(ScreenshotPath("caret-blinked"));
    struct Probe {
        int x, y;
        Rgb colour;
    };
    const Probe probes[] = {
        {10, 10, {0, 160, 0}},        // the strip
        {990, 30, {0, 160, 0}},       // its far end, in another tile of the engine's
        {450, 240, {255, 255, 255}},  // the field, beside the caret
        {700, 500, {40, 40, 60}},     // the page's own background
    };
    for (const Probe& probe : probes) {
        Rgb now = display_->Pixel(w.x + probe.x, w.y + probe.y);
        EXPECT_TRUE(Near(now, probe.colour))
            << "at " << probe.x << ", " << probe.y << ": " << Describe(now);
    }
}

// After the toolkit's blink timeout without a press the caret holds still, shown, and the next key
// makes it blink again. The timeout is the user's toolkit setting; here two seconds.
TEST_F(Shell, TheCaretRestsShownAfterTheBlinkTimeoutAndBlinksAgainAtAKey) {
    ReplaceFile(app_->home() / ".config" / "gtk-3.0" / "settings.ini",
                "[Settings]\ngtk-cursor-blink-timeout=2\n");
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + kCaretPage);
    app_->Start();
    Display::Geometry w = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    auto caret_shown = [&] { return Near(display_->Pixel(w.x + 310, w.y + 220), kCaret); };
    // Still for a second and a half, more than two of the toolkit's blinks of 0.6 s.
    auto rests_shown = [&] {
        return WaitFor(
            [&] {
                auto start = std::chrono::steady_clock::now();
                while (caret_shown()) {
                    if (std::chrono::steady_clock::now() - start > 1500ms) return true;
                }
                return false;
            },
            30s);
    };
    ASSERT_TRUE(WaitFor([&] { return !caret_shown(); }, 30s)) << "the caret does not blink";
    EXPECT_TRUE(rests_shown()) << "the caret does not rest";
    display_->Screenshot(ScreenshotPath("caret-rests"));
    // Typing reaches the field as ever, and the caret, back where it stood, blinks again.
    display_->Xdotool({"key", "x", "BackSpace"});
    EXPECT_TRUE(app_->WaitLog("value [x]"));
    EXPECT_TRUE(app_->WaitLog("value []"));
    EXPECT_TRUE(WaitFor([&] { return !caret_shown(); }, 30s)) << "the caret blinks no more";
    EXPECT_TRUE(rests_shown()) << "the caret does not rest again";
}

// The number and email fields give a script no selection, so their caret cannot be brought to
// rest shown: it keeps blinking, and the key after the timeout reaches the field.
TEST_F(Shell, AFieldWithoutATextSelectionKeepsItsCaretAndItsTypingPastTheBlinkTimeout) {
    for (const char* type : {"number", "email"}) {
        SCOPED_TRACE(type);
        ShellFixture app(*display_);
        ReplaceFile(app.home() / ".config" / "gtk-3.0" / "settings.ini",
                    "[Settings]\ngtk-cursor-blink-timeout=1\n");
        app.WritePage(std::string(ShellFixture::PageHelpers()) +
                      "<body style=\"margin:0;height:100vh;background:rgb(40,40,60)\">"
                      "<input type=\"" +
                      type +
                      "\" style=\"position:absolute;left:300px;top:200px;width:200px;"
                      "height:40px;border:0;padding:0 10px;outline:none;background:#fff;"
                      "caret-color:rgb(255,0,0);font:20px monospace\">"
                      "<script>var field = document.querySelector('input');"
                      "field.addEventListener('input', function () {"
                      " say('value [' + field.value + ']'); });"
                      "say('ready');</script></body>");
        app.Start();
        Display::Geometry w = app.WaitWindow();
        ASSERT_TRUE(app.WaitLog("ready"));
        // A click into the empty field puts its caret at (310, 220).
        display_->Xdotool(
            {"mousemove", std::to_string(w.x + 400), std::to_string(w.y + 220), "click", "1"});
        auto caret_shown = [&] { return Near(display_->Pixel(w.x + 310, w.y + 220), kCaret); };
        ASSERT_TRUE(WaitFor(caret_shown, 30s)) << "no caret after the click";
        // Well past the timeout the caret is still seen, off and on.
        std::this_thread::sleep_for(3s);
        EXPECT_TRUE(WaitFor([&] { return !caret_shown(); }, 15s)) << "the caret stands hidden";
        EXPECT_TRUE(WaitFor(caret_shown, 15s)) << "the caret is gone";
        display_->Screenshot(ScreenshotPath(std::string("caret-past-timeout-") + type));
        display_->Xdotool({"key", "7"});
        EXPECT_TRUE(app.WaitLog("value [7]", 10s)) << "the key after the timeout is lost";
    }
}

TEST_F(Shell, AFieldsContextMenuIsDrawnAndItsItemsWork) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(<body style="margin:0">
<input id="a" value="hello" style="position:absolute;left:0;top:0;width:300px;height:40px">
<input id="b" style="position:absolute;left:400px;top:0;width:300px;height:40px">
<script>b.addEventListener('input', function () { say('b ' + b.value); }); say('ready');</script>
</body>)P");
    app_->Start();
    Display::Geometry w = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    // The page is drawn (its second field, white on the transparent page) before it is used.
    Rgb field;
    ASSERT_TRUE(WaitPixel(w, 550, 20, {255, 255, 255}, &field)) << Describe(field);
    auto at = [&](int x, int y, std::initializer_list<std::string> then) {
        std::vector<std::string> arguments = {"mousemove", std::to_string(w.x + x),
                                              std::to_string(w.y + y)};
        arguments.insert(arguments.end(), then);
        display_->Xdotool(arguments);
    };
    at(50, 20, {"click", "1", "key", "ctrl+a"});
    display_->Xdotool({"click", "3"});
    // The menu is drawn over the transparent (black) page, its third row 48 px under the pointer.
    ASSERT_TRUE(WaitPixel(w, 150, 80, kMenuBackground)) << "the menu did not open";
    display_->Screenshot(ScreenshotPath("context-menu"));
    // The menu opens at the pointer; its second row is Copy.
    at(70, 20 + 24 + 12, {"click", "1"});
    at(500, 20, {"click", "1"});
    display_->Xdotool({"key", "ctrl+v"});
    EXPECT_TRUE(app_->WaitLog("\"b hello\"", 30s)) << app_->Log();
}

// The tests' display draws OpenGL with Mesa's software rasteriser, so the window takes SDL's
// software renderer unless told otherwise.
TEST_F(Shell, TranslucentPixelsBlendAndARepaintToTransparentLeavesNothing) {
    CheckBlending({}, "software");
    EXPECT_THAT(app_->Output(), HasSubstr("renderer: software"));
}

TEST_F(Shell, TheOpenGlRendererBlendsTheSame) {
    CheckBlending({{"SDL_RENDER_DRIVER", "opengl"}}, "opengl");
    EXPECT_THAT(app_->Output(), HasSubstr("renderer: opengl"));
}

TEST_F(ShellWithWindowManager, WindowMethodsAndDragging) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(
<body style="margin:0;height:100vh;background:#345">
<div style="height:40px;background:#123"></div>
<script>
call('wnd.setMovableRect', {x: 0, y: 0, w: 800, h: 40});
var actions = {r: ['wnd.resize', {w: 800, h: 600}], m: ['wnd.max', {}], n: ['wnd.normal', {}],
               i: ['wnd.min', {}]};
document.addEventListener('keydown', function (e) {
  var action = actions[e.key];
  if (action) say(e.key + ' ' + JSON.stringify(call(action[0], action[1])));
});
say('ready');
</script></body>)P");
    app_->Start();
    Display::Geometry start = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    auto press = [&](const std::string& key) {
        display_->Xdotool(
            {"mousemove", std::to_string(start.x + 200), std::to_string(start.y + 200)});
        display_->Xdotool({"key", key});
        return app_->WaitLog("\"" + key + " {}\"");
    };
    auto geometry_is = [&](int w, int h) {
        return WaitFor(
            [&] {
                Display::Geometry now = display_->WindowGeometry("talvemo");
                return now.w == w && now.h == h;
            },
            5s);
    };

    display_->Xdotool(
        {"mousemove", std::to_string(start.x + 200), std::to_string(start.y + 200), "click", "1"});
    ASSERT_TRUE(press("r"));
    ASSERT_TRUE(geometry_is(800, 600));
    Display::Geometry resized = display_->WindowGeometry("talvemo");
    EXPECT_EQ(resized.x, start.x + 100);
    EXPECT_EQ(resized.y, start.y + 31);

    ASSERT_TRUE(press("m"));
    EXPECT_TRUE(geometry_is(display_->width(), display_->height()));
    display_->Screenshot(ScreenshotPath("maximised"));
    display_->Xdotool({"mousemove", "300", "300", "click", "1"});
    display_->Xdotool({"key", "n"});
    ASSERT_TRUE(app_->WaitLog("\"n {}\""));
    ASSERT_TRUE(geometry_is(800, 600));
    Display::Geometry normal = display_->WindowGeometry("talvemo");
    EXPECT_EQ(normal.x, resized.x);
    EXPECT_EQ(normal.y, resized.y);

    // A drag by the top bar moves the window with the pointer.
    display_->Xdotool({"mousemove", std::to_string(normal.x + 300), std::to_string(normal.y + 20),
                       "mousedown", "1"});
    for (int step = 1; step <= 4; ++step) {
        std::this_thread::sleep_for(100ms);
        display_->Xdotool({"mousemove", std::to_string(normal.x + 300 + 25 * step),
                           std::to_string(normal.y + 20 + 12 * step + step / 2)});
    }
    std::this_thread::sleep_for(200ms);
    display_->Xdotool({"mouseup", "1"});
    EXPECT_TRUE(WaitFor(
        [&] {
            Display::Geometry now = display_->WindowGeometry("talvemo");
            return now.x == normal.x + 100 && now.y == normal.y + 50;
        },
        5s))
        << "from " << normal.x << "," << normal.y << " to " << display_->WindowGeometry("talvemo").x
        << "," << display_->WindowGeometry("talvemo").y;
    display_->Screenshot(ScreenshotPath("dragged"));

    // Below the bar nothing drags.
    Display::Geometry before = display_->WindowGeometry("talvemo");
    display_->Xdotool({"mousemove", std::to_string(before.x + 300), std::to_string(before.y + 200),
                       "mousedown", "1", "mousemove", std::to_string(before.x + 400),
                       std::to_string(before.y + 300), "mouseup", "1"});
    std::this_thread::sleep_for(200ms);
    Display::Geometry after = display_->WindowGeometry("talvemo");
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);

    display_->Xdotool({"mousemove", std::to_string(after.x + 200), std::to_string(after.y + 200)});
    display_->Xdotool({"key", "i"});
    ASSERT_TRUE(app_->WaitLog("\"i {}\""));
    EXPECT_TRUE(WaitFor([&] { return display_->WindowGeometry("talvemo").w == 0; }, 5s))
        << "the window is still shown after wnd.min";
}

// Whatever size the page asks for, the application keeps running, keeps drawing, and its window
// stays wholly on the display, no larger than the display and at least one pixel wide and high;
// also when the sizes come between maximising, full screen and restoring.
TEST_F(Shell, NoSizeFromThePageStopsFreezesOrHidesTheWindow) {
    struct Case {
        const char* w;
        const char* h;  // as written in the request's JSON
    };
    const std::vector<Case> cases = {
        {"1000000000", "1000000000"},
        {"2147483647", "2147483647"},
        {"1e999", "1e999"},
        {"0", "0"},
        {"1", "1"},
        {"0.5", "0.25"},
        {"-1", "-1"},
        {"-2147483648", "-2147483648"},
        {"-1e999", "-1e999"},
        {"640.7", "480.2"},
        {"1e300", "12"},
        {"12", "1e300"},
        {"-5", "700"},
        {"4294967296", "4294967297"},
    };
    // The window call made before the size and the one made after it, taken in turn.
    const std::vector<std::pair<std::string, std::string>> around = {
        {"", ""},          {"", "normal"}, {"max", ""},  {"full", "normal"},
        {"max", "normal"}, {"", "max"},    {"", "full"},
    };
    std::string list;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [before, after] = around[i % around.size()];
        list += std::string(list.empty() ? "" : ",") + "['" + cases[i].w + "','" + cases[i].h +
                "','" + before + "','" + after + "']";
    }
    app_->WritePage(std::string(ShellFixture::PageHelpers()) +
                    R"P(<body style="margin:0;height:100vh;background:#000">
<script>
var cases = [)P" + list +
                    R"P(];
var step = 0;
function colour(i) { return 'rgb(' + (40 + 13 * i) + ',' + (200 - 9 * i) + ',90)'; }
document.addEventListener('keydown', function (e) {
  if (e.key !== 'n') return;
  var c = cases[step];
  call('wnd.resize', {w: 800, h: 600});
  if (c[2]) call('wnd.' + c[2]);
  var reply = window.jsonrpc_send('{"method":"wnd.resize","params":{"w":' + c[0] + ',"h":' + c[1] + '}}');
  if (c[3]) call('wnd.' + c[3]);
  document.body.style.background = colour(step);
  var done = step++;
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    say('case ' + done + ' ' + reply);
  }); });
});
say('ready');
</script></body>)P");
    app_->Start();
    Display::Geometry window = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [before, after] = around[i % around.size()];
        SCOPED_TRACE(std::string("size ") + cases[i].w + " x " + cases[i].h + " after wnd." +
                     (before.empty() ? "resize" : before) + ", then " +
                     (after.empty() ? "nothing" : "wnd." + after));
        // Keys go to the window under the pointer.
        int x = std::clamp(window.x + window.w / 2, 0, display_->width() - 1);
        int y = std::clamp(window.y + window.h / 2, 0, display_->height() - 1);
        display_->Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        display_->Xdotool({"key", "n"});
        ASSERT_TRUE(app_->WaitLog("\"case " + std::to_string(i) + " {}\"")) << app_->Log();
        ASSERT_TRUE(app_->Running());
        window = display_->WindowGeometry("talvemo");
        EXPECT_GE(window.w, 1);
        EXPECT_GE(window.h, 1);
        EXPECT_LE(window.w, display_->width());
        EXPECT_LE(window.h, display_->height());
        EXPECT_TRUE(window.x >= 0 && window.y >= 0 && window.x + window.w <= display_->width() &&
                    window.y + window.h <= display_->height())
            << "the window is not wholly on the display at " << window.x << "," << window.y << " "
            << window.w << "x" << window.h;
        // Drawing goes on: the page's new colour reaches the screen.
        int left = std::max(window.x, 0), top = std::max(window.y, 0);
        int right = std::min(window.x + window.w, display_->width());
        int bottom = std::min(window.y + window.h, display_->height());
        Rgb seen;
        Rgb expected{40 + 13 * int(i), 200 - 9 * int(i), 90};
        EXPECT_TRUE(
            WaitPixel({0, 0, 0, 0}, (left + right) / 2, (top + bottom) / 2, expected, &seen))
            << Describe(seen);
        if (HasFailure()) {
            display_->Screenshot(ScreenshotPath("hostile-size-" + std::to_string(i)));
            return;
        }
    }
    display_->Screenshot(ScreenshotPath("hostile-sizes"));
}

// A restore after the page grew its window to the display's size brings it back whole onto the
// display: the position it returns to is the one the window took when it was centred, not the
// one it had before.
TEST_F(Shell, ARestoreAfterAResizeKeepsTheWindowOnTheDisplay) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) +
                    R"P(<body style="margin:0;height:100vh;background:#246">
<script>
var size = call('wnd.getDesktopSize').result;
var steps = {
  a: function () { return call('wnd.resize', {w: 300, h: 200}); },
  b: function () { return call('wnd.resize', {w: size.w, h: size.h}); },
  c: function () { return call('wnd.normal'); },
};
document.addEventListener('keydown', function (e) {
  if (steps[e.key]) say('step ' + e.key + ' ' + JSON.stringify(steps[e.key]()));
});
say('ready');
</script></body>)P");
    app_->Start();
    Display::Geometry window = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    const int width = display_->width(), height = display_->height();
    auto step = [&](const std::string& key, int w, int h) {
        int x = std::clamp(window.x + window.w / 2, 0, width - 1);
        int y = std::clamp(window.y + window.h / 2, 0, height - 1);
        display_->Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        display_->Xdotool({"key", key});
        EXPECT_TRUE(app_->WaitLog("\"step " + key + " {}\"")) << app_->Log();
        EXPECT_TRUE(WaitFor(
            [&] {
                window = display_->WindowGeometry("talvemo");
                return window.w == w && window.h == h;
            },
            5s))
            << "step " << key << ": " << window.w << "x" << window.h;
        std::this_thread::sleep_for(300ms);  // a move that follows the new size
        window = display_->WindowGeometry("talvemo");
    };
    step("a", 300, 200);
    step("b", width, height);
    step("c", width, height);
    display_->Screenshot(ScreenshotPath("restore-after-resize"));
    EXPECT_TRUE(window.x >= 0 && window.y >= 0 && window.x + window.w <= width &&
                window.y + window.h <= height)
        << "after the restore the window lies at " << window.x << "," << window.y << " " << window.w
        << "x" << window.h << " on a display of " << width << "x" << height;
}

// After a drag of the window by its bar the button is up everywhere: hovering over text selects
// nothing, and the next press and release make a click.
void Shell::ClickAfterDrag(const std::string& name) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(
<body style="margin:0;height:100vh;background:#fff;font-size:24px">
<div style="height:40px;background:#123"></div>
<p id="text">Some words to select by dragging over them with the button held down.</p>
<p>More words on a second line, for a pointer that moves across them.</p>
<script>
call('wnd.setMovableRect', {x: 0, y: 0, w: 800, h: 40});
var held = 0;
document.addEventListener('mousedown', function (e) { say('mousedown ' + e.clientX + ',' + e.clientY); });
document.addEventListener('mouseup', function (e) { say('mouseup ' + e.clientX + ',' + e.clientY); });
document.addEventListener('click', function (e) {
  say('click ' + e.clientX + ',' + e.clientY + ' selection [' + window.getSelection().toString() + ']');
});
document.addEventListener('mousemove', function (e) { if (e.buttons) held++; });
document.addEventListener('keydown', function (e) {
  if (e.key === 'r') { held = 0; say('counting'); }
  if (e.key === 's') say('moves with a button held ' + held + ' selection [' + window.getSelection().toString() + ']');
});
say('ready');
</script></body>)P");
    app_->Start();
    Display::Geometry start = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    auto at = [](const Display::Geometry& w, int x, int y) {
        return std::vector<std::string>{"mousemove", std::to_string(w.x + x),
                                        std::to_string(w.y + y)};
    };
    // The drag, by the bar.
    std::vector<std::string> drag = at(start, 300, 20);
    drag.insert(drag.end(), {"mousedown", "1"});
    display_->Xdotool(drag);
    for (int step = 1; step <= 4; ++step) {
        std::this_thread::sleep_for(100ms);
        display_->Xdotool(at(start, 300 + 25 * step, 20 + 12 * step + step / 2));
    }
    std::this_thread::sleep_for(200ms);
    display_->Xdotool({"mouseup", "1"});
    Display::Geometry moved;
    ASSERT_TRUE(WaitFor(
        [&] {
            moved = display_->WindowGeometry("talvemo");
            return moved.x == start.x + 100 && moved.y == start.y + 50;
        },
        5s))
        << "the drag did not move the window";
    display_->Screenshot(ScreenshotPath(name + "-dragged"));

    // Hovering over the text after the drag.
    display_->Xdotool(at(moved, 400, 300));
    display_->Xdotool({"key", "r"});
    ASSERT_TRUE(app_->WaitLog("\"counting\"")) << app_->Log();
    for (int x = 20; x <= 700; x += 40)
        display_->Xdotool(at(moved, x, 60 + x / 10));
    display_->Xdotool({"key", "s"});
    ASSERT_TRUE(app_->WaitLog("moves with a button held")) << app_->Log();
    display_->Screenshot(ScreenshotPath(name + "-hovered"));
    EXPECT_EQ(app_->Count("\"moves with a button held 0 selection []\""), 1) << app_->Log();

    // The first click after the drag.
    std::vector<std::string> click = at(moved, 150, 120);
    click.insert(click.end(), {"click", "1"});
    display_->Xdotool(click);
    ASSERT_TRUE(app_->WaitLog("\"click 150,120")) << app_->Log();
    std::string log = app_->Log();
    EXPECT_EQ(app_->Count("\"mousedown 150,120\""), 1) << log;
    EXPECT_EQ(app_->Count("\"mouseup 150,120\""), 1) << log;
    EXPECT_EQ(app_->Count("\"click 150,120 selection []\""), 1) << log;
}

TEST_F(ShellWithWindowManager, AClickAfterAWindowDragIsAClick) {
    ClickAfterDrag("manager");
}

TEST_F(Shell, AClickAfterAWindowDragIsAClick) {
    ClickAfterDrag("no-manager");
}

// A drag whose release is already waiting when the press is handled (a burst of input, or a main
// loop that was busy for a moment), or that comes while the window manager is taking the move
// over: the manager must not be left moving the window after the button is up, and the next click
// belongs to the page.
TEST_F(ShellWithWindowManager, ADragReleasedBeforeItIsHandedOverEndsWithTheRelease) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(
<body style="margin:0;height:100vh;background:#fff">
<div style="height:40px;background:#123"></div>
<script>
call('wnd.setMovableRect', {x: 0, y: 0, w: 800, h: 40});
document.addEventListener('click', function (e) { say('click ' + e.clientX + ',' + e.clientY); });
say('ready');
</script></body>)P");
    app_->Start();
    Display::Geometry start = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    // The pause between the steps of the burst, in seconds as the input tool takes it.
    const std::vector<std::string> gaps = {"", "0.002", "0.02"};
    for (size_t i = 0; i < gaps.size(); ++i) {
        SCOPED_TRACE("gap " + (gaps[i].empty() ? std::string("none") : gaps[i]));
        auto at = [&](int x, int y) {
            return std::vector<std::string>{"mousemove", std::to_string(start.x + x),
                                            std::to_string(start.y + y)};
        };
        display_->Xdotool(at(300, 20));
        std::this_thread::sleep_for(300ms);
        // Press, move and release in one burst.
        std::vector<std::string> burst = {"mousedown", "1"};
        for (const auto& part : {at(330, 30), at(360, 40)}) {
            if (!gaps[i].empty()) burst.insert(burst.end(), {"sleep", gaps[i]});
            burst.insert(burst.end(), part.begin(), part.end());
        }
        if (!gaps[i].empty()) burst.insert(burst.end(), {"sleep", gaps[i]});
        burst.insert(burst.end(), {"mouseup", "1"});
        display_->Xdotool(burst);
        std::this_thread::sleep_for(500ms);
        const Display::Geometry released = display_->WindowGeometry("talvemo");

        // The pointer moves on with no button held: the window stays where the drag left it.
        display_->Xdotool(at(200, 400));
        std::this_thread::sleep_for(300ms);
        display_->Xdotool(at(400, 450));
        std::this_thread::sleep_for(500ms);
        const Display::Geometry later = display_->WindowGeometry("talvemo");
        display_->Screenshot(ScreenshotPath("drag-burst-" + std::to_string(i)));
        EXPECT_EQ(later.x, released.x) << "the window follows the pointer with the button up";
        EXPECT_EQ(later.y, released.y) << "the window follows the pointer with the button up";

        // The next click reaches the page.
        std::vector<std::string> click = {"mousemove", std::to_string(later.x + 150),
                                          std::to_string(later.y + 120), "click", "1"};
        display_->Xdotool(click);
        EXPECT_TRUE(WaitFor([&] { return app_->Count("\"click 150,120\"") == int(i) + 1; }, 5s))
            << app_->Log();
        if (HasFailure()) return;
        start = later;
    }
}

TEST_F(Shell, SettingsSurviveARestart) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(<script>
var visits = call('sys.db.read', {tname: 'e2e', keys: ['visits']}).result[0];
say('visits ' + visits);
call('sys.db.write', {tname: 'e2e', data: {visits: (visits || 0) + 1, note: 'it\'s "quoted"'}});
call('sys.quit', {});
</script>)P");
    app_->Start();
    ASSERT_TRUE(app_->WaitLog("\"visits null\""));
    EXPECT_EQ(app_->WaitExit(), 0);
    app_->Start();
    ASSERT_TRUE(app_->WaitLog("\"visits 1\""));
    EXPECT_EQ(app_->WaitExit(), 0);
}

std::string UpgradingPage(const std::string& version, const std::string& url) {
    return std::string(ShellFixture::PageHelpers()) +
           R"P(<body style="margin:0;height:100vh;background:#)P" +
           (version == "v1" ? "246" : "462") + R"P("><script>
norviInfo.jsonrpc_event = function (event) {
  if (event.method === 'event.sys.upgrade') {
    var info = event.params.info[0];
    say('upgrade ' + info.current + ' error ' + info.error + ' ' + info.errmsg);
  }
};
say('page )P" +
           version + R"P(');
if (')P" + version +
           R"P(' === 'v1') call('sys.upgrade', {module: 'web', url: ')P" + url + R"P('});
</script></body>)P";
}

// Version v2 of the upgrading page, zipped and served as web.zip, and the key that signs it.
struct OfferedUpgrade {
    OfferedUpgrade() {
        TempDir scratch;
        if (!MakeZip(scratch / "web.zip", {{"index.html", UpgradingPage("v2", url)}})) return;
        package = ReadWholeFile(scratch / "web.zip").value_or("");
        server.Serve("/web.zip", package);
    }
    // Serves the signature of `content` as the package's.
    void Sign(const std::string& content) { server.Serve("/web.zip.sig", maker.Sign(content)); }

    Signer maker;
    HttpServer server;
    std::string url = server.base() + "/web.zip";
    std::string package;  // empty when it could not be made
};

TEST_F(Shell, ASignedUpgradeReloadsThePageAndATamperedOneChangesNothing) {
    OfferedUpgrade offer;
    ASSERT_FALSE(offer.package.empty());
    offer.Sign(offer.package + "tampered");

    app_->WritePage(UpgradingPage("v1", offer.url));
    app_->Start({{"QUENTAVA_UPDATE_PUBLIC_KEY", offer.maker.PublicPem()}});
    ASSERT_TRUE(app_->WaitLog("\"page v1\""));
    ASSERT_TRUE(app_->WaitLog("error 1 download failed"));
    ASSERT_TRUE(app_->WaitLog("\"upgrade 90 error 0 \""));  // the timed progress, all six steps
    EXPECT_EQ(app_->Count("\"page v2\""), 0);
    EXPECT_EQ(app_->Count("\"page v1\""), 1);
    EXPECT_THAT(ReadWholeFile(app_->PageFolder() / "index.html").value(), HasSubstr("page v1"));

    // Signed as it is: the page is replaced and reloaded.
    offer.Sign(offer.package);
    app_->WritePage(UpgradingPage("v1", offer.url));
    kill(app_->pid(), SIGTERM);
    ASSERT_EQ(app_->WaitExit(), 0);
    app_->Start({{"QUENTAVA_UPDATE_PUBLIC_KEY", offer.maker.PublicPem()}});
    ASSERT_TRUE(app_->WaitLog("\"page v2\""));
    Display::Geometry w = app_->WaitWindow();
    Rgb seen;
    EXPECT_TRUE(WaitPixel(w, 500, 300, {0x44, 0x66, 0x22}, &seen)) << Describe(seen);
    display_->Screenshot(ScreenshotPath("upgraded"));
    EXPECT_FALSE(fs::exists(app_->home() / "Documents" / "Talvemo.zip"));
}

TEST_F(Shell, WithoutAKeyNoUpgradeIsAccepted) {
    OfferedUpgrade offer;
    ASSERT_FALSE(offer.package.empty());
    offer.Sign(offer.package);
    app_->WritePage(UpgradingPage("v1", offer.url));
    app_->Start({{"QUENTAVA_UPDATE_PUBLIC_KEY", ""}});
    ASSERT_TRUE(app_->WaitLog("error 1 download failed"));
    EXPECT_THAT(ReadWholeFile(app_->PageFolder() / "index.html").value(), HasSubstr("page v1"));
}

TEST_F(Shell, QuitEndsWithStatusZeroAndLeavesNoProcess) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(<body style="height:100vh">
<script>document.addEventListener('click', function () { call('sys.quit', {}); }); say('ready');</script></body>)P");
    app_->Start();
    Display::Geometry w = app_->WaitWindow();
    ASSERT_TRUE(app_->WaitLog("ready"));
    display_->Xdotool(
        {"mousemove", std::to_string(w.x + 300), std::to_string(w.y + 300), "click", "1"});
    EXPECT_EQ(app_->WaitExit(), 0);
    EXPECT_TRUE(WaitFor([&] { return !GroupAlive(app_->pid()); }, 5s))
        << "a process of the group is left";
}

TEST_F(Shell, AQuitWhileThePageKeepsCallingTheWindowEndsCleanly) {
    // Each of these calls waits for the main thread, which stops serving them as it shuts down.
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(<script>
say('ready');
setTimeout(function () {
  call('sys.quit', {});
  var end = Date.now() + 5000;
  for (var i = 0; Date.now() < end; ++i) call('wnd.resize', {w: 600 + i % 200, h: 400});
}, 500);
</script>)P");
    app_->Start();
    ASSERT_TRUE(app_->WaitLog("ready"));
    EXPECT_EQ(app_->WaitExit(10s), 0);
    EXPECT_TRUE(WaitFor([&] { return !GroupAlive(app_->pid()); }, 5s));
}

TEST_F(Shell, EventsReachThePageWhole) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) + R"P(<script>
norviInfo.jsonrpc_event = function (event) { say('event ' + JSON.stringify(event)); };
var url = 'http://example.invalid/"); x("<' + '/script>';
say('reply ' + JSON.stringify(call('http_request', {url: url})));
</script>)P");
    // The request's id travels beside its params.
    std::string page = ReadWholeFile(app_->PageFolder() / "index.html").value();
    page.replace(page.find("JSON.stringify({method: method, params: params})"),
                 std::string("JSON.stringify({method: method, params: params})").size(),
                 "JSON.stringify({method: method, id: 12, params: params})");
    app_->WritePage(page);
    app_->Start();
    ASSERT_TRUE(app_->WaitLog("\"reply {}\""));
    ASSERT_TRUE(app_->WaitLog("event.http.onResponse"));
    // The URL came back unchanged, quotes and all, inside the event's params.
    std::string log = app_->Log();
    EXPECT_THAT(log, HasSubstr(R"P(\"id\":12,\"params\":{\"code\":-1,\"url\":)P"));
    EXPECT_THAT(log, HasSubstr(R"P(x(\\\"</script>)P"));
    EXPECT_EQ(app_->Count("event.http.onResponse"), 1);
}

TEST_F(Shell, AnyArgumentGetsItsReplyOrNone) {
    app_->WritePage(R"P(<script>
var pad = 'x'.repeat(20 * 1024 * 1024);
var cases = [[], [''], [5], [null], ['\u0000{}'], [pad],
             ['{"method":"sys_error","params":{"error":1,"pad":"' + pad + '"}}'],
             ['{"method":"no_such_method"}'], ['{"method":"sys_error","params":{"error":1}}\u0000x']];
var replies = cases.map(function (c) { return String(window.jsonrpc_send.apply(window, c)); });
console.log('replies ' + replies.join(' | '));
</script>)P");
    app_->Start();
    ASSERT_TRUE(app_->WaitLog("replies "));
    const std::string error = R"P({\"error\":{\"code\":2,\"message\":\"not right json\"}})P";
    std::string expected = "replies ";
    for (int i = 0; i < 6; ++i)
        expected += error + " | ";
    expected += "{} | undefined | " + error;
    EXPECT_THAT(app_->Log(), HasSubstr(expected));
    EXPECT_TRUE(app_->Running());
}

TEST_F(Shell, AQuitWithNoPageToCloseEndsWithStatusZero) {
    // A tree without the packaged page: the start routine finds nothing to show.
    TempDir tree;
    fs::create_directories(tree / "bin");
    fs::copy_file(fs::path(QUENTAVA_STAGE) / "bin" / "Quentava", tree / "bin" / "Quentava");
    fs::create_directory_symlink(fs::path(QUENTAVA_STAGE) / "lib", tree / "lib");
    app_->Start({}, tree / "bin" / "Quentava");
    ASSERT_TRUE(
        WaitFor([&] { return app_->Output().find("unzipFile fail") != std::string::npos; }));
    EXPECT_TRUE(app_->Running());
    kill(app_->pid(), SIGTERM);
    EXPECT_EQ(app_->WaitExit(), 0);
}

TEST_F(Shell, AKilledWebProcessIsFollowedByAReload) {
    app_->WritePage(std::string(ShellFixture::PageHelpers()) +
                    R"P(<script>say('loaded');</script>)P");
    app_->Start();
    ASSERT_TRUE(app_->WaitLog("loaded"));
    std::string children =
        display_->Run({"pgrep", "-g", std::to_string(app_->pid()), "WebKitWebProces"});
    ASSERT_FALSE(children.empty());
    kill(std::stoi(children), SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return app_->Count("\"loaded\"") == 2; }));
    EXPECT_TRUE(app_->Running());
}

// The display's server runs in the tests' own process group, not in one of its own as what Spawn
// starts does. One that outlasts the time it is given (here a process held stopped) is still
// killed, and the test goes on.
TEST(TestProcesses, AProcessInTheTestsGroupIsKilledOnceItsTimeIsUp) {
    pid_t pid = -1;
    const char* argv[] = {"sh", "-c", "kill -STOP $$", nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    EXPECT_EQ(WaitExit(pid, 200ms), -1);
    EXPECT_NE(kill(pid, 0), 0);
}

}  // namespace
}  // namespace quentava::test
