/*
 * Checks the small conversions of the QWK format against fixed values: block counts, index numbers
 * and names, padded fields and header dates. The tests need no files and share no state.
 */
#include "bbs/qwk/qwkformat.h"

#include <gtest/gtest.h>

namespace {

TEST(QwkFormat, BlockCounts) {
    struct Case {
        std::uint64_t bytes, blocks;
    };
    // One header block plus the text in blocks of 128 bytes, rounded up: 128 bytes give 1 + 1, 129
    // give 1 + 2.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{127, 2}, Case{128, 2}, Case{129, 3}, Case{256, 3}})
        EXPECT_EQ(QwkBlockCount(c.bytes), c.blocks) << c.bytes;
}

TEST(QwkFormat, MbfSingles) {
    using B = std::array<std::uint8_t, 4>;
    EXPECT_EQ(MbfSingle(0), (B{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(MbfSingle(1), (B{0x00, 0x00, 0x00, 0x81}));
    EXPECT_EQ(MbfSingle(2), (B{0x00, 0x00, 0x00, 0x82}));
    // 3 is 0.75 times 2 to the power 2: the last byte is 0x80 + 2, and the implied top bit leaves
    // 0x40 of the fraction.
    EXPECT_EQ(MbfSingle(3), (B{0x00, 0x00, 0x40, 0x82}));
    EXPECT_EQ(MbfSingle(128), (B{0x00, 0x00, 0x00, 0x88}));
    EXPECT_EQ(MbfSingle(0xFFFFFF), (B{0xFF, 0xFF, 0x7F, 0x98}));
    // Beyond 24 bits the lowest bits go, the exponent keeps counting.
    EXPECT_EQ(MbfSingle(0x1000000), (B{0x00, 0x00, 0x00, 0x99}));
}

TEST(QwkFormat, BlockCountFieldIsReadStrictly) {
    struct Case {
        const char* field;
        std::uint32_t value;
    };
    // Blanks are skipped even between digits, so "1 2" reads as 12. Another character makes the
    // whole field 0.
    const Case cases[] = {{"3     ", 3}, {"  12  ", 12}, {"      ", 0}, {"ab    ", 0},
                          {"$10   ", 0}, {"0x10  ", 0},  {"-2    ", 0}, {"1 2   ", 12}};
    for (const Case& c : cases) {
        char field[6];
        for (int i = 0; i < 6; ++i) field[i] = c.field[i];
        EXPECT_EQ(QwkParseBlockCount(field), c.value) << c.field;
    }
}

TEST(QwkFormat, IndexFileNames) {
    EXPECT_EQ(QwkIndexFileName(5), "005.ndx");
    EXPECT_EQ(QwkIndexFileName(999), "999.ndx");
    EXPECT_EQ(QwkIndexFileName(1234), "1234.ndx");
}

TEST(QwkFormat, FieldsAreCutOrFilled) {
    char f[5];
    QwkSetField(f, "ab");
    EXPECT_EQ(std::string(f, 5), "ab   ");
    QwkSetField(f, "abcdefg");
    EXPECT_EQ(std::string(f, 5), "abcde");
}

TEST(QwkFormat, HeaderDateTakesTwoDigitFieldsWhateverTheSeparators) {
    RecQwkHeader h;
    QwkSetField(h.Date, "02-18-99");
    QwkSetField(h.Time, "07.05");
    EXPECT_EQ(QwkHeaderDate(h), (DateTime{1999, 2, 18, 7, 5, 0}));
    QwkSetField(h.Date, "12/31/79");
    // The century follows from the two digits: 99 is 1999, but 79 is 2079.
    EXPECT_EQ(QwkHeaderDate(h).Year, 2079);
}

}  // namespace
