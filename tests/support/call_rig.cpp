#include "tests/support/call_rig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "tests/support/app_log.h"
#include "tests/support/speech.h"

namespace quentava::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 16000;
constexpr size_t kEnvelopeFrame = kRate / 50;  // 20 ms

std::vector<double> Envelope(const std::vector<int16_t>& samples) {
    std::vector<double> envelope;
    for (size_t at = 0; at + kEnvelopeFrame <= samples.size(); at += kEnvelopeFrame) {
        envelope.push_back(Rms(samples, at, kEnvelopeFrame));
    }
    return envelope;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    double mean_a = 0, mean_b = 0;
    for (size_t i = 0; i < n; ++i) {
        mean_a += a[i];
        mean_b += b[i];
    }
    mean_a /= double(n);
    mean_b /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - mean_a) * (b[i] - mean_b);
        aa += (a[i] - mean_a) * (a[i] - mean_a);
        bb += (b[i] - mean_b) * (b[i] - mean_b);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

bool PortFree(int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

bool SameColour(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

}  // namespace

double EnvelopeMatch(const std::vector<int16_t>& heard, const std::vector<int16_t>& voice) {
    std::vector<double> got = Envelope(heard);
    std::vector<double> loop = Envelope(voice);
    if (got.empty() || loop.empty()) return 0;
    // The voice is played over and over: every lag within one pass is a candidate.
    double best = -1;
    std::vector<double> shifted(got.size());
    for (size_t lag = 0; lag < loop.size(); ++lag) {
        for (size_t i = 0; i < got.size(); ++i)
            shifted[i] = loop[(lag + i) % loop.size()];
        best = std::max(best, Correlation(got, shifted));
    }
    return best;
}

bool WriteWav(const fs::path& file, const std::vector<int16_t>& samples) {
    std::ofstream out(file, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    uint32_t bytes = uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
    return bool(out);
}

CallSide::CallSide(SideSetup setup)
    : setup_(std::move(setup)), display_(false), sound_(false), work_(home_ / "work") {
    fs::create_directories(work_ / "log");
    fs::create_directories(home_ / "run");
    chmod((home_ / "run").c_str(), 0700);
    // One pass of the loop: the sentence and a second of silence, so that the envelope has a
    // shape to be recognised by.
    spoken_ = Speech(setup_.voice.name, setup_.voice.text);
    spoken_.resize(spoken_.size() + kRate, 0);
    std::vector<int16_t> loop;
    while (loop.size() < size_t(kRate) * 300)
        loop.insert(loop.end(), spoken_.begin(), spoken_.end());
    WriteWav(home_ / "voice.wav", loop);
}

CallSide::~CallSide() {
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    EndProgram(player_);
    // What the application printed outlives the test, for a look after a failure.
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        std::replace(name.begin(), name.end(), '/', '-');
        fs::path kept =
            fs::path(QUENTAVA_TEST_OUTPUT_DIR) / "e2e-output" / (name + "-" + setup_.name);
        std::error_code ignored;
        fs::create_directories(kept.parent_path(), ignored);
        fs::copy_file(home_ / "app.out", kept.string() + ".out",
                      fs::copy_options::overwrite_existing, ignored);
    }
}

bool CallSide::Start(const std::map<std::string, std::string>& environment) {
    if (!display_.ok() || !sound_.running()) return false;
    std::map<std::string, std::string> variables = {
        {"DISPLAY", display_.name()},
        {"HOME", home_.path().string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
        {"XDG_CACHE_HOME", (home_ / ".cache").string()},
        {"XDG_RUNTIME_DIR", (home_ / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
        {"PULSE_SERVER", sound_.Environment().at("PULSE_SERVER")},
        {"QUENTAVA_CAMERA", "lavfi:" + setup_.camera},
        {"QUENTAVA_SCREEN", "lavfi:" + setup_.screen},
    };
#if defined(__SANITIZE_ADDRESS__)
    // After a call, the leak check at the application's exit finds two records of Mesa's GLX
    // (its display record and its libXext extension record). Mesa's GLX is loaded and unloaded by
    // the GL dispatch library while the application runs, so one of them can no longer be named
    // and no suppression can match it. The shell's end-to-end tests check the application's exit
    // for leaks; here the applications run without that check.
    const char* asan = std::getenv("ASAN_OPTIONS");
    variables["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
#endif
    for (const auto& [key, value] : environment)
        variables[key] = value;
    if (player_ <= 0) player_ = sound_.PlayIntoMicrophone(home_ / "voice.wav");
    fs::path program = fs::path(QUENTAVA_STAGE) / "bin" / "Quentava";
    pid_ = Spawn({program.string()}, variables, home_ / "app.out", work_);
    if (pid_ <= 0) return false;
    // The window is up once it is mapped and, with the packaged page, its title bar is painted.
    return WaitFor(
        [&] {
            window_ = display_.WindowGeometry("talvemo");
            return window_.w > 0 &&
                   (own_page_ || SameColour(Pixel(500, 20), Rgb{0x1f, 0x24, 0x2c}, 3));
        },
        60s);
}

void CallSide::WritePage(const std::string& html) {
    own_page_ = ReplaceFile(home_ / "Documents" / "Talvemo" / "index.html", html);
}

Display::Geometry CallSide::FindWindow() {
    WaitFor([&] {
        window_ = display_.WindowGeometry("talvemo");
        return window_.w > 0;
    });
    return window_;
}

void CallSide::Click(int x, int y) {
    FindWindow();  // it may have moved since
    display_.Xdotool(
        {"mousemove", std::to_string(window_.x + x), std::to_string(window_.y + y), "click", "1"});
}

void CallSide::Join(const std::string& cookie, const StreamIds& ids) {
    // The cookie field first; the stream ids follow it in the order of the tab key.
    Click(PageLayout::kCookie);
    display_.Xdotool({"key", "ctrl+a"});
    display_.Xdotool({"type", "--delay", "2", cookie});
    for (int id : {ids.send_audio, ids.send_video, ids.receive_audio, ids.receive_video}) {
        display_.Xdotool({"key", "Tab", "ctrl+a", "BackSpace"});
        if (id != 0) display_.Xdotool({"type", "--delay", "2", std::to_string(id)});
    }
    display_.Xdotool({"key", "Return"});
}

int CallSide::WaitExit(std::chrono::milliseconds limit) {
    int status = test::WaitExit(pid_, limit);
    pid_ = -1;
    return status;
}

bool CallSide::Running() const {
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

Rgb CallSide::Pixel(int x, int y) const {
    return display_.Pixel(window_.x + x, window_.y + y);
}

bool CallSide::WaitColour(int x, int y, Rgb colour, int tolerance, std::chrono::milliseconds limit,
                          Rgb* seen) {
    Rgb last;
    bool ok = WaitFor(
        [&] {
            FindWindow();  // it may have moved since
            last = Pixel(x, y);
            return SameColour(last, colour, tolerance);
        },
        limit);
    if (seen != nullptr) *seen = last;
    return ok;
}

void CallSide::Screenshot(const std::string& name) const {
    display_.Screenshot(fs::path(QUENTAVA_TEST_OUTPUT_DIR) / "e2e-screens" / (name + ".png"));
}

std::vector<int16_t> CallSide::Listen(std::chrono::milliseconds length) {
    return sound_.RecordSpeaker(length);
}

std::string CallSide::Log() const {
    return ReadLogFolder(work_ / "log");
}

bool CallSide::WaitLog(const std::string& text, std::chrono::milliseconds limit) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, limit);
}

int CallSide::Count(const std::string& text) const {
    return Occurrences(Log(), text);
}

CallRig::CallRig(bool sm4, bool server_process) : server_process_(server_process) {
    if (sm4) {
        options_.cipherType = 1;
        options_.keyText = "ZGVtb2NhbGxrZXkxMjM0NTY=";
    }
    // The link layer writes its log into the working folder.
    previous_folder_ = fs::current_path();
    fs::current_path(server_folder_.path());
    StartServer();
    a_ = std::make_unique<CallSide>(SideSetup{
        "A",
        "color=c=0xd02020:size=640x360:rate=30",
        "color=c=0x20c040:size=1280x720:rate=10",
        {"en-us+m3", "This is side A of the call. One, two, three, can you hear me now?"}});
    b_ = std::make_unique<CallSide>(
        SideSetup{"B",
                  "color=c=0x2040e0:size=640x360:rate=30",
                  "color=c=0xe0c020:size=1280x720:rate=10",
                  {"en-gb+f2", "Side B here. Loud and clear, the picture is fine as well."}});
}

CallRig::~CallRig() {
    a_.reset();
    b_.reset();
    StopServer();
    std::error_code ignored;
    fs::current_path(previous_folder_, ignored);
}

bool CallRig::Start() {
    if (Cookie("A").empty() || !a_->Start() || !b_->Start()) return false;
    a_->Join(Cookie("A"), IdsOfA());
    b_->Join(Cookie("B"), IdsOfB());
    return true;
}

std::string CallRig::Cookie(const std::string& side) {
    if (server_) return server_->ok() ? server_->Cookie(side) : "";
    return cookies_[side];
}

void CallRig::StopServer() {
    server_.reset();
    if (server_pid_ > 0) {
        kill(server_pid_, SIGTERM);
        if (test::WaitExit(server_pid_, 10s) < 0) kill(server_pid_, SIGKILL);
        server_pid_ = -1;
    }
}

void CallRig::StartServer() {
    // A port given up a moment ago may still be held while the link layer's threads end.
    if (options_.port != 0) WaitFor([&] { return PortFree(options_.port); }, 60s);
    if (!server_process_) {
        server_ = std::make_unique<MediaServer>(options_);
        if (server_->ok()) options_.port = server_->port();
        return;
    }
    // The server prints its port and a cookie for each side; a restart keeps the port, and so
    // the cookies.
    fs::path output = server_folder_ / "server.out";
    fs::remove(output);
    std::vector<std::string> argv = {QUENTAVA_TEST_MEDIA_SERVER, std::to_string(options_.port)};
    if (options_.cipherType != 0) argv.push_back(options_.keyText);
    server_pid_ = Spawn(argv, {}, output, server_folder_.path());
    WaitFor(
        [&] {
            std::string text = ReadWholeFile(output).value_or("");
            for (const char* side : {"A", "B"}) {
                std::string marker = std::string("cookie ") + side + ": ";
                size_t at = text.find(marker);
                size_t end = at == std::string::npos ? at : text.find('\n', at);
                if (end == std::string::npos) return false;
                cookies_[side] = text.substr(at + marker.size(), end - at - marker.size());
            }
            size_t port = text.find("port ");
            if (port != std::string::npos) options_.port = std::atoi(text.c_str() + port + 5);
            return true;
        },
        30s);
}

}  // namespace quentava::test
