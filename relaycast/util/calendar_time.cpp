#include "relaycast/util/calendar_time.h"

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace relaycast {

int CalendarTime::SetTime(int64_t ms) {
    time_t seconds = static_cast<time_t>(ms / 1000);
    int rest = static_cast<int>(ms % 1000);
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    struct tm local {};
    localtime_r(&seconds, &local);
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
    millisecond = rest;
    weekday = local.tm_wday;
    return weekday;
}

int64_t CalendarTime::MakeTime() const {
    // A signed 64-bit millisecond count covers far more than a 32-bit year field; the clamp keeps
    // mktime inside what the platform's time_t and tm_year can express.
    struct tm local {};
    local.tm_year = std::clamp(year, 1900, 292000000) - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    // The second pass takes the daylight-saving flag in force at the moment the first one found.
    struct tm again = local;
    time_t first = mktime(&again);
    local.tm_isdst = again.tm_isdst;
    time_t seconds = first == static_cast<time_t>(-1) ? first : mktime(&local);
    return static_cast<int64_t>(seconds) * 1000 + millisecond;
}

int64_t CalendarTime::Now() {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

uint64_t CalendarTime::GetTick64() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

int32_t CalendarTime::GetTimeZone() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // tm_gmtoff is seconds east of UTC, the platform's form of "minutes west times -60".
    return static_cast<int32_t>(local.tm_gmtoff * 1000);
}

CalendarTime& CalendarTime::operator+=(int64_t ms) {
    SetTime(MakeTime() + ms);
    return *this;
}

int CalendarTime::Compare(const CalendarTime& other) const {
    const std::array<int, 7> mine{year, month, day, hour, minute, second, millisecond};
    const std::array<int, 7> theirs{other.year,   other.month,  other.day,        other.hour,
                                    other.minute, other.second, other.millisecond};
    for (size_t i = 0; i < mine.size(); ++i) {
        if (mine[i] != theirs[i]) return mine[i] < theirs[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace relaycast
