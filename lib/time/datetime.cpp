/*
 * Converts dates between calendar fields, packed DOS values, Unix seconds, Julian day numbers and
 * text, with no changing state of its own. DateTime is the hub: packed values and second counts
 * are unpacked into it, and date texts are written from it. Julian day numbers carry the day
 * arithmetic, such as differences and weekdays. NowDos, NowUnix and TodayJulianDay start from
 * LocalNow and so describe the local wall clock. The time zone is left to the Clock calls;
 * DateTimeToUnix and UnixToDateTime apply no offset.
 */
#include "lib/time/datetime.h"

#include "lib/platform/clock.h"
#include "lib/text/strings.h"

namespace {

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Fliegel and Van Flandern, divisions truncated toward zero.
std::int64_t FliegelJulianDay(std::int64_t year, std::int64_t month, std::int64_t day) {
    // k is -1 for January and February and 0 from March on, which counts those two months to the
    // year before, so a leap day falls at the year's end. This relies on division rounding toward
    // zero.
    std::int64_t k = (month - 14) / 12;
    return day - 32075 + 1461 * (year + 4800 + k) / 4 + 367 * (month - 2 - 12 * k) / 12 -
           3 * ((year + 4900 + k) / 100) / 4;
}

// Characters from..from+1 (1-based) through StrToNum; missing ones are empty.
std::int64_t TextField(std::string_view text, std::size_t from) {
    // substr throws when it starts beyond the end, which this test prevents. A text that is no
    // number counts as 0.
    if (text.size() < from) return 0;
    return StrToNum(text.substr(from - 1, 2));
}

// Third and fourth characters of the decimal year.
std::string TwoDigitYear(const std::string& year) { return year.size() > 2 ? year.substr(2, 2) : std::string(); }

DateTime LocalNow() {
    DateTime dt;
    if (!EpochToLocalDateTime(ClockNowSeconds(), dt)) return DateTime{1970, 1, 1, 0, 0, 0};
    return dt;
}

// Unpacked without the 0 -> 1 correction.
DateTime DosUnpackRaw(DosDateTime dos) {
    DateTime dt;
    // From the top: 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of minutes, 5
    // of seconds halved.
    dt.Year = static_cast<std::uint16_t>(1980 + ((dos >> 25) & 0x7F));
    dt.Month = static_cast<std::uint16_t>((dos >> 21) & 0x0F);
    dt.Day = static_cast<std::uint16_t>((dos >> 16) & 0x1F);
    dt.Hour = static_cast<std::uint16_t>((dos >> 11) & 0x1F);
    dt.Min = static_cast<std::uint16_t>((dos >> 5) & 0x3F);
    dt.Sec = static_cast<std::uint16_t>((dos & 0x1F) * 2);
    return dt;
}

}  // namespace

// ---- Clock -------------------------------------------------------------

void SleepMs(std::uint32_t milliseconds) { ClockSleepMs(milliseconds); }
std::uint32_t TickCountMs() { return ClockTickMs(); }
void NowDateTime(DateTime& out) { out = LocalNow(); }
DateTime NowDateTime() { return LocalNow(); }
DosDateTime NowDos() { return DateTimeToDos(LocalNow()); }
// The local fields are counted up without a zone offset, so this is not a UTC time stamp unless
// local time is UTC.
UnixTime NowUnix() { return DateTimeToUnix(LocalNow()); }

JulianDay TodayJulianDay() {
    DateTime now = LocalNow();
    return DateToJulianDay(now.Year, now.Month, now.Day);
}

// ---- Conversions -------------------------------------------------------

JulianDay DateToJulianDay(int year, int month, int day) {
    std::int64_t y = year, m = month;
    // January and February become months 13 and 14 of the year before, so the leap day comes last.
    // For 1 January 1970, y is 1969 and m ends at 10: 1 + 306 + 25202 + 693960 + 1721119 =
    // 2440588.
    if (m == 1 || m == 2) {
        y -= 1;
        m += 12;
    }
    m -= 3;
    std::int64_t jd = day + (153 * m + 2) / 5 + (1461 * (y % 100)) / 4 + (146097 * (y / 100)) / 4 + 1721119;
    return static_cast<JulianDay>(jd);
}

