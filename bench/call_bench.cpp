// The whole call's figures, taken on two real applications: a private display, a private sound
// server and the test media server on loopback. Each application runs a small page of this
// program's that drives the bridge as the call page does (cookie, streams, rectangles, status
// events), so that nothing is typed and nothing waits on a layout.
//
//   mouth to ear       clicks written into side A's microphone feed, caught at side B's speaker;
//                      both monitors are read by this program, so the rig's own buffering cancels
//   capture to screen  A's camera films a second private screen that this program turns white or
//                      black; the time until B's window shows the change
//   720p at 30 fps     the 720p units A sent in ten seconds, counted at the server, with gaps in
//                      their sequence numbers, and B's received frame rate from its status events
//   idle               one application showing its packaged page, not in a call, once the caret
//                      of its focused field rests, and in its first seconds while the caret blinks
//   N remote videos    B showing N 360p streams that senders of four streams each send (N = 0,
//                      the call with no video, is the base of the rest)
//
// CPU is the sum over every process of the application (the web engine's included), memory their
// proportional set size.
//   call_bench [--quick] [--pictures DIR] [--videos N] [--idle N] [--stage DIR]
//     --quick      fewer clicks and changes
//     --pictures   screenshots of the call and of each count of videos, into DIR
//     --videos N   only the call with N remote videos, held for a minute after its figures so that
//                  a profiler can be pointed at the receiver
//     --idle N     only the idle figure, N times
//     --stage      runs DIR/bin/Quentava in place of the build's, to compare two builds
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/app_process.h"
#include "bench/click_delays.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "tests/support/display.h"
#include "tests/support/media_server.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace test = quentava::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAudioMid = 10;
constexpr int kVideoMid = 11;

// The bench page: the configuration is set in front of it.
constexpr char kPage[] = R"P(<body style="margin:0;background:transparent"><script>
function call(method, params) {
  var request = {method: method};
  if (params !== undefined) request.params = params;
  return JSON.parse(window.jsonrpc_send(JSON.stringify(request)));
}
window.norviInfo = window.norviInfo || {};
window.norviInfo.jsonrpc_event = function (event) {
  if (event && event.method === 'notify.media.streamStatus')
    window.norvi_log('bench status ' + JSON.stringify(event.params));
};
call('wnd_resize', {w: config.w, h: config.h});
call('media_setFillColor', {r: 0, g: 0, b: 80});
call('media_setCookie', config.cookie);
if (config.sendAudio) {
  call('media_upAudio', {mid: config.sendAudio, bEnable: 1});
  call('media_setUpAudioChannel', {channel: 1});
}
config.sendVideo.forEach(function (mid) {
  call('media_upVideo', {mid: mid, bitrate: config.bitrate, EncodeParams: {'i-interval': 2}});
});
if (config.recvAudio) call('media_playAudio', {mid: config.recvAudio, bEnable: 1});
var side = Math.ceil(Math.sqrt(config.recvVideo.length));
config.recvVideo.forEach(function (mid, i) {
  var rect = call('media_createRect', {x: (i % side) / side, y: Math.floor(i / side) / side,
                                       w: 1 / side, h: 1 / side, z: 0}).result;
  call('media_playVideo', {rect: {id: rect.id}, mid: mid});
});
// As the call page does: with no signalling, a receiver that joins late starts at a key frame.
setInterval(function () {
  config.sendVideo.forEach(function (mid) { call('media_forceIFrame', {mid: mid}); });
}, 2000);
call('notify_attach', {items: [{name: 'notify.media.streamStatus', get: true, update: true,
                                interval: 1000}]});
window.norvi_log('bench ready');
</script></body>)P";

struct PageConfig {
    std::string cookie;
    int w = 640, h = 360;
    int sendAudio = 0, recvAudio = 0;
    std::vector<int> sendVideo, recvVideo;
    int bitrate = 600;
};

PageConfig Side(std::string cookie, int w, int h) {
    PageConfig config;
    config.cookie = std::move(cookie);
    config.w = w;
    config.h = h;
    return config;
}

