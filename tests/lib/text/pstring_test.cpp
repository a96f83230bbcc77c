/*
 * Checks that PString cuts to its capacity, limits a corrupt length when reading, and keeps old
 * bytes on Set but zeroes them on SetClean.
 */
#include "lib/text/pstring.h"

#include <gtest/gtest.h>

TEST(PString, SetCutsToCapacityAndReadClampsCorruptLength) {
    PString<4> s{};
    s.Set("abcdefg");
    EXPECT_EQ(s.len, 4);
    EXPECT_EQ(s.Str(), "abcd");
    s.len = 200;  // corrupt length byte from a damaged record
    EXPECT_EQ(s.Length(), 4u);
    EXPECT_EQ(s.Str(), "abcd");
}

TEST(PString, KeepsBytesPastTheLength) {
    PString<5> s{};
    s.Set("hello");
    s.Set("hi");
    EXPECT_EQ(std::string(s.data, 5), "hillo");
    s.SetClean("hi");
    EXPECT_EQ(std::string(s.data, 5), std::string("hi\0\0\0", 5));
}
