/*
 * Runs the three steps that rewrite the files beside message and file bases: lastread records,
 * file list indexes and scan settings. A test describes an old installation in tree, writes it
 * with WriteTree and calls a step with ctx. The step writes new files next to the old ones and
 * notes the renames in ctx.Commit; the old files are replaced when Commit() runs. A step that
 * fails must remove its new files and leave ctx.Commit empty, since a rerun has to find the old
 * data.
 */
#include <gtest/gtest.h>

#include <string>

#include "bbs/data/records.h"
#include "bbs/filelist/filelist.h"
#include "bbs/jam/jam.h"
#include "dataupdate/steps.h"
#include "lib/hash/crc.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"
#include "lib/time/datetime.h"
#include "tests/dataupdate/step_fixture.h"

namespace {

using dutest::ReadRecordsOf;
using dutest::Diff;
using dutest::Snapshot;
using testsupport::FileExists;
using testsupport::ReadFileBytes;

class LastReadTest : public dutest::StepTest {
protected:
    LastReadTest() : StepTest("1.10 A11") {}
};

TEST_F(LastReadTest, PositionsBecomeUserNumbers) {
    tree.AddUser(100, "a");
    tree.AddUser(205, "b");
    tree.AddUser(7, "c");
    tree.AddMessageBase(1, "general");
    tree.AddMessageBase(2, "nolastread");
    // The second number is a position in users.dat, counted from 1: 2 is user 205, 3 is user 7 and
    // 1 is user 100. The values 0, 4 and 0xFFFFFFFF name no one in a list of three and become
    // 0xFFFFFFFF.
    tree.LastReads["general"] = {{0x11, 2, 50, 60}, {0x22, 0, 1, 2}, {0x33, 4, 3, 4}, {0x44, 3, 5, 6},
                                 {0x55, 0xFFFFFFFF, 7, 8}, {0x66, 1, 9, 10}};
    WriteTree();
    ASSERT_TRUE(ConvertJamLastReads(ctx));
    EXPECT_EQ(Console(), "Updating Lastread pointers: 1.10 -> 1.12 : DONE\n");
    // The old file keeps its positions until the commit.
    EXPECT_EQ(ReadRecordsOf<RecJamLastRead>(Msgs("general.jlr"))[0].UserID, 2u);
    Commit();
    auto recs = ReadRecordsOf<RecJamLastRead>(Msgs("general.jlr"));
    ASSERT_EQ(recs.size(), 6u);
    const std::uint32_t want[] = {205, 0xFFFFFFFF, 0xFFFFFFFF, 7, 0xFFFFFFFF, 100};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(+recs[i].UserID, want[i]) << i;
        EXPECT_EQ(+recs[i].UserCRC, 0x11u * (i + 1));
        // The third numbers of the input are 50, 1, 3, 5, 7 and 9; from index 1 on that is 2 * i -
        // 1. They must come through unchanged, as must the CRCs 0x11 to 0x66.
        EXPECT_EQ(+recs[i].LastReadMsg, i == 0 ? 50u : 2 * i - 1);
    }
    // A base without a lastread file is passed over and does not get an empty one.
    EXPECT_FALSE(FileExists(Msgs("nolastread.jlr")));
    EXPECT_FALSE(FileExists(Msgs("general.jlrnew")));
}

TEST_F(LastReadTest, ATornLastRecordIsCarried) {
    tree.AddUser(100, "a");
    tree.AddMessageBase(1, "general");
    tree.LastReads["general"] = {{1, 1, 2, 3}};
    WriteTree();
    ASSERT_TRUE(testsupport::WriteFileBytes(Msgs("general.jlr"), ReadFileBytes(Msgs("general.jlr")) + "torn"));
    ASSERT_TRUE(ConvertJamLastReads(ctx));
    Commit();
    const std::string bytes = ReadFileBytes(Msgs("general.jlr"));
    // One record of 16 bytes and the 4 stray bytes: the tail is copied as it is, not rejected as a
    // torn file of bases or groups would be.
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(bytes.substr(16), "torn");
    EXPECT_EQ(ReadRecordsOf<RecJamLastRead>(Msgs("general.jlr"))[0].UserID, 100u);
}