std::string Numbers(const std::vector<int>& list) {
    std::string text = "[";
    for (size_t i = 0; i < list.size(); ++i)
        text += (i ? "," : "") + std::to_string(list[i]);
    return text + "]";
}

std::string PageFor(const PageConfig& c) {
    std::ostringstream config;
    config << "<script>var config = {cookie: '" << c.cookie << "', w: " << c.w << ", h: " << c.h
           << ", sendAudio: " << c.sendAudio << ", recvAudio: " << c.recvAudio
           << ", sendVideo: " << Numbers(c.sendVideo) << ", recvVideo: " << Numbers(c.recvVideo)
           << ", bitrate: " << c.bitrate << "};</script>";
    return config.str() + kPage;
}

// CPU seconds and proportional set size of every process in one process group, and the part of it
// that is anonymous memory. The rest is the group's share of mapped files, mostly the web engine's
// and the graphics stack's libraries: it shrinks as other processes on the machine map the same
// files, so it moves with whatever else runs, while the anonymous part does not.
struct Usage {
    double cpu = 0;
    double pss_mib = 0;
    double private_mib = 0;
};

Usage GroupUsage(pid_t group) {
    static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    Usage usage;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::string stat = quentava::ReadWholeFile(entry.path() / "stat").value_or("");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (pgrp != group) continue;
        std::string skip;
        for (int i = 0; i < 8; ++i)
            fields >> skip;
        double utime = 0, stime = 0;
        fields >> utime >> stime;
        usage.cpu += (utime + stime) / tick;
        std::istringstream rollup(
            quentava::ReadWholeFile(entry.path() / "smaps_rollup").value_or(""));
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.starts_with("Pss:")) usage.pss_mib += std::atof(line.c_str() + 4) / 1024;
            if (line.starts_with("Pss_Anon:"))
                usage.private_mib += std::atof(line.c_str() + 9) / 1024;
        }
    }
    return usage;
}

// Percent of one core and memory over `length`, from the processes alive at its end.
struct Load {
    double cpu_percent = 0;
    double pss_mib = 0;
    double private_mib = 0;
};

Load MeasureLoad(pid_t group, std::chrono::milliseconds length) {
    Usage before = GroupUsage(group);
    auto start = Clock::now();
    std::this_thread::sleep_for(length);
    Usage after = GroupUsage(group);
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return {100 * (after.cpu - before.cpu) / wall, after.pss_mib, after.private_mib};
}

// One application of the call, running the bench page.
fs::path g_stage;  // the tree whose executable runs; empty for the build's

class App {
  public:
    App(const test::Display& display, const std::string& camera, const std::string& page)
        : display_(display),
          process_(display, page, {},
                   {{"QUENTAVA_CAMERA", camera.empty() ? "video4linux2:/nonexistent" : camera}},
                   g_stage) {}

    pid_t pid() const { return process_.pid(); }
    const fs::path& home() const { return process_.home(); }

    // The latest status report the page logged, or none.
    quentava::JsonPtr LastStatus() const {
        std::string log = process_.Log();
        size_t at = log.rfind("bench status ");
        if (at == std::string::npos) return nullptr;
        size_t end = log.find('\n', at);
        return quentava::ParseJson(
            log.substr(at + 13, end == std::string::npos ? end : end - at - 13));
    }

    // Places the window; false when it has not appeared.
    bool Move(int x, int y) {
        std::string id;
        bool found = test::WaitFor(
            [&] {
                std::istringstream ids(display_.Run(
                    {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid())}));
                return static_cast<bool>(ids >> id);
            },
            30s);
        if (!found) return false;
        display_.Xdotool({"windowmove", id, std::to_string(x), std::to_string(y)});
        return true;
    }

    bool WaitReady() const {
        return test::WaitFor(
            [&] { return process_.Log().find("bench ready") != std::string::npos; }, 30s);
    }

  private:
    const test::Display& display_;
    quentava::bench::AppProcess process_;
};

