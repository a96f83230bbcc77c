// Import_FILES.BBS run by the built keldo on listings in base directories;
// the lists read back afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/time/datetime.h"
#include "tests/keldo/base_lists_fixture.h"
#include "tests/keldo/keldo_run.h"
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

// A day and an hour past the fixed time: 2020-02-18 21:32:42 becomes 2020-02-19 22:32:42, the
// moment packed in kLaterDate. A run at this time stamps entries that can be told from ones
// carrying kRunDate.
constexpr std::int64_t kLaterNow = keldotest::kFixedNow + 86400 + 3600;

// The packed DOS format holds seconds in steps of two. Both stamps below end in 42, an even
// second, so the conversion loses nothing and exact comparison works.
std::int32_t Dos(const DateTime& dt) { return static_cast<std::int32_t>(DateTimeToDos(dt)); }
const std::int32_t kRunDate = Dos(DateTime{2020, 2, 18, 21, 32, 42});
const std::int32_t kLaterDate = Dos(DateTime{2020, 2, 19, 22, 32, 42});

// The defaults describe an entry the import adds by itself: dated at the run, no flags, the board
// as uploader. Tests that seed older entries pass another date and uploader, so a field the run
// overwrote shows up in the comparison.
ListEntry Entry(const std::string& name, std::int32_t size, std::vector<std::string> desc,
                 std::int32_t date = kRunDate, std::uint8_t flags = 0, const std::string& uploader = "Tavrin BBS") {
    ListEntry f;
    f.Name = name;
    f.Size = size;
    f.FileDate = date;
    f.Uploader = uploader;
    f.Flags = flags;
    f.Desc = std::move(desc);
    return f;
}

class FilesBbsTest : public ::testing::Test {
protected:
    // Changes the tree in memory only; nothing here reaches keldo until WriteTree has run. Tests
    // that add bases must do so before that call as well.
    void SetUp() override {
        t.Tree.Config.MaxDescLines = 10;
        base = t.Tree.AddFileBase(0, "bbs").Path.Str();
    }
    // An ASSERT in a void helper returns from the helper alone, so the calling test goes on after
    // a failure here. The same holds for File().
    void WriteTree(const std::string& section = "") {
        ASSERT_TRUE(t.Write("Import_FILES.BBS=TRUE", "[Import_FILES.BBS]\r\n" + section));
    }
    std::vector<std::string> Run(std::int64_t now = keldotest::kFixedNow) { return keldotest::RunForLog(t, dir.Path(), now); }
    void File(const std::string& name, std::size_t size) {
        ASSERT_TRUE(WriteFileBytes(base + name, std::string(size, 'x')));
    }

    // Declaration order matters: t is built from dir.Path(), and members are destroyed in reverse,
    // so the directory outlives the tree that points into it.
    TempDir dir;
    KeldoTree t{dir.Path()};
    std::string base;
};

