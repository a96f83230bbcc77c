// The built dataupdate on data trees of older versions, run in the tree's
// root as a sysop would; the files it leaves are compared.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bbs/data/records.h"
#include "bbs/filelist/filelist.h"
#include "bbs/jam/jam.h"
#include "dataupdate/records.h"
#include "lib/hash/crc.h"
#include "lib/time/datetime.h"
#include "tests/dataupdate/e2e_support.h"
#include "tests/dataupdate/step_fixture.h"

namespace {

using dutest::Diff;
using dutest::FillSampleTree;
using dutest::ReadRecordsOf;
using dutest::RunDataUpdate;
using dutest::Snapshot;
using dutest::WithoutRoot;
using testsupport::FileExists;
using testsupport::OldTree;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

const std::string kClosing =
    "\nComplete!\n\nNOTE: Steps from UPGRADE.TXT must also be followed. You may need to perform\n"
    "      additional steps depending on the version you are upgrading from.\n";

// The text the program prints before its first step: the version found in tavrin.dat, then the
// newest one. Tests append the lines of the steps they expect, so the blank line at the end
// belongs to this head.
std::string Head(const std::string& version) {
    return "\nTavrin BBS Data File Updater v1.12 A44\n\nCurrent data file version.....: v" + version +
           "\nLatest data file revision is..: v1.12 A44\n\n";
}

// tavrin.dat starts with a counted string: the first byte is the length and the text follows. With
// 8 in front of "1.12 A44", substr(1, 8) gives the version. The cast keeps a length byte above 127
// from turning negative and then into a huge count.
std::string StoredVersion(const std::string& root) {
    const std::string head = ReadFileBytes(root + "tavrin.dat");
    if (head.empty()) return {};
    return head.substr(1, static_cast<unsigned char>(head[0]));
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class ProgramTest : public ::testing::Test {
protected:
    // The path ends in a slash, so file names are appended to it directly.
    std::string Root() const { return dir.Path(); }
    TempDir dir;
};

TEST_F(ProgramTest, AnOldTreeClimbsEveryRungInOneRun) {
    OldTree tree(Root(), "1.10 A11");
    FillSampleTree(tree);
    ASSERT_TRUE(tree.Write());
    auto run = RunDataUpdate(Root());
    EXPECT_EQ(run.ExitCode, 0);
    // The output names paths below the temporary root, which differs from run to run, so the root
    // is taken out before the text is compared with the stored one.
    EXPECT_EQ(WithoutRoot(run.Stdout, Root()),
              ReadFileBytes(dutest::TestData("full_climb.txt")));
    EXPECT_EQ(StoredVersion(Root()), "1.12 A44");

    const std::string data = tree.DataPath, msgs = tree.MsgsPath;
    // Users: current layout, passwords upper-cased in the field.
    auto users = ReadRecordsOf<RecUser>(data + "users.dat");
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(+users[0].Index, 10);
    EXPECT_EQ(users[0].Handle.Str(), "Sysop");
    EXPECT_EQ(users[0].RealName.Str(), "Sam Sysop");
    // The length is given because the field starts with a zero byte, which would otherwise end the
    // literal at once: type 0, the seven characters of SECRET1 and one zero make 9 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(users[0].Password), 9), std::string("\0SECRET1\0", 9));
    EXPECT_TRUE(users[0].OldPassword.Empty());
    EXPECT_EQ(+users[0].Field1008, DateToJulianDay(1999, 12, 31));
    EXPECT_EQ(+users[0].Field1013, DateToJulianDay(2020, 6, 15));
    EXPECT_EQ(+users[2].Field1008, 0);
    EXPECT_EQ(+users[0].Calls, 420);
    // Bases.
    auto mbases = ReadRecordsOf<RecMessageBase>(data + "mbases.dat");
    ASSERT_EQ(ReadFileBytes(data + "mbases.dat").size(), 2u * 768);
    EXPECT_EQ(+mbases[0].Index, 1);
    EXPECT_EQ(mbases[0].Name.Str(), "General discussion");
    EXPECT_EQ(+mbases[0].MaxMsgs, 65535);
    EXPECT_EQ(mbases[1].AcsSysop.Str(), "s255");
    EXPECT_EQ(mbases[1].AcsNode.Str(), "n1");
    auto fbases = ReadRecordsOf<RecFileBase>(data + "fbases.dat");
    ASSERT_EQ(ReadFileBytes(data + "fbases.dat").size(), 2u * 640);
    EXPECT_EQ(fbases[1].Name.Str(), "Utilities");
    // Lastread positions became user numbers; scan files one record per user.
    auto lr = ReadRecordsOf<RecJamLastRead>(msgs + "general.jlr");
    ASSERT_EQ(lr.size(), 3u);
    EXPECT_EQ(+lr[0].UserID, 10u);
    EXPECT_EQ(+lr[1].UserID, 30u);
    // 0xFFFFFFFF is what the lastread step writes for a position that belongs to no user; a record
    // like this is kept, not dropped, so the count stays at 3.
    EXPECT_EQ(+lr[2].UserID, 0xFFFFFFFFu);
    auto ms = ReadRecordsOf<RecMsgScan>(msgs + "general.scn");
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(+ms[2].UserIndex, 30);
    EXPECT_EQ(ReadRecordsOf<RecMsgScan>(msgs + "sysop.scn").size(), 3u);
    auto fs = ReadRecordsOf<RecFileScan>(data + "uploads.scn");
    ASSERT_EQ(fs.size(), 3u);
    EXPECT_EQ(+fs[1].NewScan, 1);
    // The step stamps the current time in DOS form, so this holds only while the run sees
    // kFixedNow as its clock.
    EXPECT_EQ(static_cast<DosDateTime>(fs[1].LastNew), FsUnixToDosTime(dutest::kFixedNow));
    auto dfx = ReadRecordsOf<RecFileIndex>(data + "uploads.dfx");
    ASSERT_EQ(dfx.size(), 2u);
    // The index holds the CRC of the upper-cased name, whatever case the file list uses.
    EXPECT_EQ(+dfx[1].Crc, Crc64String("TOOL.ZIP"));
    EXPECT_EQ(ReadFileBytes(data + "groups_g.dat").size(), 2u * 67);
    EXPECT_EQ(ReadFileBytes(data + "event.dat").size(), 2u * 640);
    auto servers = ReadRecordsOf<RecServer>(data + "servers.dat");
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].WebRoot.Str(), Root() + "webroot/");
    // Themes live in their directories now.
    EXPECT_FALSE(FileExists(data + "theme.dat"));
    EXPECT_FALSE(FileExists(data + "Default.txt"));
    EXPECT_FALSE(FileExists(data + "default.bak"));
    EXPECT_FALSE(FileExists(Root() + "oldthemes/default/text"));
    EXPECT_FALSE(FileExists(Root() + "oldthemes/retro/menus"));
    EXPECT_EQ(ReadFileBytes(Root() + "themes/default/text/welcome.ans"), "\x1b[1;37mWelcome\r\n");
    EXPECT_EQ(ReadFileBytes(Root() + "PRAV.EXE"), "editor");
    EXPECT_EQ(ReadFileBytes(Root() + "themes/default/prompts.txt"), "002 See you\r\n");
    EXPECT_EQ(ReadFileBytes(Root() + "themes/retro/prompts.txt"), "001 HELLO\r\n\r\n\r\n");
    EXPECT_TRUE(FileExists(Root() + "themes/retro/theme.ini"));
    RecConfig cfg{};
    const std::string cfgBytes = ReadFileBytes(Root() + "tavrin.dat");
    // The size is asserted first, because the copy below reads sizeof cfg bytes and a shorter file
    // would be read past its end.
    ASSERT_EQ(cfgBytes.size(), sizeof cfg);
    std::memcpy(&cfg, cfgBytes.data(), sizeof cfg);
    EXPECT_EQ(cfg.ThemePath.Str(), Root() + "themes/");
    // Nothing of the work is left behind.
    for (const auto& [path, bytes] : Snapshot(Root())) {
        // New files stand under such names until the commit renames them: users.new becomes
        // users.dat and general.jlrnew becomes general.jlr. One that is still here would mean a
        // rename that was left out or a work file that was not removed.
        EXPECT_FALSE(EndsWith(path, ".new")) << path;
        EXPECT_FALSE(EndsWith(path, ".newscn")) << path;
        EXPECT_FALSE(EndsWith(path, ".jlrnew")) << path;
        EXPECT_FALSE(EndsWith(path, ".jnl")) << path;
    }

