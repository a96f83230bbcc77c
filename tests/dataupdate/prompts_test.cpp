/*
 * Checks how prompt files are read and how a theme's prompts are reduced to its own.
 * LoadPromptText puts each numbered line into the slot of its number, and MergeThemePrompts
 * compares a theme's prompts.txt with the defaults in prompts.dat. The merge keeps the old text in
 * prompts.bak and must leave prompts.txt whole when it fails. Injected failures are cleared after
 * each merge test so that they do not reach the next one.
 */
#include <gtest/gtest.h>

#include <string>

#include "dataupdate/prompts.h"
#include "lib/platform/faults.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Slots run from 0 to 552, so 553 is dropped, as are the comment and the empty line. Only "000"
// reaches slot 0; "00 " does not. When a number comes twice the later line wins, so "12 trailing
// space" replaces " 12 leading space".
TEST(LoadPromptText, ReadsPromptLinesByTheirFirstThreeCharacters) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "p.txt",
                               " 12 leading space\r\n"
                               "553 too high\r\n"
                               "; comment\r\n"
                               "000 prompt zero\n"
                               "00 not zero\r\n"
                               "007 first\r\n"
                               "7   later wins\r\n"
                               "552 last\r\n"
                               "\r\n"
                               "12 trailing space"));
    RecPromptData p;
    // Loading has to empty the slots that no line fills, or old text would survive in them.
    p[100] = "stale";
    ASSERT_TRUE(LoadPromptText(dir / "p.txt", p));
    EXPECT_EQ(p[0], "000 prompt zero");
    EXPECT_EQ(p[12], "12 trailing space");
    EXPECT_EQ(p[7], "7   later wins");
    EXPECT_EQ(p[552], "552 last");
    EXPECT_EQ(p[100], "");
    int set = 0;
    for (const std::string& s : p) set += s.empty() ? 0 : 1;
    // The four slots are 0, 7, 12 and 552.
    EXPECT_EQ(set, 4);
    EXPECT_FALSE(LoadPromptText(dir / "none", p));
}

TEST(LoadPromptText, TwelveInEveryForm) {
    for (const char* line : {" 12x", "12 x", "012x"}) {
        TempDir dir;
        ASSERT_TRUE(WriteFileBytes(dir / "p.txt", std::string(line) + "\r\n"));
        RecPromptData p;
        ASSERT_TRUE(LoadPromptText(dir / "p.txt", p));
        // The slot keeps the whole line, number included, in the form in which it was written.
        EXPECT_EQ(p[12], line);
    }
}

class MergeTest : public ::testing::Test {
protected:
    void TearDown() override { FaultClearAll(); }
    TempDir dir;
};

TEST_F(MergeTest, TheThemeKeepsOnlyWhatDiffersFromTheDefaults) {
    const std::string defaults = "001 Welcome\r\n002 Goodbye\r\n003 Press\r\n";
    // 001 equals its default and is left out, while 003 is missing here and gives the empty line.
    // 007 and 009 have no default, so they stay, and 553 is out of range.
    const std::string theme = "001 Welcome\r\n002 goodbye\r\n007 one\r\n007 two\r\n009 own\r\n553 no\r\n; no\r\n";
    ASSERT_TRUE(WriteFileBytes(dir / "prompts.dat", defaults));
    ASSERT_TRUE(WriteFileBytes(dir / "prompts.txt", theme));
    EXPECT_EQ(MergeThemePrompts(dir / "prompts.dat", dir / "prompts.txt"), TPromptMerge::Merged);
    // Case counts; the later 7 wins; a default the theme lacks is an empty line.
    EXPECT_EQ(ReadFileBytes(dir / "prompts.txt"), "002 goodbye\r\n\r\n007 two\r\n009 own\r\n");
    EXPECT_EQ(ReadFileBytes(dir / "prompts.bak"), theme);
    EXPECT_FALSE(FileExists(dir / "prompts.txt.new"));
}

TEST_F(MergeTest, AThemeEqualToTheDefaultsBecomesEmpty) {
    const std::string text = "001 a\r\n002 b\r\n";
    ASSERT_TRUE(WriteFileBytes(dir / "prompts.dat", text));
    ASSERT_TRUE(WriteFileBytes(dir / "prompts.txt", text));
    EXPECT_EQ(MergeThemePrompts(dir / "prompts.dat", dir / "prompts.txt"), TPromptMerge::Merged);
    EXPECT_EQ(ReadFileBytes(dir / "prompts.txt"), "");
    EXPECT_EQ(ReadFileBytes(dir / "prompts.bak"), text);
}

// The full old text is never left only in the backup.
TEST_F(MergeTest, AFailedWriteLeavesTheThemeFileAsItWas) {
    ASSERT_TRUE(WriteFileBytes(dir / "prompts.dat", "001 a\r\n"));
    ASSERT_TRUE(WriteFileBytes(dir / "prompts.txt", "001 b\r\n"));
    // The very first write fails, so not even a backup may appear.
    FaultFailNth(FaultOp::Write, 1, 101);
    EXPECT_EQ(MergeThemePrompts(dir / "prompts.dat", dir / "prompts.txt"), TPromptMerge::WriteFailed);
    EXPECT_EQ(ReadFileBytes(dir / "prompts.txt"), "001 b\r\n");
    EXPECT_FALSE(FileExists(dir / "prompts.bak"));
    FaultClearAll();
    // Here the first rename has gone through when the second fails. The theme file must still hold
    // its old text, and the new file must be gone.
    FaultFailNth(FaultOp::Rename, 2, 5);
    EXPECT_EQ(MergeThemePrompts(dir / "prompts.dat", dir / "prompts.txt"), TPromptMerge::WriteFailed);
    EXPECT_EQ(ReadFileBytes(dir / "prompts.txt"), "001 b\r\n");
    EXPECT_FALSE(FileExists(dir / "prompts.txt.new"));
}

TEST_F(MergeTest, AMissingFileChangesNothing) {
    ASSERT_TRUE(WriteFileBytes(dir / "prompts.txt", "001 b\r\n"));
    EXPECT_EQ(MergeThemePrompts(dir / "prompts.dat", dir / "prompts.txt"), TPromptMerge::NotLoaded);
    EXPECT_EQ(ReadFileBytes(dir / "prompts.txt"), "001 b\r\n");
    EXPECT_FALSE(FileExists(dir / "prompts.bak"));
}

}  // namespace
