// The whole call: two real applications, each on its own display and sound server, in a call
// through the test media server, with and without SM4 on the media. Each is driven through the
// packaged page as a user would, and judged by its window's pixels, its speaker and its log.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/call_rig.h"

namespace quentava::test {
namespace {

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

    std::unique_ptr<CallRig> rig_;
};

TEST_P(Call, EachSideShowsTheOthersPictureAndHearsTheOthersVoice) {
    CallSide& a = rig_->a();
    CallSide& b = rig_->b();
    Rgb seen;
    ASSERT_TRUE(a.WaitColour(PageLayout::kRemote[0], PageLayout::kRemote[1], kBlueCamera,
                             kTolerance, 60s, &seen))
        << "A shows " << Describe(seen) << "\n"
        << a.Log();
    ASSERT_TRUE(b.WaitColour(PageLayout::kRemote[0], PageLayout::kRemote[1], kRedCamera, kTolerance,
                             60s, &seen))
        << "B shows " << Describe(seen) << "\n"
        << b.Log();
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
    EXPECT_TRUE(WaitFor(
        [&] {
            level = Rms(b.Listen(2s));
            return level < kSilence;
        },
        30s))
        << "B's speaker still plays at RMS " << level;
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
    Rgb seen;
    ASSERT_TRUE(a.WaitColour(L::kRemote[0], L::kRemote[1], kBlueCamera, kTolerance, 60s, &seen))
        << Describe(seen);
    ASSERT_TRUE(b.WaitColour(L::kRemote[0], L::kRemote[1], kRedCamera, kTolerance, 60s, &seen))
        << Describe(seen);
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
    Heard heard;
    ASSERT_TRUE(Hears(a, b.spoken(), a.spoken(), &heard)) << heard.voice;

    rig_->StopServer();
    double level = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            level = Rms(a.Listen(2s));
            return level < kSilence;
        },
        30s))
        << "with no server A still plays at RMS " << level;
    // And the page notices that no picture comes.
    EXPECT_TRUE(a.WaitLog("call: video of stream 21 stopped", 60s));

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
    EXPECT_EQ(a.WaitExit(2s), 0) << a.Log();
    EXPECT_TRUE(b.Running());
}

std::string MediaName(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "Sm4" : "Plain";
}
INSTANTIATE_TEST_SUITE_P(Media, Call, ::testing::Values(false, true), MediaName);
INSTANTIATE_TEST_SUITE_P(Media, CallWithServerProcess, ::testing::Values(false, true), MediaName);

}  // namespace
}  // namespace quentava::test
