// PostTextFiles run by the built keldo; the posted messages read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/keldo/jam_fixture.h"
#include "tests/keldo/jam_raw.h"
#include "tests/keldo/keldo_run.h"
#include "tests/keldo/process_run.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::KeldoTree;
using keldotest::LogTexts;
using keldotest::ReadLiveMessages;
using keldotest::ReadMessage;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// One line per number, each beginning with "L" so that Body can pick it out again: Numbered(1, 2)
// gives "L1\r\nL2\r\n". When from is greater than to the text is empty.
std::string Numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "L" + std::to_string(i) + "\r\n";
    return text;
}

// The lines of the file in a posted message (the posting's own kludges,
// tear and origin lines left out).
std::vector<std::string> Body(const ReadMessage& m) {
    // Only lines starting with "L" are kept, so a test that expects other text, such as a row of
    // "a" or a blank line, has to compare m.Lines itself.
    std::vector<std::string> out;
    for (const std::string& l : m.Lines)
        if (!l.empty() && l[0] == 'L') out.push_back(l);
    return out;
}

// Entry collects the INI keys in Keys and the highest entry number in Total; Run writes both into
// one section and starts the process. Message bases, text files and entries must therefore be in
// place before Run. Keys is not cleared by Run, so a second Run in the same test sees the same
// entries again.
class PostTest : public ::testing::Test {
protected:
    std::string Stem(const std::string& name) const { return t.Tree.MsgsDir() + name; }
    std::string Text(const std::string& name) const { return dir.Path() + "text/" + name; }
    // File n of the section; keys with an empty value are left out.
    void Entry(int n, const std::string& name, const std::string& baseIdx, const std::string& from = "Sysop",
               const std::string& to = "All", const std::string& subj = "Report", const std::string& more = "") {
        const std::string k = "file" + std::to_string(n);
        if (!name.empty()) Keys += k + "_name=" + name + "\r\n";
        if (!baseIdx.empty()) Keys += k + "_baseidx=" + baseIdx + "\r\n";
        if (!from.empty()) Keys += k + "_from=" + from + "\r\n";
        if (!to.empty()) Keys += k + "_to=" + to + "\r\n";
        // Unlike the other keys, the subject is written even when empty, which lets a test post
        // with a blank subject. The extra text goes in as it stands, so it must be whole lines
        // with their own "fileN_" prefix and line end.
        Keys += k + "_subj=" + subj + "\r\n" + more;
        // The highest number, not the number of calls: entries 1 and 3 give 3, so the process
        // still visits the gap at 2. A test may overwrite Total afterwards to try another count.
        Total = std::max(Total, n);
    }
    std::vector<std::string> Run() {
        const std::string section = "[PostTextFiles]\r\ntotalfiles=" + std::to_string(Total) + "\r\n" + Keys;
        return keldotest::RunLogged(t, dir.Path(), "PostTextFiles=TRUE", section);
    }
    static bool Has(const std::vector<std::string>& log, const std::string& line) { return keldotest::HasLine(log, line); }
    static std::string Result(const std::vector<std::string>& log) { return keldotest::ResultLine(log); }

    // Must stay ahead of the tree: members are initialised in declaration order and t takes its
    // path from dir. Destruction runs the other way, so the directory outlives the tree.
    TempDir dir;
    KeldoTree t{dir.Path()};
    std::string Keys;
    int Total = 0;
};