    // The second run starts from the stored 1.12 A44 and has no rung to climb. It ends with a line
    // of its own instead of kClosing and still counts as a success.
    auto again = RunDataUpdate(Root());
    EXPECT_EQ(again.ExitCode, 0);
    EXPECT_EQ(again.Stdout, Head("1.12 A44") + "No actions to take, your data files are up to date\n");
}

TEST_F(ProgramTest, PasswordInAnyCaseOnlyAtA40) {
    OldTree tree(Root(), "1.12 A40");
    tree.AddUser(1, "A", "");
    // The password is planted twice: behind a type byte of 0 at offset 8, and as a counted string
    // of length 5 at offset 1412. After the run the field must hold LOWER and OldPassword must be
    // empty.
    tree.Users[0].Raw = {{8, std::string("\0lower", 6)}, {1412, "\x05" "lower"}};
    tree.Files["data/prompts.dat"] = "001 x\r\n";
    ASSERT_TRUE(tree.Write());
    // The argument is matched without regard to case and a second one is ignored. Just the user
    // step runs: no kClosing is printed and the version stays at A40, although the tree has the
    // prompts.dat that the ladder would need.
    auto run = RunDataUpdate(Root(), {"pAsSwOrD", "ignored"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Stdout, Head("1.12 A40") + "Updating User records to 1.12 : Success\n");
    EXPECT_EQ(StoredVersion(Root()), "1.12 A40");
    auto users = ReadRecordsOf<RecUser>(tree.DataPath + "users.dat");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(users[0].Password), 7), std::string("\0LOWER\0", 7));
    EXPECT_TRUE(users[0].OldPassword.Empty());

    // At another version the argument changes nothing: the ladder runs.
    TempDir other;
    OldTree a39(other.Path(), "1.12 A39");
    a39.AddUser(1, "A", "secret");
    // The climb passes A40, where a tree without data/prompts.dat is turned away, as EndingAtOnce
    // shows. A missing theme.dat, on the other hand, does not stop the last rung, so this tree can
    // reach A44 without themes.
    a39.Files["data/prompts.dat"] = "001 x\r\n";
    a39.Skip.insert("theme.dat");
    ASSERT_TRUE(a39.Write());
    auto ladder = RunDataUpdate(other.Path(), {"PASSWORD"});
    EXPECT_EQ(ladder.ExitCode, 0);
    EXPECT_TRUE(EndsWith(ladder.Stdout, kClosing));
    EXPECT_EQ(StoredVersion(other.Path()), "1.12 A44");
}

