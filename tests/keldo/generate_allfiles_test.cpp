// GenerateAllFiles run by the built keldo; the listing compared with a
// golden file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/time/datetime.h"
#include "tests/keldo/base_lists_fixture.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::AddListed;
using keldotest::HasLine;
using keldotest::HasResult;
using keldotest::KeldoTree;
using keldotest::ListEntry;
using keldotest::LogTexts;
using keldotest::RunKeldo;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace fs = std::filesystem;

// Builds one file record in memory; AddListed later writes it to a base's lists. With flags left
// at 0 the file is an ordinary one that counts in the listing.
ListEntry Entry(const std::string& name, std::int32_t size, DateTime date, std::vector<std::string> desc,
                 std::uint8_t flags = 0) {
    ListEntry f;
    f.Name = name;
    f.Size = size;
    // The packed DOS form keeps seconds in steps of two, so test dates need even seconds: 23:59:58
    // survives, 23:59:59 would not.
    f.FileDate = static_cast<std::int32_t>(DateTimeToDos(date));
    f.Uploader = "Sysop";
    f.Flags = flags;
    f.Desc = std::move(desc);
    return f;
}

class AllFilesTest : public ::testing::Test {
protected:
    // Call this after the bases are added to t.Tree and before AddListed, the order the tests here
    // keep. With an empty section no filename is set, and the listing goes to allfiles.txt in the
    // tree's root. A failed ASSERT leaves only this helper, not the calling test.
    void WriteTree(const std::string& section = "") {
        ASSERT_TRUE(t.Write("GenerateAllFiles=TRUE", "[GenerateAllFiles]\r\n" + section));
    }
    std::vector<std::string> Run() { return keldotest::RunForLog(t, dir.Path()); }
    // A run with the fault seam armed.
    std::vector<std::string> RunWithFault(const std::string& fault) {
        // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
        // The expected exit status is 0 even with the fault: a listing that cannot be written is
        // logged as a warning and does not fail the process.
        EXPECT_EQ(keldotest::RunScript(dir.Path(), "export ZBL_FAULT=" + fault + "; " + keldotest::KeldoCommand() +
                                                       " -NOSCREEN"),
                  0);
        return keldotest::LastRunTexts(ReadFileBytes(t.LogPath()));
    }

    // Must stay declared before t, whose initializer takes dir.Path(); the directory also outlives
    // t on destruction.
    TempDir dir;
    KeldoTree t{dir.Path()};
};

TEST_F(AllFilesTest, ListingMatchesTheGoldenFile) {
    t.Tree.AddFileBase(0, "cool").Name.SetClean("|14Cool |07Files");
    t.Tree.AddFileBase(1, "alldel").Name.SetClean("All deleted");
    t.Tree.AddFileBase(2, "empty").Name.SetClean("Empty");
    t.Tree.AddFileBase(3, "kb2047").Name.SetClean("Two thousand");
    t.Tree.AddFileBase(4, "nolists").Name.SetClean("No lists");
    t.Tree.AddFileBase(5, "nodes").Name.SetClean("No descriptions file");
    WriteTree("filename=lists/allfiles.txt\r\n");
    // Three of these four count. Their sizes, 1536 + 1234567 + 2147483647 = 2148719750, exceed a
    // signed 32-bit integer, so a total kept in that width would overflow.
    AddListed(t.Tree, "cool",
              {Entry("A.ZIP", 1536, {2020, 1, 5, 10, 0, 0},
                     {"|14First line", "Second line that is much longer than fifty characters in total", "|09Third"}),
               Entry("DELETED.ZIP", 9999, {2020, 1, 1, 0, 0, 0}, {"Gone"}, kFileDeleted),
               Entry("NODESC.TXT", 1234567, {2019, 12, 31, 23, 59, 58}, {}),
               Entry("BIG.ISO", 2147483647, {2018, 7, 4, 12, 0, 0}, {"Big"})});
    // The second entry carries two flags, so deletion has to be tested as a bit and not by
    // comparing the whole flags value.
    AddListed(t.Tree, "alldel",
              {Entry("X.ZIP", 10, {2020, 1, 1, 0, 0, 0}, {"x"}, kFileDeleted),
               Entry("Y.ZIP", 10, {2020, 1, 1, 0, 0, 0}, {"y"}, kFileDeleted | kFileOffline)});
    // Lists that exist but hold no records, as opposed to "nolists", which gets no list files at
    // all.
    ASSERT_TRUE(WriteFileBytes(t.Tree.DataDir() + "empty.dir", ""));
    ASSERT_TRUE(WriteFileBytes(t.Tree.DataDir() + "empty.des", ""));
    // 2047 * 1024 is 2096128 bytes, one KB short of 2 MB.
    AddListed(t.Tree, "kb2047", {Entry("X.BIN", 2047 * 1024, {2020, 2, 1, 8, 30, 0}, {"x"})});
    AddListed(t.Tree, "nodes", {Entry("Z.ZIP", 10, {2020, 2, 1, 8, 30, 0}, {"z"})});
    // AddListed has just written this file. Without it the base adds nothing to the count: 3 from
    // "cool" and 1 from "kb2047" make the 4 expected below, and Z.ZIP is not among them.
    fs::remove(t.Tree.DataDir() + "nodes.des");
    // The run does not create the output directory; a missing one ends in "Cannot create output
    // file".
    fs::create_directories(dir / "lists");

    auto log = Run();
    // Beside this source file: found whatever directory the test runs in.
    const std::string here = __FILE__;
    // If the path has no slash, rfind gives npos, npos + 1 wraps to 0 and the prefix is empty.
    const std::string golden = ReadFileBytes(here.substr(0, here.rfind('/') + 1) + "data/allfiles.golden");
    // An empty golden file would let an empty listing pass.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(ReadFileBytes(dir / "lists/allfiles.txt"), golden);
    EXPECT_TRUE(HasResult(log, "Added 4 file(s)"));

    // The second run must replace the listing, not append to it.
    log = Run();
    EXPECT_EQ(ReadFileBytes(dir / "lists/allfiles.txt"), golden);
    // Nothing is left beside it.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir / "lists")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"allfiles.txt"}));
}

