#pragma once
// Date and time values stored and passed by every program, their
// conversions, fixed date texts, the date pattern language and the local
// time-zone offset. Everything is local time.
#include <cstdint>
#include <string>
#include <string_view>

#pragma pack(push, 1)
struct DateTime {
    std::uint16_t Year = 0;   // full year
    std::uint16_t Month = 0;  // 1-12
    std::uint16_t Day = 0;    // 1-31
    std::uint16_t Hour = 0;
    std::uint16_t Min = 0;
    std::uint16_t Sec = 0;
    bool operator==(const DateTime&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(DateTime) == 12);

// Packed MS-DOS date and time: bits 0-4 sec/2, 5-10 min, 11-15 hour,
// 16-20 day, 21-24 month, 25-31 year-1980.
using DosDateTime = std::uint32_t;
// Julian Day Number on the Gregorian calendar (2440588 is 1970-01-01).
using JulianDay = std::int32_t;
// Seconds since 1970-01-01 00:00:00 counted in local time; wraps in 2106.
using UnixTime = std::uint32_t;
// Fixed date layouts: 1 MM/DD/YY, 2 DD/MM/YY, 3 YY/MM/DD, 4 MM/DD/YYYY,
// 5 DD/MM/YYYY, 6 YYYY/MM/DD.
using DateLayout = std::uint8_t;
// Pattern of FormatDatePattern: YYYY YY MM DDD DD HH hh II SS AA A NNN.
using DatePattern = std::string;

// How DaysSince reads its value (the kind byte of a stored date).
enum class DateValueKind : std::uint8_t { JulianDay = 1, DosDateTime = 2, UnixTime = 3 };

inline constexpr JulianDay kUnixEpochJulianDay = 2440588;

// ---- Clock -------------------------------------------------------------
void SleepMs(std::uint32_t milliseconds);
std::uint32_t TickCountMs();
void NowDateTime(DateTime& out);
DateTime NowDateTime();
DosDateTime NowDos();
UnixTime NowUnix();
JulianDay TodayJulianDay();

// ---- Conversions -------------------------------------------------------
JulianDay DateToJulianDay(int year, int month, int day);
void JulianDayToDate(JulianDay jd, int& year, int& month, int& day);
void JulianDayToDate(JulianDay jd, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day);
// Unpacked; a month or day of 0 becomes 1.
DateTime DosToDateTime(DosDateTime dos);
// Packed; an odd second is lost. Years outside 1980-2107 are clamped.
DosDateTime DateTimeToDos(const DateTime& dt);
UnixTime DateTimeToUnix(const DateTime& dt);
UnixTime DosToUnix(DosDateTime dos);
DateTime UnixToDateTime(UnixTime t);
// 0 Sunday .. 6 Saturday.
std::uint8_t DosDayOfWeek(DosDateTime dos);
std::uint8_t DayOfWeek(int year, int month, int day);

// Local date and time of system seconds (e.g. a file's modification time)
// and back; false when the system cannot convert.
bool EpochToLocalDateTime(std::int64_t seconds, DateTime& out);
bool LocalDateTimeToEpoch(const DateTime& dt, std::int64_t& seconds);

// ---- Texts ---------------------------------------------------------------
// Empty for a layout outside 1-6.
std::string DateTimeToDateText(const DateTime& dt, DateLayout layout);
std::string DosToDateText(DosDateTime dos, DateLayout layout);
std::string UnixToDateText(UnixTime t, DateLayout layout);
// "MM/DD/YY": years 40-99 are 19YY, 00-39 20YY; all-zero text gives 0.
JulianDay DateTextToJulianDay(std::string_view text);
// "MM/DD/YY HH:II:SS": years 80-99 are 19YY, 00-79 20YY; missing parts 0.
DateTime DateTextToDateTime(std::string_view text);

// Days from the date to today (today minus the date), read from the full
// date; 0 for an unknown kind.
std::int32_t DaysSince(std::uint32_t value, DateValueKind kind);
std::int32_t DaysSince(std::uint32_t value, std::uint8_t kind);

// Tokens replaced in this order, each everywhere: YYYY YY MM DDD DD HH hh II
// SS AA A NNN; the result is cut at 255 characters.
std::string FormatDatePattern(const DateTime& dt, std::string_view pattern);

// Local offset from UTC as [-|+]HHMM ("+" only with withPlus; "0000" at UTC).
std::string TimeZoneText(bool withPlus);
// Seconds to add to local time to get UTC.
std::int32_t LocalToUtcSeconds();
