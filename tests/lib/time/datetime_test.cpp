/*
 * Checks the date library against three kinds of reference: a generated calendar table, values
 * packed by hand and literal dates. The first tests are pure conversions between calendar dates,
 * Julian days, Unix seconds, DOS stamps and text, and need no clock. Tests that depend on the
 * current time use the FixedClock fixture, which pins the zone to UTC and undoes its changes
 * afterwards, because the clock and zone are state shared by the whole process. The last test
 * reads the real clock, so it releases a fixed one first.
 */
#include "lib/time/datetime.h"

#include "lib/platform/clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// One line of the calendar table written by data/make_calendar.py from
// Python's datetime: first and last day of every month 1900-2200.
struct CalendarRow {
    // Weekdays are numbers in the library's own scheme, where Monday is 1, Wednesday 3 and Friday
    // 5 (see KnownValues).
    int year, month, day;
    JulianDay jd;
    int weekday;
    UnixTime at134530;  // 13:45:30 that day, seconds modulo 2^32
};

// Reading stops at the first field that does not parse, and a file that cannot be opened gives an
// empty list. Neither is reported here; the caller must check the row count.
std::vector<CalendarRow> LoadCalendar() {
    std::vector<CalendarRow> rows;
    std::ifstream in(std::string(ZBL_TIME_TEST_DATA) + "/calendar.txt");
    CalendarRow r{};
    // Read wide and narrowed afterwards, so that a count outside 32 bits, such as a negative one
    // before 1970, ends up modulo 2^32 like the library's result.
    long long secs = 0;
    while (in >> r.year >> r.month >> r.day >> r.jd >> r.weekday >> secs) {
        r.at134530 = static_cast<UnixTime>(secs);
        rows.push_back(r);
    }
    return rows;
}

class FixedClock : public ::testing::Test {
protected:
    // With UTC, local time equals the instant passed to ClockFixNow, so the expected dates hold on
    // any machine.
    void SetUp() override { ClockSetTimeZone("UTC"); }
    void TearDown() override {
        ClockReleaseNow();
        ClockSetTimeZone("");
    }
};

// The casts are needed because braces refuse to narrow an int. Values are not checked, which lets
// tests build dates such as month 0 or month 13.
DateTime Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return DateTime{static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(mo), static_cast<std::uint16_t>(d),
                    static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(mi), static_cast<std::uint16_t>(s)};
}

// The DOS form counts seconds in twos, so an odd second passed here is rounded down: 9 is stored
// as 4 and reads back as 8.
DosDateTime Dos(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return DateTimeToDos(Dt(y, mo, d, h, mi, s)); }

}  // namespace

TEST(Calendar, MatchesPythonOver1900To2200) {
    const std::vector<CalendarRow> rows = LoadCalendar();
    // 301 years of 12 months with two rows each make 7224 rows. This must be an ASSERT, or an
    // empty table would skip the loop and pass.
    ASSERT_EQ(rows.size(), 301u * 12 * 2) << "calendar table missing or short";
    for (const CalendarRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.year) + "-" + std::to_string(r.month) + "-" + std::to_string(r.day));
        EXPECT_EQ(DateToJulianDay(r.year, r.month, r.day), r.jd);
        int y = 0, m = 0, d = 0;
        JulianDayToDate(r.jd, y, m, d);
        EXPECT_EQ(y, r.year);
        EXPECT_EQ(m, r.month);
        EXPECT_EQ(d, r.day);
        EXPECT_EQ(DayOfWeek(r.year, r.month, r.day), r.weekday);
        EXPECT_EQ(DateTimeToUnix(Dt(r.year, r.month, r.day, 13, 45, 30)), r.at134530);
        // The DOS year is seven bits counted from 1980, so 1980 + 127 = 2107 is the last year it
        // can hold.
        if (r.year >= 1980 && r.year <= 2107) {
            EXPECT_EQ(DosDayOfWeek(Dos(r.year, r.month, r.day)), r.weekday);
        }
        // Layout 1 writes two year digits, and the reader takes 40-99 as 19xx and 00-39 as 20xx.
        // Outside these hundred years the text would come back as another century.
        if (r.year >= 1940 && r.year <= 2039) {
            std::string text = DateTimeToDateText(Dt(r.year, r.month, r.day), 1);
            EXPECT_EQ(DateTextToJulianDay(text), r.jd) << text;
        }
        // Seconds 0 .. 2^32-1 are 1970-01-01 to 2106-02-07 06:28:15.
        if (r.year >= 1970 && (r.year < 2106 || (r.year == 2106 && r.month == 1))) {
            // February 2106 is left out whole, because its first day still fits in 32 bits but its
            // last day does not.
            EXPECT_EQ(UnixToDateTime(r.at134530), Dt(r.year, r.month, r.day, 13, 45, 30));
        }
    }
}

