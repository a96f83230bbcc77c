#include <gtest/gtest.h>

#include <string>

#include "dataupdate/datafile.h"
#include "lib/platform/faults.h"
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

TEST(NewFile, AnUnfinishedFileIsRemoved) {
    TempDir dir;
    {
        TNewFile out;
        ASSERT_TRUE(out.Create(dir / "x.new", dir / "x.dat"));
        ASSERT_TRUE(out.Write("abc", 3));
        EXPECT_TRUE(FileExists(dir / "x.new"));
    }
    EXPECT_FALSE(FileExists(dir / "x.new"));
    TNewFile out;
    ASSERT_TRUE(out.Create(dir / "x.new", dir / "x.dat"));
    ASSERT_TRUE(out.Write("abc", 3));
    ASSERT_TRUE(out.Finish());
    EXPECT_EQ(ReadFileBytes(dir / "x.new"), "abc");
}

// A failed create must not remove the file that was there.
TEST(NewFile, AFailedCreateTouchesNothing) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "x.new", "keep"));
    FaultFailNth(FaultOp::Create, 1, 3);
    {
        TNewFile out;
        EXPECT_FALSE(out.Create(dir / "x.new", dir / "x.dat"));
        EXPECT_FALSE(out.Finish());
    }
    FaultClearAll();
    EXPECT_EQ(ReadFileBytes(dir / "x.new"), "keep");
}

TEST(NewFile, AFailedWriteKeepsItsErrorAndRemovesTheFile) {
    TempDir dir;
    TNewFile out;
    ASSERT_TRUE(out.Create(dir / "x.new", dir / "x.dat"));
    FaultFailNth(FaultOp::Write, 1, 101);
    ASSERT_TRUE(out.Write(std::string(70000, 'a').data(), 70000) == false);
    EXPECT_FALSE(out.Write("b", 1));
    EXPECT_FALSE(out.Finish());
    FaultClearAll();
    EXPECT_EQ(out.Error(), 101);
    EXPECT_FALSE(FileExists(dir / "x.new"));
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