TEST_F(AllFilesTest, ADescriptionThatCannotBeReadWholeIsLeftOut) {
    t.Tree.AddFileBase(0, "cut").Name.SetClean("Cut");
    WriteTree();
    AddListed(t.Tree, "cut",
              {Entry("A.ZIP", 10, {2020, 1, 5, 10, 0, 0}, {"whole"}),
               Entry("B.ZIP", 20, {2020, 1, 5, 10, 0, 0}, {"first", "second, cut short"})});
    const std::string des = t.Tree.DataDir() + "cut.des";
    const std::string bytes = ReadFileBytes(des);
    // Five bytes off the end cut into B.ZIP's second line. Its intact "first" is dropped too,
    // while the file itself is still listed and counted.
    ASSERT_TRUE(WriteFileBytes(des, bytes.substr(0, bytes.size() - 5)));
    auto log = Run();
    const std::string text = ReadFileBytes(dir / "allfiles.txt");
    EXPECT_NE(text.find("A.ZIP\r\n             10  01/05/20  whole\r\nB.ZIP\r\n             20  01/05/20  \r\n---"),
              std::string::npos)
        << text;
    EXPECT_TRUE(HasResult(log, "Added 2 file(s)"));
}

TEST_F(AllFilesTest, CountsAboveAThousandGetSeparators) {
    t.Tree.AddFileBase(0, "many").Name.SetClean("Many");
    WriteTree();
    std::vector<ListEntry> files;
    for (int i = 0; i < 1001; ++i)
        files.push_back(Entry("F" + std::to_string(i) + ".TXT", 1024 * 1024, {2020, 1, 1, 0, 0, 0}, {"f"}));
    AddListed(t.Tree, "many", files);
    auto log = Run();
    const std::string text = ReadFileBytes(dir / "allfiles.txt");
    // The base's own size has no separator (1001mb), unlike its file count and the grand total
    // below: 1001 files of 1 MB each.
    EXPECT_NE(text.find("\r\nTotal files: 1,001 (1001mb)\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n* Total bases: 1\r\n* Total files: 1,001\r\n* Total  size: 1,001mb\r\n"),
              std::string::npos);
    EXPECT_TRUE(HasResult(log, "Added 1001 file(s)"));
}

TEST_F(AllFilesTest, WithoutFilesTheListingIsEmpty) {
    t.Tree.AddFileBase(0, "alldel");
    WriteTree();
    AddListed(t.Tree, "alldel", {Entry("X.ZIP", 10, {2020, 1, 1, 0, 0, 0}, {"x"}, kFileDeleted)});
    // Old content shows that a run with nothing to list still replaces the file, leaving it
    // present but empty.
    ASSERT_TRUE(WriteFileBytes(dir / "allfiles.txt", "old listing"));
    auto log = Run();
    EXPECT_TRUE(fs::exists(dir / "allfiles.txt"));
    EXPECT_EQ(ReadFileBytes(dir / "allfiles.txt"), "");
    EXPECT_TRUE(HasResult(log, "Added 0 file(s)"));
}

TEST_F(AllFilesTest, FailuresLeaveTheOldListing) {
    t.Tree.AddFileBase(0, "one");
    WriteTree();
    AddListed(t.Tree, "one", {Entry("X.ZIP", 10, {2020, 1, 1, 0, 0, 0}, {"x"})});
    ASSERT_TRUE(WriteFileBytes(dir / "allfiles.txt", "old listing"));

    // The rename over the old listing fails.
    auto log = RunWithFault("rename:1:5");
    // A failed rename is reported with the same text as an output file that cannot be created.
    EXPECT_TRUE(HasResult(log, "Cannot create output file"));
    EXPECT_TRUE(HasLine(log, "Status: WARNING"));
    EXPECT_EQ(ReadFileBytes(dir / "allfiles.txt"), "old listing");

    // Stopped by the fault seam just before the rename: the old listing is whole.
    EXPECT_EQ(keldotest::RunScript(dir.Path(), "export ZBL_FAULT=rename:1:exit; " + keldotest::KeldoCommand() +
                                                    " -NOSCREEN; echo $? > rc.txt; rm -f semaphore/keldo.bsy"),
              0);
    // The exit code goes through rc.txt because the script's own status is that of its last
    // command, rm. That rm clears the busy flag a killed run leaves, so the later runs can start.
    EXPECT_EQ(ReadFileBytes(dir / "rc.txt"), "86\n");
    EXPECT_EQ(ReadFileBytes(dir / "allfiles.txt"), "old listing");

    // No fbases.dat.
    fs::remove(t.Tree.DataDir() + "fbases.dat");
    // The missing base list has to be noticed before the old listing is replaced.
    log = Run();
    EXPECT_TRUE(HasResult(log, "Cannot open fbases.dat"));
    EXPECT_TRUE(HasLine(log, "Status: WARNING"));
    EXPECT_EQ(ReadFileBytes(dir / "allfiles.txt"), "old listing");

    // A directory that does not exist.
    WriteTree("filename=nodir/allfiles.txt\r\n");
    log = Run();
    EXPECT_TRUE(HasResult(log, "Cannot create output file"));
}

}  // namespace
