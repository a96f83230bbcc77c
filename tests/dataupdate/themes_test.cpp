/*
 * Tests two steps of the theme update: ConvertThemeRecords, which rewrites theme.dat with shorter
 * records, and ConvertThemes, which turns a named record into a directory below themes/ holding
 * copied files, prompts and theme.ini. ConvertThemes leaves the old data in place and enters what
 * is to go in ctx.Commit; CommitRung then does the removing, so tests look at the disk before and
 * after that call. Where Run returns Failed, the tests expect an empty ctx.Commit and the old
 * files unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dataupdate/records.h"
#include "dataupdate/commit.h"
#include "dataupdate/themes.h"
#include "lib/platform/faults.h"
#include "tests/dataupdate/step_fixture.h"

namespace {

using dutest::Diff;
using dutest::ReadRecordsOf;
using dutest::Snapshot;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Takes an explicit length, so zero bytes inside a record do not cut the string short.
std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

class ThemeRecordTest : public dutest::StepTest {
protected:
    ThemeRecordTest() : StepTest("1.12 A3") {}
};

// In the byte comparisons the offset on the left is in the new 576-byte record and the one on the
// right in the old 768-byte record. Together they spell out the move table, so a changed offset in
// the conversion has to be changed here too.
TEST_F(ThemeRecordTest, OldRecordsShrinkByTheTable) {
    testsupport::OldTheme t;
    t.Flags = 0x0D;
    t.FileName = "Blue";
    t.Description = "Blue theme";
    t.TextDir = "/t/";
    t.MenuDir = "/m/";
    t.ScriptDir = "/s/";
    t.FourthDir = "/4/";
    std::string old(768, '\0');
    // The marks repeat after 256 bytes: offsets 390 and 646 both hold 0x86. A wrong source exactly
    // 256 bytes away would therefore look right.
    for (std::size_t i = 390; i < 768; ++i) old[i] = static_cast<char>(i & 0xFF);
    // Bytes 390 onwards carry their offset's low byte, so every moved byte
    // shows where it came from.
    t.Raw = {{390, old.substr(390)}};
    tree.Themes = {t};
    WriteTree();
    ASSERT_EQ(ConvertThemeRecords(ctx), TThemeStep::Done);
    EXPECT_EQ(Console(), "Updating Theme definitions: 1.10 -> 1.12 : DONE\n");
    // The renames entered by the step have to run before theme.dat is read back.
    Commit();
    auto themes = ReadRecordsOf<RecTheme>(Data("theme.dat"));
    ASSERT_EQ(themes.size(), 1u);
    ASSERT_EQ(ReadFileBytes(Data("theme.dat")).size(), 576u);
    const RecTheme& n = themes[0];
    const std::string b = Bytes(&n, sizeof n);
    EXPECT_EQ(n.Flags, 0x0Du);
    EXPECT_EQ(n.FileName.Str(), "Blue");
    EXPECT_EQ(n.Description.Str(), "Blue theme");
    EXPECT_EQ(n.TextDir.Str(), "/t/");
    EXPECT_EQ(n.MenuDir.Str(), "/m/");
    EXPECT_EQ(n.ScriptDir.Str(), "/s/");
    EXPECT_EQ(n.Dir309.Str(), "/4/");
    EXPECT_EQ(b.substr(390, 7), old.substr(390, 7));
    // Five fixed bytes stand where the old record had one, byte 397, so what follows moves up by
    // four: old 398 lands at 402. The length argument is needed because the literal begins with a
    // zero byte.
    EXPECT_EQ(b.substr(397, 5), std::string("\x00\x5d\x09\x5b\x09", 5));
    EXPECT_EQ(b.substr(402, 18), old.substr(398, 18));
    EXPECT_EQ(b.substr(420, 13), old.substr(416, 13));
    EXPECT_EQ(b.substr(433, 13), old.substr(429, 13));
    EXPECT_EQ(b.substr(446, 13), old.substr(442, 13));
    // Old bytes 455 to 467 are dropped, so the shift changes from four up to nine down: 468 lands
    // at 459.
    EXPECT_EQ(b.substr(459, 13), old.substr(468, 13));
    // Old bytes 481 to 558 are dropped as well.
    EXPECT_EQ(b.substr(472, 10), old.substr(559, 10));
    EXPECT_EQ(b.substr(482, 1), old.substr(569, 1));
    const RecThemeBox& box1 = n.Boxes[0];
    // The first box starts at new offset 483 and takes its frame from old byte 570, whose mark is
    // 58. The unary plus turns the byte into an int, so a failure prints a number and not a
    // character.
    EXPECT_EQ(+box1.Frame, 570 & 0xFF);
    EXPECT_EQ(+box1.Field1, 0);
    // The zero put in at 484 moves these seven bytes on by one against the frame; a second zero at
    // 492, HeaderType, does the same to the two attributes after it.
    EXPECT_EQ(b.substr(485, 7), old.substr(571, 7));
    EXPECT_EQ(+box1.HeaderType, 0);
    EXPECT_EQ(+box1.OKAttr, 578 & 0xFF);
    EXPECT_EQ(+box1.TextAttr, 579 & 0xFF);
    EXPECT_EQ(b.substr(495, 4), std::string("\x71\x7f\x1e\x1f", 4));
    const RecThemeBox& box2 = n.Boxes[1];
    // The second box is fixed values except at its offsets 6, 7 and 10, which repeat the first
    // box: Shadow, ShadowAttr and OKAttr.
    EXPECT_EQ(b.substr(499, 16), std::string("\x01\x00\x09\x01\x09\x09", 6) + b.substr(489, 2) +
                                     std::string("\x0b\x00", 2) + b.substr(493, 1) +
                                     std::string("\x07\x07\x0f\x1f\x1b", 5));
    EXPECT_EQ(+box2.Shadow, +box1.Shadow);
    // The third and fourth boxes are plain copies of the first, four fixed bytes included.
    EXPECT_EQ(b.substr(515, 16), b.substr(483, 16));
    EXPECT_EQ(b.substr(531, 16), b.substr(483, 16));
    // 547 + 29 = 576: the rest of the record is zero.
    EXPECT_EQ(b.substr(547), std::string(29, '\0'));
}

// A missing theme.dat ends the program in this step, whereas ConvertThemes reports it and returns
// Done.
TEST_F(ThemeRecordTest, AMissingThemeFileEndsTheProgram) {
    tree.Skip.insert("theme.dat");
    WriteTree();
    EXPECT_EQ(ConvertThemeRecords(ctx), TThemeStep::EndProgram);
    EXPECT_EQ(Console(), "Updating Theme definitions: 1.10 -> 1.12 : Unable to open theme.dat\n");
}

// Tests enter themes and files in the tree first and then call WriteTree; Run works on what is on
// disk by then. Changes made to the tree object afterwards do not reach the step.
class ThemeTest : public dutest::StepTest {
protected:
    ThemeTest() : StepTest("1.12 A40") {}
    // A theme whose three old directories lie below root + "old/<dir>/".
    testsupport::OldTheme& AddTheme(const std::string& name, const std::string& dir) {
        testsupport::OldTheme t;
        t.FileName = name;
        t.Description = name + " look";
        t.TextDir = tree.Root + "old/" + dir + "/text/";
        t.MenuDir = tree.Root + "old/" + dir + "/menus/";
        t.ScriptDir = tree.Root + "old/" + dir + "/scripts/";
        tree.Themes.push_back(t);
        // Entered as directories of their own so that they exist even when a test puts no file in
        // them; a named directory that is missing makes the theme fail.
        tree.Dirs.insert("old/" + dir + "/text");
        tree.Dirs.insert("old/" + dir + "/menus");
        tree.Dirs.insert("old/" + dir + "/scripts");
        // Differs from the default prompt 001 set in SetUp, so the line survives when the prompts
        // are reduced to the differences.
        tree.Files["data/" + name + ".txt"] = "001 " + name + "\r\n";
        // Finish changing the theme through this reference before adding another record, since a
        // growing vector would invalidate it.
        return tree.Themes.back();
    }
    void SetUp() override { tree.Files["data/prompts.dat"] = "001 Default\r\n"; }
    TThemeStep Run() { return ConvertThemes(ctx, configLines); }
    // Receives the configuration step's success line; it stays empty when that step fails or there
    // is no theme file.
    std::string configLines;
};

TEST_F(ThemeTest, AThemeBecomesADirectoryAndItsOldDataGoesAtTheCommit) {
    AddTheme("MyTheme", "mine");
    tree.Files["old/mine/text/welcome.ans"] = "hello";
    tree.Files["old/mine/text/.hidden"] = "dot";
    tree.Files["old/mine/menus/main.mnu"] = "menu";
    tree.Files["old/mine/scripts/krun.exe"] = "compiler";
    tree.Files["old/mine/scripts/PRAV.INI"] = "editor settings";
    // A copy already in the root, to show that the theme's PRAV.INI replaces it.
    tree.Files["PRAV.INI"] = "older settings";
    tree.Files["old/mine/scripts/sub/kept.txt"] = "kept";
    WriteTree();
    ASSERT_EQ(Run(), TThemeStep::Done);
    // The directory name is the stored name in lower case: MyTheme becomes mytheme.
    const std::string theme = tree.SystemPath + "themes/mytheme/";
    EXPECT_EQ(ReadFileBytes(theme + "text/welcome.ans"), "hello");
    EXPECT_EQ(ReadFileBytes(theme + "text/.hidden"), "dot");
    EXPECT_EQ(ReadFileBytes(theme + "menus/main.mnu"), "menu");
    // The script editor's and compiler's files land in the root.
    EXPECT_EQ(ReadFileBytes(tree.SystemPath + "krun.exe"), "compiler");
    EXPECT_EQ(ReadFileBytes(tree.SystemPath + "PRAV.INI"), "editor settings");
    EXPECT_FALSE(FileExists(theme + "scripts/krun.exe"));
    EXPECT_FALSE(FileExists(theme + "scripts/sub"));
    // prompts.txt comes from the stored name's .txt, reduced to what differs.
    EXPECT_EQ(ReadFileBytes(theme + "prompts.txt"), "001 MyTheme\r\n");
    EXPECT_EQ(ReadFileBytes(theme + "prompts.bak"), "001 MyTheme\r\n");
    EXPECT_TRUE(FileExists(theme + "theme.ini"));
    EXPECT_EQ(configLines, "Updating Base configuration to 1.12 : Success\n");
    // Nothing old is gone before the commit.
    EXPECT_TRUE(FileExists(tree.Root + "old/mine/text/welcome.ans"));
    EXPECT_TRUE(FileExists(Data("MyTheme.txt")));
    EXPECT_TRUE(FileExists(Data("theme.dat")));

    // A fresh console, so the comparison at the end sees the commit's output alone.
    console = TUpdateConsole();
    ASSERT_EQ(CommitRung(ctx, "1.12 A44"), TCommitResult::Done);
    EXPECT_FALSE(FileExists(tree.Root + "old/mine/text"));
    EXPECT_FALSE(FileExists(tree.Root + "old/mine/menus"));
    EXPECT_FALSE(FileExists(Data("MyTheme.txt")));
    EXPECT_FALSE(FileExists(Data("theme.dat")));
    // A subdirectory is neither copied nor deleted: its directory stays.
    EXPECT_EQ(ReadFileBytes(tree.Root + "old/mine/scripts/sub/kept.txt"), "kept");
    // Files that went to the root count as copied too, so their sources are deleted like the
    // others.
    EXPECT_FALSE(FileExists(tree.Root + "old/mine/scripts/PRAV.INI"));
    // The leftover directory is reported but does not fail the commit, which returned Done above.
    // The text and menus directories were emptied and went without a message.
    EXPECT_EQ(Console(), "Unable to remove: " + tree.Root + "old/mine/scripts/\n"
                         "You may have subdirectories that need to be manually moved\n");
}

TEST_F(ThemeTest, HostileNamesAreSkippedAndKeepTheOldData) {
    AddTheme("Good", "good");
    tree.Files["old/good/text/a.ans"] = "a";
    for (const char* name : {"../evil", "a/b", "..", "c:d"}) {
        testsupport::OldTheme t;
        t.FileName = name;
        t.TextDir = tree.Root + "old/good/text/";
        tree.Themes.push_back(t);
    }
    // Used as a path, the name ../evil with .txt added would lead from data/ to this file.
    tree.Files["evil.txt"] = "outside";
    WriteTree();
    const auto before = Snapshot(dir.Path());
    // One skipped name fails the whole run although Good was converted, so the old data of Good is
    // kept as well.
    EXPECT_EQ(Run(), TThemeStep::Failed);
    EXPECT_NE(Console().find("    - Converting: ../evil\n       - Skipped: the name cannot be a directory name\n"),
              std::string::npos);
    EXPECT_TRUE(ctx.Commit.Empty());
    // Only the good theme's new directory was added; nothing old went.
    for (const auto& [path, bytes] : before) EXPECT_EQ(ReadFileBytes(dir / path), bytes) << path;
    EXPECT_TRUE(FileExists(tree.SystemPath + "themes/good/text/a.ans"));
    EXPECT_FALSE(FileExists(tree.Root + "evil"));
    EXPECT_FALSE(FileExists(tree.SystemPath + "themes/evil"));
}

// Old directories that are the installation's own, or the theme's new
// ones, are never emptied.
TEST_F(ThemeTest, TheRootAndNewDirectoriesAreNeverEmptied) {
    auto& t = AddTheme("Home", "home");
    t.TextDir = tree.SystemPath;                             // files kept in the root
    t.MenuDir = tree.SystemPath + "themes/home/menus/";     // already where it belongs
    t.ScriptDir = tree.DataPath;
    tree.Files["rootfile.ans"] = "root text";
    tree.Files["themes/home/menus/main.mnu"] = "menu";
    WriteTree();
    ASSERT_EQ(Run(), TThemeStep::Done);
    // The first test's commit deleted the copied sources. Here the sources are directories still
    // in use, so the text must end up in both places and the data files must stay.
    ASSERT_EQ(CommitRung(ctx, "1.12 A44"), TCommitResult::Done);
    EXPECT_EQ(ReadFileBytes(tree.SystemPath + "rootfile.ans"), "root text");
    EXPECT_EQ(ReadFileBytes(tree.SystemPath + "themes/home/text/rootfile.ans"), "root text");
    EXPECT_EQ(ReadFileBytes(tree.SystemPath + "themes/home/menus/main.mnu"), "menu");
    EXPECT_TRUE(FileExists(Data("users.dat")));
    EXPECT_TRUE(FileExists(Data("prompts.dat")));
    EXPECT_TRUE(FileExists(dir / "tavrin.dat"));
}

TEST_F(ThemeTest, ACopyFailureKeepsEveryOldFile) {
    auto& t = AddTheme("Broken", "broken");
    // AddTheme created old/broken/menus, but the record now names a directory that does not exist.
    // That is an error, unlike an empty field, which is passed over.
    t.MenuDir = tree.Root + "old/missing/";
    tree.Files["old/broken/text/a.ans"] = "a";
    WriteTree();
    const auto before = Snapshot(dir.Path());
    EXPECT_EQ(Run(), TThemeStep::Failed);
    EXPECT_NE(Console().find("Directory does not exist: " + tree.Root + "old/missing/ > " + tree.SystemPath +
                             "themes/broken/menus/\nError copying files. You may need to restore backup\n"),
              std::string::npos);
    EXPECT_TRUE(ctx.Commit.Empty());
    for (const auto& [path, bytes] : before) EXPECT_EQ(ReadFileBytes(dir / path), bytes) << path;
}

TEST_F(ThemeTest, NamelessRecordsAndEmptyFieldsAreLeftAlone) {
    auto& t = AddTheme("Lean", "lean");
    t.MenuDir = "";
    // A record without a name is passed over without a message and does not fail the run, unlike
    // one whose name cannot be a directory name.
    testsupport::OldTheme nameless;
    nameless.TextDir = tree.Root + "old/other/";
    tree.Themes.push_back(nameless);
    tree.Files["old/other/x.ans"] = "x";
    WriteTree();
    ASSERT_EQ(Run(), TThemeStep::Done);
    ASSERT_EQ(CommitRung(ctx, "1.12 A44"), TCommitResult::Done);
    EXPECT_EQ(ReadFileBytes(tree.Root + "old/other/x.ans"), "x");
    // The record no longer names this directory, so the commit leaves it, while old/lean/text is
    // emptied and removed.
    EXPECT_TRUE(FileExists(tree.Root + "old/lean/menus"));
    EXPECT_FALSE(FileExists(tree.Root + "old/lean/text"));
    EXPECT_EQ(Console().find("Converting: \n"), std::string::npos);
}

TEST_F(ThemeTest, AShortRecordEndsTheProgram) {
    AddTheme("One", "one");
    WriteTree();
    // One whole record and then 100 bytes: the first theme gets its Converting line before the
    // second read comes up short.
    ASSERT_TRUE(WriteFileBytes(Data("theme.dat"), ReadFileBytes(Data("theme.dat")) + std::string(100, 'x')));
    EXPECT_EQ(Run(), TThemeStep::EndProgram);
    EXPECT_NE(Console().find("    - Converting: One\n"), std::string::npos);
    EXPECT_NE(Console().find("Critical error while reading theme.dat\n"), std::string::npos);
    EXPECT_TRUE(FileExists(Data("theme.dat")));
}

TEST_F(ThemeTest, WithoutAThemeFileThereIsNothingToConvert) {
    tree.Skip.insert("theme.dat");
    WriteTree();
    EXPECT_EQ(Run(), TThemeStep::Done);
    EXPECT_NE(Console().find("Cannot open themes\n"), std::string::npos);
    EXPECT_TRUE(ctx.Commit.Empty());
    EXPECT_TRUE(configLines.empty());
}

TEST_F(ThemeTest, EditorFilesStayInTheThemeWithoutARoot) {
    WriteTree();
    ASSERT_TRUE(WriteFileBytes(dir / "src/PRAV.EXE", "editor"));
    // Only there to make the destination directory exist.
    ASSERT_TRUE(WriteFileBytes(dir / "dst/.keep", ""));
    std::vector<std::string> copied;
    ASSERT_TRUE(CopyThemeDirectory(console, dir / "src/", dir / "dst/", "", copied));
    EXPECT_EQ(ReadFileBytes(dir / "dst/PRAV.EXE"), "editor");
    // The list holds source paths, the ones to be removed later, and not the paths of the copies.
    EXPECT_EQ(copied, std::vector<std::string>{dir / "src/PRAV.EXE"});
    // Onto itself: not copied, and not listed for removal.
    copied.clear();
    ASSERT_TRUE(CopyThemeDirectory(console, dir / "dst/", dir / "dst/", "", copied));
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(ReadFileBytes(dir / "dst/PRAV.EXE"), "editor");
}

// A copy that fails part way never leaves a cut file where one stood:
// neither the sysop's own editor in the root nor a theme file copied before.
TEST_F(ThemeTest, AFailedCopyLeavesTheFileItWouldReplace) {
    WriteTree();
    ASSERT_TRUE(WriteFileBytes(dir / "root/PRAV.EXE", "the editor in use"));
    ASSERT_TRUE(WriteFileBytes(dir / "scripts/PRAV.EXE", "the theme's editor"));
    ASSERT_TRUE(WriteFileBytes(dir / "text/welcome.ans", "hello"));
    ASSERT_TRUE(WriteFileBytes(dir / "dst/welcome.ans", "hello from the last run"));
    // A time long past, so a copy stamped with the current time would fail the check at the end.
    ASSERT_EQ(FsSetFileTime(dir / "text/welcome.ans", 1000000000), IoOk);
    for (const char* source : {"scripts/", "text/"}) {
        // Taken anew in each pass, because the successful copy at the end of the scripts/ pass
        // changes root/. That pass aims at the editor in the root, the text/ pass at the theme
        // file in dst/.
        const auto root = Snapshot(dir / "root/"), dst = Snapshot(dir / "dst/");
        // The first write fails, at a point where a copy straight onto the target would already
        // have cut it.
        FaultFailNth(FaultOp::Write, 1, 101);
        std::vector<std::string> copied;
        EXPECT_FALSE(CopyThemeDirectory(console, dir / source, dir / "dst/", dir / "root/", copied)) << source;
        FaultClearAll();
        // An empty difference also rules out a partial file left beside the target.
        EXPECT_EQ(Diff(root, Snapshot(dir / "root/")), "") << source;
        EXPECT_EQ(Diff(dst, Snapshot(dir / "dst/")), "") << source;
        // The same call without the fault succeeds, so the failure left nothing behind that blocks
        // a later run.
        ASSERT_TRUE(CopyThemeDirectory(console, dir / source, dir / "dst/", dir / "root/", copied)) << source;
    }
    EXPECT_EQ(ReadFileBytes(dir / "root/PRAV.EXE"), "the theme's editor");
    EXPECT_EQ(ReadFileBytes(dir / "dst/welcome.ans"), "hello");
    // The copy keeps the file's time.
    FsInfo info;
    ASSERT_EQ(FsStat(dir / "dst/welcome.ans", info), IoOk);
    EXPECT_EQ(info.MTime, 1000000000);
    EXPECT_FALSE(FileExists(dir / "dst/welcome.ans.new"));
}

// A theme configuration step that cannot write fails the rung before
// anything old is given to the commit.
TEST_F(ThemeTest, AFailedConfigurationStepKeepsTheOldThemeData) {
    AddTheme("Fine", "fine");
    tree.Files["old/fine/text/a.ans"] = "a";
    WriteTree();
    std::string config = ReadFileBytes(dir / "tavrin.dat");
    const std::string longPath = "/" + std::string(77, 'x') + "/";
    // Byte 17 holds the length of the path and the text starts at 18, so both are changed
    // together. The path is 1 + 77 + 1 = 79 characters, and the step reports it as too long for a
    // theme path.
    config[17] = static_cast<char>(longPath.size());
    config.replace(18, longPath.size(), longPath);
    ASSERT_TRUE(WriteFileBytes(dir / "tavrin.dat", config));
    EXPECT_EQ(Run(), TThemeStep::Failed);
    EXPECT_TRUE(Console().find("\nUpdating Base configuration to 1.12 : THEME PATH TOO LONG\n") != std::string::npos)
        << Console();
    // The stage that deals with the old data must not even be announced.
    EXPECT_EQ(Console().find("Updating/removing"), std::string::npos);
    EXPECT_TRUE(ctx.Commit.Empty());
    EXPECT_TRUE(configLines.empty());
    EXPECT_EQ(ReadFileBytes(tree.Root + "old/fine/text/a.ans"), "a");
    EXPECT_TRUE(FileExists(Data("Fine.txt")));
}

// A theme whose prompts or theme.ini cannot be written says so and keeps
// the rung from removing anything old.
TEST_F(ThemeTest, AFailedPromptOrIniWriteFailsTheTheme) {
    // Without directories to copy, the writes are: the prompt file's copy,
    // the merged prompts, theme.ini.
    struct Case {
        // Number of the write that fails, counted from 1: 2 hits the merged prompts, 3 hits
        // theme.ini.
        std::uint64_t Write;
        const char* Line;
    } cases[] = {{2, "Error writing <theme>prompts.txt\n"}, {3, "Error writing <theme>theme.ini\n"}};
    for (const Case& c : cases) {
        // Both cases share one tree object, so the record from the first pass has to go before
        // AddTheme adds it again.
        tree.Themes.clear();
        auto& t = AddTheme("Bare", "bare");
        t.TextDir = t.MenuDir = t.ScriptDir = "";
        tree.Files["data/Bare.txt"] = "001 Default\r\n002 Bare\r\n";
        WriteTree();
        console = TUpdateConsole();
        ctx.Commit.Clear();
        // Set after WriteTree, so writing the tree cannot use up the count.
        FaultFailNth(FaultOp::Write, c.Write, 101);
        EXPECT_EQ(Run(), TThemeStep::Failed) << c.Line;
        FaultClearAll();
        const std::string theme = tree.SystemPath + "themes/bare/";
        std::string line = c.Line;
        line.replace(line.find("<theme>"), 7, theme);
        EXPECT_NE(Console().find("       - Updating theme prompts\n"), std::string::npos);
        EXPECT_NE(Console().find(line), std::string::npos) << Console();
        EXPECT_TRUE(ctx.Commit.Empty());
        EXPECT_TRUE(FileExists(Data("Bare.txt")));
        EXPECT_TRUE(FileExists(Data("theme.dat")));
        // A failed merge leaves the full copy; otherwise the prompts are merged.
        EXPECT_EQ(ReadFileBytes(theme + "prompts.txt"), c.Write == 2 ? "001 Default\r\n002 Bare\r\n" : "002 Bare\r\n");
    }
}

// Links in an old directory are neither copied nor followed; the directory
// then stays, as one with subdirectories does.
TEST_F(ThemeTest, LinksAreNotCopiedAndKeepTheirDirectory) {
    AddTheme("Linked", "linked");
    tree.Files["old/linked/text/a.ans"] = "a";
    tree.Files["outside.txt"] = "not a theme file";
    WriteTree();
    // Made by hand after WriteTree, since the directory that holds the link has to exist first.
    std::filesystem::create_symlink(dir / "outside.txt", dir / "old/linked/text/link.ans");
    ASSERT_EQ(Run(), TThemeStep::Done);
    console = TUpdateConsole();
    ASSERT_EQ(CommitRung(ctx, "1.12 A44"), TCommitResult::Done);
    const std::string theme = tree.SystemPath + "themes/linked/";
    EXPECT_EQ(ReadFileBytes(theme + "text/a.ans"), "a");
    // symlink_status looks at the link itself, so even a copied link with no target would be
    // noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(theme + "text/link.ans")));
    EXPECT_EQ(ReadFileBytes(dir / "outside.txt"), "not a theme file");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "old/linked/text/link.ans"));
    EXPECT_EQ(Console(), "Unable to remove: " + tree.Root + "old/linked/text/\n"
                         "You may have subdirectories that need to be manually moved\n");
}

}  // namespace