TEST_F(ProgramTest, AFailedScanStepKeepsA19AndIsRedoneNextRun) {
    OldTree tree(Root(), "1.12 A19");
    tree.AddUser(5, "u");
    tree.AddMessageBase(1, "general");
    tree.MsgScans["general"] = {{0, 1, 1}};
    // Without fbases.dat the scan step fails after it has printed its heading. The step adds no
    // reason of its own; the general message about *.scn files comes from the program around it.
    tree.Skip.insert("fbases.dat");
    ASSERT_TRUE(tree.Write());
    const auto before = Snapshot(Root());
    auto run = RunDataUpdate(Root());
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stdout, Head("1.12 A19") +
                              "Updating Msg/File scan settings to 1.12 : An error occured during conversion.\n"
                              "You may need to delete *.scn in the DATA directory\nand MSGS directory\n" +
                              kClosing);
    EXPECT_EQ(Diff(before, Snapshot(Root())), "");
    // An empty fbases.dat is a valid list of no bases, which is enough for the step to succeed on
    // the second run.
    ASSERT_TRUE(WriteFileBytes(tree.DataPath + "fbases.dat", ""));
    auto second = RunDataUpdate(Root());
    EXPECT_NE(second.Stdout.find("Updating Msg/File scan settings to 1.12 : OK\n"), std::string::npos);
    // One user gives one scan record of 6 bytes.
    EXPECT_EQ(ReadFileBytes(tree.MsgsPath + "general.scn").size(), 6u);
}

