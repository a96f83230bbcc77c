#pragma once
// Time-of-day texts of the QWK packet headers and control files, and a
// coarse timer counted in hundredths of a second within the current hour,
// for short waits that also end on other conditions.
#include <cstdint>
#include <string>

#include "lib/time/datetime.h"

// 0 HH:II (24-hour), 1 twelve-hour hh:II followed by "a" or "p",
// 2 HH:II:SS.
using TimeLayout = std::uint8_t;

// Minute * 6000 + second * 100 + hundredths of the local time: 0..359999.
std::int32_t HourCentiseconds();
// HourCentiseconds + interval; may pass 359999 when it reaches into the
// next hour.
std::int32_t TimeoutStart(std::int32_t interval);
// A deadline up to 65536 hundredths ahead is told apart from one the clock
// has already passed, across the turn of the hour.
bool TimeoutReached(std::int32_t deadline);
// The same test for a given "now" (HourCentiseconds).
bool TimeoutReachedAt(std::int32_t deadline, std::int32_t now);

// Every number as two digits; an unknown layout gives no text.
std::string DateTimeToTimeText(const DateTime& dt, TimeLayout layout);
std::string DosToTimeText(DosDateTime dos, TimeLayout layout);
