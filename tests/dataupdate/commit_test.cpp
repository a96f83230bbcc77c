/*
 * Checks how a finished conversion is put in place: a journal lists the removals, the renames and
 * the new version, and the commit carries them out. The first tests turn a TJournal into text and
 * back, and refuse text that is damaged. The others work on a written tree, where CommitRung runs
 * a whole commit and ReadJournal with FinishJournal completes one that was interrupted. The
 * version in the first nine bytes of tavrin.dat shows whether the commit took effect.
 */
#include <gtest/gtest.h>

#include <string>

#include "dataupdate/commit.h"
#include "lib/hash/crc.h"
#include "lib/platform/faults.h"
#include "tests/dataupdate/step_fixture.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

TEST(Journal, TextRoundTripsEveryPath) {
    TJournal j;
    j.Version = "1.12 A3";
    // The paths hold a tab, a line feed, a carriage return, a percent sign and a zero byte,
    // because tabs and line ends also separate the fields and lines of the journal.
    j.Removals = {{"/a b/%x\tc", false}, {"/dir\nwith/", true}};
    j.Renames = {{"/x/users.new", "/x/users.dat", 1536, 0xDEADBEEF}, {"/p%/a\r", "/p%/b\0c", 0, 0}};
    // The initializer above stops at the zero byte and stores /p%/b. Assigning with the length 7
    // puts in the whole path, including the zero byte and the c.
    j.Renames[1].To = std::string("/p%/b\0c", 7);
    TJournal back;
    ASSERT_TRUE(ParseJournal(JournalText(j), back));
    EXPECT_EQ(back.Version, j.Version);
    ASSERT_EQ(back.Removals.size(), 2u);
    EXPECT_EQ(back.Removals[0].Path, j.Removals[0].Path);
    EXPECT_FALSE(back.Removals[0].Directory);
    EXPECT_TRUE(back.Removals[1].Directory);
    EXPECT_EQ(back.Removals[1].Path, j.Removals[1].Path);
    ASSERT_EQ(back.Renames.size(), 2u);
    EXPECT_EQ(back.Renames[0].Size, 1536);
    EXPECT_EQ(back.Renames[0].Crc, 0xDEADBEEFu);
    EXPECT_EQ(back.Renames[1].From, j.Renames[1].From);
    EXPECT_EQ(back.Renames[1].To, j.Renames[1].To);
}

TEST(Journal, AnIncompleteOrForeignTextIsRefused) {
    TJournal j;
    j.Version = "1.12 A3";
    j.Renames = {{"a", "b", 1, 2}};
    const std::string text = JournalText(j);
    TJournal back;
    // The last four bytes are the end line with its line feed. Without it the text may have been
    // cut off anywhere, so it is refused.
    EXPECT_FALSE(ParseJournal(text.substr(0, text.size() - 4), back));  // no end line
    EXPECT_FALSE(ParseJournal(text + "remove\tx\n", back));            // past the end
    EXPECT_FALSE(ParseJournal("something else\n" + text, back));
    std::string bad = text;
    // Turns the size, the first field after the keyword, into a letter, so the line keeps its
    // shape but has no valid number.
    bad.replace(bad.find("rename\t1"), 8, "rename\tx");
    EXPECT_FALSE(ParseJournal(bad, back));
    EXPECT_FALSE(ParseJournal("dataupdate journal 1\nend\n", back));  // no version
}

class CommitTest : public dutest::StepTest {
protected:
    void SetUp() override { WriteTree(); }
    // The version is a length byte followed by eight characters, so the nine bytes are compared
    // together.
    std::string Version() { return ReadFileBytes(dir / "tavrin.dat").substr(0, 9); }
};

TEST_F(CommitTest, StoreVersionWritesTheNineBytesAndKeepsTheRest) {
    const std::string before = ReadFileBytes(dir / "tavrin.dat");
    ASSERT_TRUE(StoreVersion(ctx, "1.12 A3"));
    const std::string after = ReadFileBytes(dir / "tavrin.dat");
    ASSERT_EQ(after.size(), before.size());
    // The length byte says 7; the eighth character keeps what it held.
    EXPECT_EQ(after.substr(0, 9), std::string("\x07") + "1.12 A37");
    EXPECT_EQ(after.substr(9), before.substr(9));
    EXPECT_FALSE(FileExists(dir / "tavrin.new"));
}

