#include "voice_ext/audio_level.h"

#include <gtest/gtest.h>

#include <vector>

namespace quentava::voice {
namespace {

void Feed(AudioLevel& meter, int16_t peak, int frames) {
    std::vector<int16_t> frame(160, 0);
    frame[17] = peak;
    for (int i = 0; i < frames; ++i)
        meter.ComputeLevel(frame);
}

TEST(AudioLevel, MapsThePeakOnItsScaleEveryThirdFrame) {
    struct Case {
        int16_t peak;
        int level;
    };
    for (Case c : {Case{99, 0}, Case{200, 3}, Case{1000, 19}, Case{-20000, 72}, Case{30000, 97}}) {
        AudioLevel meter;
        Feed(meter, c.peak, 2);
        EXPECT_EQ(meter.Level(), 0) << "no update before the third frame";
        Feed(meter, c.peak, 1);
        EXPECT_EQ(meter.Level(), c.level) << "peak " << c.peak;
    }
}

TEST(AudioLevel, TheKeptPeakDecaysByAQuarterPerUpdate) {
    AudioLevel meter;
    Feed(meter, 20000, 3);
    EXPECT_EQ(meter.Level(), 72);
    Feed(meter, 0, 3);
    EXPECT_EQ(meter.Level(), 31);  // 5000 / 100 = 50
    EXPECT_EQ(meter.LevelFullRange(), 5000);
}

TEST(AudioLevel, ClippingShowsAtOnceAndHoldsFor42Frames) {
    AudioLevel meter;
    Feed(meter, 32767, 1);
    EXPECT_EQ(meter.Level(), 101);
    Feed(meter, 100, 42);
    EXPECT_EQ(meter.Level(), 101);
    Feed(meter, 100, 1);
    EXPECT_LT(meter.Level(), 101);
}

}  // namespace
}  // namespace quentava::voice
