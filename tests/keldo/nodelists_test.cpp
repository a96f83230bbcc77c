// MergeNodeLists: the line filter and names on their own, then the built
// keldo on nodelist directories with plain issues and real archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keldo/merge_nodelists.h"
#include "lib/platform/fs.h"
#include "lib/platform/process.h"
#include "lib/time/datetime.h"
#include "tests/keldo/keldo_run.h"
#include "tests/keldo/records_fixture.h"
#include "tests/support/archivers.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::HasLine;
using keldotest::KeldoTree;
using keldotest::LogTexts;
using keldotest::ResultLine;
using keldotest::RunKeldo;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Calls the filter directly, so every line is judged without files or a run; each one goes through
// a filter with both switches off and one with both on.
TEST(NodelistFilter, DropsCommentsEmptyLinesAndAskedForNodes) {
    struct Case {
        const char* line;
        bool keep;        // plain
        bool keepStrip;   // strip_down and strip_private on
    };
    // The switches match the bare prefixes "Down" and "Pvt" with regard to case, with no comma
    // needed: "Downtown,9" goes and "down,7" stays. A semicolon counts only in the first column,
    // and \x1a drops a line only when it is the whole line, so two of them stay.
    const Case cases[] = {
        {"Zone,2,Europe,Somewhere,Someone,-Unpublished-,300,CM", true, true},
        {",1,Node_One,Town,Sysop_One,-Unpublished-,300,CM", true, true},
        {"Down,5,Gone,Town,Sysop,-Unpublished-,300", true, false},
        {"Pvt,6,Hidden,Town,Sysop,-Unpublished-,300", true, false},
        {"down,7,lower case stays", true, true},
        {"PVT,8,upper case stays", true, true},
        {"Downtown,9,starts with Down", true, false},
        {";S Nodelist for Friday", false, false},
        {";", false, false},
        {"", false, false},
        {"\x1a", false, false},
        {"\x1a\x1a", true, true},
        {" ;indented", true, true},
    };
    const NodelistFilter plain;
    NodelistFilter strip;
    strip.StripDown = strip.StripPrivate = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(FilterNodelistLine(c.line, plain) == NodelistLineAction::Keep, c.keep);
        EXPECT_EQ(FilterNodelistLine(c.line, strip) == NodelistLineAction::Keep, c.keepStrip);
    }
    // The switches work independently: with only StripDown set, a "Pvt" line must still be kept.
    NodelistFilter downOnly;
    downOnly.StripDown = true;
    EXPECT_EQ(FilterNodelistLine("Pvt,6,x", downOnly), NodelistLineAction::Keep);
    EXPECT_EQ(FilterNodelistLine("Down,6,x", downOnly), NodelistLineAction::Drop);
}

TEST(NodelistNames, DayNumbersAndArchiveLetters) {
    struct Day {
        const char* ext;
        std::int32_t day;
    };
    // Only an extension made wholly of digits gives a number, so "012" is 12 while "$7B", " 12",
    // "-12" and "12a" give 0. "000" gives 0 as well, which leaves 0 free to mean that the file is
    // no issue.
    for (const Day& d : {Day{"123", 123}, Day{"012", 12}, Day{"1", 1}, Day{"000", 0}, Day{"", 0}, Day{"ZIP", 0},
                         Day{"Z12", 0}, Day{"$7B", 0}, Day{" 12", 0}, Day{"-12", 0}, Day{"12a", 0}})
        EXPECT_EQ(NodelistDayNumber(d.ext), d.day) << d.ext;
    struct Arc {
        const char* ext;
        const char* type;
    };
    // An archive extension is one known letter in either case and exactly two digits: "z00" is
    // ZIP, while "Z1", "Z123" and "X12" give an empty type. A plain "ZIP" is not one either, since
    // digits must follow the letter.
    for (const Arc& a : {Arc{"Z12", "ZIP"}, Arc{"z00", "ZIP"}, Arc{"A20", "ARJ"}, Arc{"l05", "LZH"}, Arc{"R99", "RAR"},
                         Arc{"ZIP", ""}, Arc{"Z1", ""}, Arc{"Z123", ""}, Arc{"X12", ""}, Arc{"Zx1", ""},
                         Arc{"123", ""}, Arc{"", ""}})
        EXPECT_EQ(NodelistArchiveType(a.ext), std::string(a.type)) << a.ext;
}