void JulianDayToDate(JulianDay jd, int& year, int& month, int& day) {
    // Undoes DateToJulianDay: a splits off centuries, b years, and t months and days counted from
    // March. For 2440588, a gives 19 centuries and b 69 years; t is 1532, so m is 10 and day is 1.
    // That m means January, which moves 1969 on to 1970.
    std::int64_t a = 4 * static_cast<std::int64_t>(jd) - 6884477;
    std::int64_t b = (a % 146097) / 4 * 4 + 3;
    std::int64_t t = ((b % 1461) / 4 + 1) * 5 - 3;
    std::int64_t m = t / 153;
    day = static_cast<int>((t % 153 + 5) / 5);
    std::int64_t y = 100 * (a / 146097) + b / 1461;
    if (m < 10) {
        month = static_cast<int>(m + 3);
    } else {
        month = static_cast<int>(m - 9);
        ++y;
    }
    year = static_cast<int>(y);
}

void JulianDayToDate(JulianDay jd, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day) {
    int y = 0, m = 0, d = 0;
    JulianDayToDate(jd, y, m, d);
    year = static_cast<std::uint16_t>(y);
    month = static_cast<std::uint16_t>(m);
    day = static_cast<std::uint16_t>(d);
}

DateTime DosToDateTime(DosDateTime dos) {
    DateTime dt = DosUnpackRaw(dos);
    // Zero is raised to 1 so that DosDayOfWeek works on a real date. DosToUnix and DosToDateText
    // skip this step, so a value of 0 shows as "00/00/80" in layout 1.
    if (dt.Month == 0) dt.Month = 1;
    if (dt.Day == 0) dt.Day = 1;
    return dt;
}

DosDateTime DateTimeToDos(const DateTime& dt) {
    // Years outside 1980 to 2107 move to the nearest end, as 7 bits hold 0 to 127. The other
    // fields are masked to keep them out of their neighbours' bits. Halving drops an odd second:
    // 59 comes back as 58.
    std::uint32_t year = dt.Year < 1980 ? 0u : (dt.Year > 2107 ? 127u : dt.Year - 1980u);
    return (year << 25) | ((dt.Month & 0x0Fu) << 21) | ((dt.Day & 0x1Fu) << 16) | ((dt.Hour & 0x1Fu) << 11) |
           ((dt.Min & 0x3Fu) << 5) | ((dt.Sec / 2u) & 0x1Fu);
}

UnixTime DateTimeToUnix(const DateTime& dt) {
    // The arithmetic is unsigned, so a date before 1970 wraps to a large value instead of becoming
    // negative.
    std::uint32_t days = static_cast<std::uint32_t>(DateToJulianDay(dt.Year, dt.Month, dt.Day)) -
                         static_cast<std::uint32_t>(kUnixEpochJulianDay);
    return days * 86400u + dt.Hour * 3600u + dt.Min * 60u + dt.Sec;
}

UnixTime DosToUnix(DosDateTime dos) { return DateTimeToUnix(DosUnpackRaw(dos)); }

DateTime UnixToDateTime(UnixTime t) {
    DateTime dt;
    JulianDayToDate(static_cast<JulianDay>(t / 86400u + kUnixEpochJulianDay), dt.Year, dt.Month, dt.Day);
    dt.Hour = static_cast<std::uint16_t>((t % 86400u) / 3600u);
    dt.Min = static_cast<std::uint16_t>((t % 3600u) / 60u);
    dt.Sec = static_cast<std::uint16_t>(t % 60u);
    return dt;
}

