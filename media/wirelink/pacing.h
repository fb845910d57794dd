// The receive pacing of the transport: how long a delivery thread pauses after a unit, from the
// age of its queue and the stream's rate. Pure decisions; the thread that applies them is in
// session.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace wirelink {

// Queue-age thresholds in microseconds of the arrival clock.
struct PacingIntervals {
    int64_t save = 200;  // S
    int64_t ext = 200;   // E
};

// "config/wirelink_cacheinterval.json": {"saveinterval": S, "extinterval": E}. Text that does not
// parse, a missing member or a negative value keeps 200.
PacingIntervals ParseIntervals(std::string_view text);

// The factor for a queue whose head arrived ageUs before the unit now queued: 0 when S is 0,
// else 0.5, 1, 2 or 4 as the queue grows older.
float PacingFactor(const PacingIntervals& intervals, int64_t ageUs);

// The pause after one delivered unit: 1 ms without a factor; for video half the frame interval
// (16 ms when the rate is unknown), for audio 10 ms, each divided by the factor squared; none for
// codec 0 or 100.
std::chrono::microseconds PauseAfter(int32_t codec, uint16_t fps, float factor);

}  // namespace wirelink