// ---- The process ---------------------------------------------------------------

std::int64_t LocalTime(int year, int month, int day) {
    // The stamp is set to noon, in the middle of the day, so it lies well away from a change of
    // day or year. The year matters because the merge compares it before the day number.
    std::int64_t t = 0;
    EXPECT_TRUE(LocalDateTimeToEpoch(DateTime{static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                                              static_cast<std::uint16_t>(day), 12, 0, 0},
                                     t));
    return t;
}

class MergeNodeListsTest : public ::testing::Test {
protected:
    MergeNodeListsTest() {
        setenv("TZ", "UTC", 1);  // the runs' zone, for the time stamps set here
        // Makes the time functions of this process take up the new zone. The keldo runs started
        // later inherit the variable, so both sides read the same year from a time stamp.
        tzset();
        t.Tree.Archives = testsupport::LinuxArchivers();
    }
    ~MergeNodeListsTest() override {
        unsetenv("TZ");
        tzset();
    }
    // Without a name this is the nodelist directory itself, with its closing slash.
    std::string Nl(const std::string& name = "") const { return dir.Path() + "nl/" + name; }
    // An issue file with its lines and a time stamp on the given day.
    void Issue(const std::string& path, const std::string& text, int year, int month = 6, int day = 1) {
        ASSERT_TRUE(WriteFileBytes(path, text));
        // The stamp is set after the write, because writing the file would set its time to now and
        // all issues would then share one year.
        ASSERT_EQ(FsSetFileTime(path, LocalTime(year, month, day)), IoOk);
    }
    // Packs the files (names only) into archive with a real archiver.
    void Pack(const std::string& command) {
        // The script starts in the nodelist directory, so the commands name the archive bare and
        // reach the files to pack through "../pack".
        ASSERT_EQ(keldotest::RunScript(Nl(), command + " >/dev/null 2>&1\n"), 0) << command;
    }
    std::vector<std::string> Run(const std::string& section, const std::string& general = "MergeNodeLists=TRUE") {
        // ASSERT_TRUE returns without a value, which a function returning a vector does not allow,
        // so it sits in a lambda of its own. A failure there ends only the lambda; the test is
        // marked failed and the run still follows.
        [&] { ASSERT_TRUE(t.Write(general, "[MergeNodeLists]\r\n" + section)); }();
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        return LogTexts(ReadFileBytes(t.LogPath()));
    }
    std::string Merged() const { return ReadFileBytes(t.Tree.DataDir() + "nodelist.txt"); }
    // No work directory is left in temputil.
    void ExpectNoWorkDirs() {
        std::vector<FsDirEntry> entries;
        FsListDir(dir.Path() + "temputil/", entries);
        for (const FsDirEntry& e : entries) EXPECT_FALSE(e.IsDir) << e.Name;
    }

    TempDir dir;
    KeldoTree t{dir.Path()};
};