TEST_F(LastReadTest, NothingToDoWithoutMessageBases) {
    // A missing mbases.dat means there are no bases to convert, which is a success with no renames
    // to do.
    tree.Skip.insert("mbases.dat");
    WriteTree();
    EXPECT_TRUE(ConvertJamLastReads(ctx));
    EXPECT_EQ(Console(), "Updating Lastread pointers: 1.10 -> 1.12 : DONE\n");
    EXPECT_TRUE(ctx.Commit.Empty());
}

// A rerun after a failure must read positions, never converted numbers.
TEST_F(LastReadTest, AFailedWriteTakesBackEveryBaseOfTheStep) {
    tree.AddUser(100, "a");
    tree.AddMessageBase(1, "one");
    tree.AddMessageBase(2, "two");
    tree.LastReads["one"] = {{1, 1, 2, 3}};
    tree.LastReads["two"] = {{1, 1, 2, 3}};
    WriteTree();
    const auto files = Snapshot(dir.Path());
    // The second write belongs to base two, so the new file of base one is already complete by
    // then. It has to go as well, or a later commit could convert one base without the other.
    FaultFailNth(FaultOp::Write, 2, 101);
    EXPECT_FALSE(ConvertJamLastReads(ctx));
    EXPECT_EQ(Console(), "Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO WRITE " + Msgs("two.jlrnew") + "\n");
    EXPECT_EQ(Diff(files, Snapshot(dir.Path())), "");
    EXPECT_TRUE(ctx.Commit.Empty());
}

class FileIndexTest : public dutest::StepTest {
protected:
    FileIndexTest() : StepTest("1.10 A11") {}
};

TEST_F(FileIndexTest, EveryListGetsItsIndex) {
    // The three bases cover a list with entries, a list without any, which still gets an empty
    // index, and a base with no list file, which gets no index.
    tree.AddFileBase(1, "first");
    tree.AddFileBase(2, "empty");
    tree.AddFileBase(3, "nolist");
    tree.FileLists["first"] = {"README.TXT", "readme.txt", "tool.zip"};
    tree.FileLists["empty"] = {};
    WriteTree();
    ASSERT_FALSE(FileExists(Data("first.dfx")));
    ASSERT_TRUE(BuildFileIndexes(ctx));
    EXPECT_EQ(Console(), "Creating filebase list indexes           : DONE\n");
    Commit();
    auto idx = ReadRecordsOf<RecFileIndex>(Data("first.dfx"));
    ASSERT_EQ(idx.size(), 3u);
    EXPECT_EQ(+idx[0].Crc, Crc64String("README.TXT"));
    // Names that differ in case only get the same value.
    EXPECT_EQ(+idx[1].Crc, idx[0].Crc);
    // The name is upper-cased before its CRC is taken, so tool.zip is found as TOOL.ZIP.
    EXPECT_EQ(+idx[2].Crc, Crc64String("TOOL.ZIP"));
    EXPECT_TRUE(FileExists(Data("empty.dfx")));
    EXPECT_EQ(ReadFileBytes(Data("empty.dfx")), "");
    EXPECT_FALSE(FileExists(Data("nolist.dfx")));
    EXPECT_FALSE(FileExists(Data("first.newdfx")));
}

// The 495-byte records are read whole: the second base is found too.
TEST_F(FileIndexTest, EveryFileBaseRecordIsFoundWhole) {
    tree.AddFileBase(1, "a");
    tree.AddFileBase(2, "b");
    tree.FileLists["a"] = {"x"};
    tree.FileLists["b"] = {"y", "z"};
    WriteTree();
    ASSERT_TRUE(BuildFileIndexes(ctx));
    Commit();
    EXPECT_EQ(ReadRecordsOf<RecFileIndex>(Data("a.dfx")).size(), 1u);
    EXPECT_EQ(ReadRecordsOf<RecFileIndex>(Data("b.dfx")).size(), 2u);
}