std::uint8_t DayOfWeek(int year, int month, int day) {
    std::int64_t w = (static_cast<std::int64_t>(DateToJulianDay(year, month, day)) + 1) % 7;
    // % keeps the sign of its left side, hence this step for negative day numbers. For 1 January
    // 1970, 2440589 % 7 is 4, a Thursday.
    if (w < 0) w += 7;
    return static_cast<std::uint8_t>(w);
}

std::uint8_t DosDayOfWeek(DosDateTime dos) {
    DateTime dt = DosToDateTime(dos);
    return DayOfWeek(dt.Year, dt.Month, dt.Day);
}

bool EpochToLocalDateTime(std::int64_t seconds, DateTime& out) {
    LocalClockTime lt;
    // out is written only on success, so on false the caller's old fields remain.
    if (!ClockToLocal(seconds, lt)) return false;
    out.Year = static_cast<std::uint16_t>(lt.year);
    out.Month = static_cast<std::uint16_t>(lt.month);
    out.Day = static_cast<std::uint16_t>(lt.day);
    out.Hour = static_cast<std::uint16_t>(lt.hour);
    out.Min = static_cast<std::uint16_t>(lt.min);
    out.Sec = static_cast<std::uint16_t>(lt.sec);
    return true;
}

bool LocalDateTimeToEpoch(const DateTime& dt, std::int64_t& seconds) {
    LocalClockTime lt;
    lt.year = dt.Year;
    lt.month = dt.Month;
    lt.day = dt.Day;
    lt.hour = dt.Hour;
    lt.min = dt.Min;
    lt.sec = dt.Sec;
    return ClockFromLocal(lt, seconds);
}

// ---- Texts ---------------------------------------------------------------

std::string DateTimeToDateText(const DateTime& dt, DateLayout layout) {
    const std::string mm = ZeroPad2(dt.Month);
    const std::string dd = ZeroPad2(dt.Day);
    const std::string yyyy = NumToStr(dt.Year);
    const std::string yy = TwoDigitYear(yyyy);
    switch (layout) {
        case 1: return mm + "/" + dd + "/" + yy;
        case 2: return dd + "/" + mm + "/" + yy;
        case 3: return yy + "/" + mm + "/" + dd;
        case 4: return mm + "/" + dd + "/" + yyyy;
        case 5: return dd + "/" + mm + "/" + yyyy;
        case 6: return yyyy + "/" + mm + "/" + dd;
        default: return std::string();
    }
}

std::string DosToDateText(DosDateTime dos, DateLayout layout) { return DateTimeToDateText(DosUnpackRaw(dos), layout); }

std::string UnixToDateText(UnixTime t, DateLayout layout) { return DateTimeToDateText(UnixToDateTime(t), layout); }

JulianDay DateTextToJulianDay(std::string_view text) {
    std::int64_t month = TextField(text, 1), day = TextField(text, 4), year = TextField(text, 7);
    // This must come before the century is added, after which an empty date would read as the year
    // 2000.
    if (month == 0 && day == 0 && year == 0) return 0;
    year += year >= 40 ? 1900 : 2000;
    return static_cast<JulianDay>(FliegelJulianDay(year, month, day));
}

DateTime DateTextToDateTime(std::string_view text) {
    DateTime dt;
    std::int64_t year = TextField(text, 7);
    // The century changes at 80 here but at 40 in DateTextToJulianDay, so "60" is 2060 in one and
    // 1960 in the other.
    year += year >= 80 ? 1900 : 2000;
    dt.Month = static_cast<std::uint16_t>(TextField(text, 1));
    dt.Day = static_cast<std::uint16_t>(TextField(text, 4));
    dt.Year = static_cast<std::uint16_t>(year);
    // Fields are found by position alone, as in "12/31/99 23:59:58"; the separators aren't
    // checked. Seconds are read only when both their digits are there.
    if (text.size() > 8) {
        dt.Hour = static_cast<std::uint16_t>(TextField(text, 10));
        dt.Min = static_cast<std::uint16_t>(TextField(text, 13));
    }
    if (text.size() > 16) dt.Sec = static_cast<std::uint16_t>(TextField(text, 16));
    return dt;
}

