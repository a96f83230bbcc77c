// MassUpload run by the built keldo over base directories holding real
// archives, hostile names and things that are no plain files; the lists read
// back afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/platform/process.h"
#include "lib/time/datetime.h"
#include "tests/keldo/base_lists_fixture.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/archivers.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::HasLine;
using keldotest::HasResult;
using keldotest::KeldoTree;
using keldotest::ListEntry;
using keldotest::LogTexts;
using keldotest::ReadLists;
using keldotest::RunKeldo;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace fs = std::filesystem;

// The run's clock, 18 Feb 2020 21:32:42, as the entries store it.
std::int32_t RunDate() { return static_cast<std::int32_t>(DateTimeToDos(DateTime{2020, 2, 18, 21, 32, 42})); }

// Builds an entry for comparison with what ReadLists returns. The date is the fixed clock of the
// run, so a new entry compares equal only if keldo stamped it with that clock; the default
// uploader is the one keldo writes when uploader_name is not set.
ListEntry Entry(const std::string& name, std::int32_t size, std::vector<std::string> desc,
                 const std::string& uploader = "KELDO") {
    ListEntry f;
    f.Name = name;
    f.Size = size;
    f.FileDate = RunDate();
    f.Uploader = uploader;
    f.Desc = std::move(desc);
    return f;
}

// Every file of that name anywhere below root.
std::vector<std::string> FindNamed(const std::string& root, const std::string& name) {
    // The whole file name must match, so a search for "p" finds a file made by "touch p" but not
    // pipe.zip. With directory_options::none the walk does not follow links to directories and
    // cannot leave root that way.
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none); it != fs::end(it); ++it)
        if (it->path().filename() == name) out.push_back(it->path().string());
    return out;
}

// Googletest builds a new fixture for each TEST_F, so the tree, the settings flag and the stage
// counter start fresh and no test sees the files of another.
class MassUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        t.Tree.Archives = testsupport::LinuxArchivers();
        RecFileBase& b = t.Tree.AddFileBase(0, "util", "UTIL");
        // The name carries a colour code on purpose: the log shows the base heading with it, as
        // "|10Utilities", and the "Add:" lines without it, as "Utilities".
        b.Name.SetClean("|10Utilities");
        base = b.Path.Str();
        t.Tree.Config.MaxDescLines = 10;
    }

    // A zip made by the zip program from the named files of a staging directory.
    void Zip(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& members) {
        // The counter gives each archive its own staging directory, so a FILE_ID.DIZ written for
        // one archive does not overwrite that of another.
        const std::string stage = dir / ("stage-" + std::to_string(++stages) + "/");
        // -j leaves the stage path out of the member names, so FILE_ID.DIZ lies at the top of the
        // archive. Quoting matters here as well: without it a name such as "$(touch p).zip" would
        // run its command in this helper and spoil the test.
        std::string cmd = "zip -q -j " + ShellQuote(archive);
        for (const auto& [name, data] : members) {
            ASSERT_TRUE(WriteFileBytes(stage + name, data));
            cmd += " " + ShellQuote(stage + name);
        }
        ASSERT_EQ(keldotest::RunScript(dir.Path(), cmd), 0) << cmd;
    }
    void Arj(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& members) {
        const std::string stage = dir / ("stage-" + std::to_string(++stages) + "/");
        // The command changes into the stage and names the members bare, so no path gets into the
        // archive. The string is only built here; it runs after the loop has written the members.
        std::string cmd = "cd " + ShellQuote(stage) + " && arj a -y " + ShellQuote(archive);
        for (const auto& [name, data] : members) {
            ASSERT_TRUE(WriteFileBytes(stage + name, data));
            cmd += " " + ShellQuote(name);
        }
        cmd += " >/dev/null";
        ASSERT_EQ(keldotest::RunScript(dir.Path(), cmd), 0) << cmd;
    }
    // Only the first call writes the tree and settings. Later calls run keldo again on the same
    // keldo.ini and ignore section; a test that has called t.Write itself sets written first.
    std::vector<std::string> Run(const std::string& section = "") {
        if (!written) {
            EXPECT_TRUE(t.Write("MassUpload=TRUE", "[MassUpload]\r\n" + section));
            written = true;
        }
        return keldotest::RunForLog(t, dir.Path());
    }
    // Read from disk because the size of an archive depends on the archiver that packed it. The
    // file must still be there when the expected entry is built.
    std::int32_t SizeOf(const std::string& name) { return static_cast<std::int32_t>(fs::file_size(base + name)); }

    TempDir dir;
    // Must stay below dir: members are initialised in the order of their declaration, and this one
    // needs the path of the finished temporary directory.
    KeldoTree t{dir.Path()};
    std::string base;
    bool written = false;
    int stages = 0;
};

