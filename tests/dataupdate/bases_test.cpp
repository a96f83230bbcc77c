/*
 * Runs the steps that convert file bases, message bases and group files from an old record layout
 * to the current one, on a tree the fixture writes. Each test fills the tree, calls WriteTree,
 * runs a step on ctx and checks the console line and the files. A step puts its result in a .new
 * file and queues the rename in ctx.Commit, so the base tests read fbases.new and mbases.new
 * directly, while the group tests that succeed call Commit first and then read the .dat files. Two
 * failure tests compare snapshots of the directory to show that a failed step leaves no trace.
 */
#include <gtest/gtest.h>

#include <string>

#include "bbs/data/records.h"
#include "dataupdate/records.h"
#include "dataupdate/steps.h"
#include "lib/platform/faults.h"
#include "lib/time/datetime.h"
#include "tests/dataupdate/step_fixture.h"

namespace {

using dutest::ReadRecordsOf;
using dutest::Diff;
using dutest::Snapshot;
using testsupport::FileExists;
using testsupport::ReadFileBytes;

constexpr DosDateTime kCreated = (25u << 25) | (3u << 21) | (7u << 16) | (8u << 11) | (15u << 5);  // 2005-03-07 08:15

// Takes an explicit length because reserved areas hold zero bytes, at which a plain C string would
// end.
std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

class BaseStepTest : public dutest::StepTest {};

TEST_F(BaseStepTest, FileBasesMoveToTheCurrentLayout) {
    auto& b = tree.AddFileBase(12, "uploads");
    b.Name = std::string(40, 'N');  // the longest old name fits the new field
    b.FtpName = "ftp name";
    b.DispFile = "disp";
    b.Template = "tmpl";
    // Gives the six conditions distinct texts, s10 to s15, so that a mix-up of two of them shows.
    // Their order is list, FTP, download, upload, hatch, sysop: index 2 becomes s12 and has to
    // arrive in AcsDownload.
    for (int i = 0; i < 6; ++i) b.Acs[i] = "s" + std::to_string(i + 10);
    b.NewScan = 2;
    b.Flags = 0x1D;
    b.CreatedDos = kCreated;
    b.NetAddress = 3;
    b.EchoTag = std::string(30, 'E');
    // A second record shows that the step advances by the right record size in both files; a wrong
    // stride would garble its index and file name.
    tree.AddFileBase(13, "second");
    WriteTree();

    ASSERT_TRUE(ConvertFileBases(ctx));
    EXPECT_EQ(Console(), "Updating File Base records to 1.12 : Success\n");
    auto bases = ReadRecordsOf<RecFileBase>(Data("fbases.new"));
    ASSERT_EQ(bases.size(), 2u);
    const RecFileBase& n = bases[0];
    // The unary plus hands the check macro a plain number instead of a reference to a field inside
    // the record.
    EXPECT_EQ(+n.Index, 12);
    EXPECT_EQ(n.Name.Str(), std::string(40, 'N'));
    // The name takes 40 bytes of the new field, so the 20 bytes behind it have to be zero and not
    // leftovers from the old record.
    EXPECT_EQ(Bytes(n.Name.data + 40, 20), std::string(20, '\0'));
    EXPECT_EQ(n.FtpName.Str(), "ftp name");
    EXPECT_EQ(n.FileName.Str(), "uploads");
    EXPECT_EQ(n.DispFile.Str(), "disp");
    EXPECT_EQ(n.Template.Str(), "tmpl");
    EXPECT_EQ(n.AcsList.Str(), "s10");
    EXPECT_EQ(n.AcsFtp.Str(), "s11");
    EXPECT_EQ(n.AcsDownload.Str(), "s12");
    EXPECT_EQ(n.AcsUpload.Str(), "s13");
    EXPECT_EQ(n.AcsHatch.Str(), "s14");
    EXPECT_EQ(n.AcsSysop.Str(), "s15");
    EXPECT_EQ(n.Path.Str(), tree.Root + "files/uploads/");
    EXPECT_EQ(+n.NewScan, 2);
    EXPECT_EQ(+n.Flags, 0x1D);
    // The old record holds a packed DOS date and the new one Unix time, so the expected value goes
    // through DosToUnix first.
    EXPECT_EQ(static_cast<UnixTime>(n.Created), DosToUnix(kCreated));
    EXPECT_EQ(+n.NetAddress, 3);
    EXPECT_EQ(n.EchoTag.Str(), std::string(30, 'E'));
    // The tree sets no node condition for this file base, so the field has to come out empty, and
    // the reserved areas below it as zeros.
    EXPECT_TRUE(n.AcsNode.Empty());
    EXPECT_EQ(Bytes(n.Reserved393, sizeof n.Reserved393), std::string(sizeof n.Reserved393, '\0'));
    EXPECT_EQ(Bytes(n.Reserved587, sizeof n.Reserved587), std::string(sizeof n.Reserved587, '\0'));
    EXPECT_EQ(+bases[1].Index, 13);
    EXPECT_EQ(bases[1].FileName.Str(), "second");
}

TEST_F(BaseStepTest, MessageBasesMoveToTheCurrentLayout) {
    auto& b = tree.AddMessageBase(7, "general");
    b.Name = "General chat";
    b.QwkName = "GENERAL";
    b.NewsName = "local.general";
    b.NetType = kNetTypeEchomail;
    b.AcsList = "list";
    b.AcsRead = "read";
    b.AcsPost = "post";
    b.AcsNode = "node";
    b.AcsSysop = "sysop";
    b.Origin = "An origin";
    b.NewScan = 2;
    b.QwkScan = 0;
    b.MaxMsgs = 65535;
    b.MaxMsgsAge = 90;
    b.Flags = 0x45;
    b.CreatedDos = kCreated;
    b.EchoTag = "GENERAL.ECHO";
    b.QwkNetwork = 2;
    b.QwkConference = 300;
    b.NetAddress = 4;
    // Writes raw bytes at offsets of the old record. The two at 240 have to reach Reserved261 and
    // the five at 428 Colors; the texts at 491, 512 and 533 start with their length byte. The 0xEE
    // bytes at 238, 397 and 611 mark areas that must not be carried over. The 31 from 397 end at
    // 427, directly before the colors, so a copy that starts one byte early would bring one along.
    b.Raw = {{240, "\x21\x22"}, {428, "\x01\x02\x03\x04\x05"}, {238, "\xee"}, {397, std::string(31, '\xee')},
             {611, std::string(29, '\xee')}, {491, "\x03" "hdr"}, {512, "\x04" "read"}, {533, "\x05" "index"}};
    WriteTree();

    ASSERT_TRUE(ConvertMessageBases(ctx));
    EXPECT_EQ(Console(), "Updating Message Base records to 1.12 : Success\n");
    auto bases = ReadRecordsOf<RecMessageBase>(Data("mbases.new"));
    ASSERT_EQ(bases.size(), 1u);
    const RecMessageBase& n = bases[0];
    EXPECT_EQ(+n.Index, 7);  // from the old offset 554 to the front
    EXPECT_EQ(n.Name.Str(), "General chat");
    EXPECT_EQ(n.QwkName.Str(), "GENERAL");
    EXPECT_EQ(n.NewsName.Str(), "local.general");
    EXPECT_EQ(n.FileName.Str(), "general");
    EXPECT_EQ(n.Path.Str(), tree.MsgsPath);
    EXPECT_EQ(+n.NetType, kNetTypeEchomail);
    EXPECT_EQ(Bytes(n.Reserved261, 2), "\x21\x22");
    EXPECT_EQ(n.AcsList.Str(), "list");
    EXPECT_EQ(n.AcsRead.Str(), "read");
    EXPECT_EQ(n.AcsPost.Str(), "post");
    // The two conditions cross over.
    EXPECT_EQ(n.AcsSysop.Str(), "sysop");
    EXPECT_EQ(n.AcsNode.Str(), "node");
    EXPECT_EQ(Bytes(n.Colors, 5), "\x01\x02\x03\x04\x05");
    EXPECT_EQ(+n.NetAddress, 4);
    EXPECT_EQ(n.Origin.Str(), "An origin");
    EXPECT_EQ(+n.NewScan, 2);
    EXPECT_EQ(+n.QwkScan, 0);
    EXPECT_EQ(+n.MaxMsgs, 65535);  // not -1
    EXPECT_EQ(+n.MaxMsgsAge, 90);
    EXPECT_EQ(n.Header.Str(), "hdr");
    EXPECT_EQ(n.ReadTemplate.Str(), "read");
    EXPECT_EQ(n.IndexTemplate.Str(), "index");
    EXPECT_EQ(+n.Flags, 0x45);
    EXPECT_EQ(static_cast<UnixTime>(n.Created), DosToUnix(kCreated));
    EXPECT_EQ(n.EchoTag.Str(), "GENERAL.ECHO");
    EXPECT_EQ(+n.QwkNetwork, 2);
    EXPECT_EQ(+n.QwkConference, 300);
    // Dropped bytes reach nothing.
    EXPECT_EQ(Bytes(n.Reserved418, sizeof n.Reserved418), std::string(sizeof n.Reserved418, '\0'));
    EXPECT_EQ(Bytes(n.Reserved632, sizeof n.Reserved632), std::string(sizeof n.Reserved632, '\0'));
}

// A missing database is no error: the step returns true, says so on the console and queues no
// rename for the commit.
TEST_F(BaseStepTest, MissingBaseFilesCountAsSuccess) {
    tree.Skip = {"fbases.dat", "mbases.dat"};
    WriteTree();
    EXPECT_TRUE(ConvertFileBases(ctx));
    EXPECT_TRUE(ConvertMessageBases(ctx));
    EXPECT_EQ(Console(), "Updating File Base records to 1.12 : No database found\n"
                         "Updating Message Base records to 1.12 : No database found\n");
    EXPECT_TRUE(ctx.Commit.Empty());
}

// Covers two points of failure, writing the new file and creating it. Equal snapshots mean that
// the old bases are unchanged and that no partial .new file is left behind.
TEST_F(BaseStepTest, AFailedWriteLeavesTheBasesAlone) {
    tree.AddFileBase(1, "a");
    tree.AddMessageBase(1, "b");
    WriteTree();
    const auto files = Snapshot(dir.Path());
    FaultFailNth(FaultOp::Write, 1, 101);
    EXPECT_FALSE(ConvertFileBases(ctx));
    FaultFailNth(FaultOp::Create, 1, 3);
    EXPECT_FALSE(ConvertMessageBases(ctx));
    EXPECT_EQ(Console(), "Updating File Base records to 1.12 : UNABLE TO WRITE FBASES.NEW\n"
                         "Updating Message Base records to 1.12 : UNABLE TO CREATE MBASES.NEW\n");
    EXPECT_EQ(Diff(files, Snapshot(dir.Path())), "");
    EXPECT_TRUE(ctx.Commit.Empty());
}

TEST_F(BaseStepTest, ATruncatedBaseRecordFailsTheStep) {
    tree.AddFileBase(1, "a");
    WriteTree();
    // Cutting the file to 400 bytes ends it inside its one record, which has to fail as a read
    // error and not pass as the end of the file.
    ASSERT_TRUE(testsupport::WriteFileBytes(Data("fbases.dat"), ReadFileBytes(Data("fbases.dat")).substr(0, 400)));
    EXPECT_FALSE(ConvertFileBases(ctx));
    EXPECT_EQ(Console(), "Updating File Base records to 1.12 : UNABLE TO READ FBASES.DAT\n");
    EXPECT_FALSE(FileExists(Data("fbases.new")));
}

class GroupStepTest : public dutest::StepTest {
protected:
    // The fixture gets the older version here, which is the 1.10 that the group step names in its
    // console line.
    GroupStepTest() : StepTest("1.10 A11") {}
};

// The old groups carry no number, so the step derives it from the position, counted from 1: the
// third record gets 3. The third group also has 30-character texts and the byte value 255, to show
// that neither is cut or changed.
TEST_F(GroupStepTest, GroupsAreNumberedByPosition) {
    tree.GroupsG = {{"First", "one", 5}, {"Second", "two", 6}, {std::string(30, 'G'), std::string(30, 'T'), 255}};
    tree.GroupsF = {{"Files", "all", 1}};
    WriteTree();
    ASSERT_TRUE(ConvertGroupFiles(ctx));
    EXPECT_EQ(Console(), "Updating group data       : 1.10 -> 1.12 : DONE\n");
    Commit();
    auto g = ReadRecordsOf<RecGroup>(Data("groups_g.dat"));
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(ReadFileBytes(Data("groups_g.dat")).size(), 3u * 67);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(+g[static_cast<std::size_t>(i)].Number, i + 1);
    EXPECT_EQ(g[0].Name.Str(), "First");
    EXPECT_EQ(g[1].Field35.Str(), "two");
    EXPECT_EQ(g[2].Name.Str(), std::string(30, 'G'));
    EXPECT_EQ(g[2].Field35.Str(), std::string(30, 'T'));
    EXPECT_EQ(+g[2].Field66, 255);
    auto f = ReadRecordsOf<RecGroup>(Data("groups_f.dat"));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(+f[0].Number, 1);
    EXPECT_EQ(+f[0].Field66, 1);
    EXPECT_FALSE(FileExists(Data("groups_g.new")));
}

// GroupsF is left empty, so groups_f.dat exists with no records and has to stay an empty file,
// while the absent groups_g.dat must not be created.
TEST_F(GroupStepTest, AnEmptyFileStaysAndAMissingOneIsSkipped) {
    tree.Skip.insert("groups_g.dat");
    WriteTree();
    ASSERT_TRUE(ConvertGroupFiles(ctx));
    Commit();
    EXPECT_FALSE(FileExists(Data("groups_g.dat")));
    EXPECT_FALSE(FileExists(Data("groups_g.new")));
    EXPECT_TRUE(FileExists(Data("groups_f.dat")));
    EXPECT_EQ(ReadFileBytes(Data("groups_f.dat")), "");
}

TEST_F(GroupStepTest, AFailureAtTheSecondFileTakesBackTheFirst) {
    tree.GroupsG = {{"a", "b", 1}};
    tree.GroupsF = {{"c", "d", 2}};
    WriteTree();
    const auto files = Snapshot(dir.Path());
    // With one record in each file, the first write goes to groups_g.new and the second to
    // groups_f.new. The first file is complete by then, so the step has to delete it and drop its
    // queued rename as well.
    FaultFailNth(FaultOp::Write, 2, 101);
    EXPECT_FALSE(ConvertGroupFiles(ctx));
    EXPECT_EQ(Console(), "Updating group data       : 1.10 -> 1.12 : UNABLE TO WRITE GROUPS_F.NEW\n");
    EXPECT_EQ(Diff(files, Snapshot(dir.Path())), "");
    EXPECT_TRUE(ctx.Commit.Empty());
}

}  // namespace