TEST_F(FileIndexTest, AFailedWriteLeavesNoIndex) {
    tree.AddFileBase(1, "a");
    tree.FileLists["a"] = {"x"};
    WriteTree();
    // The bytes are written but cannot be flushed to disk. The step must treat this like a failed
    // write and remove the new file, because a rename could otherwise put unsaved data in place.
    FaultFailNth(FaultOp::Sync, 1, 101);
    EXPECT_FALSE(BuildFileIndexes(ctx));
    EXPECT_EQ(Console(), "Creating filebase list indexes           : UNABLE TO WRITE " + Data("a.newdfx") + "\n");
    EXPECT_FALSE(FileExists(Data("a.newdfx")));
    EXPECT_FALSE(FileExists(Data("a.dfx")));
}

// Scan files of 1.12 A19 have no user numbers: the first record belongs to the first user, the
// second to the second. SetUp adds users 31, 32 and 33, whose numbers differ from their positions,
// so a mix-up of the two shows. Each test adds its bases and then writes the tree itself.
class ScanTest : public dutest::StepTest {
protected:
    ScanTest() : StepTest("1.12 A19") {}
    void SetUp() override {
        tree.AddUser(31, "a");
        tree.AddUser(32, "b");
        tree.AddUser(33, "c");
    }
};

TEST_F(ScanTest, ScanRecordsAreKeyedByUserNumber) {
    // The clock is pinned so that the step and the NowDos() call in the check below give the same
    // stamp.
    ClockFixNow(1600000000);
    auto& m = tree.AddMessageBase(1, "msgs");
    m.NewScan = 1;
    m.QwkScan = 0;
    // The second and third numbers are the old NewScan and QwkScan. Users 31 and 32 keep theirs,
    // and user 33, who has no record, gets 1 and 0 from the base.
    tree.MsgScans["msgs"] = {{0, 0, 1}, {0, 1, 1}};  // shorter than the user list
    auto& f = tree.AddFileBase(1, "files");
    f.NewScan = 0;
    // A DOS date holds the years since 1980 from bit 25, the month from bit 21 and the day from
    // bit 16, so this is 2 January 2010 at midnight. The step must carry it over unchanged.
    const DosDateTime seen = (30u << 25) | (1u << 21) | (2u << 16);
    tree.FileScans["files"] = {{0, 1, seen}};
    WriteTree();
    ASSERT_TRUE(ConvertScanFiles(ctx));
    EXPECT_EQ(Console(), "Updating Msg/File scan settings to 1.12 : OK\n");
    Commit();
    auto ms = ReadRecordsOf<RecMsgScan>(Msgs("msgs.scn"));
    ASSERT_EQ(ms.size(), 3u);
    // Three users at 6 bytes each.
    EXPECT_EQ(ReadFileBytes(Msgs("msgs.scn")).size(), 18u);
    EXPECT_EQ(+ms[0].UserIndex, 31);
    EXPECT_EQ(+ms[0].NewScan, 0);
    EXPECT_EQ(+ms[0].QwkScan, 1);
    EXPECT_EQ(+ms[1].UserIndex, 32);
    EXPECT_EQ(+ms[1].NewScan, 1);
    // The later users get the base's defaults.
    EXPECT_EQ(+ms[2].UserIndex, 33);
    EXPECT_EQ(+ms[2].NewScan, 1);
    EXPECT_EQ(+ms[2].QwkScan, 0);
    auto fs = ReadRecordsOf<RecFileScan>(Data("files.scn"));
    ASSERT_EQ(fs.size(), 3u);
    EXPECT_EQ(+fs[0].UserIndex, 31);
    EXPECT_EQ(+fs[0].NewScan, 1);
    EXPECT_EQ(static_cast<DosDateTime>(fs[0].LastNew), seen);
    EXPECT_EQ(+fs[2].NewScan, 0);
    EXPECT_EQ(static_cast<DosDateTime>(fs[2].LastNew), NowDos());
    EXPECT_FALSE(FileExists(Msgs("msgs.newscn")));
}