TEST_F(MergeNodeListsTest, AnArchivedIssueOfJanuaryBeatsDecember) {
    Issue(Nl("NODELIST.340"), ";A old\r\nZone,2,Old\r\n", 2019, 12, 6);
    ASSERT_TRUE(std::filesystem::create_directories(dir.Path() + "pack"));
    // By day number alone 12 would lose to 340, so the year has to decide. It comes from the time
    // stamp of the unpacked file, which the archive carries along. The comment, the empty line and
    // the lone \x1a must all be gone from the merged list.
    Issue(dir.Path() + "pack/NODELIST.012", ";A new\r\nZone,2,New\r\n\r\n,1,One\r\n\x1a\r\n", 2020, 1, 12);
    Pack("zip -q -j NODELIST.Z12 ../pack/NODELIST.012");
    auto log = Run("nodefile=" + Nl("NODELIST") + "\r\n");
    EXPECT_EQ(Merged(), "Zone,2,New\r\n,1,One\r\n");
    EXPECT_TRUE(HasLine(log, "  Extracting NODELIST.Z12"));
    EXPECT_TRUE(HasLine(log, "Searching \"" + Nl() + "*\" for archive \"NODELIST\""));
    // The log names the best issue so far first and the new candidate second, so "Result 2" means
    // that the candidate won.
    EXPECT_TRUE(HasLine(log, "   Compare NODELIST.340 2019 / NODELIST.012 2020"));
    EXPECT_TRUE(HasLine(log, "      Result 2"));
    EXPECT_EQ(ResultLine(log), "Results: Merged 1 of 1 nodelist(s) in #");
    EXPECT_FALSE(FileExists(t.Tree.DataDir() + "nodelist.$$$"));
    ExpectNoWorkDirs();
}

TEST_F(MergeNodeListsTest, TheHigherDayOfOneYearWinsAndOtherNamesAreNoIssues) {
    Issue(Nl("NODELIST.100"), "Zone,100\r\n", 2020);
    // Written in lower case while the setting says "NodeList": names are matched without regard to
    // case, or this issue would lose to day 100.
    Issue(Nl("nodelist.107"), "Zone,107\r\n", 2020);
    // The decoys from here on are dated 2021, so each would beat the real issues of 2020 if it
    // were taken for one. The extension "ZIP" is no number and "0" gives day 0, while NODELISTS is
    // a different name.
    Issue(Nl("NODELIST.ZIP"), "Zone,zip\r\n", 2021);
    Issue(Nl("NODELIST.0"), "Zone,0\r\n", 2021);
    Issue(Nl("NODELISTS.200"), "Zone,other list\r\n", 2021);
    ASSERT_TRUE(std::filesystem::create_directories(Nl("NODELIST.300")));  // a directory is no issue
    auto log = Run("nodefile=" + Nl("NodeList") + "\r\n");
    EXPECT_EQ(Merged(), "Zone,107\r\n");
    // The search does see this file and logs it; it is turned down afterwards because its
    // extension gives no day number.
    EXPECT_TRUE(HasLine(log, "   Found \"NODELIST.ZIP\""));
}

TEST_F(MergeNodeListsTest, DownAndPrivateNodesGoOnlyWhenAsked) {
    const std::string text = ";S comment\r\nZone,2\r\nDown,5,x\r\ndown,6,x\r\nPvt,7,x\r\n,8,x\r\n";
    Issue(Nl("NODELIST.001"), text, 2020);
    Run("nodefile=" + Nl("NODELIST") + "\r\n");
    EXPECT_EQ(Merged(), "Zone,2\r\nDown,5,x\r\ndown,6,x\r\nPvt,7,x\r\n,8,x\r\n");
    // The second run merges the same issue again and has to replace the first result, not add to
    // it. The value 1 switches a key on just as TRUE does, and "down,6" stays because the prefix
    // is matched with regard to case.
    Run("strip_down=TRUE\r\nstrip_private=1\r\nnodefile=" + Nl("NODELIST") + "\r\n");
    EXPECT_EQ(Merged(), "Zone,2\r\ndown,6,x\r\n,8,x\r\n");
}

TEST_F(MergeNodeListsTest, EntriesAreConcatenatedInTheirOrderUpToAnEmptyOne) {
    ASSERT_TRUE(std::filesystem::create_directories(dir.Path() + "other"));
    Issue(Nl("NODELIST.001"), "Zone,1\r\n", 2020);
    Issue(dir.Path() + "other/POINTS.002", "Point,2\r\n", 2020);
    Issue(dir.Path() + "other/EXTRA.003", "Extra,3\r\n", 2020);
    // The order of the keys decides the order of the output, so POINTS comes before NODELIST, and
    // the strip_down key between them does not end the series. MISSING adds no lines but is still
    // counted, which gives 3 of 3. EXTRA stands behind the empty value and is never read.
    auto log = Run("nodefile=" + dir.Path() + "other/POINTS\r\n"
                   "strip_down=TRUE\r\n"
                   "nodefile=" + Nl("NODELIST") + "\r\n"
                   "nodefile=" + Nl("MISSING") + "\r\n"
                   "nodefile=\r\n"
                   "nodefile=" + dir.Path() + "other/EXTRA\r\n");
    EXPECT_EQ(Merged(), "Point,2\r\nZone,1\r\n");
    EXPECT_EQ(ResultLine(log), "Results: Merged 3 of 3 nodelist(s) in #");
}

