/*
 * Checks the serials TMSGID hands out against a CRC-32 worked out here by a separate bitwise
 * routine. The expected text joins three characters of the node number, the date, the time down to
 * hundredths and a decimal counter that restarts at 0 when the time changes. Most tests pass in a
 * lambda built on At as the clock; the last one pins the platform clock instead and has to release
 * it again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bbs/msgid/msgid.h"
#include "lib/platform/clock.h"

namespace {

// CRC-32 bit by bit from the reflected polynomial, register started at all
// ones, no final inversion.
std::string Oracle(const std::string& text) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : text) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", crc);
    return buf;
}

MsgIdClockTime At(int hour, int min, int sec, int hundredths) {
    MsgIdClockTime t;
    t.Year = 2024;
    t.Month = 3;
    t.Day = 5;
    t.Hour = hour;
    t.Min = min;
    t.Sec = sec;
    t.Hundredths = hundredths;
    return t;
}

TEST(TMSGID, SerialsFollowClockAndCounter) {
    std::vector<MsgIdClockTime> times = {At(9, 8, 7, 6), At(9, 8, 7, 6), At(9, 8, 7, 6), At(9, 8, 7, 7),
                                         At(23, 59, 59, 99)};
    std::size_t next = 0;
    // Relies on NextSerial reading the clock once per call: next++ has no bound, and five calls
    // use up the five times. The lambda refers to times and next, so both must outlive id.
    TMSGID id(7, [&] { return times[next++]; });
    const char* texts[] = {
        "00720240305" "09080706" "0",
        "00720240305" "09080706" "1",
        "00720240305" "09080706" "2",
        "00720240305" "09080707" "0",
        "00720240305" "23595999" "0",
    };
    std::vector<std::string> serials;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::string s = id.NextSerial();
        EXPECT_EQ(s, Oracle(text));
        serials.push_back(s);
    }
    EXPECT_NE(serials[0], serials[1]);
    EXPECT_EQ(id.LastTime.Str(), "23595999");
}

TEST(TMSGID, NodeNumberTakesThreeCharacters) {
    struct Case {
        std::uint16_t node;
        // Short numbers are padded with zeros on the left and long ones keep their first three
        // digits, so 1234 gives 123.
        const char* prefix;
    } cases[] = {{0, "000"}, {7, "007"}, {42, "042"}, {999, "999"}, {1234, "123"}, {65535, "655"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        TMSGID id(c.node, [] { return At(1, 2, 3, 4); });
        EXPECT_EQ(id.NextSerial(), Oracle(std::string(c.prefix) + "20240305" "01020304" "0"));
    }
}

TEST(TMSGID, AlwaysEightLowerCaseDigits) {
    TMSGID id(999, [] { return At(12, 0, 0, 0); });
    bool sawLeadingZero = false;
    // The clock stands still, so the counter runs from 0 to 299 and the hashed text grows from one
    // counter digit to three.
    for (int counter = 0; counter < 300; ++counter) {
        std::string s = id.NextSerial();
        ASSERT_EQ(s, Oracle("99920240305" "12000000" + std::to_string(counter)));
        ASSERT_EQ(s.size(), 8u);
        for (char c : s) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << s;
        if (s[0] == '0') sawLeadingZero = true;
    }
    EXPECT_TRUE(sawLeadingZero);
}

TEST(TMSGID, DefaultClockReadsFixedPlatformClock) {
    ClockSetTimeZone("UTC");
    ClockFixNow(1700000000);  // 2023-11-14 22:13:20 UTC
    TMSGID id(999);
    std::string a = id.NextSerial();
    std::string b = id.NextSerial();
    ClockReleaseNow();
    ClockSetTimeZone("");
    EXPECT_EQ(a, Oracle("99920231114" "22132000" "0"));
    EXPECT_EQ(b, Oracle("99920231114" "22132000" "1"));
}

}  // namespace
