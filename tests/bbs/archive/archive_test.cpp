/*
 * Runs the archiver layer against real files in temporary directories: building command lines,
 * starting processes, telling archive types by content and importing descriptions. The command
 * tests write an archiver table whose templates call a small shell script, then read back what
 * that script recorded. The import tests pack or assemble an archive, hand it to ImportFileIdDiz
 * and compare the returned lines and count. The archiver table is found through the global Config,
 * so a ConfigScope has to be alive while RunArchiver or ImportFileIdDiz is called. Failures are
 * checked for side effects too: marker files that must not appear, and output values that must be
 * cleared or left alone.
 */
#include "bbs/archive/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "lib/files/files.h"
#include "lib/platform/process.h"
#include "tests/support/archivers.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ArchiveMember;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Points the data directory at a test's own directory.
class ConfigScope {
public:
    // With maxDescLines at 0 the configuration sets no line limit of its own, and only the
    // capacity given to the import counts.
    ConfigScope(const std::string& dataDir, std::uint8_t maxDescLines = 0) {
        saved_ = Config;
        // This has to sit between the save and the two assignments: earlier it would destroy the
        // values to restore, later it would wipe the path just set. Every other setting is zero
        // during the test.
        std::memset(&Config, 0, sizeof Config);
        Config.DataPath.Set(dataDir);
        Config.MaxDescLines = maxDescLines;
    }
    // Runs on the early return of a failed ASSERT as well, so one test's paths do not leak into
    // the next.
    ~ConfigScope() { Config = saved_; }

private:
    RecConfig saved_;
};