TEST_F(MassUploadTest, AddsEveryNewPlainFileWithItsDescription) {
    ASSERT_TRUE(t.Tree.Write());
    // The entry is in upper case and the file on disk is already.zip. It must be matched without
    // regard to case, or the run would add it a second time.
    keldotest::AddListed(t.Tree, "util", {Entry("ALREADY.ZIP", 5, {"Listed before"}, "Sysop")});
    Zip(base + "one.zip", {{"FILE_ID.DIZ", "\r\nOne line one\r\nOne line two\r\n\r\n"}, {"readme.txt", "x"}});
    Arj(base + "two.arj", {{"FILE_ID.DIZ", "Two from arj\r\n"}, {"other.txt", "y"}});
    ASSERT_TRUE(WriteFileBytes(base + "three.lzh", testsupport::BuildLzh({{"FILE_ID.DIZ", "Three from lzh\r\n"}})));
    Zip(base + "nodiz.zip", {{"readme.txt", "no description here"}});
    ASSERT_TRUE(WriteFileBytes(base + "plain.txt", "just text"));
    ASSERT_TRUE(WriteFileBytes(base + "already.zip", "12345"));
    ASSERT_TRUE(WriteFileBytes(base + "skip.tmp", "t"));
    ASSERT_TRUE(WriteFileBytes(base + "KEEP.BAK", "b"));
    // The name has 71 + 4 = 75 characters. It is missing from the expected list, so a name of this
    // length is passed over.
    ASSERT_TRUE(WriteFileBytes(base + std::string(71, 'n') + ".txt", "long name"));
    ASSERT_TRUE(WriteFileBytes(base + "subdir/inside.zip", "in a subdirectory"));
    // Two names that differ only in case take one entry. The size tells which file won: "upper"
    // has 5 bytes and "lower twin" has 10, and the list must show Twin.txt with 5.
    ASSERT_TRUE(WriteFileBytes(base + "Twin.txt", "upper"));
    ASSERT_TRUE(WriteFileBytes(base + "twin.txt", "lower twin"));
    // Opening a FIFO for reading waits for a writer, so a run that treated pipe.zip as an archive
    // could hang. It has to be turned away by its file type.
    ASSERT_EQ(mkfifo((base + "pipe.zip").c_str(), 0644), 0);
    fs::create_symlink(base + "plain.txt", base + "link.txt");
    // Names that are shell syntax, and an archive with hostile members.
    Zip(base + "$(touch p).zip", {{"FILE_ID.DIZ", "Dollar\r\n"}});
    Zip(base + "x;touch p.zip", {{"FILE_ID.DIZ", "Semicolon\r\n"}});
    Zip(base + "-d.zip", {{"FILE_ID.DIZ", "Dash\r\n"}});
    // Two members try to climb out of the work directory, and the FILE_ID.DIZ at the top is a link
    // to a file outside. Neither the climbing text nor the linked file may become the description,
    // so "No Description" is expected.
    ASSERT_TRUE(WriteFileBytes(base + "evil.zip", testsupport::BuildZip({{"../escape.txt", "out"},
                                                                         {"../FILE_ID.DIZ", "climbing"},
                                                                         {"FILE_ID.DIZ", "/etc/passwd", true}})));

    auto log = Run("ignore=*.tmp\r\nignore=*.bak\r\n");
    auto listed = ReadLists(t.Tree, "util");
    // The entry listed before stays first, and the new ones follow in byte order of their names:
    // "$" before "-", then "T", then the lower case letters. Eleven entries less the old one make
    // the 10 uploads in the result line.
    std::vector<ListEntry> want = {
        Entry("ALREADY.ZIP", 5, {"Listed before"}, "Sysop"),
        Entry("$(touch p).zip", SizeOf("$(touch p).zip"), {"Dollar"}),
        Entry("-d.zip", SizeOf("-d.zip"), {"Dash"}),
        Entry("Twin.txt", 5, {"No Description"}),
        Entry("evil.zip", SizeOf("evil.zip"), {"No Description"}),
        Entry("nodiz.zip", SizeOf("nodiz.zip"), {"No Description"}),
        Entry("one.zip", SizeOf("one.zip"), {"One line one", "One line two"}),
        Entry("plain.txt", 9, {"No Description"}),
        Entry("three.lzh", SizeOf("three.lzh"), {"Three from lzh"}),
        Entry("two.arj", SizeOf("two.arj"), {"Two from arj"}),
        Entry("x;touch p.zip", SizeOf("x;touch p.zip"), {"Semicolon"}),
    };
    EXPECT_EQ(listed, want);
    EXPECT_TRUE(HasResult(log, "Uploaded 10 file(s)"));
    EXPECT_TRUE(HasLine(log, "  |10Utilities"));
    EXPECT_TRUE(HasLine(log, "    Add: one.zip To: Utilities"));
    EXPECT_TRUE(HasLine(log, "  Ignored skip.tmp"));
    EXPECT_TRUE(HasLine(log, "  Ignored KEEP.BAK"));
    // The amount is 8 for each entry listed when the run starts: one entry gives 8 here, and the
    // eleven entries at the start of the second run give 88.
    EXPECT_TRUE(HasLine(log, "  Allocating 8"));
    EXPECT_TRUE(HasLine(log, "  Free 8"));
    EXPECT_TRUE(HasLine(log, "  Not a regular file: pipe.zip"));
    EXPECT_TRUE(HasLine(log, "  Not a regular file: link.txt"));
    // No command ran, nothing was unpacked outside the work directory.
    EXPECT_TRUE(FindNamed(dir.Path(), "p").empty());
    EXPECT_TRUE(FindNamed(dir.Path(), "escape.txt").empty());
    // is_empty throws for a path that does not exist, so this also demands that the work directory
    // itself is still there.
    EXPECT_TRUE(fs::is_empty(dir / "temputil"));

    // The second run finds every file listed.
    const std::string before = keldotest::ListBytes(t.Tree, "util");
    // No section is passed because the settings of the first run stay in force. twin.txt is still
    // on disk and still not added, since Twin.txt counts as its entry.
    log = Run();
    EXPECT_EQ(keldotest::ListBytes(t.Tree, "util"), before);
    EXPECT_TRUE(HasResult(log, "Uploaded 0 file(s)"));
    EXPECT_TRUE(HasLine(log, "  Allocating 88"));
}

