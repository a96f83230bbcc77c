// GenerateTopLists run by the built keldo: templates in, lists out.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "keldo/generate_toplists.h"
#include "tests/keldo/keldo_run.h"
#include "tests/keldo/records_fixture.h"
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

// Each test fills the tree in memory, then Run writes it to disk with a keldo.ini, starts the
// program and hands back its log, so users have to be added before Run. The lists themselves are
// compared byte for byte from the output files.
class TopListsTest : public ::testing::Test {
protected:
    RecUser& User(std::int32_t index, const std::string& handle, std::int32_t calls, std::int32_t posts = 0) {
        RecUser& u = t.Tree.AddUser(index, handle, handle + " Real");
        u.Calls = calls;
        u.Posts = posts;
        return u;
    }
    // Runs with the section; the log's lines.
    std::vector<std::string> Run(const std::string& section) {
        // A fatal gtest assertion returns without a value, which a method returning a vector
        // cannot do. The lambda gives it a void function to leave; after a failure Run still goes
        // on to start keldo.
        [&] { ASSERT_TRUE(t.Write("GenerateTopLists=TRUE", "[GenerateTopLists]\r\n" + section)); }();
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        return LogTexts(ReadFileBytes(t.LogPath()));
    }
    // Keys for list kind "call" with the template and output in the test directory.
    std::string CallList(const std::string& templ, const std::string& extra = "") {
        // The template is written here as a side effect, so the result has to be built before
        // keldo starts, as it is when passed straight to Run.
        EXPECT_TRUE(WriteFileBytes(dir / "calls.tpl", templ));
        return "top_call=1\r\ntop_call_template=" + (dir / "calls.tpl") + "\r\ntop_call_output=" + (dir / "calls.asc") +
               "\r\n" + extra;
    }

    TempDir dir;
    KeldoTree t{dir.Path()};
};

TEST_F(TopListsTest, TemplateCodesBecomeNamesAndValues) {
    User(10, "Ann", 1234567);
    User(11, "Ben\x1b[31m", 300);  // a handle carrying a terminal sequence
    User(12, "Cid", 5000);
    // The last literal is split because the a of "after" is a hex digit and would otherwise become
    // part of the \x1a escape. That byte ends the template: nothing behind it reaches the list.
    const std::string templ =
        "@DE|@NA01|@DA01\r\n"
        "@NA02|@DA02|@NA03|@DA03\r\n"
        "@NA06|@DA06|@NA00\r\n"  // five users are ranked: the tree's two have 0 calls
        "@NAx1 @DA1x @XY @na01 @Da01 @@NA01\r\n"
        "end\x1a" "after";
    auto log = Run(CallList(templ, "top_call_desc=Best callers\r\ntop_call_namelen=8\r\ntop_call_datalen=11\r\n"
                                   "no_user=Nobody at all, really nobody whatsoever\r\n"));
    // Names are padded or cut to 8 and values right-aligned in 11, so 1,234,567 gets two leading
    // spaces. The escape byte is dropped from Ben's handle, but the printable rest stays. Rank 6
    // of five and rank 00 both give the no_user text, cut to 8. Codes in lower case or without two
    // digits pass through unchanged, as does one behind a doubled @.
    const std::string want =
        "Best callers|Ann     |  1,234,567\r\n"
        "Cid     |      5,000|Ben[31m |        300\r\n"
        "Nobody a|          0|Nobody a\r\n"
        "@NAx1 @DA1x @XY @na01 @Da01 @@NA01\r\n"
        "end";
    EXPECT_EQ(ReadFileBytes(dir / "calls.asc"), want);
    EXPECT_FALSE(FileExists(dir / "calls.asc.new"));
    EXPECT_TRUE(HasLine(log, "  Top Callers"));
    EXPECT_EQ(ResultLine(log), "Results: Created 1 list(s) in #");
}

TEST_F(TopListsTest, ValuesAreCutToTheirWidthAndNamesPadded) {
    User(10, "Ann", 1234567);
    auto log = Run(CallList("[@NA01][@DA01]", "top_call_namelen=5\r\ntop_call_datalen=5\r\n"));
    // The value is formatted first and cut afterwards: 1,234,567 keeps its first five characters.
    EXPECT_EQ(ReadFileBytes(dir / "calls.asc"), "[Ann  ][1,234]");
}

TEST_F(TopListsTest, SortTopZeroListsTheLowestFirst) {
    User(10, "Ann", 30);
    User(11, "Ben", 10);
    User(12, "Cid", 20);
    Run(CallList("@NA01@NA02@NA03@NA04", "sort_top=0\r\ntop_call_namelen=4\r\n"));
    // The tree's own two users have 0 calls and come first.
    const std::string list = ReadFileBytes(dir / "calls.asc");
    // Two names of width 4 are skipped, because the order of the tree's users, equal at 0 calls,
    // is not part of the test.
    EXPECT_EQ(list.substr(8), "Ben Cid ") << list;
}