TEST_F(PostTest, LongFilesAreSplitIntoNumberedParts) {
    struct Case {
        const char* base;
        std::uint8_t netType;
        int lines;
        std::vector<std::size_t> parts;
        std::vector<std::string> subjects;
    };
    // A local base takes 1000 lines in a part, echomail and newsgroup bases 997: 2500 echomail
    // lines make 997 + 997 + 506, and 998 make 997 + 1. A file that fits in one part keeps its
    // plain subject, without "(1/1)".
    const Case cases[] = {
        {"local2500", kNetTypeLocal, 2500, {1000, 1000, 500}, {"Report (1/3)", "Report (2/3)", "Report (3/3)"}},
        {"echo2500", kNetTypeEchomail, 2500, {997, 997, 506}, {"Report (1/3)", "Report (2/3)", "Report (3/3)"}},
        {"local1000", kNetTypeLocal, 1000, {1000}, {"Report"}},
        {"echo998", kNetTypeEchomail, 998, {997, 1}, {"Report (1/2)", "Report (2/2)"}},
        {"news997", kNetTypeNewsgroup, 997, {997}, {"Report"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        t.Tree.AddMessageBase(static_cast<std::uint16_t>(10 + n), c.base, "TAG" + std::to_string(n), c.netType);
        ASSERT_TRUE(WriteFileBytes(Text(c.base), Numbered(1, c.lines)));
        Entry(n, Text(c.base), std::to_string(10 + n));
    }
    auto log = Run();
    std::int32_t total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        auto msgs = ReadLiveMessages(Stem(c.base));
        // Fatal on a mismatch, because the loop below uses the message index on parts and subjects
        // too.
        ASSERT_EQ(msgs.size(), c.parts.size());
        int next = 1;
        for (std::size_t p = 0; p < msgs.size(); ++p) {
            auto body = Body(msgs[p]);
            EXPECT_EQ(body.size(), c.parts[p]);
            EXPECT_EQ(msgs[p].Subject, c.subjects[p]);
            // front() and back() are undefined on an empty vector, so an empty part has to end the
            // test here.
            ASSERT_FALSE(body.empty());
            EXPECT_EQ(body.front(), "L" + std::to_string(next));
            // Carries the line number from part to part, so a lost or repeated line at a seam
            // shows. For echo2500 the second part starts at L998; adding 997 makes next 1995, and
            // the part must end at L1994.
            next += static_cast<int>(c.parts[p]);
            EXPECT_EQ(body.back(), "L" + std::to_string(next - 1));
            // The base number is worked out from the position in the array, so c has to stay a
            // reference into cases: the first case has offset 0 and base 11.
            EXPECT_TRUE(Has(log, "   Post: " + std::to_string(10 + (&c - cases) + 1) + " Subj: " + c.subjects[p]));
            ++total;
        }
        EXPECT_TRUE(FileExists(Text(c.base)));  // no _delfile
    }
    EXPECT_EQ(Result(log), "Results: Posted " + std::to_string(total) + " Msgs in #");
    EXPECT_FALSE(Has(log, "Status: WARNING"));
}

TEST_F(PostTest, LinesBeyondTheLimitsAreLoggedAndLeftOut) {
    t.Tree.AddMessageBase(1, "local");
    t.Tree.AddMessageBase(2, "more");
    // 100 characters, with the "b" run starting exactly at the cut, so one character too many or
    // too few shows in the result.
    const std::string longLine = std::string(79, 'a') + std::string(21, 'b');
    // Mixes CR LF, a bare LF, a bare CR and a last line with no end; each must still separate or
    // finish a line.
    ASSERT_TRUE(WriteFileBytes(Text("mixed"), "L1\r\n" + longLine + "\nL3\rL4\r\n\x01PID: Test 1\r\n\r\nL7 no end"));
    ASSERT_TRUE(WriteFileBytes(Text("big"), Numbered(1, 12000)));
    ASSERT_TRUE(WriteFileBytes(Text("exact"), Numbered(1, 10000)));
    ASSERT_TRUE(WriteFileBytes(Text("empty"), ""));
    Entry(1, Text("mixed"), "1", "Sysop", "All", "");
    Entry(2, Text("big"), "2", "Sysop", "All", "Big", "file2_delfile=TRUE\r\n");
    Entry(3, Text("empty"), "1", "Sysop", "All", "Empty", "file3_delfile=TRUE\r\n");
    Entry(4, Text("exact"), "2");
    auto log = Run();

    auto msgs = ReadLiveMessages(Stem("local"));
    ASSERT_EQ(msgs.size(), 1u);
    const auto& lines = msgs[0].Lines;
    // The kludge line from the middle of the file comes first in the message, and the blank line
    // stays as an empty string.
    EXPECT_EQ(lines, (std::vector<std::string>{"\x01PID: Test 1", "L1", std::string(79, 'a'), "L3", "L4", "", "L7 no end"}));
    EXPECT_EQ(msgs[0].Subject, "");
    EXPECT_TRUE(Has(log, "   File " + Text("mixed") + ": 1 lines cut to 79 characters"));

    // 12000 lines: the first 10000, in ten parts; the file was posted whole
    // as far as it is posted at all, so it goes.
    auto big = ReadLiveMessages(Stem("more"));
    // Ten parts from "big" followed by ten from "exact", in entry order, so indexes 0 to 9 belong
    // to "big".
    ASSERT_EQ(big.size(), 20u);
    EXPECT_EQ(big[0].Subject, "Big (1/10)");
    EXPECT_EQ(Body(big[9]).back(), "L10000");
    EXPECT_TRUE(Has(log, "   File " + Text("big") + ": only its first 10000 lines posted"));
    EXPECT_FALSE(Has(log, "   File " + Text("exact") + ": only its first 10000 lines posted"));
    EXPECT_FALSE(FileExists(Text("big")));
    // An empty file posts nothing, and is deleted when asked.
    EXPECT_FALSE(FileExists(Text("empty")));
    // One from "mixed", ten each from "big" and "exact", none from "empty".
    EXPECT_EQ(Result(log), "Results: Posted 21 Msgs in #");
}

TEST_F(PostTest, EachBadEntryIsLoggedAndTheOthersPosted) {
    t.Tree.AddMessageBase(1, "local");
    RecMessageBase& net = t.Tree.AddMessageBase(3, "netmail", "", kNetTypeNetmail);
    (void)net;
    // A base that can be neither opened nor created.
    t.Tree.AddMessageBase(4, "cannot");
    // A directory under the header file's name keeps that file from being opened or created.
    std::filesystem::create_directories(Stem("cannot") + ".jhr");
    for (const char* f : {"a", "b", "c"}) ASSERT_TRUE(WriteFileBytes(Text(f), Numbered(1, 3)));

    Entry(1, Text("a"), "1");
    // Entry 2 has no name at all.
    Entry(3, Text("nothere"), "1");
    Entry(4, Text("a"), "-1");
    Entry(5, Text("a"), "42");
    // The low sixteen bits of 65537 are 1, so a truncated number would put a second message in
    // base 1; the count of one below rules that out.
    Entry(6, Text("a"), "65537");  // not base 1
    Entry(7, Text("a"), "1", "", "Bob");
    Entry(8, Text("a"), "1", "Sam", "");
    Entry(9, Text("a"), "3", "Sysop", "Hub", "Net", "file9_addr=garbage\r\n");
    Entry(10, Text("a"), "3", "Sysop", "Hub", "Net");  // default 0:0/0
    Entry(11, Text("b"), "4", "Sysop", "All", "Fails", "file11_delfile=TRUE\r\n");
    Entry(12, Text("c"), "3", "Sysop", "Hub", "Net", "file12_addr=2:250/5\r\nfile12_delfile=TRUE\r\n");
    Total = 12;
    auto log = Run();

    for (const std::string& line : {
             std::string("   File  not found"),
             "   File " + Text("nothere") + " not found",
             std::string("   Invalid BaseIdx: -1"),
             std::string("   Invalid BaseIdx: 42"),
             std::string("   Invalid BaseIdx: 65537"),
             std::string("   Invalid From to To: /Bob"),
             std::string("   Invalid From to To: Sam/"),
             std::string("   Invalid address: garbage"),
             std::string("   Invalid address: 0:0/0"),
             std::string("   Error posting"),
             std::string("   Post: 1 Subj: Report"),
             std::string("   Post: 3 Subj: Net"),
         })
        EXPECT_TRUE(Has(log, line)) << line;
    // Entry 1 alone; the rejected entries aimed at this base leave nothing in it.
    EXPECT_EQ(ReadLiveMessages(Stem("local")).size(), 1u);
    auto netmail = ReadLiveMessages(Stem("netmail"));
    ASSERT_EQ(netmail.size(), 1u);
    EXPECT_EQ(keldotest::ReadStored(Stem("netmail"))[0].Subfields.find(std::string("2:250/5")) != std::string::npos,
              true);
    EXPECT_TRUE(FileExists(t.Tree.Config.SemaphorePath.Str() + "netmail.out"));
    // Posted: deleted; failed: kept for the next run.
    EXPECT_FALSE(FileExists(Text("c")));
    // Entry 11 asked for deletion but its posting failed. "a" remains for another reason: no entry
    // asked to delete it.
    EXPECT_TRUE(FileExists(Text("b")));
    EXPECT_TRUE(FileExists(Text("a")));
    EXPECT_EQ(Result(log), "Results: Posted 2 Msgs in #");
    // A file that could not be posted ends the process with a warning.
    EXPECT_TRUE(Has(log, "Status: WARNING"));
}

// The low bits are taken as a signed number: 65537 becomes 1 and posts the first file alone, while
// 65535 becomes -1 and posts nothing. Read as unsigned, 65535 would reach both entries.
TEST_F(PostTest, OnlyTheLowSixteenBitsOfTheCountCount) {
    t.Tree.AddMessageBase(1, "local");
    ASSERT_TRUE(WriteFileBytes(Text("a"), Numbered(1, 2)));
    ASSERT_TRUE(WriteFileBytes(Text("b"), Numbered(1, 2)));
    Entry(1, Text("a"), "1");
    Entry(2, Text("b"), "1");
    struct Case {
        int total;
        std::size_t posted;
    } cases[] = {{-3, 0}, {0, 0}, {65537, 1}, {65535, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        // Each count starts from an empty base; otherwise the messages of the previous round would
        // be counted too.
        std::remove((Stem("local") + ".jhr").c_str());
        std::remove((Stem("local") + ".jdx").c_str());
        Total = c.total;
        Run();
        EXPECT_EQ(keldotest::LiveNumbers(Stem("local")).size(), c.posted);
    }
}

// A stop after any posted part: the file in hand is posted to its last part
// and deleted as asked (posting it again would repeat its first parts, and
// deleting it half-posted would lose the rest); the next file waits whole.
TEST_F(PostTest, AStopPostsTheFileInHandWholeAndNoFurther) {
    t.Tree.AddMessageBase(1, "local");
    t.Tree.AddMessageBase(2, "other");
    Entry(1, Text("long"), "1", "Sysop", "All", "Long", "file1_delfile=TRUE\r\n");
    Entry(2, Text("short"), "2", "Sysop", "All", "Short", "file2_delfile=TRUE\r\n");
    // Written once, as the settings are the same for each stop point; the loop renews just the
    // bases and the text files.
    ASSERT_TRUE(t.Write("PostTextFiles=TRUE",
                        "[PostTextFiles]\r\ntotalfiles=" + std::to_string(Total) + "\r\n" + Keys));
    // The long file makes three parts and the short one a fourth, so k covers a stop after each of
    // them.
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        for (const char* base : {"local", "other"})
            for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) std::remove((Stem(base) + ext).c_str());
        // Both files are written anew because an earlier round may have deleted them.
        ASSERT_TRUE(WriteFileBytes(Text("long"), Numbered(1, 2500)));  // three parts
        ASSERT_TRUE(WriteFileBytes(Text("short"), Numbered(1, 10)));
        const auto log = keldotest::RunStoppedAfter(t, dir.Path(), k);
        const auto parts = ReadLiveMessages(Stem("local"));
        // Three parts even for k = 1, where the stop comes after the first part.
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[2].Subject, "Long (3/3)");
        EXPECT_EQ(Body(parts[2]).back(), "L2500");
        EXPECT_FALSE(FileExists(Text("long")));
        // With k = 3 the stop falls between the files and the short one stays unposted on disk.
        // Just k = 4 lets it be posted and deleted, raising the result from 3 to 4.
        const bool second = k == 4;
        EXPECT_EQ(ReadLiveMessages(Stem("other")).size(), second ? 1u : 0u);
        EXPECT_EQ(FileExists(Text("short")), !second);
        EXPECT_EQ(Result(log), std::string("Results: Posted ") + (second ? "4" : "3") + " Msgs in #");
    }
}

}  // namespace