struct SettingsCase {
    const char* name;
    std::string section;
    std::uint8_t maxDescLines;
    std::vector<std::string> desc;
    std::string uploader;
};

TEST(MassUploadSettings, DescriptionsFollowTheKeysAndTheLineLimit) {
    // Longer than the uploader field takes: of the 40 characters the entry must keep the first 30.
    const std::string longName(40, 'U');
    const SettingsCase cases[] = {
        {"defaults", "", 10, {"First", "Second", "Third"}, "KELDO"},
        {"line limit", "", 2, {"First", "Second"}, "KELDO"},
        // 0 is no limit of its own: the caller's room.
        {"no limit", "", 0, {"First", "Second", "Third"}, "KELDO"},
        {"not imported", "import_fileid=2\r\nno_description=Nothing said\r\nuploader_name=" + longName + "\r\n", 10,
         {"Nothing said"}, longName.substr(0, 30)},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        KeldoTree t(dir.Path());
        t.Tree.Archives = {testsupport::ZipArchiver()};
        t.Tree.Config.MaxDescLines = c.maxDescLines;
        const std::string base = t.Tree.AddFileBase(0, "files").Path.Str();
        ASSERT_TRUE(t.Write("MassUpload=TRUE", "[MassUpload]\r\n" + c.section));
        // The member name is in lower case and its lines end in a bare line feed, unlike the
        // archives above, and the description must still be found and split into lines.
        ASSERT_TRUE(WriteFileBytes(base + "a.zip", testsupport::BuildZip({{"file_id.diz", "First\nSecond\nThird\n"}})));
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        ASSERT_EQ(r.ExitCode, 0);
        auto listed = ReadLists(t.Tree, "files");
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].Desc, c.desc);
        EXPECT_EQ(listed[0].Uploader, c.uploader);
    }
}