// The frame rates of the received video streams in a status report.
std::vector<double> DownFrameRates(const cJSON* status) {
    std::vector<double> rates;
    const cJSON* video = cJSON_GetObjectItemCaseSensitive(status, "video");
    const cJSON* stream = nullptr;
    cJSON_ArrayForEach(stream, video) {
        const cJSON* direction = cJSON_GetObjectItemCaseSensitive(stream, "direction");
        const cJSON* fps = cJSON_GetObjectItemCaseSensitive(stream, "fps");
        if (cJSON_IsString(direction) && std::strcmp(direction->valuestring, "down") == 0 &&
            cJSON_IsNumber(fps)) {
            rates.push_back(fps->valuedouble);
        }
    }
    return rates;
}

bool AllReceiving(const App& app, size_t streams, double fps) {
    quentava::JsonPtr status = app.LastStatus();
    if (!status) return false;
    std::vector<double> rates = DownFrameRates(status.get());
    return rates.size() == streams &&
           std::all_of(rates.begin(), rates.end(), [&](double r) { return r >= fps; });
}

struct Spread {
    double median = -1, max = -1;
    size_t count = 0;
};

Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back(), values.size()};
}

// A screen that the camera films: its root window is painted white or black.
class FilmedScreen {
  public:
    explicit FilmedScreen(const std::string& name) : x_(XOpenDisplay(name.c_str())) {}
    ~FilmedScreen() {
        if (x_ != nullptr) XCloseDisplay(x_);
    }
    FilmedScreen(const FilmedScreen&) = delete;
    FilmedScreen& operator=(const FilmedScreen&) = delete;

    bool ok() const { return x_ != nullptr; }
    void Paint(bool white) {
        Window root = DefaultRootWindow(x_);
        XSetWindowBackground(x_, root, white ? WhitePixel(x_, 0) : BlackPixel(x_, 0));
        XClearWindow(x_, root);
        XSync(x_, False);
    }

  private:
    ::Display* x_;
};

int Brightness(const test::Rgb& c) {
    return (c.r + c.g + c.b) / 3;
}

