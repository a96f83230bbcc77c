// File boxes, bad TIC files, settings and the base made for a new area.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/tic/badtic.h"
#include "bbs/tic/filebox.h"
#include "bbs/tic/settings.h"
#include "lib/files/files.h"
#include "lib/platform/faults.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// The order of a directory iterator is unspecified, so the names are sorted before they are
// compared. The directory must exist, or the iterator throws.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void TicLines(TZBLStringList& l) {
    l.Add("Area FILES");
    l.Add("File file.zip");
}

// The box must hold the file and its TIC together or nothing new. DeliverToFilebox copies first
// and writes the TIC after that, so a failure of either step needs its own check.
TEST(Filebox, CopyThenTicAndAFailedTicTakesTheCopyBack) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "src/file.zip", "payload"));
    fs::create_directories(dir / "box");
    TZBLStringList lines;
    TicLines(lines);
    EXPECT_EQ(DeliverToFilebox(lines, dir / "src/file.zip", "file.zip", dir / "box/", 0), FileboxResult::Delivered);
    // The TIC is named after the file, with the extension replaced.
    EXPECT_EQ(Names(dir / "box"), (std::vector<std::string>{"file.tic", "file.zip"}));
    EXPECT_EQ(ReadFileBytes(dir / "box/file.tic"), "Area FILES\r\nFile file.zip\r\n");

    // The TIC cannot be written (the copy's one write comes first).
    fs::remove_all(dir / "box");
    fs::create_directories(dir / "box");
    FaultFailNth(FaultOp::Write, 2, IoWriteError);
    EXPECT_EQ(DeliverToFilebox(lines, dir / "src/file.zip", "file.zip", dir / "box/", 0), FileboxResult::TicFailed);
    // A fault left set could hit writes of the steps that follow.
    FaultClearAll();
    // Without its TIC the file would be of no use to the node, so the copy is gone again.
    EXPECT_TRUE(Names(dir / "box").empty());

    // A failed copy leaves an older file of the name as it was, and no TIC.
    ASSERT_TRUE(WriteFileBytes(dir / "box/file.zip", "older"));
    FaultFailNth(FaultOp::Write, 1, IoWriteError);
    EXPECT_EQ(DeliverToFilebox(lines, dir / "src/file.zip", "file.zip", dir / "box/", 0), FileboxResult::CopyFailed);
    FaultClearAll();
    EXPECT_EQ(Names(dir / "box"), (std::vector<std::string>{"file.zip"}));
    // The old content survives only if the target is not truncated before the copy has succeeded.
    EXPECT_EQ(ReadFileBytes(dir / "box/file.zip"), "older");
}

// Both flags are on at first, so a refusal in the loop can come from the path alone. Afterwards
// the path is good and each flag is switched off by itself.
TEST(Filebox, RootOrEmptyBoxIsNone) {
    RecEchoNode n{};
    n.Active = 1;
    n.UseFilebox = 1;
    for (const char* none : {"", "/", "\\"}) {
        n.FileboxPath.SetClean(none);
        EXPECT_EQ(FileboxDir(n), "") << none;
        EXPECT_FALSE(NodeTakesFiles(n)) << none;
    }
    TempDir dir;
    // Given without its closing slash, which FileboxDir has to add.
    n.FileboxPath.SetClean(dir.Path().substr(0, dir.Path().size() - 1));
    EXPECT_EQ(FileboxDir(n), dir.Path());
    EXPECT_TRUE(NodeTakesFiles(n));
    n.UseFilebox = 0;
    EXPECT_FALSE(NodeTakesFiles(n));
    n.UseFilebox = 1;
    n.Active = 0;
    EXPECT_FALSE(NodeTakesFiles(n));
}