TEST_F(ProgramTest, AFailureAtTheThirdStepOfA37KeepsEveryDataFile) {
    OldTree tree(Root(), "1.12 A37");
    tree.AddUser(1, "u", "pw");
    tree.AddFileBase(1, "files");
    ASSERT_TRUE(tree.Write());
    // Four stray bytes leave a last record that is not whole, so the third step fails after the
    // first two have written their new files. That is the point at which a rung that committed
    // step by step would leave users.dat in the new layout under the old version.
    ASSERT_TRUE(WriteFileBytes(tree.DataPath + "fbases.dat", ReadFileBytes(tree.DataPath + "fbases.dat") + "torn"));
    const std::string config = ReadFileBytes(Root() + "tavrin.dat"), users = ReadFileBytes(tree.DataPath + "users.dat");
    auto run = RunDataUpdate(Root());
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stdout, Head("1.12 A37") + "- Updating Base configuration to 1.12 : Success\n"
                                             "Updating User records to 1.12 : Success\n"
                                             "Updating File Base records to 1.12 : UNABLE TO READ FBASES.DAT\n" +
                              kClosing);
    // The rung commits together or not at all: tavrin.dat and users.dat are
    // as they were, the new files of the steps that ran wait beside them.
    EXPECT_EQ(ReadFileBytes(Root() + "tavrin.dat"), config);
    EXPECT_EQ(ReadFileBytes(tree.DataPath + "users.dat"), users);
    EXPECT_TRUE(FileExists(tree.DataPath + "users.new"));
    EXPECT_TRUE(FileExists(Root() + "tavrin.new"));
    // substr(0, 0) is an empty string, so fbases.dat becomes a list without records. The second
    // run finds A37 still stored and starts again at the first step of the rung, over the new
    // files that the first run left.
    ASSERT_TRUE(WriteFileBytes(tree.DataPath + "fbases.dat", users.substr(0, 0)));
    auto second = RunDataUpdate(Root());
    EXPECT_NE(second.Stdout.find(Head("1.12 A37") + "- Updating Base configuration to 1.12 : Success\n"),
              std::string::npos);
}

TEST_F(ProgramTest, A43RunsOnlyTheLastRung) {
    OldTree tree(Root(), "1.12 A43");
    tree.Files["data/prompts.dat"] = "001 x\r\n";
    // With no theme.dat the step prints "Cannot open themes", but this does not count as a failure
    // here: the exit code is 0 and the version moves on to A44.
    tree.Skip.insert("theme.dat");
    ASSERT_TRUE(tree.Write());
    auto run = RunDataUpdate(Root());
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Stdout, Head("1.12 A43") + "- Converting theme data (" + Root() + ":" + tree.DataPath +
                              ")\n\nCannot open themes\n" + kClosing);
    EXPECT_EQ(StoredVersion(Root()), "1.12 A44");
}

TEST_F(ProgramTest, EndingAtOnce) {
    // Both cases end the run with a single line behind the head: kClosing is not printed, the exit
    // code is 1 and the stored version stays. They differ in what is absent: the first tree is
    // written without theme.dat, the second is given no data/prompts.dat.
    struct Case {
        const char* Version;
        const char* Skip;
        std::string Line;
    } cases[] = {
        {"1.12 A3", "theme.dat", "Updating Theme definitions: 1.10 -> 1.12 : Unable to open theme.dat\n"},
        {"1.12 A40", "", "Copy prompts.dat as detailed in upgrade instructions\n"},
    };
    for (const Case& c : cases) {
        TempDir root;
        OldTree tree(root.Path(), c.Version);
        // An empty Skip leaves the set of omitted files as it is, instead of adding an empty name
        // to it.
        if (*c.Skip) tree.Skip.insert(c.Skip);
        ASSERT_TRUE(tree.Write());
        auto run = RunDataUpdate(root.Path());
        EXPECT_EQ(run.ExitCode, 1) << c.Version;
        EXPECT_EQ(run.Stdout, Head(c.Version) + c.Line) << c.Version;
        EXPECT_EQ(StoredVersion(root.Path()), c.Version);
    }
}