// The table holds just the ends of the months; this walk covers the 109938 days in between and
// around them.
TEST(Calendar, EveryDayRoundTrips) {
    const JulianDay first = DateToJulianDay(1900, 1, 1), last = DateToJulianDay(2200, 12, 31);
    ASSERT_EQ(first, 2415021);
    ASSERT_EQ(last, 2524958);
    // The day before the first one, so that the first pass through the loop also finds a valid
    // predecessor.
    int py = 1899, pm = 12, pd = 31;
    for (JulianDay jd = first; jd <= last; ++jd) {
        int y = 0, m = 0, d = 0;
        JulianDayToDate(jd, y, m, d);
        ASSERT_EQ(DateToJulianDay(y, m, d), jd);
        // Consecutive: the next day of the month, or the first of the next month.
        bool next = (y == py && m == pm && d == pd + 1) ||
                    (d == 1 && ((y == py && m == pm + 1) || (y == py + 1 && m == 1 && pm == 12)));
        // Stops at the first bad day, since later ones would mostly repeat the failure. A month
        // that ended early would pass this check; the table test pins the month lengths.
        ASSERT_TRUE(next) << y << "-" << m << "-" << d;
        py = y, pm = m, pd = d;
    }
}

TEST(Calendar, KnownValues) {
    EXPECT_EQ(DateToJulianDay(2000, 1, 1), 2451545);
    EXPECT_EQ(DateToJulianDay(1970, 1, 1), 2440588);
    // The same conversion with 16-bit outputs, the width used for DateTime, where the tests above
    // pass int.
    std::uint16_t y = 0, m = 0, d = 0;
    JulianDayToDate(2451545, y, m, d);
    EXPECT_EQ(Dt(y, m, d), Dt(2000, 1, 1));
    EXPECT_EQ(DateTimeToUnix(Dt(1970, 1, 1)), 0u);
    EXPECT_EQ(DosDayOfWeek(Dos(2020, 1, 1)), 3);
    EXPECT_EQ(DosDayOfWeek(Dos(1999, 12, 31)), 5);
    // 2100 is not a leap year, so this Monday directly follows 28 February.
    EXPECT_EQ(DosDayOfWeek(Dos(2100, 3, 1)), 1);
}

TEST(Unix, WrapsIn2106) {
    EXPECT_EQ(DateTimeToUnix(Dt(2106, 2, 7, 6, 28, 15)), 0xFFFFFFFFu);
    // One second past the largest 32-bit value starts again at 0, so this stamp cannot be told
    // from 1970-01-01 00:00:00.
    EXPECT_EQ(DateTimeToUnix(Dt(2106, 2, 7, 6, 28, 16)), 0u);
    EXPECT_EQ(DateTimeToUnix(Dt(2106, 2, 7, 6, 28, 17)), 1u);
    EXPECT_EQ(UnixToDateTime(0xFFFFFFFFu), Dt(2106, 2, 7, 6, 28, 15));
    EXPECT_EQ(UnixToDateTime(0), Dt(1970, 1, 1));
    EXPECT_EQ(UnixToDateTime(1712495109u), Dt(2024, 4, 7, 13, 5, 9));
}

TEST(Dos, PackAndUnpack) {
    const DosDateTime v = Dos(2024, 4, 7, 13, 5, 9);
    // 2024-04-07 13:05:08 packed by hand: (44<<25)|(4<<21)|(7<<16)|(13<<11)|(5<<5)|4
    EXPECT_EQ(v, (44u << 25) | (4u << 21) | (7u << 16) | (13u << 11) | (5u << 5) | 4u);
    EXPECT_EQ(DosToDateTime(v), Dt(2024, 4, 7, 13, 5, 8));  // the odd second is lost
    EXPECT_EQ(DosToUnix(v), DateTimeToUnix(Dt(2024, 4, 7, 13, 5, 8)));

    // Month and day 0: unpacked as 1, but shown and counted as stored.
    const DosDateTime zero = (12u << 25);
    EXPECT_EQ(DosToDateTime(zero), Dt(1992, 1, 1));
    EXPECT_EQ(DosToDateTime(0), Dt(1980, 1, 1));
    EXPECT_EQ(DosToDateText(0, 1), "00/00/80");
    // DosToUnix does not raise the zero month and day to 1 as DosToDateTime does, so the two
    // routes to a date disagree for such stamps.
    EXPECT_EQ(DosToUnix(0), DateTimeToUnix(Dt(1980, 0, 0)));
    EXPECT_NE(DosToUnix(0), DateTimeToUnix(Dt(1980, 1, 1)));

    EXPECT_EQ(DosToDateTime(Dos(2107, 12, 31, 23, 59, 58)), Dt(2107, 12, 31, 23, 59, 58));
    EXPECT_EQ(DosToDateTime(Dos(1975, 6, 1)).Year, 1980);  // before the DOS epoch
}

