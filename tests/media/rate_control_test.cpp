// Scheme choice and frame dropping, as values and times.
#include <gtest/gtest.h>

#include "media/picturepack/rate_control.h"

namespace quentava::picturepack {
namespace {

struct Chosen {
    uint16_t width, height;
    uint8_t fps;
};

TEST(SchemeChoice, BitrateSelectsSizeRateAndWhenToReopen) {
    const std::vector<EncodeScheme> table = DefaultSchemes();
    struct Step {
        long kbits;
        Chosen expected;
        bool reopen;
    };
    // One session's history: each step is the wanted bitrate before a frame.
    const Step steps[] = {
        {512, {640, 360, 30}, true},    // only 400..800 holds 512
        {700, {640, 360, 30}, false},   // still in the row's range: new rate values only
        {1000, {960, 540, 30}, true},   // 700..2000 and 1000..4000: 1350 is nearer than 2500
        {1000, {960, 540, 30}, false},  // unchanged
        {300, {480, 270, 25}, true},    // the row's frame rate comes with it
        {6000, {480, 270, 25}, false},  // in no range while a scheme is in use: no change
        {3000, {1280, 720, 30}, true},
    };
    RateState state;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.kbits);
        state.wantedBitrate = KilobitsToBitrate(step.kbits);
        EXPECT_EQ(ApplyRates(state, table), step.reopen);
        EXPECT_EQ(state.schemeWidth, step.expected.width);
        EXPECT_EQ(state.schemeHeight, step.expected.height);
        EXPECT_EQ(state.appliedFps, step.expected.fps);
        EXPECT_EQ(state.wantedFps, step.expected.fps);
    }
    EXPECT_EQ(state.appliedBitrate, KilobitsToBitrate(3000));
}

TEST(SchemeChoice, AFirstBitrateOutsideEveryRangeTakesTheNearestScheme) {
    const std::vector<EncodeScheme> table = DefaultSchemes();
    struct Case {
        long kbits;
        uint16_t width;
    };
    for (Case c : {Case{75, 320}, Case{80, 480}, Case{6000, 1280}, Case{10, 320}}) {
        RateState state;
        state.wantedBitrate = KilobitsToBitrate(c.kbits);
        EXPECT_TRUE(ApplyRates(state, table)) << c.kbits;
        EXPECT_EQ(state.schemeWidth, c.width) << c.kbits;
        EXPECT_EQ(state.appliedBitrate, KilobitsToBitrate(c.kbits));
    }
}

TEST(SchemeChoice, AWantedFrameRateReopensAndOutlivesTheScheme) {
    RateState state;
    ASSERT_TRUE(ApplyRates(state, DefaultSchemes()));
    state.wantedFps = 15;
    EXPECT_TRUE(ApplyRates(state, DefaultSchemes()));
    EXPECT_EQ(state.appliedFps, 15);
    state.wantedFps = 0;  // nothing wanted: nothing changes
    EXPECT_FALSE(ApplyRates(state, DefaultSchemes()));
    EXPECT_EQ(state.appliedFps, 15);
}

TEST(SchemeFile, RowsFromJsonWithZerosWhereMembersAreMissing) {
    auto rows = LoadSchemes(
        R"([{"width":1920,"height":1080,"bmin":1000,"bmax":8000,"btarget":4000,"fps":30},
            {"width":640,"height":360}])");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].width, 1920);
    EXPECT_EQ(rows[0].maximum, 8000 * 1024);
    EXPECT_EQ(rows[1].fps, 0);
    EXPECT_EQ(rows[1].maximum, 0);

    std::string many = "[";
    for (int i = 0; i < 12; ++i)
        many += std::string(i ? "," : "") + R"({"width":64,"height":64})";
    EXPECT_EQ(LoadSchemes(many + "]").size(), 10U);
    for (const char* none : {"", "{}", "[]", "not json"})
        EXPECT_EQ(LoadSchemes(none).size(), 5U) << none;
}

TEST(SchemeFile, RowsWithoutASizeOrARateDivideNothingByZero) {
    const std::vector<EncodeScheme> table = {
        {0, 0, 500 * 1024, 1000 * 1024, 0, 30},     // no size: never chosen
        {640, 360, 500 * 1024, 1000 * 1024, 0, 0},  // no rate: the current one stays
        {1280, 720, 2000 * 1024, 4000 * 1024, 1001 * 1024, 25},
    };
    RateState state;
    EXPECT_TRUE(ApplyRates(state, table));
    EXPECT_EQ(state.schemeWidth, 640);
    EXPECT_EQ(state.appliedFps, 30);

    RateState onlyZero;
    EncodeScheme zero{};
    EXPECT_FALSE(ApplyRates(onlyZero, std::span(&zero, 1)));
    EXPECT_EQ(onlyZero.schemeWidth, 0);
}

// Frames every `intervalMs` for a second; how many the gate lets through.
int Accepted(int intervalMs, uint8_t wantedFps) {
    FrameGate gate;
    int accepted = 0;
    for (int t = 0; t < 1000; t += intervalMs)
        accepted += gate.Accept(t, wantedFps) ? 1 : 0;
    return accepted;
}

TEST(FrameGate, DropsDownToTheWantedRateInStepsOfFive) {
    FrameGate gate;
    std::string pattern;
    for (int i = 0; i < 7; ++i)
        pattern += gate.Accept(i * 33, 15) ? 'A' : 'D';
    EXPECT_EQ(pattern, "AADADAD");  // every second frame of a 30 fps camera

    EXPECT_EQ(Accepted(33, 30), 31);  // as fast as wanted
    EXPECT_EQ(Accepted(33, 3), 31);   // want rounds down to 0: nothing is dropped
    EXPECT_NEAR(Accepted(20, 25), 25, 2);
    EXPECT_NEAR(Accepted(40, 10), 10, 2);

    FrameGate sameTime;  // frames at the same millisecond count as no rate at all
    EXPECT_TRUE(sameTime.Accept(5, 15));
    EXPECT_TRUE(sameTime.Accept(5, 15));
    EXPECT_TRUE(sameTime.Accept(5, 15));
}

}  // namespace
}  // namespace quentava::picturepack