// An inbound and a bad directory for each test. Counters and log live in the fixture, so they add
// up over several calls of Handle.
class BadTicTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "bad");
    }
    // Without toBad the bad directory is empty, and HandleBadTic then deletes instead of moving.
    // The callback keeps the text of a log line and drops its level and character.
    void Handle(const std::string& reason, const std::string& file, const std::string& tic, bool toBad = true) {
        HandleBadTic(reason, dir / "in/", file, tic, toBad ? dir / "bad/" : "", counters,
                     [this](std::uint8_t, char, const std::string& t) { log.push_back(t); });
    }
    TempDir dir;
    TTossCounters counters;
    std::vector<std::string> log;
};

TEST_F(BadTicTest, MovedUnderTheFileNameAndSuffixedWhenTaken) {
    // Two rounds with the same names force a clash in the second. The numbers in the contents tell
    // afterwards which round a file came from.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WriteFileBytes(dir / "in/file.zip", "f" + std::to_string(i)));
        ASSERT_TRUE(WriteFileBytes(dir / "in/abc123.tic", "t" + std::to_string(i)));
        Handle("file size", "file.zip", "abc123.tic");
    }
    EXPECT_EQ(counters.Bad, 2);
    EXPECT_TRUE(Names(dir / "in").empty());
    // The number goes before the last extension. The TIC takes the whole name of its file, so the
    // second pair is file.1.zip and file.zip.1.tic.
    EXPECT_EQ(Names(dir / "bad"), (std::vector<std::string>{"file.1.zip", "file.zip", "file.zip.1.tic", "file.zip.tic"}));
    EXPECT_EQ(ReadFileBytes(dir / "bad/file.zip"), "f0");
    EXPECT_EQ(ReadFileBytes(dir / "bad/file.1.zip"), "f1");
    EXPECT_EQ(ReadFileBytes(dir / "bad/file.zip.1.tic"), "t1");
    EXPECT_EQ(log[0], "    Bad file size; Moved to " + dir / "bad/");
}

TEST_F(BadTicTest, OnlyTheTicWhenTheNameIsUnusableOrNoPlainFile) {
    ASSERT_TRUE(WriteFileBytes(dir / "outside.zip", "keep"));
    ASSERT_TRUE(WriteFileBytes(dir / "in/a.tic", "t"));
    // The name leads to an existing file above the inbound. That file must stay, and the TIC keeps
    // its own name, having no usable one to take.
    Handle("filename", "../outside.zip", "a.tic");
    EXPECT_TRUE(FileExists(dir / "outside.zip"));
    EXPECT_EQ(Names(dir / "bad"), (std::vector<std::string>{"a.tic"}));

    // A link in the inbound is neither moved nor deleted.
    ASSERT_EQ(::symlink((dir / "outside.zip").c_str(), (dir / "in/link.zip").c_str()), 0);
    ASSERT_TRUE(WriteFileBytes(dir / "in/b.tic", "t"));
    Handle("filename", "link.zip", "b.tic", false);
    EXPECT_EQ(Names(dir / "in"), (std::vector<std::string>{"link.zip"}));
    EXPECT_EQ(ReadFileBytes(dir / "outside.zip"), "keep");
    EXPECT_EQ(log.back(), "    Bad filename; Deleting");
}