TEST_F(ScanTest, ForcedDefaults) {
    auto& m = tree.AddMessageBase(1, "forced");
    m.NewScan = 2;
    m.QwkScan = 2;
    // A single old record for three users: the zeros of the first user are overridden in the
    // message base, but the same user's zero in the file base below is kept.
    tree.MsgScans["forced"] = {{0, 0, 0}};
    auto& f = tree.AddFileBase(1, "fforced");
    f.NewScan = 2;
    tree.FileScans["fforced"] = {{0, 0, 0}};
    // This base has no old scan file, and only NewScan is set; the check for QwkScan at the end
    // relies on the 1 that AddMessageBase leaves there.
    tree.AddMessageBase(2, "noscn").NewScan = 0;
    WriteTree();
    ASSERT_TRUE(ConvertScanFiles(ctx));
    Commit();
    // A forced message base forces every user, also those whose record said 0.
    for (const RecMsgScan& s : ReadRecordsOf<RecMsgScan>(Msgs("forced.scn"))) {
        EXPECT_EQ(+s.NewScan, 2);
        EXPECT_EQ(+s.QwkScan, 2);
    }
    // A forced file base gives users without a record 1; a record is kept.
    auto fs = ReadRecordsOf<RecFileScan>(Data("fforced.scn"));
    ASSERT_EQ(fs.size(), 3u);
    EXPECT_EQ(+fs[0].NewScan, 0);
    EXPECT_EQ(+fs[1].NewScan, 1);
    // Without an old file every user gets the defaults.
    auto none = ReadRecordsOf<RecMsgScan>(Msgs("noscn.scn"));
    ASSERT_EQ(none.size(), 3u);
    EXPECT_EQ(+none[1].NewScan, 0);
    EXPECT_EQ(+none[1].QwkScan, 1);
}

TEST_F(ScanTest, AMissingDataFileFailsWithoutALineOfItsOwn) {
    tree.Skip.insert("fbases.dat");
    tree.AddMessageBase(1, "msgs");
    WriteTree();
    EXPECT_FALSE(ConvertScanFiles(ctx));
    // The text stops behind the colon because the caller adds the reason; the program's run on a
    // tree of this version shows the complete message.
    EXPECT_EQ(Console(), "Updating Msg/File scan settings to 1.12 : ");
    EXPECT_TRUE(ctx.Commit.Empty());
    EXPECT_FALSE(FileExists(Msgs("msgs.newscn")));
}

TEST_F(ScanTest, AnyFailureRemovesEveryNewScanFile) {
    tree.AddMessageBase(1, "one");
    tree.AddMessageBase(2, "two");
    tree.AddFileBase(1, "three");
    tree.MsgScans["one"] = {{0, 1, 1}};
    tree.MsgScans["two"] = {{0, 1, 1}};
    tree.FileScans["three"] = {{0, 1, 5}};
    WriteTree();
    const auto files = Snapshot(dir.Path());
    // The failure moves through the first three writes, so the step is stopped with different
    // amounts of work done. After each round the directory must look as before, which also gives
    // the next round the same start.
    for (std::uint64_t k = 1; k <= 3; ++k) {
        // The console collects text, so without a new one the output of the earlier rounds would
        // be in front of the line expected here.
        console = TUpdateConsole();
        FaultClearAll();
        FaultFailNth(FaultOp::Write, k, 101);
        EXPECT_FALSE(ConvertScanFiles(ctx)) << k;
        EXPECT_EQ(Console(), "Updating Msg/File scan settings to 1.12 : CANNOT WRITE NEW SCAN FILE\n");
        EXPECT_EQ(Diff(files, Snapshot(dir.Path())), "") << k;
        EXPECT_TRUE(ctx.Commit.Empty());
    }
    FaultClearAll();
    // Creating a new file can fail apart from writing it and has a message of its own. The file
    // made before the second one must be removed here too.
    FaultFailNth(FaultOp::Create, 2, 3);
    console = TUpdateConsole();
    EXPECT_FALSE(ConvertScanFiles(ctx));
    EXPECT_EQ(Console(), "Updating Msg/File scan settings to 1.12 : CANNOT CREATE NEW SCAN FILE\n");
    EXPECT_EQ(Diff(files, Snapshot(dir.Path())), "");
}