TEST_F(MergeNodeListsTest, NothingFoundKeepsThePreviousList) {
    ASSERT_TRUE(t.Write("MergeNodeLists=TRUE"));
    ASSERT_TRUE(WriteFileBytes(t.Tree.DataDir() + "nodelist.txt", "Zone,previous\r\n"));
    // The nodelist directory has no issue, so the run has nothing to write and must not put an
    // empty list in place of the old one. The entry still counts as merged in the result line.
    auto log = Run("nodefile=" + Nl("NODELIST") + "\r\n");
    EXPECT_EQ(Merged(), "Zone,previous\r\n");
    EXPECT_FALSE(FileExists(t.Tree.DataDir() + "nodelist.$$$"));
    EXPECT_EQ(ResultLine(log), "Results: Merged 1 of 1 nodelist(s) in #");
}

TEST_F(MergeNodeListsTest, ArjAndLhaArchivesAreUnpackedToo) {
    ASSERT_TRUE(std::filesystem::create_directories(dir.Path() + "pack"));
    // Day 20 from the ARJ meets day 30 from the LZH, both of 2020, so the higher day wins. Both
    // archives must be unpacked before that can be known, which is why both "Extracting" lines are
    // expected.
    Issue(dir.Path() + "pack/NODELIST.020", "Zone,arj\r\n", 2020, 1, 20);
    Pack("arj a -y -e NODELIST.A20 ../pack/NODELIST.020");
    // Members of the built LZH are dated 15 June 2020.
    ASSERT_TRUE(WriteFileBytes(Nl("NODELIST.L30"), testsupport::BuildLzh({{"NODELIST.030", "Zone,lzh\r\n"}})));
    ASSERT_TRUE(WriteFileBytes(Nl("POINTS.L40"), testsupport::BuildLzh({{"POINTS.040", "Point,lzh\r\n"}})));
    auto log = Run("nodefile=" + Nl("NODELIST") + "\r\nnodefile=" + Nl("POINTS") + "\r\n");
    EXPECT_EQ(Merged(), "Zone,lzh\r\nPoint,lzh\r\n");
    EXPECT_TRUE(HasLine(log, "  Extracting NODELIST.A20"));
    EXPECT_TRUE(HasLine(log, "  Extracting NODELIST.L30"));
    ExpectNoWorkDirs();
}

TEST_F(MergeNodeListsTest, HostileArchivesReachNothingOutsideTheirDirectory) {
    ASSERT_TRUE(WriteFileBytes(dir.Path() + "secret.txt", "Zone,secret\r\n"));
    // The fallback issue is a year older than the LZH members, so it wins only if nothing from the
    // archives is accepted. That shows whether the climbing names were unpacked inside the work
    // directory.
    Issue(Nl("NODELIST.001"), "Zone,plain\r\n", 2019);
    // A link to a file outside, and names that climb out.
    ASSERT_TRUE(WriteFileBytes(Nl("NODELIST.Z05"),
                               testsupport::BuildZip({{"NODELIST.300", dir.Path() + "secret.txt", true},
                                                      {"../NODELIST.200", "Zone,climbed\r\n"},
                                                      {"../../escaped.txt", "x"}})));
    ASSERT_TRUE(WriteFileBytes(Nl("NODELIST.L06"),
                               testsupport::BuildLzh({{"../NODELIST.250", "Zone,lzh climbed\r\n"},
                                                      {"../../escaped2.txt", "x"}})));
    Run("nodefile=" + Nl("NODELIST") + "\r\n");
    // The archivers keep climbing names inside the work directory, where
    // they are plain names like any other (day 250 is the newest); the link
    // (day 300) is never read.
    EXPECT_EQ(Merged(), "Zone,lzh climbed\r\n");
    // These are the places the climbing names would reach: one step up from a work directory is
    // temputil, two steps up is the root of the tree, and the nl paths are checked as well.
    for (const char* outside : {"temputil/NODELIST.200", "temputil/NODELIST.250", "escaped.txt", "escaped2.txt",
                                "nl/NODELIST.200", "nl/NODELIST.250"})
        EXPECT_FALSE(FileExists(dir.Path() + outside)) << outside;
    ExpectNoWorkDirs();
}