TEST(TossSettings, NodeValuesReplaceTheGeneralOnes) {
    TempDir dir;
    fs::create_directories(dir / "nodebad");
    // The general bad_dir is never created here and is taken all the same, while a node's bad_dir
    // has to exist.
    ASSERT_TRUE(WriteFileBytes(dir / "k.ini", "[FileToss]\r\nbad_dir=" + dir / "bad" + "\r\nallow_replace=1\r\n"
                                              "2:250/5_allow_replace=0\r\n2:250/5_bad_dir=" + dir / "nodebad" +
                                              "\r\n2:250/6_bad_dir=" + dir / "missing" + "\r\ncheck_crc=false\r\n"));
    TIniReader ini(dir / "k.ini");
    const TTossSettings g = ReadTossSettings(ini, "");
    EXPECT_EQ(g.BadDir, dir / "bad/");
    EXPECT_TRUE(g.AllowReplace);
    EXPECT_FALSE(g.CheckCrc);
    // From here on the keys are not in the file, so these are the built-in defaults.
    EXPECT_TRUE(g.CheckSize);
    EXPECT_TRUE(g.AutoCreate);
    EXPECT_EQ(g.Uploader, "Tavrin");
    EXPECT_EQ(g.NoDesc, "None");
    // The prefix for this address is "2:250/5_". A key under it wins over the general one.
    const TTossSettings n5 = ReadTossSettings(ini, TossNodePrefix(RecNetAddress{2, 250, 5, 0}));
    EXPECT_FALSE(n5.AllowReplace);
    EXPECT_EQ(n5.BadDir, dir / "nodebad/");
    // A node's bad_dir that does not exist leaves the general one.
    EXPECT_EQ(ReadTossSettings(ini, "2:250/6_").BadDir, dir / "bad/");
}

TEST(TicArea, NewBaseFieldsAndRefusals) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "k.ini", "[FileToss]\r\nacs_list=s10\r\n2:250/5_acs_list=s20\r\n"
                                              "2:250/5_acs_comment=s30\r\nfree_files=1\r\ntemplate=plain\r\n"));
    TIniReader ini(dir / "k.ini");
    TTossSettings s;
    // Not just a directory: the last part starts the name of the new one, so "fd_" and the area
    // give "fd_NODE DIFF".
    s.DirPrefix = dir / "files/fd_";
    TicInfo tic;
    tic.Area = "NODE DIFF";
    tic.AreaDesc = "Node diffs";
    RecFileBase b{};
    ASSERT_EQ(BuildTicAreaBase(ini, "2:250/5_", s, tic, 3, b), TicAreaRefusal::None);
    EXPECT_EQ(b.Name.Str(), "Node diffs");
    // The FTP name may not hold blanks, so they become underscores.
    EXPECT_EQ(b.FtpName.Str(), "Node_diffs");
    EXPECT_EQ(b.FileName.Str(), "fd_NODE DIFF");
    EXPECT_EQ(b.Path.Str(), dir / "files/fd_NODE DIFF/");
    EXPECT_EQ(b.EchoTag.Str(), "NODE DIFF");
    EXPECT_EQ(b.NetAddress, 3);
    EXPECT_EQ(b.NewScan, 1);
    EXPECT_EQ(b.Template.Str(), "plain");
    // The plus makes a temporary value, so the macro does not bind a reference to the record's
    // field. The free flag comes from free_files.
    EXPECT_EQ(+b.Flags, kFBaseFree | kFBaseShowUploader);
    EXPECT_EQ(b.AcsList.Str(), "s20");
    // Taken from the key acs_comment, which exists for this node alone.
    EXPECT_EQ(b.AcsHatch.Str(), "s30");
    EXPECT_EQ(b.AcsSysop.Str(), "s255");
    // The record is used again on purpose: without the node prefix the hatch condition must be
    // empty and not keep the "s30" from before.
    ASSERT_EQ(BuildTicAreaBase(ini, "", s, tic, 1, b), TicAreaRefusal::None);
    EXPECT_EQ(b.AcsList.Str(), "s10");
    EXPECT_EQ(b.AcsHatch.Str(), "");

    // 72 characters of prefix, 12 of area name and the closing slash make 85, which is refused as
    // a path.
    s.DirPrefix = "/" + std::string(70, 'd') + "/";
    tic.Area = "TWELVECHARSX";
    EXPECT_EQ(BuildTicAreaBase(ini, "", s, tic, 1, b), TicAreaRefusal::Path);
    s.DirPrefix = dir / "files/";
    // As a directory name this would mean the parent, so it is refused for the name although the
    // path is short.
    tic.Area = "..";
    EXPECT_EQ(BuildTicAreaBase(ini, "", s, tic, 1, b), TicAreaRefusal::Name);
}

}  // namespace
