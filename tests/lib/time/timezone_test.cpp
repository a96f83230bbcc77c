/*
 * Checks how local time, offsets and day changes follow the time zone. A test sets a zone and
 * fixes the clock at a known UTC instant, then compares offset text, offset seconds and local
 * dates with known values. The fixture has no set-up step, so tests choose both themselves; it
 * just restores the shared clock and zone at the end.
 */
#include "lib/time/datetime.h"

#include "lib/platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

class Zone : public ::testing::Test {
protected:
    void TearDown() override {
        ClockReleaseNow();
        ClockSetTimeZone("");
    }
};

// Half a year apart, so zones with daylight time show both of their offsets.
constexpr std::int64_t kWinter = 1705320000;  // 2024-01-15 12:00:00 UTC
constexpr std::int64_t kSummer = 1721044800;  // 2024-07-15 12:00:00 UTC

}  // namespace

// Offsets from Python's zoneinfo for the same instants.
TEST_F(Zone, OffsetTextPerZone) {
    // The text gives local minus UTC as hours and minutes, while toUtc is what must be added to
    // local time to reach UTC, so the signs are opposite: "-0330" goes with 3 * 3600 + 30 * 60 =
    // 12600. A zero offset gets no plus sign in either form.
    struct Case {
        const char* zone;
        std::int64_t when;
        const char* plain;
        const char* withPlus;
        std::int32_t toUtc;
    };
    const Case cases[] = {
        {"Europe/Berlin", kWinter, "0100", "+0100", -3600},
        {"Europe/Berlin", kSummer, "0200", "+0200", -7200},
        {"America/St_Johns", kWinter, "-0330", "-0330", 12600},
        {"America/St_Johns", kSummer, "-0230", "-0230", 9000},
        {"Asia/Kolkata", kWinter, "0530", "+0530", -19800},
        {"Asia/Kolkata", kSummer, "0530", "+0530", -19800},
        {"America/New_York", kWinter, "-0500", "-0500", 18000},
        {"UTC", kWinter, "0000", "0000", 0},
        {"UTC", kSummer, "0000", "0000", 0},
    };
    for (const Case& c : cases) {
        ClockSetTimeZone(c.zone);
        ClockFixNow(c.when);
        EXPECT_EQ(TimeZoneText(false), c.plain) << c.zone;
        EXPECT_EQ(TimeZoneText(true), c.withPlus) << c.zone;
        EXPECT_EQ(LocalToUtcSeconds(), c.toUtc) << c.zone;
    }
}

TEST_F(Zone, OffsetChangesAtTheTransition) {
    ClockSetTimeZone("Europe/Berlin");
    ClockFixNow(1711846799);  // 2024-03-31 00:59:59 UTC, 01:59:59 local
    EXPECT_EQ(TimeZoneText(true), "+0100");
    EXPECT_EQ(NowDateTime(), (DateTime{2024, 3, 31, 1, 59, 59}));
    // Moves the fixed clock over the change, where local time jumps from 01:59:59 to 03:00:00.
    SleepMs(1000);
    EXPECT_EQ(TimeZoneText(true), "+0200");
    EXPECT_EQ(NowDateTime(), (DateTime{2024, 3, 31, 3, 0, 0}));

    ClockSetTimeZone("America/St_Johns");
    // The opposite change, in a zone whose offset is not a whole hour: the clock goes back and the
    // offset drops from -2:30 to -3:30.
    ClockFixNow(1730608199);  // 2024-11-03 04:29:59 UTC, last second of daylight time there
    EXPECT_EQ(TimeZoneText(false), "-0230");
    SleepMs(1000);
    EXPECT_EQ(TimeZoneText(false), "-0330");
}

TEST_F(Zone, LocalTimeIsLocal) {
    ClockFixNow(kSummer);
    struct Case {
        const char* zone;
        DateTime local;
    };
    const Case cases[] = {
        {"UTC", {2024, 7, 15, 12, 0, 0}},
        {"Europe/Berlin", {2024, 7, 15, 14, 0, 0}},
        {"America/St_Johns", {2024, 7, 15, 9, 30, 0}},
        {"Asia/Kolkata", {2024, 7, 15, 17, 30, 0}},
    };
    for (const Case& c : cases) {
        ClockSetTimeZone(c.zone);
        EXPECT_EQ(NowDateTime(), c.local) << c.zone;
        // UnixTime counts local time: no zone correction.
        EXPECT_EQ(NowUnix(), DateTimeToUnix(c.local)) << c.zone;
        DateTime back;
        // These two conversions take their instant as an argument and must undo one another in the
        // zone just set.
        ASSERT_TRUE(EpochToLocalDateTime(kSummer, back));
        EXPECT_EQ(back, c.local);
        std::int64_t seconds = 0;
        ASSERT_TRUE(LocalDateTimeToEpoch(c.local, seconds));
        EXPECT_EQ(seconds, kSummer) << c.zone;
    }
}

TEST_F(Zone, TodayChangesAtLocalMidnight) {
    ClockSetTimeZone("Asia/Kolkata");
    // kWinter less 12 hours is midnight UTC, and 18:29:59 is then added. With the offset of 5:30
    // the next second is a new day in Kolkata but still 15 January in UTC, so a date taken from
    // UTC would fail.
    ClockFixNow(1705320000 - 12 * 3600 + 18 * 3600 + 29 * 60 + 59);  // 2024-01-15 18:29:59 UTC = 23:59:59 local
    EXPECT_EQ(TodayJulianDay(), DateToJulianDay(2024, 1, 15));
    SleepMs(1000);
    EXPECT_EQ(TodayJulianDay(), DateToJulianDay(2024, 1, 16));
}