TEST_F(MergeNodeListsTest, LaterProcessesReadTheirKeysAsUsual) {
    Issue(Nl("NODELIST.001"), "Zone,1\r\n", 2020);
    // The section text brings in a second section for a process that runs afterwards.
    // MergeNodeLists reads the repeated nodefile key one value after another, and the loglevel
    // line in the log shows that this does not disturb the reading of later keys.
    auto log = Run("nodefile=" + Nl("NODELIST") + "\r\n[FileSort]\r\nattribute=1\r\nloglevel=1\r\n",
                    "MergeNodeLists=TRUE\r\nFileSort=TRUE");
    EXPECT_TRUE(HasLine(log, "  Loglevel changed to 1"));
    EXPECT_EQ(Merged(), "Zone,1\r\n");
}

TEST_F(MergeNodeListsTest, AFailedWriteKeepsThePreviousList) {
    ASSERT_TRUE(t.Write("MergeNodeLists=TRUE"));
    ASSERT_TRUE(WriteFileBytes(t.Tree.DataDir() + "nodelist.txt", "Zone,previous\r\n"));
    std::string big;
    // The 2000 lines come to about 89 KB, so a failure can strike partway through the list. None
    // of them is dropped by the filter, so a complete merge equals this string byte for byte.
    for (int i = 0; i < 2000; ++i) big += ",1" + std::to_string(i) + ",Node,Town,Sysop,-Unpublished-,300,CM\r\n";
    Issue(Nl("NODELIST.001"), big, 2020);
    ASSERT_TRUE(t.Write("MergeNodeLists=TRUE", "[MergeNodeLists]\r\nnodefile=" + Nl("NODELIST") + "\r\n"));
    int kept = 0;
    // Each round lets a different write of the run fail, counted from its start. Which file that
    // write belongs to varies with k, so the checks accept either outcome for the list and demand
    // exit code 0 each time.
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        // An earlier round may have left the new list in place, so the old one is put back; the
        // log is removed too, so that a warning found below belongs to this round.
        ASSERT_TRUE(WriteFileBytes(t.Tree.DataDir() + "nodelist.txt", "Zone,previous\r\n"));
        std::filesystem::remove(t.LogPath());
        EXPECT_EQ(keldotest::RunKeldoWithFault(dir.Path(), "write:" + std::to_string(k) + ":101"), 0);
        const std::string merged = Merged();
        // The list must be wholly the old one or wholly the new one; a part of the new list would
        // match neither.
        EXPECT_TRUE(merged == "Zone,previous\r\n" || merged == big) << merged.size();
        EXPECT_FALSE(FileExists(t.Tree.DataDir() + "nodelist.$$$"));
        // A list that could not be put in place is no success.
        const auto log = LogTexts(ReadFileBytes(t.LogPath()));
        // An old list still in place means the merge failed, and the log must say so. With the new
        // list in place there may be no log to look at, as the failed write can be one of the
        // log's own.
        if (merged != big) {
            ++kept;
            EXPECT_TRUE(HasLine(log, "Status: WARNING"));
        } else if (!log.empty()) {
            EXPECT_FALSE(HasLine(log, "Status: WARNING"));
        }
    }
    // Proves that at least one of the twelve rounds kept the new list from being put in place;
    // otherwise the loop would pass without ever testing a failed merge.
    EXPECT_GT(kept, 0);
}

}  // namespace
