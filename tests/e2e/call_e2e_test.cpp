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
const Rgb kPageBackground{21, 24, 29};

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

INSTANTIATE_TEST_SUITE_P(Media, Call, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Sm4" : "Plain";
                         });

}  // namespace
}  // namespace quentava::test
