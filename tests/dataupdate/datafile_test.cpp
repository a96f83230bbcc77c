#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "dataupdate/datafile.h"
#include "lib/platform/faults.h"
#include "lib/platform/ioresult.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

TEST(RecordReader, ReadsWholeRecordsAndKeepsATornTail) {
    TempDir dir;
    std::string data;
    for (int i = 0; i < 70003; ++i) data += static_cast<char>(i % 251);
    ASSERT_TRUE(WriteFileBytes(dir / "f", data));
    TRecordReader in;
    ASSERT_EQ(in.Open(dir / "f", 7), 0);
    std::string back;
    char rec[7];
    while (in.Next(rec)) back.append(rec, 7);
    EXPECT_EQ(in.Error(), 0);
    EXPECT_EQ(back, data.substr(0, 70000));
    EXPECT_TRUE(in.PartialTail());
    EXPECT_EQ(in.Tail(), data.substr(70000));
    TRecordReader missing;
    EXPECT_EQ(missing.Open(dir / "none", 7), 2);
}

// The steps write their new files through TTextReplacer and hand them to
// the commit set closed, not renamed.

// A new file for target, written, closed and entered in a commit set; it
// outlives its writer.
TCommitSet Entered(const std::string& target, const std::string& newName, const std::string& text) {
    TTextReplacer out;
    EXPECT_TRUE(out.Begin(target, newName));
    EXPECT_TRUE(out.Write(text));
    EXPECT_TRUE(out.Close());
    TCommitSet set;
    set.Add(out);
    return set;
}

TEST(NewFile, AnUnfinishedFileIsRemoved) {
    TempDir dir;
    {
        TTextReplacer out;
        ASSERT_TRUE(out.Begin(dir / "x.dat", dir / "x.new"));
        ASSERT_TRUE(out.Write("abc"));
        EXPECT_TRUE(FileExists(dir / "x.new"));
    }
    EXPECT_FALSE(FileExists(dir / "x.new"));
    const TCommitSet set = Entered(dir / "x.dat", dir / "x.new", "abc");
    EXPECT_EQ(ReadFileBytes(dir / "x.new"), "abc");
    ASSERT_EQ(set.Renames().size(), 1u);
    EXPECT_EQ(set.Renames()[0].From, dir / "x.new");
    EXPECT_EQ(set.Renames()[0].To, dir / "x.dat");
}

// A failed create must not remove the file that was there.
TEST(NewFile, AFailedCreateTouchesNothing) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "x.new", "keep"));
    FaultFailNth(FaultOp::Create, 1, 3);
    {
        TTextReplacer out;
        EXPECT_FALSE(out.Begin(dir / "x.dat", dir / "x.new"));
        EXPECT_FALSE(out.Close());
    }
    FaultClearAll();
    EXPECT_EQ(ReadFileBytes(dir / "x.new"), "keep");
}

TEST(NewFile, AFailedWriteKeepsItsErrorAndRemovesTheFile) {
    TempDir dir;
    {
        TTextReplacer out;
        ASSERT_TRUE(out.Begin(dir / "x.dat", dir / "x.new"));
        FaultFailNth(FaultOp::Write, 1, 101);
        ASSERT_TRUE(out.Write(std::string(70000, 'a')) == false);
        EXPECT_FALSE(out.Write("b"));
        EXPECT_FALSE(out.Close());
        FaultClearAll();
        EXPECT_EQ(LastIoError, 101u);
    }
    EXPECT_FALSE(FileExists(dir / "x.new"));
}

// Through a symbolic link the new file lies beside the file it names, and
// the commit renames it over that file: the link stays.
TEST(NewFile, ALinkedDataFileIsReplacedThroughItsLink) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "elsewhere/users.dat", "old"));
    ASSERT_EQ(chmod((dir / "elsewhere/users.dat").c_str(), 0640), 0);
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_symlink(dir / "elsewhere/users.dat", dir / "data/users.dat");
    const TCommitSet set = Entered(dir / "data/users.dat", dir / "data/users.new", "new");
    EXPECT_FALSE(FileExists(dir / "data/users.new"));
    ASSERT_EQ(set.Renames().size(), 1u);
    EXPECT_EQ(set.Renames()[0].From, dir / "elsewhere/users.new");
    EXPECT_EQ(set.Renames()[0].To, dir / "elsewhere/users.dat");
    struct stat st {};
    ASSERT_EQ(stat(set.Renames()[0].From.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(CommitSet, ALaterEntryForTheSameTargetWinsAndRollBackRemovesNewFiles) {
    TempDir dir;
    TCommitSet set;
    set.Add(dir / "a.new", dir / "a.dat");
    const std::size_t mark = set.Mark();
    ASSERT_TRUE(WriteFileBytes(dir / "b.new", "b"));
    ASSERT_TRUE(WriteFileBytes(dir / "c.new", "c"));
    set.Add(dir / "b.new", dir / "b.dat");
    set.Add(dir / "c.new", dir / "b.dat");
    ASSERT_EQ(set.Renames().size(), 2u);
    EXPECT_EQ(set.Renames()[1].From, dir / "c.new");
    set.RollBack(mark);
    ASSERT_EQ(set.Renames().size(), 1u);
    EXPECT_FALSE(FileExists(dir / "c.new"));
}

}  // namespace
