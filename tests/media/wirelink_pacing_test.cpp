/*
 * Checks how long the sender waits after each unit, how its intervals are read from JSON, and how
 * stream counters become a status text. The age of the queue gives a factor, and a unit's pause is
 * divided by it, so an older queue drains faster. Times are passed in as numbers, so the tests
 * need no real clock.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "media/wirelink/pacing.h"
#include "media/wirelink/stream_stats.h"

namespace wirelink {
namespace {

using std::chrono::microseconds;

TEST(WirelinkPacing, FactorFollowsTheQueueAge) {
    PacingIntervals standard;
    // The values sit on both sides of each border: 100 still gives a half but 101 gives 1, and 400
    // gives 2 but 401 gives 4.
    const std::pair<int64_t, float> cases[] = {
        {0, 0.5f}, {100, 0.5f}, {101, 1}, {150, 1}, {299, 1},
        {300, 2},  {350, 2},    {400, 2}, {401, 4},
    };
    for (auto [age, factor] : cases)
        EXPECT_EQ(PacingFactor(standard, age), factor) << age;
    // With a first interval of 0 the factor is 0, however old the queue is.
    EXPECT_EQ(PacingFactor({0, 200}, 5000), 0);
}

TEST(WirelinkPacing, PauseAfterAUnit) {
    EXPECT_EQ(PauseAfter(101, 30, 1), microseconds(16000));  // 1000 div 30 = 33, halved
    EXPECT_EQ(PauseAfter(101, 0, 1), microseconds(16000));
    // Not halved for 102: 1000 / 25 = 40 ms, and dividing by 0.5 makes 80 ms.
    EXPECT_EQ(PauseAfter(102, 25, 0.5f), microseconds(80000));
    EXPECT_EQ(PauseAfter(3, 0, 1), microseconds(10000));
    EXPECT_EQ(PauseAfter(1, 0, 4), microseconds(625));
    // A factor of 0 cannot be divided by and gives a fixed 1 ms.
    EXPECT_EQ(PauseAfter(1, 0, 0), microseconds(1000));
    EXPECT_EQ(PauseAfter(0, 0, 1), microseconds(0));
    EXPECT_EQ(PauseAfter(100, 0, 1), microseconds(0));
}

TEST(WirelinkPacing, IntervalsFile) {
    auto read = ParseIntervals(R"({"saveinterval":0,"extinterval":500})");
    EXPECT_EQ(read.save, 0);
    EXPECT_EQ(read.ext, 500);
    // A negative or absent value falls back to 200, while the 0 above is kept.
    read = ParseIntervals(R"({"saveinterval":-4})");
    EXPECT_EQ(read.save, 200);
    EXPECT_EQ(read.ext, 200);
    EXPECT_EQ(ParseIntervals("not json").save, 200);
}

TEST(WirelinkStats, StatusOfAVideoAndAnAudioStream) {
    StreamStats video;
    video.Video(101);
    video.SetPicture(640, 360);
    video.AddBytes(0, 0);  // opens the window
    for (int i = 0; i < 125; ++i) {
        video.CountUnit();
        video.AddBytes(2560, 1000 + i);
    }
    // Closes 5 s in microseconds: 125 x 2560 bytes are 2,560,000 bits, so 512,000 a second, or 500
    // when divided by 1024. The 125 units make 25 a second.
    video.AddBytes(0, 5'000'000);
    EXPECT_EQ(video.Status(6'000'000),
              R"({"bitrate":500,"format":"h264","fps":25,"resolution":{"w":640,"h":360}})");
    // Past 11 s the window starts anew.
    EXPECT_EQ(video.Status(17'000'000),
              R"({"bitrate":0,"format":"h264","fps":25,"resolution":{"w":640,"h":360}})");

    StreamStats audio;
    audio.Audio(3);
    EXPECT_EQ(audio.Status(0), R"({"bitrate":0,"format":"opus","samplingrate":0})");
    StreamStats none;
    EXPECT_EQ(none.Status(0), R"({"bitrate":0,"format":"unknown"})");
}

}  // namespace
}  // namespace wirelink
