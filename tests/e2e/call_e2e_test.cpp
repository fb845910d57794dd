// The whole call: two real applications, each on its own display and sound server, in a call
// through the test media server, with and without SM4 on the media. Each is driven through the
// packaged page as a user would, and judged by its window's pixels, its speaker and its log.
#include <gtest/gtest.h>

#include <opus.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/atomic_file.h"
#include "tests/support/call_rig.h"
#include "tests/support/sanitized.h"

namespace quentava::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pictures arrive through capture, encoder, server, decoder and compositor: allow for the
// colour conversions on the way.
constexpr int kTolerance = 40;
const Rgb kRedCamera{0xd0, 0x20, 0x20};
const Rgb kBlueCamera{0x20, 0x40, 0xe0};
const Rgb kGreenScreen{0x20, 0xc0, 0x40};
const Rgb kPageBackground{21, 24, 29};
const Rgb kPanel{0x1f, 0x24, 0x2c};  // the page's cards, and a video slot's note
// Well below speech at the speaker (hundreds to thousands), above what an idle one plays.
constexpr double kSilence = 30;
// Media-control actions of the server.
constexpr uint32_t kSwitchAction = 13;
constexpr uint32_t kBandwidthAction = 18;

std::string Describe(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

class Call : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        rig_ = std::make_unique<CallRig>(GetParam());
        ASSERT_TRUE(rig_->Start()) << "the applications did not come up";
    }
    void TearDown() override { rig_.reset(); }

    std::string Name(const std::string& what) const { return what + (GetParam() ? "-sm4" : ""); }

    // Listens at `side`'s speaker until it plays `voice`, recognised by its envelope, which must
    // match far better than that of `other` (the side's own voice, say).
    struct Heard {
        double voice = -1, other = -1;
    };
    static bool Hears(CallSide& side, const std::vector<int16_t>& voice,
                      const std::vector<int16_t>& other, Heard* heard,
                      std::chrono::seconds limit = 60s) {
        return WaitFor(
            [&] {
                std::vector<int16_t> recorded = side.Listen(4s);
                heard->voice = EnvelopeMatch(recorded, voice);
                heard->other = EnvelopeMatch(recorded, other);
                return heard->voice > 0.6 && heard->voice > heard->other + 0.2;
            },
            limit);
    }

    // Waits until each side's remote slot shows the other side's camera.
    static ::testing::AssertionResult EachShowsTheOthersCamera(CallSide& a, CallSide& b) {
        for (auto [side, camera] : {std::pair{&a, kBlueCamera}, std::pair{&b, kRedCamera}}) {
            Rgb seen;
            if (!side->WaitColour(PageLayout::kRemote[0], PageLayout::kRemote[1], camera,
                                  kTolerance, 60s, &seen)) {
                return ::testing::AssertionFailure()
                       << side->name() << " shows " << Describe(seen) << "\n"
                       << side->Log();
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Listens at `side`'s speaker until it falls silent; `level` is what it played last.
    static bool FallsSilent(CallSide& side, double* level) {
        return WaitFor(
            [&] {
                *level = Rms(side.Listen(2s));
                return *level < kSilence;
            },
            30s);
    }

    std::unique_ptr<CallRig> rig_;
};

TEST_P(Call, EachSideShowsTheOthersPictureAndHearsTheOthersVoice) {
    CallSide& a = rig_->a();
    CallSide& b = rig_->b();
    ASSERT_TRUE(EachShowsTheOthersCamera(a, b));
    Rgb seen;
    // In the rectangle under the page's remote slot, and not beside it.
    using L = PageLayout;
    for (CallSide* side : {&a, &b}) {
        Rgb inside = side == &a ? kBlueCamera : kRedCamera;
        struct Probe {
            int x, y;
            Rgb colour;
        };
        for (Probe probe : {Probe{L::kRemoteLeft + 6, L::kRemote[1], inside},
                            Probe{L::kRemoteLeft - 6, L::kRemote[1], kPageBackground},
                            Probe{L::kRemoteRight - 6, L::kRemote[1], inside},
                            Probe{L::kRemoteRight + 6, L::kRemote[1], kPageBackground},
                            Probe{L::kRemote[0], L::kRemoteTop + 6, inside},
                            Probe{L::kRemote[0], L::kRemoteTop - 6, kPageBackground},
                            Probe{L::kRemote[0], L::kRemoteBottom - 6, inside},
                            Probe{L::kRemote[0], L::kRemoteBottom + 6, kPageBackground}}) {
            EXPECT_TRUE(side->WaitColour(probe.x, probe.y, probe.colour, kTolerance, 10s, &seen))
                << side->name() << " at " << probe.x << ", " << probe.y << ": " << Describe(seen);
        }
    }
    a.Screenshot(Name("call-a"));
    b.Screenshot(Name("call-b"));
    // Each preview shows its own camera.
    EXPECT_TRUE(a.WaitColour(PageLayout::kPreview[0], PageLayout::kPreview[1], kRedCamera,
                             kTolerance, 20s, &seen))
        << Describe(seen);
    EXPECT_TRUE(b.WaitColour(PageLayout::kPreview[0], PageLayout::kPreview[1], kBlueCamera,
                             kTolerance, 20s, &seen))
        << Describe(seen);

    Heard heard;
    EXPECT_TRUE(Hears(a, b.spoken(), a.spoken(), &heard))
        << "A's speaker matches B's voice by " << heard.voice << ", its own by " << heard.other;
    std::printf("A hears B's voice: envelope match %.2f (its own voice %.2f)\n", heard.voice,
                heard.other);
    EXPECT_TRUE(Hears(b, a.spoken(), b.spoken(), &heard))
        << "B's speaker matches A's voice by " << heard.voice << ", its own by " << heard.other;
    std::printf("B hears A's voice: envelope match %.2f (its own voice %.2f)\n", heard.voice,
                heard.other);
}

TEST_P(Call, MutingStopsTheSoundAtTheFarEndUntilUnmuted) {
    CallSide& a = rig_->a();
    CallSide& b = rig_->b();
    Heard heard;
    ASSERT_TRUE(Hears(b, a.spoken(), b.spoken(), &heard)) << heard.voice;

    a.Click(PageLayout::kMute);
    ASSERT_TRUE(a.WaitLog("call: microphone muted", 20s)) << a.Log();
    double level = 0;
    EXPECT_TRUE(FallsSilent(b, &level)) << "B's speaker still plays at RMS " << level;
    // And it stays quiet while A goes on speaking.
    EXPECT_LT(Rms(b.Listen(3s)), kSilence);

    a.Click(PageLayout::kMute);
    ASSERT_TRUE(a.WaitLog("call: microphone on", 20s)) << a.Log();
    EXPECT_TRUE(Hears(b, a.spoken(), b.spoken(), &heard)) << heard.voice << " " << heard.other;
}

TEST_P(Call, ScreenSharingTakesTheCamerasPlaceAtTheFarEnd) {
    CallSide& a = rig_->a();
    CallSide& b = rig_->b();
    using L = PageLayout;
    Rgb seen;
    ASSERT_TRUE(b.WaitColour(L::kRemote[0], L::kRemote[1], kRedCamera, kTolerance, 60s, &seen))
        << Describe(seen);

    a.Click(L::kScreen);
    ASSERT_TRUE(a.WaitLog("call: sharing the screen", 20s)) << a.Log();
    EXPECT_TRUE(b.WaitColour(L::kRemote[0], L::kRemote[1], kGreenScreen, kTolerance, 60s, &seen))
        << "B shows " << Describe(seen);
    b.Screenshot(Name("screen-shared-b"));
    // A's own preview still shows its camera.
    EXPECT_TRUE(a.WaitColour(L::kPreview[0], L::kPreview[1], kRedCamera, kTolerance, 10s, &seen))
        << Describe(seen);

    a.Click(L::kScreen);
    ASSERT_TRUE(a.WaitLog("call: sending the camera", 20s)) << a.Log();
    EXPECT_TRUE(b.WaitColour(L::kRemote[0], L::kRemote[1], kRedCamera, kTolerance, 60s, &seen))
        << "B shows " << Describe(seen);
}

TEST_P(Call, PicturesFollowTheirRectanglesWhenTheyMoveAndSwitch) {
    CallSide& a = rig_->a();
    CallSide& b = rig_->b();
    using L = PageLayout;
    ASSERT_TRUE(EachShowsTheOthersCamera(a, b));
    Rgb seen;
    ASSERT_TRUE(b.WaitLog("call: video of stream 11 arriving", 60s));

    // Maximised, the window fills the display and the remote slot grows to its right edge.
    a.Click(L::kMaximise);
    ASSERT_TRUE(WaitFor([&] { return a.FindWindow().w == a.display().width(); }, 20s));
    Display::Geometry big = a.window();
    EXPECT_TRUE(a.WaitColour(big.w - 12 - 6, L::kRemote[1], kBlueCamera, kTolerance, 20s, &seen))
        << Describe(seen);
    EXPECT_TRUE(
        a.WaitColour(big.w - 12 + 4, L::kRemote[1], kPageBackground, kTolerance, 20s, &seen))
        << Describe(seen);
    a.Screenshot(Name("maximised-a"));

    // Back to its size: the picture shrinks with its slot.
    a.Click(big.w - (1000 - L::kMaximise[0]), L::kMaximise[1]);
    ASSERT_TRUE(WaitFor([&] { return a.FindWindow().w == 1000; }, 20s));
    EXPECT_TRUE(
        a.WaitColour(L::kRemoteRight - 6, L::kRemote[1], kBlueCamera, kTolerance, 20s, &seen))
        << Describe(seen);
    EXPECT_TRUE(
        a.WaitColour(L::kRemoteRight + 6, L::kRemote[1], kPageBackground, kTolerance, 20s, &seen))
        << Describe(seen);

    // The camera off: A's preview rectangle goes, and B's remote slot shows its note again once
    // the stream's status says nothing arrives; the camera on: both come back.
    a.Click(L::kCamera);
    EXPECT_TRUE(a.WaitColour(L::kPreview[0], L::kPreview[1], kPanel, 6, 20s, &seen))
        << Describe(seen);
    EXPECT_TRUE(b.WaitLog("call: video of stream 11 stopped", 60s)) << b.Log();
    EXPECT_TRUE(b.WaitColour(L::kRemote[0], L::kRemote[1], kPanel, 6, 20s, &seen))
        << Describe(seen);
    b.Screenshot(Name("camera-off-b"));
    a.Click(L::kCamera);
    EXPECT_TRUE(a.WaitColour(L::kPreview[0], L::kPreview[1], kRedCamera, kTolerance, 30s, &seen))
        << Describe(seen);
    EXPECT_TRUE(b.WaitColour(L::kRemote[0], L::kRemote[1], kRedCamera, kTolerance, 60s, &seen))
        << Describe(seen);
}

TEST_P(Call, StatusBandwidthAndStreamSwitchEventsReachThePage) {
    CallSide& a = rig_->a();
    // The stream status, every second: the page sees the picture arrive.
    EXPECT_TRUE(a.WaitLog("call: video of stream 21 arriving", 60s)) << a.Log();
    EXPECT_TRUE(rig_->b().WaitLog("call: video of stream 11 arriving", 60s));
    ASSERT_TRUE(rig_->server().Registered("A"));
    // The server's word on the bandwidth, and on what a stream now carries.
    ASSERT_TRUE(rig_->server().SendAction("A", kBandwidthAction,
                                          R"({"BandWidth":777,"SendSize":300,"Up":true})"));
    EXPECT_TRUE(a.WaitLog("call: network recv raising 777", 20s)) << a.Log();
    ASSERT_TRUE(rig_->server().SendAction(
        "A", kSwitchAction, R"({"mid":21,"nid":"n7","name":"Slides","type":"screen"})"));
    EXPECT_TRUE(a.WaitLog("call: stream 21 now shows Slides", 20s)) << a.Log();
}

// The server is a process of its own here, ended and started again on the same port.
class CallWithServerProcess : public Call {
  protected:
    void SetUp() override {
        rig_ = std::make_unique<CallRig>(GetParam(), true);
        ASSERT_TRUE(rig_->Start()) << "the applications did not come up";
    }
};

TEST_P(CallWithServerProcess, AfterTheServerRestartsTheCallComesBackByItself) {
    CallSide& a = rig_->a();
    CallSide& b = rig_->b();
    ASSERT_TRUE(EachShowsTheOthersCamera(a, b));
    ASSERT_TRUE(a.WaitLog("call: video of stream 21 arriving", 60s));
    ASSERT_TRUE(b.WaitLog("call: video of stream 11 arriving", 60s));
    Heard heard;
    ASSERT_TRUE(Hears(a, b.spoken(), a.spoken(), &heard)) << heard.voice;

    rig_->StopServer();
    double level = 0;
    EXPECT_TRUE(FallsSilent(a, &level)) << "with no server A still plays at RMS " << level;
    // And both pages notice that no picture comes.
    EXPECT_TRUE(a.WaitLog("call: video of stream 21 stopped", 60s));
    EXPECT_TRUE(b.WaitLog("call: video of stream 11 stopped", 60s));

    rig_->StartServer();
    EXPECT_TRUE(Hears(a, b.spoken(), a.spoken(), &heard, 120s))
        << heard.voice << " " << heard.other;
    EXPECT_TRUE(Hears(b, a.spoken(), b.spoken(), &heard, 60s)) << heard.voice << " " << heard.other;
    // Pictures flow again: what each page reports of the stream it receives.
    EXPECT_TRUE(WaitFor([&] { return a.Count("call: video of stream 21 arriving") >= 2; }, 90s));
    EXPECT_TRUE(WaitFor([&] { return b.Count("call: video of stream 11 arriving") >= 2; }, 90s));
}

TEST_P(Call, QuittingInTheMiddleOfTheCallEndsWithStatusZeroWithinTwoSeconds) {
    CallSide& a = rig_->a();
    CallSide& b = rig_->b();
    Rgb seen;
    ASSERT_TRUE(a.WaitColour(PageLayout::kRemote[0], PageLayout::kRemote[1], kBlueCamera,
                             kTolerance, 60s, &seen))
        << Describe(seen);
    Heard heard;
    ASSERT_TRUE(Hears(a, b.spoken(), a.spoken(), &heard)) << heard.voice;

    a.Click(PageLayout::kClose);
    auto clicked = std::chrono::steady_clock::now();
    EXPECT_EQ(a.WaitExit(15s), 0);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - clicked);
    std::printf("quitting took %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, kSanitized ? 6s : 2s);  // the sanitizers slow every allocation of the teardown
    EXPECT_TRUE(b.Running());
}

// Side A runs a page of the test's own that holds the same call through the bridge and switches
// the dumps on and off with a key; B is the packaged page.
class CallWithDumps : public Call {
  protected:
    void SetUp() override {
        rig_ = std::make_unique<CallRig>(GetParam());
        CallSide& a = rig_->a();
        a.WritePage(std::string(kPageHelpers) + R"P(<body style="margin:0;background:transparent">
<script>
call('media_setCookie', ')P" +
                    rig_->Cookie("A") + R"P(');
call('media_upAudio', {mid: 10, bEnable: 1});
call('media_setUpAudioChannel', {channel: 1});
call('media_upVideo', {mid: 11, bitrate: 800, EncodeParams: {'i-interval': 1}});
call('media_playAudio', {mid: 20, bEnable: 1});
var rect = call('media_createRectPx', {x: 0, y: 0, z: 0, w: 640, h: 360}).result;
call('media_playVideo', {rect: {id: rect.id}, mid: 21});
setInterval(function () { call('media_forceIFrame', {mid: 11}); }, 1000);
document.addEventListener('keydown', function (e) {
  if (e.key === 'o') say('dumps open ' + JSON.stringify(call('debug_openAll')));
  if (e.key === 'c') say('dumps closed ' + JSON.stringify(call('debug_closeAll')));
});
say('joined');
</script></body>)P");
        ASSERT_TRUE(a.Start());
        ASSERT_TRUE(rig_->b().Start());
        rig_->b().Join(rig_->Cookie("B"), CallRig::IdsOfB());
    }

    static constexpr const char* kPageHelpers = R"(<script>
function call(method, params) {
  var request = {method: method};
  if (params !== undefined) request.params = params;
  return JSON.parse(window.jsonrpc_send(JSON.stringify(request)));
}
function say(text) { console.log(text); }
</script>)";
};

// The audio dumps hold one record per packet: its length (32-bit little-endian), then the RTP
// packet. Decoded, they must be the voice that went through that stream.
std::vector<int16_t> DecodeAudioDump(const fs::path& file, bool* whole) {
    std::string bytes = ReadWholeFile(file).value_or("");
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
    std::vector<int16_t> samples;
    std::vector<int16_t> frame(5760);
    size_t at = 0;
    *whole = decoder != nullptr;
    while (*whole && at + 4 <= bytes.size()) {
        int32_t length = 0;
        std::memcpy(&length, bytes.data() + at, 4);
        at += 4;
        if (length <= 0 || at + size_t(length) > bytes.size()) {
            *whole = false;
            break;
        }
        const auto* packet = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        size_t header = 12 + 4 * size_t(packet[0] & 0x0f);
        if (length >= 12 && (packet[0] & 0x10) != 0 && size_t(length) >= header + 4) {
            header += 4 + 4 * size_t(packet[header + 2] << 8 | packet[header + 3]);
        }
        if ((packet[0] >> 6) != 2 || size_t(length) <= header) {
            *whole = false;
            break;
        }
        int got = opus_decode(decoder, packet + header, length - int(header), frame.data(),
                              int(frame.size()), 0);
        if (got < 0) {
            *whole = false;
            break;
        }
        samples.insert(samples.end(), frame.begin(), frame.begin() + got);
        at += size_t(length);
    }
    if (at != bytes.size()) *whole = false;
    if (decoder != nullptr) opus_decoder_destroy(decoder);
    return samples;
}

TEST_P(CallWithDumps, TheDumpsAreFilesThatFfprobeAndTheDecoderRead) {
    CallSide& a = rig_->a();
    CallSide& b = rig_->b();
    Rgb seen;
    ASSERT_TRUE(a.WaitLog("\"joined\"", 30s)) << a.Log();
    ASSERT_TRUE(a.WaitColour(320, 180, kBlueCamera, kTolerance, 60s, &seen)) << Describe(seen);
    ASSERT_TRUE(b.WaitColour(PageLayout::kRemote[0], PageLayout::kRemote[1], kRedCamera, kTolerance,
                             60s, &seen))
        << Describe(seen);
    Heard heard;
    ASSERT_TRUE(Hears(a, b.spoken(), a.spoken(), &heard)) << heard.voice;

    a.Click(800, 500);
    a.display().Xdotool({"key", "o"});
    ASSERT_TRUE(a.WaitLog(R"(dumps open \"./\")", 20s)) << a.Log();
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char day[32];
    std::snprintf(day, sizeof day, "av_%d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday);
    fs::path folder = a.work() / "Debug" / day;
    // Some seconds of each stream: a few key frames of video, and whole sentences of speech.
    auto big = [&](const char* name, uintmax_t size) {
        std::error_code ignored;
        return fs::file_size(folder / name, ignored) != uintmax_t(-1) &&
               fs::file_size(folder / name, ignored) >= size;
    };
    EXPECT_TRUE(WaitFor(
        [&] {
            return big("up_11.video", 4000) && big("down_21.video", 4000) &&
                   big("up_10.audio", 30000) && big("down_20.audio", 30000);
        },
        90s));
    a.display().Xdotool({"key", "c"});
    ASSERT_TRUE(a.WaitLog("dumps closed {}", 20s)) << a.Log();

    for (const char* name : {"up_11.video", "down_21.video"}) {
        fs::path probe = a.work() / (std::string(name) + ".probe");
        pid_t pid =
            Spawn({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                   "-of", "default=noprint_wrappers=1", (folder / name).string()},
                  {}, probe);
        ASSERT_EQ(WaitExit(pid, 30s), 0) << name << ": " << ReadWholeFile(probe).value_or("");
        std::string text = ReadWholeFile(probe).value_or("");
        EXPECT_NE(text.find("codec_name=h264"), std::string::npos) << name << ": " << text;
        EXPECT_NE(text.find("width=640"), std::string::npos) << name << ": " << text;
        EXPECT_NE(text.find("height=360"), std::string::npos) << name << ": " << text;
    }
    struct AudioDump {
        const char* name;
        const std::vector<int16_t>& voice;
        const std::vector<int16_t>& other;
    };
    for (const AudioDump& dump : {AudioDump{"up_10.audio", a.spoken(), b.spoken()},
                                  AudioDump{"down_20.audio", b.spoken(), a.spoken()}}) {
        bool whole = false;
        std::vector<int16_t> decoded = DecodeAudioDump(folder / dump.name, &whole);
        EXPECT_TRUE(whole) << dump.name;
        double voice = EnvelopeMatch(decoded, dump.voice);
        double other = EnvelopeMatch(decoded, dump.other);
        EXPECT_GT(voice, 0.6) << dump.name;
        EXPECT_GT(voice, other + 0.2) << dump.name;
        std::printf("%s: %zu samples, envelope match %.2f (the other voice %.2f)\n", dump.name,
                    decoded.size(), voice, other);
    }
}

std::string MediaName(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "Sm4" : "Plain";
}
INSTANTIATE_TEST_SUITE_P(Media, Call, ::testing::Values(false, true), MediaName);
INSTANTIATE_TEST_SUITE_P(Media, CallWithServerProcess, ::testing::Values(false, true), MediaName);
INSTANTIATE_TEST_SUITE_P(Media, CallWithDumps, ::testing::Values(false, true), MediaName);

}  // namespace
}  // namespace quentava::test