// Turns the filmed screen white and black and times the change at (x, y) of the display.
Spread CaptureToScreen(FilmedScreen& filmed, const test::Display& display, int x, int y,
                       int changes) {
    std::vector<double> delays;
    bool white = false;
    filmed.Paint(white);
    test::WaitFor([&] { return Brightness(display.Pixel(x, y)) < 60; }, 5s);
    for (int i = 0; i < changes; ++i) {
        white = !white;
        std::this_thread::sleep_for(300ms);
        auto start = Clock::now();
        filmed.Paint(white);
        bool seen = false;
        while (Clock::now() - start < 2s) {
            int b = Brightness(display.Pixel(x, y));
            if (white ? b > 180 : b < 60) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        if (seen)
            delays.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return SpreadOf(delays);
}

void PrintLoad(const char* what, const Load& load) {
    std::printf("%s: cpu %.1f %% of one core, memory %.0f MiB (private %.0f MiB)\n", what,
                load.cpu_percent, load.pss_mib, load.private_mib);
    std::fflush(stdout);
}

int CallFigures(const test::Display& display, const test::Display& filmed_display, bool quick,
                const fs::path& pictures) {
    test::MediaServer server;
    FilmedScreen filmed(filmed_display.name());
    if (!server.ok() || !filmed.ok()) {
        std::printf("call: no media server or filmed screen\n");
        return 1;
    }
    PageConfig a = Side(server.Cookie("A"), 320, 180);
    a.sendAudio = kAudioMid;
    a.sendVideo = {kVideoMid};
    a.bitrate = 2500;
    PageConfig b = Side(server.Cookie("B"), 640, 360);
    b.recvAudio = kAudioMid;
    b.recvVideo = {kVideoMid};
    App sender(display, "x11grab:" + filmed_display.name(), PageFor(a));
    App receiver(display, "", PageFor(b));
    if (!sender.WaitReady() || !receiver.WaitReady() || !sender.Move(900, 600) ||
        !receiver.Move(0, 0)) {
        std::printf("call: the applications did not start their pages\n");
        return 1;
    }
    if (!test::WaitFor([&] { return AllReceiving(receiver, 1, 20); }, 30s)) {
        std::printf("call: no video arrived\n");
        return 1;
    }

    Spread sound = SpreadOf(quentava::bench::ClickDelays(quick ? 8 : 20));
    if (sound.count == 0) {
        std::printf("mouth to ear: no click came through\n");
    } else {
        std::printf("mouth to ear: median %.0f ms, max %.0f ms over %zu clicks\n", sound.median,
                    sound.max, sound.count);
    }

    Spread picture = CaptureToScreen(filmed, display, 160, 90, quick ? 8 : 20);
    if (picture.count == 0) {
        std::printf("capture to screen: no change came through\n");
    } else {
        std::printf("capture to screen: median %.0f ms, max %.0f ms over %zu changes\n",
                    picture.median, picture.max, picture.count);
    }
    std::fflush(stdout);
    if (!pictures.empty()) display.Screenshot(pictures / "call.png");

    // Ten seconds of the 720p stream: what A sent, as the server saw it, and what B reports.
    auto units = [&] {
        std::vector<uint16_t> sequences;
        for (const auto& m : server.Media()) {
            if (m.ssrc == kVideoMid && m.type != 0) sequences.push_back(m.sequence);
        }
        return sequences;
    };
    size_t before = units().size();
    std::vector<double> received;
    auto start = Clock::now();
    Load sending{}, receiving{};
    std::thread load([&] { sending = MeasureLoad(sender.pid(), 10s); });
    receiving = MeasureLoad(receiver.pid(), 10s);
    load.join();
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<uint16_t> all = units();
    size_t gaps = 0;
    for (size_t i = before + 1; i < all.size(); ++i)
        gaps += static_cast<uint16_t>(all[i] - all[i - 1] - 1);
    if (quentava::JsonPtr status = receiver.LastStatus()) received = DownFrameRates(status.get());
    std::printf(
        "720p at 30 fps: sent %.1f fps (%zu units in %.1f s, %zu missing), received %.0f "
        "fps\n",
        static_cast<double>(all.size() - before) / wall, all.size() - before, wall, gaps,
        received.empty() ? 0.0 : received.front());
    PrintLoad("call, sender (720p and audio)", sending);
    PrintLoad("call, receiver (720p and audio)", receiving);
    return 0;
}

// One application left alone with its packaged page: while the caret of its focused field blinks
// (the toolkit's blink timeout, ten seconds, runs from the start) and once the caret rests.
struct IdleLoads {
    Load blinking, resting;
};

IdleLoads Idle(const test::Display& display) {
    App app(display, "", "");
    // The packaged page has painted well before this.
    std::this_thread::sleep_for(3s);
    IdleLoads loads;
    loads.blinking = MeasureLoad(app.pid(), 6s);
    std::this_thread::sleep_for(5s);
    loads.resting = MeasureLoad(app.pid(), 10s);
    return loads;
}

void PrintIdle(const IdleLoads& loads) {
    PrintLoad("idle, packaged page", loads.resting);
    PrintLoad("idle, packaged page, caret blinking", loads.blinking);
}

// B showing `count` 360p streams that A sends; none when they did not all arrive. With `hold`, the
// call stays up that long after the figures, for a profiler.
std::optional<Load> RemoteVideos(const test::Display& display, int count, const fs::path& pictures,
                                 std::chrono::seconds hold) {
    test::MediaServer server;
    PageConfig b = Side(server.Cookie("B"), 640, 360);
    b.recvAudio = kAudioMid;
    // One capture thread runs the encoders of every stream of its application, so the streams are
    // spread over several senders; the first also sends the audio.
    constexpr int kStreamsPerSender = 4;
    std::vector<std::unique_ptr<App>> senders;
    for (int first = 0; first == 0 || first < count; first += kStreamsPerSender) {
        PageConfig a = Side(server.Cookie("A" + std::to_string(first)), 320, 180);
        if (first == 0) a.sendAudio = kAudioMid;
        for (int i = first; i < std::min(count, first + kStreamsPerSender); ++i) {
            a.sendVideo.push_back(10 * i + 11);
            b.recvVideo.push_back(10 * i + 11);
        }
        senders.push_back(
            std::make_unique<App>(display, "lavfi:testsrc2=size=640x360:rate=30", PageFor(a)));
    }
    App receiver(display, "", PageFor(b));
    for (auto& sender : senders) {
        if (!sender->WaitReady() || !sender->Move(900, 600)) return std::nullopt;
    }
    if (!receiver.WaitReady() || !receiver.Move(0, 0)) return std::nullopt;
    if (!test::WaitFor([&] { return AllReceiving(receiver, static_cast<size_t>(count), 20); },
                       40s)) {
        return std::nullopt;
    }
    // With no video the wait above ends at the first status report, while the call is still
    // starting (the web process settling, the sound and the links opening); with videos it ends
    // seconds later. Each call settles alike before it is measured, as the idle page does.
    std::this_thread::sleep_for(5s);
    Load load = MeasureLoad(receiver.pid(), 10s);
    if (!pictures.empty())
        display.Screenshot(pictures / ("videos-" + std::to_string(count) + ".png"));
    if (hold.count() > 0) {
        std::printf("holding the call for %lld s: receiver %d in %s\n",
                    static_cast<long long>(hold.count()), receiver.pid(), receiver.home().c_str());
        std::fflush(stdout);
        std::this_thread::sleep_for(hold);
    }
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    fs::path pictures;
    int only = -1;  // one count of remote videos, held for a profiler
    int idle_rounds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        if (option == "--quick") {
            quick = true;
        } else if (option == "--pictures" && i + 1 < argc) {
            pictures = fs::absolute(argv[++i]);
            fs::create_directories(pictures);
        } else if (option == "--videos" && i + 1 < argc) {
            only = std::atoi(argv[++i]);
        } else if (option == "--idle" && i + 1 < argc) {
            idle_rounds = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--stage" && i + 1 < argc) {
            g_stage = fs::absolute(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: call_bench [--quick] [--pictures DIR] [--videos N] [--idle N] "
                         "[--stage DIR]\n");
            return 2;
        }
    }
    test::SoundServer sound;  // PULSE_SERVER now names it, for this program and the applications
    test::Display display(false);
    test::Display filmed(false);
    if (!sound.running() || !display.ok() || !filmed.ok()) {
        std::fprintf(stderr, "no private display or sound server could be started\n");
        return 1;
    }
    if (idle_rounds > 0) {
        for (int i = 0; i < idle_rounds; ++i)
            PrintIdle(Idle(display));
        return 0;
    }
    if (only >= 0) {
        std::optional<Load> load = RemoteVideos(display, only, pictures, 60s);
        if (load) PrintLoad((std::to_string(only) + " remote 360p videos").c_str(), *load);
        return load ? 0 : 1;
    }
    int status = CallFigures(display, filmed, quick, pictures);

    PrintIdle(Idle(display));
    std::vector<std::pair<int, Load>> loads;
    for (int count : {0, 1, 4, 9, 16}) {
        std::optional<Load> load = RemoteVideos(display, count, pictures, 0s);
        if (!load) {
            std::printf("%d remote videos: not all arrived\n", count);
            status = 1;
            continue;
        }
        loads.emplace_back(count, *load);
        std::string what = std::to_string(count) + " remote 360p videos";
        PrintLoad(what.c_str(), *load);
    }
    // Growth: what each video adds to the call with none, on average. No worse than linear when
    // it does not rise with the number of videos. Memory is the private part, which other
    // processes do not move.
    if (loads.size() == 5) {
        auto each = [&](size_t at, double Load::*field) {
            return (loads[at].second.*field - loads[0].second.*field) / loads[at].first;
        };
        std::printf(
            "each video, on average: cpu %.1f, %.1f, %.1f, %.1f %%; private memory %.1f, %.1f, "
            "%.1f, %.1f MiB (1, 4, 9, 16 videos)\n",
            each(1, &Load::cpu_percent), each(2, &Load::cpu_percent), each(3, &Load::cpu_percent),
            each(4, &Load::cpu_percent), each(1, &Load::private_mib), each(2, &Load::private_mib),
            each(3, &Load::private_mib), each(4, &Load::private_mib));
    }
    return status;
}