TEST_F(FilesBbsTest, ListedFilesOnDiskAreAddedWithTheirDescriptions) {
    WriteTree();
    File("FILE1.ZIP", 100);
    File("file2.txt", 50);
    File("empty.dat", 0);
    File("Mixed.TXT", 10);
    File("sub/inside.txt", 5);
    // A FIFO without a writer blocks whoever opens it for reading, so the run has to turn it down
    // by its type. The link below points at a real, listed file and must still be refused.
    ASSERT_EQ(mkfifo((base + "fifo.zip").c_str(), 0644), 0);
    fs::create_symlink(base + "FILE1.ZIP", base + "link.zip");
    // One character over the limit of 70 named in the log line.
    const std::string longName(71, 'L');
    File(longName, 3);
    // By default a continuation line has a blank in column 14: fourteen blanks before the text
    // qualify, thirteen put the "s" of "short" there and the line is passed over. An empty line
    // does not end a description. The lines after missing.zip show that a continuation is dropped
    // along with its file. One line ends in a bare LF to prove that CR is optional.
    ASSERT_TRUE(WriteFileBytes(base + "files.bbs",
                               "FILE1.ZIP   First file description  \r\n"
                               "              second line of file1\r\n"
                               "\r\n"
                               "                  third, more indented " + std::string(60, '3') + "\r\n"
                               "             short indent is passed over\r\n"
                               "file2.txt  Second file\r\n"
                               "mixed.txt  Mixed case on disk\n"
                               "missing.zip  Not there\r\n"
                               "              a description without its file\r\n"
                               "empty.dat  Zero bytes\r\n"
                               "../../etc/passwd  Escape\r\n"
                               "*.txt  Wildcard\r\n"
                               "fifo.zip  A FIFO\r\n"
                               "link.zip  A link\r\n"
                               "sub  A directory\r\n"
                               "x;touch p.zip   Shell syntax, not on disk: the name ends at the blank\r\n" +
                                   longName + "  Too long\r\n"
                                   "FILE2.TXT  Listed twice in another case\r\n"));
    auto log = Run();
    // Entries follow the listing order and take the spelling found on disk, hence Mixed.TXT for
    // mixed.txt. The third description line is cut to 50 characters: 21 of text with its blank,
    // then 29 of the 60 threes. FILE2.TXT adds nothing, because names are compared without regard
    // to case.
    EXPECT_EQ(ReadLists(t.Tree, "bbs"),
              (std::vector<ListEntry>{
                  Entry("FILE1.ZIP", 100,
                        {"First file description", "second line of file1",
                         ("third, more indented " + std::string(60, '3')).substr(0, 50)}),
                  Entry("file2.txt", 50, {"Second file"}),
                  Entry("Mixed.TXT", 10, {"Mixed case on disk"}),
              }));
    EXPECT_TRUE(HasResult(log, "Imported 3 file(s)"));
    EXPECT_TRUE(HasLine(log, "  bbs"));
    // Empty files, special files and directories share one message with names that are absent.
    // "x;touch" shows that a name ends at the first blank.
    for (const char* missing : {"missing.zip", "empty.dat", "fifo.zip", "link.zip", "sub", "x;touch"})
        EXPECT_TRUE(HasLine(log, base + missing + " does not exist")) << missing;
    EXPECT_TRUE(HasLine(log, "  Unusable file name: ../../etc/passwd"));
    EXPECT_TRUE(HasLine(log, "  Unusable file name: *.txt"));
    EXPECT_TRUE(HasLine(log, "  File name longer than 70 characters: " + longName));
    EXPECT_FALSE(FileExists(dir / "p"));
    EXPECT_TRUE(FileExists(base + "files.bbs"));

    // Comparing raw bytes is stricter than comparing entries: a second run over the same listing
    // must not alter the stored lists in any way.
    const std::string before = keldotest::ListBytes(t.Tree, "bbs");
    log = Run();
    EXPECT_EQ(keldotest::ListBytes(t.Tree, "bbs"), before);
    EXPECT_TRUE(HasResult(log, "Imported 0 file(s)"));
}

TEST_F(FilesBbsTest, UpdateTouchesLiveEntriesWhoseSizeChanged) {
    WriteTree("update_files=TRUE\r\n");
    // One entry per case: live with a size that differs from disk (99 against 100), deleted, and
    // live with an equal size. The date 1000 and the uploader mark what the run has left alone.
    keldotest::AddListed(t.Tree, "bbs",
                         {Entry("FILE1.ZIP", 99, {"Old text"}, 1000, 0, "Sysop"),
                          Entry("old.zip", 20, {"Deleted long ago"}, 1000, kFileDeleted, "Sysop"),
                          Entry("same.txt", 10, {"Same size"}, 1000, 0, "Sysop")});
    File("FILE1.ZIP", 100);
    File("old.zip", 20);
    File("same.txt", 10);
    ASSERT_TRUE(WriteFileBytes(base + "FILES.BBS",
                               "file1.zip New description\r\n"
                               "              and a second line\r\n"
                               "old.zip Back again\r\n"
                               "same.txt Unchanged\r\n"
                               "old.zip Listed twice\r\n"));
    auto log = Run(kLaterNow);
    // The changed file gets a new size, date and description but keeps its uploader. The deleted
    // entry is not revived; a fresh one is appended, and the second old.zip line then meets that
    // live entry with its equal size of 20 and does nothing. One update and one addition make the
    // count of 2.
    EXPECT_EQ(ReadLists(t.Tree, "bbs"),
              (std::vector<ListEntry>{
                  Entry("FILE1.ZIP", 100, {"New description", "and a second line"}, kLaterDate, 0, "Sysop"),
                  Entry("old.zip", 20, {"Deleted long ago"}, 1000, kFileDeleted, "Sysop"),
                  Entry("same.txt", 10, {"Same size"}, 1000, 0, "Sysop"),
                  Entry("old.zip", 20, {"Back again"}, kLaterDate),
              }));
    EXPECT_TRUE(HasResult(log, "Imported 2 file(s)"));

    const std::string before = keldotest::ListBytes(t.Tree, "bbs");
    log = Run(kLaterNow);
    EXPECT_EQ(keldotest::ListBytes(t.Tree, "bbs"), before);
    EXPECT_TRUE(HasResult(log, "Imported 0 file(s)"));
}

// One listing for the single file a.txt, with the INI keys added to the section and the
// description lines expected from them.
struct DescCase {
    const char* name;
    std::string section;
    std::uint8_t maxDescLines;
    std::string listing;
    std::vector<std::string> desc;
};

