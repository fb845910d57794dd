// How soon the page sees the user's input, on the real executable on a private display: a mouse
// button or a key is pressed through the X server's test extension, and the page's handler writes
// the time it ran. The figure is the time from just before the press was sent to the handler, both
// read from the system's clock (the page's to the millisecond). Each click also turns the page
// another colour, and the time until the screen shows it is a page change to the screen, read a
// pixel at a time. The presses come at uneven intervals, so that they fall anywhere in a display
// frame.
// Usage: input_bench [presses of each kind] [--stage DIR]

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/app_process.h"
#include "tests/support/display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr char kPage[] = R"P(<body style="margin:0;height:100vh;background:rgb(40,120,200)">
<script>
function seen(kind) { console.log('input ' + kind + ' ' + (performance.timeOrigin + performance.now())); }
var turns = 0;
document.addEventListener('mousedown', function () {
  seen('click');
  document.body.style.background = ++turns % 2 ? 'rgb(230,200,40)' : 'rgb(40,120,200)';
});
document.addEventListener('keydown', function () { seen('key'); });
setTimeout(function () { console.log('input ready'); }, 500);
</script></body>)P";

double EpochMs(system_clock::time_point at) {
    return duration<double, std::milli>(at.time_since_epoch()).count();
}

// The page's time for the `n`th (from 1) handler of the kind, or a negative number.
double HandlerTime(const std::string& log, const std::string& kind, int n) {
    const std::string mark = "input " + kind + " ";
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = log.find(mark, at);
        if (at == std::string::npos) return -1;
        at += mark.size();
    }
    return std::atof(log.c_str() + at);
}

void Report(const char* name, std::vector<double> delays) {
    if (delays.empty()) {
        printf("%s: no press reached the page\n", name);
        return;
    }
    std::sort(delays.begin(), delays.end());
    printf("%s: median %.1f ms, max %.1f ms over %zu presses\n", name, delays[delays.size() / 2],
           delays.back(), delays.size());
}

}  // namespace

int main(int argc, char** argv) {
    int presses = 30;
    fs::path stage;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--stage" && i + 1 < argc) {
            stage = argv[++i];
        } else if (!argument.empty() && argument[0] != '-') {
            presses = std::max(1, std::atoi(argument.c_str()));
        } else {
            fprintf(stderr, "usage: %s [presses] [--stage DIR]\n", argv[0]);
            return 2;
        }
    }
    quentava::test::Display display(false);
    if (!display.ok()) {
        fprintf(stderr, "no X display could be started\n");
        return 1;
    }
    ::Display* x = XOpenDisplay(display.name().c_str());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (x == nullptr || !XTestQueryExtension(x, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "the display has no test extension\n");
        return 1;
    }
    quentava::bench::AppProcess app(display, kPage, {}, {}, stage);
    if (!quentava::test::WaitFor(
            [&] { return app.Log().find("\"input ready\"") != std::string::npos; }, seconds(30))) {
        fprintf(stderr, "the page did not start\n");
        return 1;
    }
    // The window opens centred on the screen; with no window manager the key goes where the
    // pointer is.
    XTestFakeMotionEvent(x, -1, display.width() / 2, display.height() / 2, 0);
    XFlush(x);
    std::this_thread::sleep_for(milliseconds(300));

    const KeyCode key = XKeysymToKeycode(x, XK_a);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause_ms(80, 160);
    const int cx = display.width() / 2, cy = display.height() / 2;
    auto yellow = [&] {
        quentava::test::Rgb c = display.Pixel(cx, cy);
        return c.r > 200 && c.g > 170 && c.b < 80;
    };
    std::vector<double> clicks, keys, screen;
    for (int i = 1; i <= presses; ++i) {
        for (const char* kind : {"click", "key"}) {
            bool click = kind[0] == 'c';
            bool was_yellow = click && yellow();
            steady_clock::time_point pressed = steady_clock::now();
            system_clock::time_point sent = system_clock::now();
            if (click) {
                XTestFakeButtonEvent(x, 1, True, 0);
            } else {
                XTestFakeKeyEvent(x, key, True, 0);
            }
            XFlush(x);
            if (click) {
                while (yellow() == was_yellow && steady_clock::now() - pressed < seconds(5)) {
                }
                if (yellow() != was_yellow)
                    screen.push_back(
                        duration<double, std::milli>(steady_clock::now() - pressed).count());
            }
            double handled = -1;
            quentava::test::WaitFor(
                [&] {
                    handled = HandlerTime(app.Log(), kind, i);
                    return handled >= 0;
                },
                seconds(5));
            if (click) {
                XTestFakeButtonEvent(x, 1, False, 0);
            } else {
                XTestFakeKeyEvent(x, key, False, 0);
            }
            XFlush(x);
            if (handled >= 0) (click ? clicks : keys).push_back(handled - EpochMs(sent));
            std::this_thread::sleep_for(milliseconds(pause_ms(random)));
        }
    }
    Report("a click to the page's handler", clicks);
    Report("a key to the page's handler", keys);
    Report("a click to the page's change on the screen", screen);
    XCloseDisplay(x);
    return 0;
}
