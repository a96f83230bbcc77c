/*
 * Checks timeouts that count hundredths of a second within the current hour, and the text layouts
 * for times of day. The timeout tests place the clock just before or after 11:00 through the
 * fixture, since the count restarts there; the others pass their values in directly.
 */
#include "lib/time/timetext.h"

#include <gtest/gtest.h>

#include "lib/platform/clock.h"

namespace {

// 2020-02-18 10:59:59 UTC.
constexpr std::int64_t kTenFiftyNine = 1582023599;

class TimerClock : public ::testing::Test {
protected:
    void SetUp() override { ClockSetTimeZone("UTC"); }
    void TearDown() override {
        ClockReleaseNow();
        ClockSetTimeZone("");
    }
    // Fixes the clock at kTenFiftyNine plus ms milliseconds.
    static void At(std::int64_t ms) {
        // Fixing the base again makes ms absolute, so successive calls do not add up.
        ClockFixNow(kTenFiftyNine);
        ClockAdvanceMs(ms);
    }
};

TEST_F(TimerClock, HourCentisecondsCountsFromTheHour) {
    At(900);
    // 59 * 6000 + 59 * 100 + 90 = 359990, just short of the 360000 in an hour.
    EXPECT_EQ(HourCentiseconds(), 359990);
    At(1000 + 10000);  // 11:00:10.00
    EXPECT_EQ(HourCentiseconds(), 1000);
}

TEST_F(TimerClock, DeadlineAcrossTheHour) {
    At(900);  // 10:59:59.90
    const std::int32_t deadline = TimeoutStart(3000);
    // The deadline is not wrapped at 360000. After the hour turns it stands for 362990 - 360000 =
    // 2990, so a count of 1000 is too early and 2990 is due.
    EXPECT_EQ(deadline, 362990);
    At(1000 + 10000);  // 11:00:10.00
    EXPECT_FALSE(TimeoutReached(deadline));
    At(1000 + 29900);  // 11:00:29.90
    EXPECT_TRUE(TimeoutReached(deadline));
}

TEST(Timer, DeadlineWithinTheHour) {
    EXPECT_FALSE(TimeoutReachedAt(1000, 999));
    EXPECT_TRUE(TimeoutReachedAt(1000, 1000));
    // A deadline far behind is taken as passed, not as one for the next hour.
    EXPECT_TRUE(TimeoutReachedAt(1000, 300000));
}

TEST(TimeText, Layouts) {
    struct Case {
        DateTime dt;
        TimeLayout layout;
        const char* text;
    };
    const Case cases[] = {
        {{2020, 1, 1, 0, 5, 0}, 1, "12:05a"},
        {{2020, 1, 1, 0, 5, 0}, 0, "00:05"},
        {{2020, 1, 1, 12, 30, 0}, 1, "12:30p"},
        {{2020, 1, 1, 13, 1, 0}, 1, "01:01p"},
        {{2020, 1, 1, 11, 59, 0}, 1, "11:59a"},
        {{2020, 1, 1, 23, 59, 7}, 2, "23:59:07"},
        {{2020, 1, 1, 23, 59, 7}, 0, "23:59"},
        {{2020, 1, 1, 23, 59, 7}, 3, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DateTimeToTimeText(c.dt, c.layout), c.text) << int(c.layout);
}

TEST(TimeText, FromDosStamp) {
    // An even second, which the DOS stamp keeps exactly.
    const DosDateTime dos = DateTimeToDos(DateTime{2021, 6, 15, 14, 7, 44});
    EXPECT_EQ(DosToTimeText(dos, 2), "14:07:44");
    EXPECT_EQ(DosToTimeText(dos, 1), "02:07p");
}

}  // namespace