TEST_F(TopListsTest, MoreThanNinetyNineUsersKeepTheNinetyNineHighest) {
    std::vector<int> calls(150);
    std::iota(calls.begin(), calls.end(), 1);
    std::shuffle(calls.begin(), calls.end(), std::mt19937(7));
    // Handles and calls follow the shuffled numbers, so the order of the user file gives no hint
    // of the ranking.
    for (int i = 0; i < 150; ++i) User(100 + i, "U" + std::to_string(calls[i]), calls[i]);
    std::string templ;
    for (int p = 1; p <= 99; ++p) templ += "@DA" + std::string(p < 10 ? "0" : "") + std::to_string(p) + "\r\n";
    Run(CallList(templ, "top_call_datalen=3\r\n"));
    std::string want;
    // Ranks 1 to 99 hold 150 down to 52; values below 100 get one space to fill the width of 3.
    for (int v = 150; v > 51; --v) want += std::string(v < 100 ? " " : "") + std::to_string(v) + "\r\n";
    EXPECT_EQ(ReadFileBytes(dir / "calls.asc"), want);
}

TEST_F(TopListsTest, LeftOutUsersNeverAppear) {
    User(10, "Hidden", 900).Flags = kUserNoTopList;
    User(11, "Gone", 800).Flags = kUserDeleted;
    User(12, "Shy", 700);
    User(13, "Private Pat", 600).RealName.SetClean("Patricia Quiet");
    User(14, "Commented", 500);
    User(15, "Shown", 400);
    // No exclude_list key is given, so this is the default file name. Lines are trimmed and
    // compared without regard to case, with the handle as well as the real name; blank lines and
    // those starting with a semicolon name nobody.
    ASSERT_TRUE(WriteFileBytes(dir / "exclude.txt", "  sHy  \r\n\r\n;Commented\r\npatricia QUIET\r\n"));
    Run(CallList("@NA01|@NA02", "top_call_namelen=9\r\n"));
    EXPECT_EQ(ReadFileBytes(dir / "calls.asc"), "Commented|Shown    ");
}

// An exclude file that cannot be read whole might hide a name that must be
// left out: the list is not written, the old one stays. (This process's
// own memory, read from its start, fails with EIO.)
TEST_F(TopListsTest, AnExcludeFileThatCannotBeReadKeepsTheOldList) {
    User(10, "Shy", 700);
    ASSERT_TRUE(WriteFileBytes(dir / "calls.asc", "old list"));
    auto log = Run(CallList("@NA01", "exclude_list=/proc/self/mem\r\n"));
    EXPECT_EQ(ReadFileBytes(dir / "calls.asc"), "old list");
    EXPECT_FALSE(FileExists(dir / "calls.asc.new"));
    EXPECT_TRUE(HasLine(log, "  Cannot read /proc/self/mem (100)"));
    // The run still exits with 0, which Run checks; only the log tells of the failure.
    EXPECT_EQ(ResultLine(log), "Results: Created 0 list(s) in #");
    EXPECT_TRUE(HasLine(log, "Status: WARNING"));
}

TEST_F(TopListsTest, OnlyTheValueOneSwitchesAListOn) {
    User(10, "Ann", 3, 1);
    ASSERT_TRUE(WriteFileBytes(dir / "template.txt", "@NA01 @DA01"));
    // "TRUE" is no "1"; the post list uses the default template and output;
    // the upload list has no template.
    auto log = Run("top_call=TRUE\r\ntop_post=1\r\ntop_ul=1\r\ntop_ul_template=" + (dir / "missing.tpl") +
                   "\r\ntop_post_namelen=3\r\ntop_post_datalen=2\r\n");
    // A name of width 3, the template's space, then the one post right-aligned in 2.
    EXPECT_EQ(ReadFileBytes(dir / "top.asc"), "Ann  1");
    EXPECT_FALSE(HasLine(log, "  Top Callers"));
    EXPECT_TRUE(HasLine(log, "  Top Posts"));
    EXPECT_TRUE(HasLine(log, "  Top Uploaders"));
    // The missing template gets a result line of its own and does not keep the post list from
    // being made.
    EXPECT_EQ(ResultLine(log, 0), "Results: Template not found in #");
    EXPECT_EQ(ResultLine(log, 1), "Results: Created 1 list(s) in #");
}

TEST(TopListValue, PostsPerCallRoundHalvesToEven) {
    struct Case {
        std::int32_t posts, calls;
        std::uint32_t value;
    };
    // The value is posts per hundred calls: 1/8 is 12.5 and goes down to 12, 3/8 is 37.5 and goes
    // up to 38. Zero or negative calls give 0 instead of a division.
    const Case cases[] = {{3, 4, 75}, {1, 8, 12}, {3, 8, 38}, {5, 0, 0}, {7, -2, 0}, {9, 1, 900}};
    for (const Case& c : cases) {
        RecUser u{};
        u.Posts = c.posts;
        u.Calls = c.calls;
        EXPECT_EQ(TopListValue(4, u), c.value) << c.posts << "/" << c.calls;
    }
    RecUser u{};
    u.Calls = 1;
    u.Posts = 2;
    u.Downloads = 65535;
    u.Uploads = -1;
    EXPECT_EQ(TopListValue(0, u), 1u);
    EXPECT_EQ(TopListValue(1, u), 2u);
    EXPECT_EQ(TopListValue(2, u), 65535u);
    // The count is taken as unsigned, so -1 becomes the highest value.
    EXPECT_EQ(TopListValue(3, u), 4294967295u);
    // A kind past the last one gives 0.
    EXPECT_EQ(TopListValue(5, u), 0u);
}

}  // namespace
