/*
 * Turns the age of a queue into a pause in two steps: PacingFactor grades the age against the
 * thresholds from ParseIntervals, and PauseAfter divides a base pause by the factor squared, so an
 * older queue drains faster.
 */
#include "media/wirelink/pacing.h"

#include <cmath>

#include "common/json.h"

namespace wirelink {

PacingIntervals ParseIntervals(std::string_view text) {
    PacingIntervals intervals;
    quentava::JsonPtr root = quentava::ParseJson(text);
    if (!root) return intervals;
    auto read = [&](const char* name, int64_t& out) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root.get(), name);
        if (cJSON_IsNumber(item) && item->valuedouble >= 0) {
            out = static_cast<int64_t>(item->valuedouble);
        }
    };
    read("saveinterval", intervals.save);
    read("extinterval", intervals.ext);
    return intervals;
}

float PacingFactor(const PacingIntervals& intervals, int64_t ageUs) {
    const int64_t s = intervals.save;
    const int64_t e = intervals.ext;
    if (s == 0) return 0;
    if (ageUs <= s / 2) return 0.5f;
    // With S and E at 200, an age of 299 gives 1, 300 to 400 gives 2 and 401 gives 4.
    if (ageUs < s + e / 2) return 1;
    if (ageUs <= s + e) return 2;
    return 4;
}

std::chrono::microseconds PauseAfter(int32_t codec, uint16_t fps, float factor) {
    using std::chrono::microseconds;
    if (codec == 0 || codec == 100) return microseconds(0);
    if (factor <= 0) return microseconds(1000);
    double square = static_cast<double>(factor) * factor;
    if (codec >= 101) {
        if (fps == 0) return microseconds(static_cast<int64_t>(16000 / square));
        // At 25 fps this is 20 ms, so factor 2 pauses 5 ms; above 500 fps the integer division
        // yields 0 and no pause.
        int halfFrameMs = 1000 / fps / 2;
        return microseconds(static_cast<int64_t>(halfFrameMs * 1000 / square));
    }
    return microseconds(static_cast<int64_t>(10000 / square));
}

}  // namespace wirelink
