// A broken-down local date and time with millisecond arithmetic, and the clocks that Relaycast
// reads. The link layer knows it as DTime, the session library as ZpTime.
#pragma once

#include <cstdint>

namespace relaycast {

class CalendarTime {
  public:
    CalendarTime() = default;
    explicit CalendarTime(int64_t ms) { SetTime(ms); }

    // Fills every field from the local date-time of ms since 1970; returns the weekday.
    int SetTime(int64_t ms);
    void SetNow() { SetTime(Now()); }
    // Milliseconds since 1970 of the fields read as local time; years outside what a signed 64-bit
    // millisecond count can hold are clamped first.
    int64_t MakeTime() const;

    // Wall-clock milliseconds since 1970.
    static int64_t Now();
    // The calendar clock in milliseconds: GetTick64 whole, GetTick cut to 32 bits (it wraps, so
    // only differences over short spans mean anything).
    static uint64_t GetTick64();
    static uint32_t GetTick() { return static_cast<uint32_t>(GetTick64()); }
    // Milliseconds east of UTC.
    static int32_t GetTimeZone();

    CalendarTime& operator+=(int64_t ms);
    CalendarTime& operator-=(int64_t ms) { return *this += -ms; }
    CalendarTime operator+(int64_t ms) const { return CalendarTime(*this) += ms; }
    CalendarTime operator-(int64_t ms) const { return CalendarTime(*this) -= ms; }

    // Field by field from the year down to the millisecond; the weekday takes no part.
    friend bool operator==(const CalendarTime& a, const CalendarTime& b) {
        return a.Compare(b) == 0;
    }
    friend bool operator<(const CalendarTime& a, const CalendarTime& b) { return a.Compare(b) < 0; }
    friend bool operator>(const CalendarTime& a, const CalendarTime& b) { return b < a; }
    friend bool operator<=(const CalendarTime& a, const CalendarTime& b) { return !(b < a); }
    friend bool operator>=(const CalendarTime& a, const CalendarTime& b) { return !(a < b); }

    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4;  // 0 is Sunday; 1970-01-01 was a Thursday

  private:
    int Compare(const CalendarTime& other) const;
};

}  // namespace relaycast

using DTime = relaycast::CalendarTime;
using ZpTime = relaycast::CalendarTime;
