/*
 * Measures short waits on a clock that restarts every hour, and writes times of day as text.
 * TimeoutStart takes a deadline from HourCentiseconds, and TimeoutReached compares a later reading
 * with it through TimeoutReachedAt, which holds the rule for the turn of the hour.
 */
#include "lib/time/timetext.h"

#include "lib/platform/clock.h"
#include "lib/text/strings.h"

namespace {

constexpr std::int32_t kHourCentiseconds = 360000;
constexpr std::int32_t kWrapWindow = 65536;

}  // namespace

std::int32_t HourCentiseconds() {
    const std::int64_t ms = ClockNowMs();
    // Rounds down below zero too, so the hundredths stay in 0..99: -1 ms gives second -1 and
    // hundredths 99.
    std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const std::int32_t hundredths = static_cast<std::int32_t>((ms - seconds * 1000) / 10);
    LocalClockTime lt;
    if (!ClockToLocal(seconds, lt)) return hundredths;
    return lt.min * 6000 + lt.sec * 100 + hundredths;
}

std::int32_t TimeoutStart(std::int32_t interval) { return HourCentiseconds() + interval; }

bool TimeoutReachedAt(std::int32_t deadline, std::int32_t now) {
    // With deadline 361000 and now 500, 500 is below 295464, so now counts as 360500: not reached
    // yet.
    if (now < deadline - kWrapWindow) now += kHourCentiseconds;
    return now >= deadline;
}

bool TimeoutReached(std::int32_t deadline) { return TimeoutReachedAt(deadline, HourCentiseconds()); }

std::string DateTimeToTimeText(const DateTime& dt, TimeLayout layout) {
    switch (layout) {
        case 0: return ZeroPad2(dt.Hour) + ":" + ZeroPad2(dt.Min);
        case 1: {
            // Hours 0 and 12 both show as 12.
            const unsigned hour12 = dt.Hour % 12 == 0 ? 12u : dt.Hour % 12u;
            return ZeroPad2(hour12) + ":" + ZeroPad2(dt.Min) + (dt.Hour < 12 ? "a" : "p");
        }
        case 2: return ZeroPad2(dt.Hour) + ":" + ZeroPad2(dt.Min) + ":" + ZeroPad2(dt.Sec);
        default: return std::string();
    }
}

std::string DosToTimeText(DosDateTime dos, TimeLayout layout) { return DateTimeToTimeText(DosToDateTime(dos), layout); }