TEST_F(CommitTest, ACommitRunsRemovalsRenamesAndTheVersion) {
    ASSERT_TRUE(WriteFileBytes(Data("a.new"), "new a"));
    ASSERT_TRUE(WriteFileBytes(Data("a.dat"), "old a"));
    ASSERT_TRUE(WriteFileBytes(Data("gone.txt"), "x"));
    ctx.Commit.Add(Data("a.new"), Data("a.dat"));
    ctx.Commit.AddRemoval(Data("gone.txt"), false);
    ASSERT_EQ(CommitRung(ctx, "1.12 A39"), TCommitResult::Done);
    EXPECT_EQ(ReadFileBytes(Data("a.dat")), "new a");
    EXPECT_FALSE(FileExists(Data("a.new")));
    EXPECT_FALSE(FileExists(Data("gone.txt")));
    EXPECT_FALSE(FileExists(Data(kJournalName)));
    // The length byte is a separate literal because a hex escape takes in every hex digit that
    // follows, here the 1 of the version.
    EXPECT_EQ(Version(), std::string("\x08") + "1.12 A39");
    EXPECT_TRUE(ctx.Commit.Empty());
}

TEST_F(CommitTest, AJournalThatCannotBeWrittenChangesNothing) {
    ASSERT_TRUE(WriteFileBytes(Data("a.new"), "new a"));
    ASSERT_TRUE(WriteFileBytes(Data("a.dat"), "old a"));
    ctx.Commit.Add(Data("a.new"), Data("a.dat"));
    // The first write of a commit is the journal's own. If it fails, no rename or removal has
    // begun, hence NotStarted, and neither the journal nor its .new file may remain.
    FaultFailNth(FaultOp::Write, 1, 101);
    EXPECT_EQ(CommitRung(ctx, "1.12 A39"), TCommitResult::NotStarted);
    EXPECT_EQ(ReadFileBytes(Data("a.dat")), "old a");
    EXPECT_FALSE(FileExists(Data(kJournalName)));
    EXPECT_FALSE(FileExists(Data(std::string(kJournalName) + ".new")));
    EXPECT_EQ(Version(), std::string("\x08") + "1.12 A37");
}

// On a rerun, a rename whose new file is gone, or is another file of that
// name, is one that was done.
TEST_F(CommitTest, FinishingAJournalSkipsRenamesAlreadyDone) {
    ASSERT_TRUE(WriteFileBytes(Data("a.dat"), "converted a"));
    ASSERT_TRUE(WriteFileBytes(Data("b.new"), "new b"));
    ASSERT_TRUE(WriteFileBytes(Data("b.dat"), "old b"));
    ASSERT_TRUE(WriteFileBytes(dir / "tavrin.new", "a half-written version record"));
    ASSERT_TRUE(WriteFileBytes(Data("c.new"), "changed since"));
    ASSERT_TRUE(WriteFileBytes(Data("c.dat"), "old c"));
    TJournal j;
    j.Version = "1.12 A39";
    // One rename for each case. a.new is gone, so it counts as done. b.new matches in size and CRC
    // and is renamed. tavrin.new is far shorter than 5282 bytes and is skipped, which keeps the
    // half-written record out of tavrin.dat. c.new has the right 13 bytes but another CRC, so the
    // size alone does not decide.
    j.Renames = {{Data("a.new"), Data("a.dat"), 11, 0},
                 {Data("b.new"), Data("b.dat"), 5, Crc32File(Data("b.new"))},
                 {dir / "tavrin.new", dir / "tavrin.dat", 5282, 0x12345678},
                 {Data("c.new"), Data("c.dat"), 13, 0x1}};
    ASSERT_TRUE(WriteFileBytes(Data(kJournalName), JournalText(j)));
    TJournal read;
    ASSERT_EQ(ReadJournal(Data(kJournalName), read), TJournalState::Found);
    ASSERT_EQ(FinishJournal(ctx, read), TCommitResult::Done);
    EXPECT_EQ(ReadFileBytes(Data("a.dat")), "converted a");
    EXPECT_EQ(ReadFileBytes(Data("b.dat")), "new b");
    EXPECT_EQ(ReadFileBytes(Data("c.dat")), "old c");
    // The version is still stored although the rename of tavrin.new was skipped, and the record
    // keeps its full size.
    EXPECT_EQ(Version(), std::string("\x08") + "1.12 A39");
    EXPECT_EQ(ReadFileBytes(dir / "tavrin.dat").size(), 5282u);
    EXPECT_FALSE(FileExists(Data(kJournalName)));
}

TEST_F(CommitTest, AnUnreadableJournalIsSaid) {
    // This text has a header and a version but no end line. Such a journal is reported differently
    // from a missing one, for which the result is None.
    ASSERT_TRUE(WriteFileBytes(Data(kJournalName), "dataupdate journal 1\nversion\t1.12 A3\n"));
    TJournal j;
    EXPECT_EQ(ReadJournal(Data(kJournalName), j), TJournalState::Unreadable);
    EXPECT_EQ(ReadJournal(Data("none"), j), TJournalState::None);
}

}  // namespace