TEST(FilesBbsSettings, DescriptionsFollowTheKeys) {
    // With desc_first=5 the text starts at the fifth character of "a.txt Some text", giving "t
    // Some text". A value of -1 drops the file line's text and leaves no line, while a bare name
    // under the defaults leaves one empty line. The limit counts the first line too, so 2 keeps
    // One and Two, yet a limit of 0 still keeps the first.
    const DescCase cases[] = {
        {"defaults", "", 10, "a.txt Some text\r\n              cont\r\n", {"Some text", "cont"}},
        {"no first line", "desc_first=-1\r\n", 10, "a.txt Some text\r\n              cont\r\n", {"cont"}},
        {"file line alone", "desc_first=-1\r\n", 10, "a.txt Some text\r\n", {}},
        {"name alone", "", 10, "a.txt\r\n", {""}},
        {"from a column", "desc_first=5\r\n", 10, "a.txt Some text\r\n", {"t Some text"}},
        {"plus lines", "desc_start=1\r\ndesc_char=+\r\n", 10, "a.txt First\r\n+More text\r\n+ Even more\r\nx\r\n",
         {"First", "More text", "Even more"}},
        {"start 0 counts as 1", "desc_start=0\r\n", 10, "a.txt First\r\n second\r\n", {"First", "second"}},
        {"other character", "desc_start=3\r\ndesc_char=|\r\n", 10, "a.txt First\r\n  |third\r\n  -no\r\n",
         {"First", "third"}},
        {"line limit", "", 2, "a.txt One\r\n              Two\r\n              Three\r\n", {"One", "Two"}},
        {"no continuation lines", "", 0, "a.txt One\r\n              Two\r\n", {"One"}},
    };
    for (const DescCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        KeldoTree t(dir.Path());
        t.Tree.Config.MaxDescLines = c.maxDescLines;
        const std::string base = t.Tree.AddFileBase(0, "bbs").Path.Str();
        ASSERT_TRUE(t.Write("Import_FILES.BBS=TRUE", "[Import_FILES.BBS]\r\n" + c.section));
        ASSERT_TRUE(WriteFileBytes(base + "a.txt", "abc"));
        ASSERT_TRUE(WriteFileBytes(base + "files.bbs", c.listing));
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        ASSERT_EQ(r.ExitCode, 0);
        auto listed = ReadLists(t.Tree, "bbs");
        // Must be an ASSERT: listed[0] below would read past the end of an empty list.
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].Desc, c.desc);
    }
}

// Five bases cover the outcomes: a listing taken in, lists out of step, no file name, no
// directory, and no listing. They are added before WriteTree so that keldo sees them.
TEST_F(FilesBbsTest, DeleteAfterRemovesTheListingOnlyWhenItWasTakenIn) {
    RecFileBase& torn = t.Tree.AddFileBase(1, "torn");
    const std::string tornDir = torn.Path.Str();
    RecFileBase& noname = t.Tree.AddFileBase(2, "");
    noname.Name.SetClean("Nameless");
    RecFileBase& gone = t.Tree.AddFileBase(3, "gone");
    gone.Path.SetClean(dir / "nowhere/");
    t.Tree.AddFileBase(4, "nolisting");
    WriteTree("delete_after=TRUE\r\nfilesbbs=LIST.TXT\r\n");
    // Done after the tree is written, so the directory is gone when keldo starts even if the setup
    // created it.
    fs::remove_all(dir / "nowhere");
    // None of its files exists: the listing goes all the same.
    ASSERT_TRUE(WriteFileBytes(base + "list.txt", "missing.zip Not there\r\n"));
    // Lists out of step: nothing is taken in, the listing stays.
    keldotest::AddListed(t.Tree, "torn", {Entry("old.txt", 3, {"Old"})});
    // Leaves a .dir with one entry and no .dfx to go with it.
    fs::remove(t.Tree.DataDir() + "torn.dfx");
    ASSERT_TRUE(WriteFileBytes(tornDir + "old.txt", "old"));
    ASSERT_TRUE(WriteFileBytes(tornDir + "new.txt", "new"));
    ASSERT_TRUE(WriteFileBytes(tornDir + "list.txt", "new.txt New\r\n"));

    auto log = Run();
    EXPECT_FALSE(FileExists(base + "list.txt"));
    EXPECT_TRUE(FileExists(tornDir + "list.txt"));
    EXPECT_TRUE(HasLine(log, "  .DIR and .DFX of torn are out of step, pack the base first"));
    EXPECT_TRUE(HasLine(log, "No filename set for base: Nameless"));
    // The division binds tighter than the plus, so the path is joined first and then appended to
    // the message.
    EXPECT_TRUE(HasLine(log, "Path does not exist: " + dir / "nowhere/"));
    EXPECT_TRUE(HasResult(log, "Imported 0 file(s)"));
    // A base without a listing must not gain an empty list as a side effect.
    EXPECT_FALSE(FileExists(t.Tree.DataDir() + "nolisting.dir"));
}

}  // namespace