TEST(DateText, Layouts) {
    const DateTime dt = Dt(2024, 4, 7);
    // Indexed by layout number. 1-3 have two-digit years and 4-6 four-digit ones, both in the
    // order month first, day first, year first; 0 and 7 lie outside the range and give empty text.
    const char* expected[] = {"", "04/07/24", "07/04/24", "24/04/07", "04/07/2024", "07/04/2024", "2024/04/07", ""};
    for (int layout = 0; layout <= 7; ++layout)
        EXPECT_EQ(DateTimeToDateText(dt, static_cast<DateLayout>(layout)), expected[layout]) << layout;
    EXPECT_EQ(DateTimeToDateText(Dt(1999, 12, 31), 1), "12/31/99");
    EXPECT_EQ(UnixToDateText(1712495109u, 6), "2024/04/07");
    EXPECT_EQ(DosToDateText(Dos(2041, 3, 9), 5), "09/03/2041");
}

TEST(DateText, Readers) {
    EXPECT_EQ(DateTextToJulianDay("01/01/40"), 2429630);  // 1940-01-01
    EXPECT_EQ(DateTextToJulianDay("12/31/39"), 2466154);  // 2039-12-31
    EXPECT_EQ(DateTextToJulianDay("00/00/00"), 0);
    EXPECT_EQ(DateTextToJulianDay(""), 0);
    EXPECT_EQ(DateTextToJulianDay("garbage!"), 0);

    // This reader turns the century at 80, not at 40 as DateTextToJulianDay does: "12/31/79" is
    // 2079 here but 1979 there.
    EXPECT_EQ(DateTextToDateTime("01/01/80").Year, 1980);
    EXPECT_EQ(DateTextToDateTime("12/31/79").Year, 2079);
    EXPECT_EQ(DateTextToDateTime("12/31/99 23:59:58"), Dt(1999, 12, 31, 23, 59, 58));
    EXPECT_EQ(DateTextToDateTime("06/15/24 08:30"), Dt(2024, 6, 15, 8, 30, 0));
    EXPECT_EQ(DateTextToDateTime("06/15/24"), Dt(2024, 6, 15));
    // Missing parts are filled in rather than refused: the lone "1" is the day, and an absent year
    // counts as 00, hence 2000.
    EXPECT_EQ(DateTextToDateTime("06/1"), Dt(2000, 6, 1));
    EXPECT_EQ(DateTextToDateTime(""), Dt(2000, 0, 0));
}