// A newline ends a line rather than separating two, so "u\nx\n" gives two entries and no empty
// third. Empty lines in the middle are kept, and an empty string gives an empty list.
std::vector<std::string> SplitLf(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t nl = s.find('\n', start);
        // A last line without a newline runs to the end of the string; start then becomes size +
        // 1, which ends the loop.
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// The return type must stay void, because a failing ASSERT_TRUE leaves the function with a bare
// return.
void RequireTool(const char* path) {
    ASSERT_TRUE(fs::exists(path)) << path << " is needed by this test (installed by the test script)";
}

// A stand-in archiver: records each argument on its own line, its working
// directory and its standard input, and ends with exit code 7.
class StandIn {
public:
    explicit StandIn(const TempDir& dir) : dir_(dir) {
        script_ = dir_ / "standin.sh";
        // The output paths are written into the script in absolute form, so it works from whatever
        // directory it is started in. argv.txt is emptied before the loop, so each run replaces
        // the record of the last one. The quoted "$@" keeps an argument with spaces whole, and $$
        // is the script's own shell, so the link read is the input that shell was started with.
        // Code 7 cannot be mistaken for plain success.
        WriteFileBytes(script_,
                       "#!/bin/sh\n"
                       "out=\"" + dir_.Path() + "argv.txt\"\n"
                       ": > \"$out\"\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                       "pwd > \"" + dir_.Path() + "cwd.txt\"\n"
                       "readlink /proc/$$/fd/0 > \"" + dir_.Path() + "stdin.txt\"\n"
                       "exit 7\n");
        // The templates start the script by its path, so it needs the execute permission.
        fs::permissions(script_, fs::perms::owner_all);
    }
    const std::string& Script() const { return script_; }
    // Reads the file afresh at each call, so it reflects the latest run. An argument holding a
    // newline would show up as two entries.
    std::vector<std::string> Argv() const { return SplitLf(ReadFileBytes(dir_ / "argv.txt")); }
    // The script creates argv.txt before it looks at its arguments, so a run without arguments
    // counts too.
    bool Ran() const { return FileExists(dir_ / "argv.txt"); }

private:
    // Only a reference is kept, so the TempDir has to be declared before the StandIn and outlive
    // it.
    const TempDir& dir_;
    std::string script_;
};

// ---- command building -------------------------------------------------------

TEST(BuildArchiverCommand, TemplateCodes) {
    // The values are "a.zip" for %1, "m" for %2 and "/p/" for %3, and each is put in single
    // quotes. An unknown code vanishes with its percent sign, so "x %9y" becomes "x y", and a lone
    // percent at the end is dropped. In "%%1" the second percent is used up as the code of the
    // first, which leaves a plain "1" and not the archive name.
    struct Case {
        std::string tmpl;
        std::string expected;
    } cases[] = {
        {"x %1 %2 %3", "x 'a.zip' 'm' '/p/'"},
        {"x %9y", "x y"},
        {"x %", "x "},
        {"%%1", "1"},
        {"x%1%3", "x'a.zip''/p/'"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        std::string cmd;
        EXPECT_TRUE(BuildArchiverCommand(c.tmpl, kArchiverUnpack, "a.zip", "m", "/p/", cmd)) << c.tmpl;
        EXPECT_EQ(cmd, c.expected) << c.tmpl;
    }
}

TEST(BuildArchiverCommand, RefusedValues) {
    // The explicit length 3 is needed for the value with the zero byte; built from the bare
    // literal it would end after "a".
    const std::string bad[] = {"a\"b", "50%", std::string("a\0b", 3), "a\rb", "a\nb"};
    for (const auto& v : bad) {
        // The same value is passed for all three placeholders, so whichever one the template uses
        // meets it.
        for (const char* tmpl : {"x %1", "x %2", "x %3"}) {
            // The old content shows that a refusal empties the command, so a caller cannot run one
            // left from before.
            std::string cmd = "stale";
            EXPECT_FALSE(BuildArchiverCommand(tmpl, kArchiverPack, v, v, v, cmd)) << tmpl;
            EXPECT_TRUE(cmd.empty());
        }
    }
    // A value the template does not use does not matter.
    std::string cmd;
    EXPECT_TRUE(BuildArchiverCommand("x %1", kArchiverPack, "ok", "50%", "\"", cmd));
    // A member mask that would read as an option cannot be repaired.
    EXPECT_FALSE(BuildArchiverCommand("x %2", kArchiverUnpack, "a", "-x", "p", cmd));
}

// ---- the stand-in archiver ------------------------------------------------------

TEST(RunArchiver, PlaceholdersArriveAsOneLiteralArgumentEach) {
    TempDir dir;
    StandIn standIn(dir);
    ConfigScope config(dir.Path());
    // The two templates differ in their first word, "p" or "u", so the first recorded argument
    // tells which of them was used.
    ASSERT_TRUE(testsupport::WriteArchiveDat(
        dir.Path(), {testsupport::MakeArchiver("TST", standIn.Script() + " p %1 %2 %3", standIn.Script() + " u %1 %2 %3")}));
    // The space checks the quoting of %3, and the closing slash must reach the archiver unchanged.
    const std::string workDir = dir / "work dir/";
    fs::create_directories(workDir);

    // Each name carries something a shell would act on: a space, a variable, two forms of command
    // substitution, a quote, separators and redirection, a wildcard. The two substitutions would
    // create the pwned files if they were ever expanded.
    const std::string names[] = {
        "/in/my file.tst", "/in/$HOME.tst", "/in/`touch " + dir.Path() + "pwned`.tst",
        "/in/$(touch " + dir.Path() + "pwned2).tst", "/in/it's.tst", "/in/a&b;c|d>e.tst", "/in/*.tst",
    };
    for (const auto& name : names) {
        std::string cmdLine;
        int code = RunArchiver(cmdLine, workDir, name, "", "file_id.*", kArchiverUnpack);
        EXPECT_EQ(code, 7) << name;
        EXPECT_FALSE(cmdLine.empty());
        // Comparing the whole list catches a value split in two as well as one altered. The mask
        // stays "file_id.*" because unpacking does not expand it.
        EXPECT_EQ(standIn.Argv(), (std::vector<std::string>{"u", name, "file_id.*", workDir})) << name;
    }
    EXPECT_FALSE(FileExists(dir / "pwned"));
    EXPECT_FALSE(FileExists(dir / "pwned2"));

    // A relative name with a leading '-' cannot turn into an option.
    std::string cmdLine;
    // The "./" put in front still names the same file, but the argument no longer begins with a
    // dash.
    EXPECT_EQ(RunArchiver(cmdLine, workDir, "-rf.tst", "", "*", kArchiverUnpack), 7);
    EXPECT_EQ(standIn.Argv(), (std::vector<std::string>{"u", "./-rf.tst", "*", workDir}));

    // The child's directory is the caller's, its input /dev/null.
    EXPECT_EQ(ReadFileBytes(dir / "stdin.txt"), "/dev/null\n");
    EXPECT_EQ(ReadFileBytes(dir / "cwd.txt"), fs::current_path().string() + "\n");
}

TEST(RunArchiver, QuoteOrPercentRunsNothing) {
    TempDir dir;
    StandIn standIn(dir);
    ConfigScope config(dir.Path());
    ASSERT_TRUE(testsupport::WriteArchiveDat(
        dir.Path(), {testsupport::MakeArchiver("TST", standIn.Script() + " p %1 %2 %3", standIn.Script() + " u %1 %2 %3")}));
    for (const std::string name : {"/in/a\"b.tst", "/in/100%.tst"}) {
        std::string cmdLine = "stale";
        EXPECT_EQ(RunArchiver(cmdLine, dir.Path(), name, "", "*", kArchiverUnpack), kArchiverNotRun);
        EXPECT_TRUE(cmdLine.empty());
    }
    // The return code alone would not prove that no process was started; the missing argv.txt
    // does.
    EXPECT_FALSE(standIn.Ran());
}

TEST(RunArchiver, PackMaskIsExpandedUnpackMaskIsNot) {
    TempDir dir;
    StandIn standIn(dir);
    ConfigScope config(dir.Path());
    ASSERT_TRUE(testsupport::WriteArchiveDat(
        dir.Path(), {testsupport::MakeArchiver("TST", standIn.Script() + " p %1 %2", standIn.Script() + " u %1 %2")}));
    const std::string src = dir / "my src/";
    // Two names match "*.pkt", one with a space and one with a dollar sign, so the expanded names
    // need quoting as much as the mask does. The third must be left out.
    for (const char* n : {"a 1.pkt", "b$.pkt", "c.txt"}) WriteFileBytes(src + n, "x");

    std::string cmdLine;
    EXPECT_EQ(RunArchiver(cmdLine, "", dir / "out.tst", "", src + "*.pkt", kArchiverPack), 7);
    // One %2 turns into two arguments here, each with its directory and in name order.
    EXPECT_EQ(standIn.Argv(), (std::vector<std::string>{"p", dir / "out.tst", src + "a 1.pkt", src + "b$.pkt"}));

    EXPECT_EQ(RunArchiver(cmdLine, "", dir / "out.tst", "", src + "*.pkt", kArchiverUnpack), 7);
    // When unpacking, the mask selects members inside the archive, so it arrives as a pattern even
    // though files on disk match it.
    EXPECT_EQ(standIn.Argv(), (std::vector<std::string>{"u", dir / "out.tst", src + "*.pkt"}));
}

TEST(RunArchiver, ChoosesFirstActiveEntryForThisSystem) {
    TempDir dir;
    StandIn standIn(dir);
    ConfigScope config(dir.Path());
    // The closing # makes the shell treat anything after it as a comment, so the file touched is
    // exactly "wrong".
    const std::string wrong = "touch " + dir.Path() + "wrong #";
    // The order of the entries is the test. The first three each miss one condition, the fourth is
    // the first to meet them all, and the fifth would match too but comes after it. Types are
    // compared without regard to letter case: "Tst" serves a file ending in ".TsT". The system
    // value 3 is accepted here, while 1 is not.
    ASSERT_TRUE(testsupport::WriteArchiveDat(dir.Path(), {
        testsupport::MakeArchiver("TST", wrong, wrong, 0, false),  // inactive
        testsupport::MakeArchiver("tst", wrong, wrong, 1),          // another system
        testsupport::MakeArchiver("TSX", wrong, wrong),             // another type
        testsupport::MakeArchiver("Tst", standIn.Script() + " u3 %1", standIn.Script() + " u3 %1", 3),
        testsupport::MakeArchiver("TST", wrong, wrong),             // comes later
    }));
    std::string cmdLine;
    EXPECT_EQ(RunArchiver(cmdLine, "", "/x/A.TsT", "", "*", kArchiverUnpack), 7);
    EXPECT_EQ(standIn.Argv(), (std::vector<std::string>{"u3", "/x/A.TsT"}));
    EXPECT_FALSE(FileExists(dir / "wrong"));

    // Explicit type wins over the extension; an unknown type runs nothing.
    EXPECT_EQ(RunArchiver(cmdLine, "", "/x/A.ZIP", "tst", "*", kArchiverUnpack), 7);
    EXPECT_EQ(RunArchiver(cmdLine, "", "/x/A.QQQ", "", "*", kArchiverUnpack), kArchiverNotRun);
    EXPECT_TRUE(cmdLine.empty());
    // A name without a dot yields no type to look up, which ends the same way as an unknown one.
    EXPECT_EQ(RunArchiver(cmdLine, "", "/x/noext", "", "*", kArchiverUnpack), kArchiverNotRun);
}

TEST(RunArchiver, AtTemplatesRunNothing) {
    TempDir dir;
    ConfigScope config(dir.Path());
    // A template starting with "@" is not handed to the shell, so the touch must not happen. The
    // unpack template is empty, which also counts as nothing to run.
    ASSERT_TRUE(testsupport::WriteArchiveDat(dir.Path(), {
        testsupport::MakeArchiver("AAA", "@touch " + dir.Path() + "ran", ""),
    }));
    std::string cmdLine;
    EXPECT_EQ(RunArchiver(cmdLine, "", "/x/a.aaa", "", "*", kArchiverPack), kArchiverNotRun);
    EXPECT_EQ(RunArchiver(cmdLine, "", "/x/a.aaa", "", "*", kArchiverUnpack), kArchiverNotRun);
    EXPECT_FALSE(FileExists(dir / "ran"));
}

// ---- shell commands ---------------------------------------------------------------

int g_saves = 0, g_restores = 0;
std::string g_probe;
bool g_childRanBeforeRestore = false;
void CountSave() { ++g_saves; }
// Looks for the probe file at the moment of the call: it can exist only if the child has already
// done its work, which proves the screen is restored after the command and not before.
void CountRestore() {
    ++g_restores;
    g_childRanBeforeRestore = FileExists(g_probe);
}

TEST(RunShellCommand, ExitCodeDirectoryOutputAndScreen) {
    TempDir dir;
    const std::string sub = dir / "sub dir/";
    fs::create_directories(sub);
    const std::string before = fs::current_path().string();

    // The semicolon and the redirection show that the text goes through a shell, whose exit code
    // comes back unchanged.
    EXPECT_EQ(RunShellCommand(sub, "pwd > here.txt; exit 3"), 3);
    // pwd prints the directory without its closing slash, so the last character of sub is cut off
    // before comparing.
    EXPECT_EQ(ReadFileBytes(sub + "here.txt"), sub.substr(0, sub.size() - 1) + "\n");
    // The change of directory concerns only the child; the calling process must stay where it was.
    EXPECT_EQ(fs::current_path().string(), before);
    // A child ended by a signal reports 128 plus the signal number, here 137, as shells do.
    EXPECT_EQ(RunShellCommand("", "kill -9 $$"), 128 + 9);
    // If the directory cannot be entered the command must not run elsewhere: "true" would have
    // returned 0.
    EXPECT_EQ(RunShellCommand(dir / "missing/", "true"), kArchiverNotRun);

    // Output goes to the log file, appended, or nowhere; never to our stdout.
    WriteFileBytes(dir / "child.log", "old\n");
    // The setting outlasts a single command, so it is cleared again right after the one that uses
    // it.
    SetShellOutputFile(dir / "child.log");
    EXPECT_EQ(RunShellCommand("", "echo out; echo err >&2"), 0);
    SetShellOutputFile("");
    EXPECT_EQ(ReadFileBytes(dir / "child.log"), "old\nout\nerr\n");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The capture works on the process's own output descriptors, so text from a child that
    // inherited them would be caught as well.
    RunShellCommand("", "echo visible; echo visible >&2");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    g_probe = dir / "probe";
    SetShellScreenHooks(CountSave, CountRestore);
    RunShellCommand("", "touch '" + g_probe + "'");
    // The hooks are taken off before the checks, so later commands in this process do not add to
    // the counts.
    SetShellScreenHooks(nullptr, nullptr);
    EXPECT_EQ(g_saves, 1);
    EXPECT_EQ(g_restores, 1);
    EXPECT_TRUE(g_childRanBeforeRestore);
}

TEST(RunShellCommand, RefusesRatherThanCuts) {
    TempDir dir;
    const std::string marker = dir / "ran";
    // The touch comes first on purpose: a command cut at the limit would still create the marker.
    // The filler by itself has the maximum length, so the prefix pushes the total over it.
    const std::string tooLong = "touch '" + marker + "'; : " + std::string(kMaxShellCommandLength, 'x');
    EXPECT_EQ(RunShellCommand("", tooLong), kArchiverNotRun);
    EXPECT_EQ(RunShellCommand("", "touch '" + marker + "'\necho"), kArchiverNotRun);
    EXPECT_FALSE(FileExists(marker));
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added, and the quoting opened again.
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

// ---- archive type -----------------------------------------------------------------

TEST(GetArchiveType, ByFirstBytes) {
    TempDir dir;
    // "PK" is enough for 'Z', but "Ra" is too short for 'R'. For 'L' the first two bytes are free
    // and "-lh" or "-lz" must follow, so "xx-lh" passes while "xx-l" and "xx-lx5-" do not. Letter
    // case counts: "rar!" and "pk" stay unknown.
    struct Case {
        std::string bytes;
        char type;
    } cases[] = {
        {"Rar!\x1a\x07", 'R'}, {"PK\x03\x04", 'Z'}, {"PK", 'Z'},   {"xx-lh5-", 'L'}, {"xx-lz4-", 'L'},
        {"xx-lx5-", '?'},      {"xx-lh", 'L'},      {"xx-l", '?'}, {"Ra", '?'},      {"P", '?'},
        {"", '?'},             {"rar!", '?'},       {"pk", '?'},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Every file is called .zip, so an answer taken from the extension would fail for the
        // others.
        std::string name = dir / ("f" + std::to_string(i++) + ".zip");
        WriteFileBytes(name, c.bytes);
        EXPECT_EQ(GetArchiveType(name), c.type) << c.bytes;
    }
    EXPECT_EQ(GetArchiveType(""), '?');
    // A file that cannot be opened is unknown, whatever its name ends in.
    EXPECT_EQ(GetArchiveType(dir / "missing.rar"), '?');
}

// ---- FILE_ID.DIZ import with the real archivers -----------------------------------

const std::string kDiz = "\r\n\r\n|14Cool |07program\r\nLine two\r\n|07\r\n";
// What kDiz must become: the two empty lines in front and the last line, which holds only a colour
// code, are gone. |16 is added after the opening colour, and the second line, which has no code of
// its own, comes out starting with |07.
const std::vector<std::string> kDizLines = {"|14|16Cool |07program", "|07|16Line two"};

class ImportTest : public ::testing::Test {
protected:
    // Writes the table into data_, but a test still needs its own ConfigScope on that directory.
    // temp_ starts out empty, which is what makes the later emptiness check meaningful.
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteArchiveDat(data_.Path(), testsupport::LinuxArchivers()));
        fs::create_directories(temp_);
    }
    // Makes an archive with the real packer, run in a directory of the members.
    std::string Pack(const std::string& name, const std::vector<ArchiveMember>& members, const std::string& cmd) {
        // Each archive gets its own source directory, named after it, so members of two archives
        // do not mix.
        std::string src = files_.Path() + name + ".src/";
        for (const auto& m : members) WriteFileBytes(src + m.Name, m.Data);
        std::string archive = files_ / name;
        std::string list;
        for (const auto& m : members) list += " " + ShellQuote(m.Name);
        // The packer runs inside src so that members are stored without a path, and the archive is
        // therefore named by its full path. EXPECT is used because an ASSERT cannot return from a
        // function that returns a value.
        EXPECT_EQ(RunShellCommand(src, cmd + " " + ShellQuote(archive) + list), 0) << cmd;
        return archive;
    }
    // The caller's temporary directory is left as it was.
    void ExpectTempUntouched() { EXPECT_TRUE(fs::is_empty(temp_)) << "the import left files behind"; }

    TempDir data_, files_, work_;
    // Built from work_, so it has to be declared after it: members are initialized in the order of
    // declaration. Being one level below work_, it leaves room to notice files that land outside
    // it.
    std::string temp_ = work_ / "temp/";
};

TEST_F(ImportTest, ZipWithBlankAndColourOnlyLines) {
    RequireTool(testsupport::kZipProgram);
    RequireTool(testsupport::kUnzipProgram);
    ConfigScope config(data_.Path());
    std::string archive = Pack("up.zip", {{"FILE_ID.DIZ", kDiz}, {"prog.exe", "MZ"}}, "zip -q");
    // The old line and the count of 9 must both be replaced, not added to.
    std::vector<std::string> lines = {"old"};
    std::uint8_t count = 9;
    ASSERT_TRUE(ImportFileIdDiz(archive, lines, count, temp_));
    EXPECT_EQ(lines, kDizLines);
    EXPECT_EQ(count, 2);
    ExpectTempUntouched();
}

TEST_F(ImportTest, AnsPreferredOverDizAndAnsiTurnedIntoPipeCodes) {
    RequireTool(testsupport::kZipProgram);
    RequireTool(testsupport::kUnzipProgram);
    ConfigScope config(data_.Path());
    std::string archive = Pack("up.zip", {{"file_id.diz", "plain text\r\n"},
                                          {"FILE_ID.ANS", "\x1b[1;33mYellow\x1b[0m " + std::string(60, 'x') + "\r\n"}},
                               "zip -q");
    std::vector<std::string> lines;
    std::uint8_t count = 0;
    ASSERT_TRUE(ImportFileIdDiz(archive, lines, count, temp_));
    ASSERT_EQ(count, 1);
    // Colour codes do not count towards the width of 50: "Yellow" and the space take 7 columns, so
    // 43 of the 60 x's remain. The bright yellow sequence becomes |14 and the reset becomes |07.
    EXPECT_EQ(lines[0], "|14|16Yellow|07 " + std::string(43, 'x'));
}

// Pack writes both names into one directory, so this needs a file system that tells upper from
// lower case.
TEST_F(ImportTest, NameAsAskedForWinsOverOtherLetterCase) {
    RequireTool(testsupport::kZipProgram);
    RequireTool(testsupport::kUnzipProgram);
    ConfigScope config(data_.Path());
    // "FILE_ID.DIZ" sorts before "file_id.diz"; the lower-case name is the one asked for.
    std::string archive = Pack("both.zip", {{"FILE_ID.DIZ", "upper\r\n"}, {"file_id.diz", "lower\r\n"}}, "zip -q");
    std::vector<std::string> lines;
    std::uint8_t count = 0;
    ASSERT_TRUE(ImportFileIdDiz(archive, lines, count, temp_));
    EXPECT_EQ(lines, std::vector<std::string>{"lower"});
    ExpectTempUntouched();
}

TEST_F(ImportTest, Arj) {
    RequireTool(testsupport::kArjProgram);
    ConfigScope config(data_.Path());
    std::string archive = Pack("up.arj", {{"FILE_ID.DIZ", kDiz}, {"README.TXT", "r"}}, "arj a -y -e");
    std::vector<std::string> lines;
    std::uint8_t count = 0;
    ASSERT_TRUE(ImportFileIdDiz(archive, lines, count, temp_));
    EXPECT_EQ(lines, kDizLines);
    ExpectTempUntouched();
}

TEST_F(ImportTest, Lha) {
    RequireTool(testsupport::kLhaProgram);
    ConfigScope config(data_.Path());
    std::string archive = files_ / "up.lzh";
    // The archive is assembled in memory, so the test needs only the program that unpacks it.
    WriteFileBytes(archive, testsupport::BuildLzh({{"file_id.diz", kDiz}, {"readme.txt", "r"}}));
    std::vector<std::string> lines;
    std::uint8_t count = 0;
    ASSERT_TRUE(ImportFileIdDiz(archive, lines, count, temp_));
    EXPECT_EQ(lines, kDizLines);
    ExpectTempUntouched();
}

TEST_F(ImportTest, NoDescriptionLeavesCallersLines) {
    RequireTool(testsupport::kZipProgram);
    RequireTool(testsupport::kUnzipProgram);
    ConfigScope config(data_.Path());
    std::string archive = Pack("none.zip", {{"prog.exe", "MZ"}}, "zip -q");
    std::vector<std::string> lines = {"keep"};
    std::uint8_t count = 1;
    // Three ways to fail: an archive without a description, a file that is not there, and a type
    // with no archiver. They share the same variables, so the checks below cover them all.
    EXPECT_FALSE(ImportFileIdDiz(archive, lines, count, temp_));
    EXPECT_FALSE(ImportFileIdDiz(files_ / "missing.zip", lines, count, temp_));
    EXPECT_FALSE(ImportFileIdDiz(files_ / "unknown.qqq", lines, count, temp_));
    EXPECT_EQ(lines, std::vector<std::string>{"keep"});
    EXPECT_EQ(count, 1);
    ExpectTempUntouched();
}

TEST_F(ImportTest, LineLimitIsConfigCappedByCapacity) {
    RequireTool(testsupport::kZipProgram);
    RequireTool(testsupport::kUnzipProgram);
    std::string diz;
    // The numbered text lets the last line kept show where the import stopped.
    for (int i = 1; i <= 120; ++i) diz += "L" + std::to_string(i) + "\r\n";
    std::string archive = Pack("many.zip", {{"FILE_ID.DIZ", diz}}, "zip -q");
    // The result is the smallest of the 120 lines present, the capacity, and the configured limit
    // if it is not 0. So {0, 3} gives 3, {200, 100} gives 100, and {200, 255} gives all 120. A
    // capacity of 0 leaves no lines, and the import then reports failure.
    struct Case {
        std::uint8_t maxDescLines;
        std::size_t capacity;
        std::size_t expected;
    } cases[] = {{5, 100, 5}, {0, 3, 3}, {0, 100, 100}, {200, 100, 100}, {200, 255, 120}, {7, 0, 0}};
    for (const auto& c : cases) {
        // Created anew in each round, so one case's limit is undone before the next is set.
        ConfigScope config(data_.Path(), c.maxDescLines);
        std::vector<std::string> lines;
        std::uint8_t count = 0;
        bool ok = ImportFileIdDiz(archive, lines, count, temp_, c.capacity);
        EXPECT_EQ(ok, c.expected > 0);
        EXPECT_EQ(count, c.expected) << int(c.maxDescLines) << " " << c.capacity;
        EXPECT_EQ(lines.size(), c.expected);
        if (!lines.empty()) {
            EXPECT_EQ(lines.back(), "L" + std::to_string(c.expected));
        }
    }
}

TEST_F(ImportTest, TextDizTemplate) {
    ConfigScope config(data_.Path());
    // Replaces the table written by SetUp. The "@textdiz" template is carried out in the program
    // itself, so no external tool is required.
    ASSERT_TRUE(testsupport::WriteArchiveDat(data_.Path(), {testsupport::MakeArchiver("TXT", "", "@textdiz")}));
    std::string text = files_ / "notes.txt";
    // Only the part between the markers counts, whatever their letter case. "hello" loses its
    // surrounding spaces, the empty line disappears, and the 60 y's are cut to 50.
    WriteFileBytes(text, "intro\r\n@begin_file_id_diz\r\n   hello   \r\n\r\n" + std::string(60, 'y') +
                             "\r\n@END_FILE_ID_DIZ\r\nafter\r\n");
    std::vector<std::string> lines;
    std::uint8_t count = 0;
    ASSERT_TRUE(ImportFileIdDiz(text, lines, count, temp_));
    EXPECT_EQ(lines, (std::vector<std::string>{"hello", std::string(50, 'y')}));

    // Without the start marker nothing is written.
    WriteFileBytes(text, "hello\r\n@END_FILE_ID_DIZ\r\n");
    EXPECT_FALSE(ExtractTextDiz(text, temp_));
    EXPECT_FALSE(FileExists(temp_ + "file_id.diz"));
}

TEST_F(ImportTest, HostileZipChangesNothingOutside) {
    RequireTool(testsupport::kUnzipProgram);
    ConfigScope config(data_.Path());
    const std::string secret = files_ / "secret.txt";
    WriteFileBytes(secret, "secret\r\n");
    const std::string absolute = files_ / "absolute.txt";
    std::string archive = files_ / "evil.zip";
    // Built byte by byte, because an ordinary packing run would not store such names. A true third
    // value marks a link, with the data as its target. "link" precedes "link/through.txt", so
    // unpacking in order could write through it into work_.
    WriteFileBytes(archive, testsupport::BuildZip({
        {"FILE_ID.DIZ", secret, true},            // a link to a file outside
        {"../escaped.txt", "x"},
        {"../../escaped2.txt", "x"},
        {absolute.substr(1), "ignored"},          // relative twin, harmless
        {absolute, "x"},
        {"link", work_.Path(), true},             // a link to a directory outside
        {"link/through.txt", "x"},
    }));

    std::vector<std::string> lines = {"keep"};
    std::uint8_t count = 1;
    // Following the link would turn the text of the file outside into the description.
    EXPECT_FALSE(ImportFileIdDiz(archive, lines, count, temp_));
    EXPECT_EQ(lines, std::vector<std::string>{"keep"});
    EXPECT_EQ(ReadFileBytes(secret), "secret\r\n");

    // Unpacking everything into a fresh directory keeps it all inside.
    std::string cmdLine, unpacked;
    // Only a start is demanded, not a particular exit code, since an unpacker may complain about
    // members like these.
    EXPECT_NE(UnpackToFreshDir(cmdLine, unpacked, temp_, archive, "", "*"), kArchiverNotRun);
    ASSERT_FALSE(unpacked.empty());
    std::vector<std::string> plain = ListPlainFiles(unpacked);
    // The archiver did run: the "../" member landed inside, its path dropped.
    EXPECT_NE(std::find(plain.begin(), plain.end(), "escaped.txt"), plain.end());
    // A match at position 0 means that the path begins with temp_.
    EXPECT_EQ(unpacked.rfind(temp_, 0), 0u);
    for (const auto& name : plain) EXPECT_NE(name, "FILE_ID.DIZ");  // a link is no plain file
    // The caller owns the unpacked directory. It has to go before the final check that temp_ is
    // empty, and the checks that follow also show that the removal did not reach through the
    // links.
    EXPECT_TRUE(RemoveTree(unpacked));

    EXPECT_EQ(ReadFileBytes(secret), "secret\r\n");
    EXPECT_FALSE(FileExists(absolute));
    EXPECT_FALSE(FileExists(work_ / "escaped.txt"));
    EXPECT_FALSE(FileExists(work_ / "through.txt"));
    EXPECT_FALSE(FileExists(files_ / "escaped.txt"));
    EXPECT_FALSE(FileExists(files_ / "escaped2.txt"));
    ExpectTempUntouched();
}

TEST_F(ImportTest, TextDizMarkersNeedTheirAtSignAndLinesAreCutAtFifty) {
    const std::string text = files_ / "notes.txt";
    const std::string fifty(50, 'a');
    // A start marker without an end marker takes everything to the end of the file, as the last
    // case shows. Trimming before cutting matters: with three spaces in front, cutting first would
    // keep only 47 of the 50 letters.
    struct Case {
        std::string content;
        std::string diz;  // file_id.diz as written; "" for none
    } cases[] = {
        // Without the at sign neither marker counts.
        {"BEGIN_FILE_ID_DIZ\r\nx\r\n", ""},
        {"@BEGIN_FILE_ID_DIZ\r\nx\r\nEND_FILE_ID_DIZ\r\ny\r\n",
         "x\r\nEND_FILE_ID_DIZ\r\ny\r\n"},
        // A marker anywhere in its line, in any case.
        {"see @Begin_File_Id_Diz here\r\nx\r\nstop @end_file_id_diz\r\ny\r\n", "x\r\n"},
        // Trimmed first, then cut to exactly 50.
        {"@BEGIN_FILE_ID_DIZ\r\n   " + fifty + "   \r\n" + fifty + "b\r\n@END_FILE_ID_DIZ\r\n",
         fifty + "\r\n" + fifty + "\r\n"},
        {"@BEGIN_FILE_ID_DIZ\r\n" + std::string(49, 'c') + "\r\n", std::string(49, 'c') + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The result of the previous case must go first, or a case that expects no file would find
        // the old one.
        std::remove((temp_ + "file_id.diz").c_str());
        WriteFileBytes(text, c.content);
        EXPECT_EQ(ExtractTextDiz(text, temp_), !c.diz.empty());
        EXPECT_EQ(ReadFileBytes(temp_ + "file_id.diz"), c.diz);
    }
}

}  // namespace