// A base whose file name is not a plain name names no side file: nothing
// outside its directory is read, written or replaced.
TEST_F(ScanTest, BasesWhoseNamesAreNotPlainNamesAreSkipped) {
    tree.AddMessageBase(1, "../outside");
    tree.AddMessageBase(2, "good");
    tree.AddFileBase(1, "../loose");
    tree.MsgScans["good"] = {{0, 1, 1}};
    WriteTree();
    // These files lie exactly where "../outside" and "../loose" lead from the msgs and data
    // directories. A step that followed such a name would find something to convert and so give
    // itself away.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "outside.scn", "\x01\x01"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "outside.jlr", std::string(16, '\x01')));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "loose.scn", "\x01\x01\x02\x03\x04"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "loose.dir", std::string(121, '\0')));
    const auto before = Snapshot(dir.Path());
    ASSERT_TRUE(ConvertScanFiles(ctx));
    // All three steps run on the one tree, since each builds file names from the name of a base.
    // The commit may then hold a single rename, the one for good.scn: that base has no lastread
    // file, and the only file base is skipped.
    ASSERT_TRUE(ConvertJamLastReads(ctx));
    ASSERT_TRUE(BuildFileIndexes(ctx));
    ASSERT_EQ(ctx.Commit.Renames().size(), 1u);
    EXPECT_EQ(ctx.Commit.Renames()[0].To, Msgs("good.scn"));
    Commit();
    EXPECT_EQ(Diff(before, Snapshot(dir.Path())), "changed msgs/good.scn\n");
}

// The scan step reads fbases.dat by 495-byte records too: the second file
// base is found whole and gets its own scan file from its own old one.
TEST_F(ScanTest, EveryFileBaseRecordIsFoundWhole) {
    tree.AddFileBase(1, "fa").NewScan = 0;
    tree.AddFileBase(2, "fb").NewScan = 0;
    // The stamps are all different, so a record taken from the wrong base or the wrong position
    // would show. fa has one old record and fb two, which leaves users 32 and 33 of fa and user 33
    // of fb with the default of 0.
    tree.FileScans["fa"] = {{0, 1, 0x11111111}};
    tree.FileScans["fb"] = {{0, 1, 0x22222222}, {0, 1, 0x33333333}};
    WriteTree();
    ASSERT_TRUE(ConvertScanFiles(ctx));
    Commit();
    auto fa = ReadRecordsOf<RecFileScan>(Data("fa.scn"));
    auto fb = ReadRecordsOf<RecFileScan>(Data("fb.scn"));
    ASSERT_EQ(fa.size(), 3u);
    ASSERT_EQ(fb.size(), 3u);
    EXPECT_EQ(static_cast<std::uint32_t>(fa[0].LastNew), 0x11111111u);
    EXPECT_EQ(+fa[1].NewScan, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(fb[1].LastNew), 0x33333333u);
    EXPECT_EQ(+fb[1].NewScan, 1);
    EXPECT_EQ(+fb[2].NewScan, 0);
}

}  // namespace