TEST(Pattern, Tokens) {
    const DateTime dt = Dt(2024, 4, 7, 13, 5, 9);  // a Sunday
    struct Case {
        const char* pattern;
        const char* text;
    };
    // The longest token wins, so DDD is a weekday name and not DD followed by a D. HH counts to 24
    // and hh to 12; AA gives "am" or "pm", a single A just the letter.
    const Case cases[] = {
        {"NNN DD HH:II:SS", "Apr 07 13:05:09"},
        {"DDD, NNN DD YYYY", "Sun, Apr 07 2024"},
        {"YYYYMMDD", "20240407"},
        {"YYYY.DD.MM HH:II:SS", "2024.07.04 13:05:09"},
        {"DD NNN YYYY HH:II:SS", "07 Apr 2024 13:05:09"},
        {"DD NNN YY  HH:II:SS", "07 Apr 24  13:05:09"},
        {"YYYYMMDD.HHIISS", "20240407.130509"},
        {"YYYYMMDDHHIISS", "20240407130509"},
        {"DDD NNN DD HH:II:SS YYYY", "Sun Apr 07 13:05:09 2024"},
        {"hh:II AA", "01:05 pm"},
        {"hhA", "01p"},
        {"no tokens here", "no tokens here"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDatePattern(dt, c.pattern), c.text) << c.pattern;

    EXPECT_EQ(FormatDatePattern(Dt(2024, 4, 7, 0, 5), "hh:II AA"), "12:05 am");
    EXPECT_EQ(FormatDatePattern(Dt(2024, 4, 7, 12, 0), "hh:II AA A"), "12:00 pm p");
    // Text that was put in for a token is not searched again, or the A of "Aug" would turn into
    // "a" or "p".
    EXPECT_EQ(FormatDatePattern(Dt(2024, 8, 1), "NNN"), "Aug");  // its A stays
    EXPECT_EQ(FormatDatePattern(Dt(2024, 5, 1), "NNN DDD"), "May Wed");
    EXPECT_EQ(FormatDatePattern(Dt(2024, 13, 1), "[NNN]"), "[]");  // no such month
    // The pattern is a short text: 255 "A" are 127 "AA" and one "A".
    std::string expected;
    for (int i = 0; i < 127; ++i) expected += "pm";
    EXPECT_EQ(FormatDatePattern(dt, std::string(300, 'A')), expected + "p");
    // A five-digit year makes the text grow: cut at 255.
    std::string years;
    // 252 Y are 63 year tokens of five digits, 315 characters in full; 255 / 5 = 51 of them
    // survive the cut.
    for (int i = 0; i < 51; ++i) years += "10000";
    EXPECT_EQ(FormatDatePattern(Dt(10000, 1, 1), std::string(252, 'Y')), years);
}

TEST_F(FixedClock, DaysSinceUsesTheFullDate) {
    ClockFixNow(2254910400);  // 2041-06-15 12:00:00 UTC
    ASSERT_EQ(TodayJulianDay(), 2466686);
    // The kind decides how the 32-bit value is read. The result counts calendar days, not spans of
    // 24 hours: 5 June 23:59:58 to 15 June noon is 10, though less than ten full days passed.
    // Later dates give negative results.
    struct Case {
        std::uint32_t value;
        DateValueKind kind;
        std::int32_t days;
    };
    const Case cases[] = {
        {2466686, DateValueKind::JulianDay, 0},
        {2466676, DateValueKind::JulianDay, 10},
        {2466696, DateValueKind::JulianDay, -10},
        {Dos(2041, 6, 5, 23, 59, 58), DateValueKind::DosDateTime, 10},  // not a century earlier
        {Dos(2039, 6, 15), DateValueKind::DosDateTime, 731},
        {Dos(1999, 12, 31), DateValueKind::DosDateTime, 2466686 - 2451544},
        {DateTimeToUnix(Dt(2041, 6, 5, 1)), DateValueKind::UnixTime, 10},
        {DateTimeToUnix(Dt(1970, 1, 1)), DateValueKind::UnixTime, 2466686 - 2440588},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DaysSince(c.value, c.kind), c.days) << c.value << " kind " << int(c.kind);
    // The overload for a raw byte reads 2 as a DOS stamp; kinds 0 and 4 are unknown and yield 0,
    // the same answer as for today.
    EXPECT_EQ(DaysSince(Dos(2041, 6, 5), std::uint8_t{2}), 10);
    EXPECT_EQ(DaysSince(12345, std::uint8_t{0}), 0);
    EXPECT_EQ(DaysSince(12345, std::uint8_t{4}), 0);
}

TEST_F(FixedClock, NowFollowsTheSeam) {
    ClockFixNow(1712495109);  // 2024-04-07 13:05:09 UTC
    EXPECT_EQ(NowDateTime(), Dt(2024, 4, 7, 13, 5, 9));
    DateTime out;
    NowDateTime(out);
    EXPECT_EQ(out, Dt(2024, 4, 7, 13, 5, 9));
    EXPECT_EQ(NowUnix(), 1712495109u);
    // Both sides drop the odd second, so they agree although the clock stands at 9.
    EXPECT_EQ(NowDos(), Dos(2024, 4, 7, 13, 5, 9));
    EXPECT_EQ(TodayJulianDay(), DateToJulianDay(2024, 4, 7));

    // With the clock fixed, a pause moves it on at once instead of waiting.
    const std::uint32_t tick = TickCountMs();
    SleepMs(60000);
    // The unsigned difference stays right even if the tick counter wraps between the two readings.
    EXPECT_EQ(TickCountMs() - tick, 60000u);
    EXPECT_EQ(NowDateTime(), Dt(2024, 4, 7, 13, 6, 9));
    ClockAdvanceMs(500);
    // Half a second is kept but does not show yet; the second half completes it and moves the
    // seconds to 10.
    EXPECT_EQ(NowDateTime().Sec, 9);
    ClockAdvanceMs(500);
    EXPECT_EQ(NowDateTime().Sec, 10);
}

TEST(RealClock, NowIsSane) {
    ClockReleaseNow();
    DateTime now = NowDateTime();
    EXPECT_GE(now.Year, 2024);
    EXPECT_LE(now.Month, 12);
    const std::uint32_t t0 = TickCountMs();
    SleepMs(20);
    // Less than the 20 ms asked for, to allow for a coarse tick. There is no upper limit, because
    // a busy machine may wake the process late.
    EXPECT_GE(TickCountMs() - t0, 15u);
}