std::int32_t DaysSince(std::uint32_t value, DateValueKind kind) {
    std::int64_t day;
    switch (kind) {
        case DateValueKind::JulianDay:
            day = static_cast<JulianDay>(value);
            break;
        case DateValueKind::DosDateTime: {
            // The raw fields go in, so a zero date still yields a day: month 0, day 0 of 1980
            // counts as 30 November 1979.
            DateTime dt = DosUnpackRaw(value);
            day = FliegelJulianDay(dt.Year, dt.Month, dt.Day);
            break;
        }
        case DateValueKind::UnixTime: {
            DateTime dt = UnixToDateTime(value);
            day = FliegelJulianDay(dt.Year, dt.Month, dt.Day);
            break;
        }
        default:
            // The byte overload casts any number to the enum, so unknown kinds can arrive here.
            return 0;
    }
    return static_cast<std::int32_t>(static_cast<std::int64_t>(TodayJulianDay()) - day);
}

std::int32_t DaysSince(std::uint32_t value, std::uint8_t kind) {
    return DaysSince(value, static_cast<DateValueKind>(kind));
}

std::string FormatDatePattern(const DateTime& dt, std::string_view pattern) {
    const std::string yyyy = NumToStr(dt.Year);
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const unsigned hour12 = dt.Hour % 12 == 0 ? 12u : dt.Hour % 12u;
    const bool am = dt.Hour < 12;
    const std::string monthName = (dt.Month >= 1 && dt.Month <= 12) ? kMonthNames[dt.Month - 1] : "";
    std::string s(pattern.substr(0, kShortTextMax));
    // Longer codes go before the shorter ones inside them: with "YY" first, "YYYY" would give the
    // short year twice. Month names come last because "Apr" and "Aug" hold an 'A' that the "A"
    // step would replace. That step also changes capital A's in the pattern's plain text.
    s = ReplaceAll(s, "YYYY", yyyy);
    s = ReplaceAll(s, "YY", TwoDigitYear(yyyy));
    s = ReplaceAll(s, "MM", ZeroPad2(dt.Month));
    s = ReplaceAll(s, "DDD", kDayNames[DayOfWeek(dt.Year, dt.Month, dt.Day)]);
    s = ReplaceAll(s, "DD", ZeroPad2(dt.Day));
    s = ReplaceAll(s, "HH", ZeroPad2(dt.Hour));
    s = ReplaceAll(s, "hh", ZeroPad2(hour12));
    s = ReplaceAll(s, "II", ZeroPad2(dt.Min));
    s = ReplaceAll(s, "SS", ZeroPad2(dt.Sec));
    s = ReplaceAll(s, "AA", am ? "am" : "pm");
    s = ReplaceAll(s, "A", am ? "a" : "p");
    s = ReplaceAll(s, "NNN", monthName);
    if (s.size() > kShortTextMax) s.resize(kShortTextMax);
    return s;
}

std::string TimeZoneText(bool withPlus) {
    const long minutes = ClockUtcOffsetSeconds(ClockNowSeconds()) / 60;
    std::string out;
    // The sign is written apart from the hours because -30 minutes has 0 hours, which would lose
    // it: "-0030". An offset of 19800 seconds is 330 minutes and gives "+0530" with withPlus.
    if (minutes < 0)
        out = "-";
    else if (minutes > 0 && withPlus)
        out = "+";
    const long a = minutes < 0 ? -minutes : minutes;
    return out + ZeroPad2(a / 60) + ZeroPad2(a % 60);
}

std::int32_t LocalToUtcSeconds() {
    // The offset is the one in force now, cut to whole minutes, so it may not suit a date from
    // another part of the year.
    const long minutes = ClockUtcOffsetSeconds(ClockNowSeconds()) / 60;
    return static_cast<std::int32_t>(-60 * minutes);
}
