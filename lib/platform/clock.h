#pragma once
// Clock and local time zone of the operating system, with a seam that lets
// tests fix "now". Seconds are counted from 1970-01-01 00:00:00 UTC.
#include <cstdint>
#include <string>

// Local broken-down time.
struct LocalClockTime {
    int year = 1970;   // full year
    int month = 1;     // 1-12
    int day = 1;       // 1-31
    int hour = 0;
    int min = 0;
    int sec = 0;
    int weekday = 4;   // 0 Sunday .. 6 Saturday
    long utcOffsetSeconds = 0;  // east of UTC, as tm_gmtoff
    bool isDst = false;
};

// Current time in seconds (the fixed time when the seam is set).
std::int64_t ClockNowSeconds();
// The same in milliseconds.
std::int64_t ClockNowMs();
// Local broken-down time of `seconds`; false when the system cannot convert.
bool ClockToLocal(std::int64_t seconds, LocalClockTime& out);
// Seconds of a local broken-down time (daylight saving decided by the zone);
// false when it cannot be represented.
bool ClockFromLocal(const LocalClockTime& local, std::int64_t& seconds);
// Offset of local time from UTC at `seconds`, east positive.
long ClockUtcOffsetSeconds(std::int64_t seconds);
// Milliseconds since an arbitrary start; wraps.
std::uint32_t ClockTickMs();
// Pauses; with a fixed clock it only moves the clock on.
void ClockSleepMs(std::uint32_t milliseconds);
// Hundredths of a second since 1970 for names that must differ: the one a
// 10 ms pause would end in, without the pause, or the one after the last
// given out when that is not later (unless the clock was set back by more
// than a second, which is followed). Fixing or releasing the clock starts
// afresh.
std::int64_t ClockSerialHundredth();

// Test seam: fix "now" to `seconds`; the tick count and sleeps then follow
// the fixed clock.
void ClockFixNow(std::int64_t seconds);
// Moves a fixed clock on (no effect on the real clock).
void ClockAdvanceMs(std::int64_t milliseconds);
// Back to the system clock.
void ClockReleaseNow();
bool ClockIsFixed();
// Selects the time zone by name (as TZ, e.g. "Europe/Berlin"); an empty name
// returns to the system's default. For tests and tools.
void ClockSetTimeZone(const std::string& name);