TEST_F(ProgramTest, AVersionInNoRungConvertsNothing) {
    OldTree tree(Root(), "1.12 A37");
    ASSERT_TRUE(tree.Write());
    std::string config = ReadFileBytes(Root() + "tavrin.dat");
    // The first 9 bytes are the length byte and the 8 characters of the version. The new text is
    // just as long, so nothing behind it moves. The literal is split because "\x081" would be read
    // as one longer hex escape.
    config.replace(0, 9, "\x08" "1.12 A38");
    ASSERT_TRUE(WriteFileBytes(Root() + "tavrin.dat", config));
    const auto before = Snapshot(Root());
    auto run = RunDataUpdate(Root());
    EXPECT_EQ(run.ExitCode, 1);
    // No step line stands between head and closing text, and the exit code is 1: a version that no
    // rung starts from is reported as a failure, not as up to date.
    EXPECT_EQ(run.Stdout, Head("1.12 A38") + kClosing);
    EXPECT_EQ(Diff(before, Snapshot(Root())), "");
}

TEST_F(ProgramTest, AnotherDirectoryFailsWithTheOpenError) {
    OldTree tree(Root(), "1.12 A37");
    ASSERT_TRUE(tree.Write());
    // The new directory has no tavrin.dat, and the program does not look for one in the directory
    // above. It fails before it knows a version, so the output lacks the two version lines of
    // Head.
    std::filesystem::create_directories(Root() + "sub");
    auto run = RunDataUpdate(Root() + "sub");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stdout, "\nTavrin BBS Data File Updater v1.12 A44\n\n"
                          "Error opening TAVRIN.DAT run this in root Tavrin directory\n");
}

TEST_F(ProgramTest, AHostileThemeNameKeepsTheThemesAndTheVersion) {
    OldTree tree(Root(), "1.12 A40");
    tree.Files["data/prompts.dat"] = "001 x\r\n";
    testsupport::OldTheme good;
    good.FileName = "Good";
    good.TextDir = Root() + "old/";
    testsupport::OldTheme evil;
    // Used as a directory name below themes/, ".." would lead back to the root itself, so the step
    // has to skip this theme.
    evil.FileName = "..";
    evil.TextDir = Root() + "old/";
    tree.Themes = {good, evil};
    tree.Files["old/a.ans"] = "a";
    tree.Files["data/Good.txt"] = "001 y\r\n";
    ASSERT_TRUE(tree.Write());
    auto run = RunDataUpdate(Root());
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Stdout.find("    - Converting: ..\n       - Skipped: the name cannot be a directory name\n"),
              std::string::npos);
    EXPECT_TRUE(EndsWith(run.Stdout, kClosing));
    EXPECT_EQ(StoredVersion(Root()), "1.12 A40");
    // The skipped theme holds back the whole step: theme.dat, the version and also the sources of
    // the theme with a usable name stay, so that a later run still finds all it needs.
    EXPECT_TRUE(FileExists(tree.DataPath + "theme.dat"));
    EXPECT_EQ(ReadFileBytes(Root() + "old/a.ans"), "a");
    EXPECT_EQ(ReadFileBytes(tree.DataPath + "Good.txt"), "001 y\r\n");
}

