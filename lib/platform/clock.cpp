/*
 * Supplies wall-clock time, a tick count, sleeping, local time conversion and serial numbers.
 * While g_fixed is set, the current time and the ticks come from variables here, and sleeping adds
 * to them instead of waiting. Conversions to and from local time depend on the time zone and their
 * argument, not on the fixed clock.
 */
#include "lib/platform/clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <time.h>

namespace {

bool g_fixed = false;
std::int64_t g_fixedMs = 0;      // fixed "now" in milliseconds
std::uint32_t g_fixedTick = 0;   // tick count while fixed
// The last serial hundredth given out, and the clock when it was.
std::int64_t g_lastSerial = 0;
std::int64_t g_lastSerialMs = 0;
bool g_serialGiven = false;

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 1000 gives 0, but a
// moment 1 ms before 1970 belongs to second -1. The divisor must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b) != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

std::int64_t ClockNowSeconds() {
    if (g_fixed) return FloorDiv(g_fixedMs, 1000);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec);
}

std::int64_t ClockNowMs() {
    if (g_fixed) return g_fixedMs;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool ClockToLocal(std::int64_t seconds, LocalClockTime& out) {
    time_t t = static_cast<time_t>(seconds);
    // Refuses a value that a narrower time_t would have cut.
    if (static_cast<std::int64_t>(t) != seconds) return false;
    tm parts{};
    if (localtime_r(&t, &parts) == nullptr) return false;
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.min = parts.tm_min;
    out.sec = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // no leap second in our values
    out.weekday = parts.tm_wday;
    out.utcOffsetSeconds = parts.tm_gmtoff;
    out.isDst = parts.tm_isdst > 0;
    return true;
}

bool ClockFromLocal(const LocalClockTime& local, std::int64_t& seconds) {
    tm parts{};
    parts.tm_year = local.year - 1900;
    parts.tm_mon = local.month - 1;
    parts.tm_mday = local.day;
    parts.tm_hour = local.hour;
    parts.tm_min = local.min;
    parts.tm_sec = local.sec;
    parts.tm_isdst = -1;
    // -1 is also the valid result for one second before 1970, so errno has to be cleared here to
    // tell that from a failure.
    errno = 0;
    time_t t = mktime(&parts);
    if (t == static_cast<time_t>(-1) && errno != 0) return false;
    seconds = static_cast<std::int64_t>(t);
    return true;
}

long ClockUtcOffsetSeconds(std::int64_t seconds) {
    LocalClockTime lt;
    if (!ClockToLocal(seconds, lt)) return 0;
    return lt.utcOffsetSeconds;
}

std::uint32_t ClockTickMs() {
    if (g_fixed) return g_fixedTick;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the count wraps after about 49.7 days.
    return static_cast<std::uint32_t>(ms);
}

void ClockSleepMs(std::uint32_t milliseconds) {
    if (g_fixed) {
        ClockAdvanceMs(milliseconds);
        return;
    }
    timespec req{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

std::int64_t ClockSerialHundredth() {
    const std::int64_t ms = ClockNowMs();
    std::int64_t h = FloorDiv(ms + 10, 10);
    // At 1234 ms the first call gives 124; a second call in the same millisecond gets 125. If the
    // clock has gone back more than 1000 ms since the last call, the lower number stands.
    if (g_serialGiven && h <= g_lastSerial && ms >= g_lastSerialMs - 1000) h = g_lastSerial + 1;
    g_lastSerial = h;
    g_lastSerialMs = ms;
    g_serialGiven = true;
    return h;
}

void ClockFixNow(std::int64_t seconds) {
    // The ticks carry on from the real count, and only on the first fix, so fixing again does not
    // make them jump. This must run before g_fixed is set, or ClockTickMs would return the old
    // fixed value.
    if (!g_fixed) g_fixedTick = ClockTickMs();
    g_fixed = true;
    g_fixedMs = seconds * 1000;
    g_serialGiven = false;
}

void ClockAdvanceMs(std::int64_t milliseconds) {
    if (!g_fixed) return;
    g_fixedMs += milliseconds;
    g_fixedTick += static_cast<std::uint32_t>(milliseconds);
}

void ClockReleaseNow() {
    g_fixed = false;
    g_serialGiven = false;
}

bool ClockIsFixed() { return g_fixed; }

void ClockSetTimeZone(const std::string& name) {
    if (name.empty())
        unsetenv("TZ");
    else
        setenv("TZ", name.c_str(), 1);
    // localtime_r need not look at TZ again by itself, so the change is made to take effect here.
    tzset();
}