// The ignore key is read up to 100 times; the first empty value ends it.
TEST_F(MassUploadTest, AtMostOneHundredIgnorePatternsAreRead) {
    std::string section = "import_fileid=0\r\n";
    // These fill all hundred places, which makes "*.later" the 101st pattern. a.100 matches only
    // the hundredth, so its being ignored shows that the last place is used, while b.later must be
    // listed.
    for (int i = 1; i <= 100; ++i) section += "ignore=*." + std::to_string(i) + "\r\n";
    section += "ignore=*.later\r\n";
    ASSERT_TRUE(WriteFileBytes(base + "a.100", "x"));
    ASSERT_TRUE(WriteFileBytes(base + "b.later", "x"));
    ASSERT_TRUE(WriteFileBytes(base + "c.after", "x"));
    auto log = Run(section + "ignore=\r\nignore=*.after\r\n");
    auto listed = ReadLists(t.Tree, "util");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].Name, "b.later");
    EXPECT_EQ(listed[1].Name, "c.after");
    EXPECT_TRUE(HasLine(log, "  Ignored a.100"));

    // An empty value ends the list before the hundredth.
    ASSERT_TRUE(t.Write("MassUpload=TRUE", "[MassUpload]\r\nimport_fileid=0\r\nignore=*.x\r\nignore=\r\nignore=*.y\r\n"));
    // The new settings no longer have a pattern for this file, so it would be listed and upset the
    // count. The three entries expected below are b.later and c.after from the first run and e.y
    // from this one.
    fs::remove(base + "a.100");
    ASSERT_TRUE(WriteFileBytes(base + "d.x", "x"));
    ASSERT_TRUE(WriteFileBytes(base + "e.y", "x"));
    log = keldotest::RunForLog(t, dir.Path());
    listed = ReadLists(t.Tree, "util");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].Name, "e.y");
    EXPECT_TRUE(HasLine(log, "  Ignored d.x"));
}

TEST_F(MassUploadTest, BasesThatCannotTakeFilesAreSkipped) {
    RecFileBase& gone = t.Tree.AddFileBase(1, "gone");
    gone.Path.SetClean(dir / "nowhere/");
    RecFileBase& noname = t.Tree.AddFileBase(2, "");
    noname.Name.SetClean("Nameless");
    // The nameless base shares the directory of util, so new.txt lies in reach of both. One upload
    // in total shows that only util took it.
    noname.Path.SetClean(base);
    t.Tree.AddFileBase(3, "torn");
    ASSERT_TRUE(t.Write("MassUpload=TRUE", "[MassUpload]\r\n"));
    // Keeps Run from writing the tree again, after the directory has been removed and the lists of
    // torn have been put out of step.
    written = true;
    fs::remove_all(dir / "nowhere");
    ASSERT_TRUE(WriteFileBytes(base + "new.txt", "new"));
    ASSERT_TRUE(WriteFileBytes(dir / "files/torn/new.txt", "new"));
    // An entry without its index record: adding more would pair names and
    // entries wrongly.
    keldotest::AddListed(t.Tree, "torn", {Entry("old.txt", 3, {"Old"})});
    fs::remove(t.Tree.DataDir() + "torn.dfx");
    const std::string tornBefore = ReadFileBytes(t.Tree.DataDir() + "torn.dir");

    auto log = Run();
    EXPECT_EQ(ReadLists(t.Tree, "util").size(), 1u);
    EXPECT_TRUE(HasLine(log, "  Base path does not exist: " + dir / "nowhere/"));
    EXPECT_TRUE(HasLine(log, "  No filename set for base: Nameless"));
    EXPECT_TRUE(HasLine(log, "  .DIR and .DFX of torn are out of step, pack the base first"));
    // With an empty file name the list of the base would be called just ".dir", so this file would
    // appear if the base were not skipped.
    EXPECT_FALSE(FileExists(t.Tree.DataDir() + ".dir"));
    EXPECT_EQ(ReadFileBytes(t.Tree.DataDir() + "torn.dir"), tornBefore);
    EXPECT_TRUE(HasResult(log, "Uploaded 1 file(s)"));
}

TEST_F(MassUploadTest, TornTailIsWrittenOverAndTheListsStayInStep) {
    ASSERT_TRUE(t.Tree.Write());
    keldotest::AddListed(t.Tree, "util", {Entry("old.txt", 3, {"Old"})});
    // A crash left part of a record behind the last whole one.
    const std::string dirFile = t.Tree.DataDir() + "util.dir";
    // The 50 bytes are less than one record. The new entry must start where the last whole record
    // ends; if it were put behind these bytes, every later read at a record boundary would be
    // shifted.
    ASSERT_TRUE(WriteFileBytes(dirFile, ReadFileBytes(dirFile) + std::string(50, 'Z')));
    // This file is already listed, so it must not be added again. Two entries in the end show that
    // the old record was still read correctly in spite of the tail behind it.
    ASSERT_TRUE(WriteFileBytes(base + "old.txt", "old"));
    ASSERT_TRUE(WriteFileBytes(base + "new.txt", "new!"));
    auto log = Run("import_fileid=0\r\n");
    auto listed = ReadLists(t.Tree, "util");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1], Entry("new.txt", 4, {"No Description"}));
}

}  // namespace