// A run stopped just before the k-th rename, then run again, leaves the
// same files as a run that was never stopped.
TEST_F(ProgramTest, ACrashAtAnyRenameThenARerunGivesTheSameFiles) {
    // The tree lies one level below the temporary directory, so fresh can delete and rebuild it.
    // The path is the same each time because the data files store absolute paths, which a byte
    // comparison would otherwise report as differences.
    const std::string root = Root() + "tree/";
    auto fresh = [&] {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        OldTree tree(root, "1.10 A11");
        FillSampleTree(tree);
        return tree.Write();
    };
    ASSERT_TRUE(fresh());
    ASSERT_EQ(RunDataUpdate(root).ExitCode, 0);
    const auto want = Snapshot(root);
    int crashes = 0;
    // Each round rebuilds the old tree, stops the run at rename k and runs the program again
    // without a stop. Exit code 86 marks the planned stop. If a full run made 25 renames, k = 1 to
    // 25 would each stop once and k = 26 would go through with exit code 0 and end the loop.
    for (int k = 1; k < 200; ++k) {
        ASSERT_TRUE(fresh());
        auto stopped = RunDataUpdate(root, {}, "rename:" + std::to_string(k) + ":exit");
        if (stopped.ExitCode == 0) break;  // fewer renames than k: the run went through
        ASSERT_EQ(stopped.ExitCode, 86) << "k=" << k << "\n" << stopped.Stdout;
        ++crashes;
        auto rerun = RunDataUpdate(root);
        ASSERT_EQ(rerun.ExitCode, 0) << "k=" << k << "\n" << rerun.Stdout;
        ASSERT_EQ(Diff(want, Snapshot(root)), "") << "k=" << k << "\n" << rerun.Stdout;
    }
    // Without this check the test would pass even if the stop had no effect: the first round would
    // exit with 0 and leave the loop with nothing compared.
    EXPECT_GT(crashes, 20);
}

// The first rung's three steps commit together: one that fails keeps the
// others' files from replacing anything, and the next run redoes them all.
TEST_F(ProgramTest, TheFirstRungCommitsOnlyWhenAllThreeStepsSucceeded) {
    OldTree tree(Root(), "1.10 A11");
    tree.AddUser(10, "a");
    tree.AddMessageBase(1, "general");
    // The second number is the user's position in users.dat, here 1, which belongs to user number
    // 10.
    tree.LastReads["general"] = {{0x11, 1, 5, 9}};
    tree.GroupsG = {testsupport::OldGroup{"Main", "All", 1}};
    ASSERT_TRUE(tree.Write());
    ASSERT_TRUE(WriteFileBytes(tree.DataPath + "groups_g.dat", ReadFileBytes(tree.DataPath + "groups_g.dat") + "torn"));
    const auto before = Snapshot(Root());
    auto run = RunDataUpdate(Root());
    EXPECT_EQ(run.ExitCode, 1);
    // The failure in the group step does not end the rung at once: the index step behind it still
    // runs and prints DONE, yet its result is not committed.
    EXPECT_EQ(run.Stdout, Head("1.10 A11") + "Updating Lastread pointers: 1.10 -> 1.12 : DONE\n"
                                             "Updating group data       : 1.10 -> 1.12 : UNABLE TO READ GROUPS_G.DAT\n"
                                             "Creating filebase list indexes           : DONE\n" +
                              kClosing);
    EXPECT_EQ(StoredVersion(Root()), "1.10 A11");
    // The lastread file still holds positions: a second run reads them as such.
    EXPECT_EQ(ReadFileBytes(tree.MsgsPath + "general.jlr"), before.at("msgs/general.jlr"));
    // The snapshot was taken after the tail was added, so it holds the torn file; the first 63
    // bytes are the single group without the tail.
    ASSERT_TRUE(WriteFileBytes(tree.DataPath + "groups_g.dat", before.at("data/groups_g.dat").substr(0, 63)));
    auto second = RunDataUpdate(Root());
    EXPECT_NE(second.Stdout.find("Updating group data       : 1.10 -> 1.12 : DONE\n"), std::string::npos);
    // Position 1 became user number 10. Had the failed run replaced the file, this run would have
    // taken 10 for a position in a list of one user and written 0xFFFFFFFF.
    EXPECT_EQ(ReadRecordsOf<RecJamLastRead>(tree.MsgsPath + "general.jlr")[0].UserID, 10u);
}

TEST_F(ProgramTest, AHeadShorterThanItsFieldsIsAReadError) {
    OldTree tree(Root(), "1.12 A37");
    ASSERT_TRUE(tree.Write());
    // The file opens but ends before the head is complete. The message therefore differs from the
    // one for a missing file, and again no version lines are printed.
    ASSERT_TRUE(WriteFileBytes(Root() + "tavrin.dat", ReadFileBytes(Root() + "tavrin.dat").substr(0, 340)));
    auto run = RunDataUpdate(Root());
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stdout, "\nTavrin BBS Data File Updater v1.12 A44\n\nError reading TAVRIN.DAT\n");
}

}  // namespace
