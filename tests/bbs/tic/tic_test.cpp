// The TIC parser, SetTicLine, the writer and the name rules.
#include "bbs/tic/tic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bbs/fido/fido.h"
#include "lib/files/files.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"
#include "lib/platform/fs.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Collects what the parser logs as marker and text; the level is dropped. The function from Fn()
// holds a pointer to this object, so the object has to outlive it and stay where it is.
struct Logged {
    std::vector<std::pair<char, std::string>> lines;
    TicLog Fn() {
        return [this](std::uint8_t, char marker, const std::string& text) { lines.emplace_back(marker, text); };
    }
};

// Copies the list into a vector, so that one comparison covers count, order and text.
std::vector<std::string> Lines(const TZBLStringList& l) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < l.Count(); ++i) out.push_back(l.Get(i));
    return out;
}

TEST(TicParse, KeywordsAndValues) {
    TZBLStringList lines;
    TicInfo t;
    Logged log;
    ParseTicText(
        "area  nodediff extra\r\n"
        "AreaDesc   Node list differences  \r\n"
        "File my file.zip\r\n"
        "Size 1234\r\n"
        "CRC 0A1B2C3D4E\r\n"
        "Desc first\r\n"
        "desc second\r\n"
        "LDesc long one\r\n"
        "From 2:250/5.1@fidonet\r\n"
        "To 2:250/1\r\n"
        "Pw secret\r\n"
        "Replaces my*.zip other\r\n"
        "Path 2:250/5 1582061562 Tue Feb 18 21:32:42 2020 UTC\r\n"
        "\r\n"
        "   \r\n"
        "Seenby 2:250/5\r\n",
        lines, t, log.Fn());
    // The area is upper-cased and ends at the first blank, so "nodediff extra" gives NODEDIFF.
    // Descriptions and file names keep their inner blanks.
    EXPECT_EQ(t.Area, "NODEDIFF");
    EXPECT_EQ(t.AreaDesc, "Node list differences");
    EXPECT_EQ(t.FileName, "my file.zip");
    EXPECT_EQ(t.Size, "1234");
    // Ten digits came in; the first eight are kept.
    EXPECT_EQ(t.Crc, "0A1B2C3D");
    // The second DESC, in lower case, replaces the first: keywords match in any case and the last
    // one wins.
    EXPECT_EQ(t.Desc, "second");
    EXPECT_EQ(AddrToStr(t.From, true), "2:250/5.1");
    EXPECT_EQ(AddrToStr(t.To, true), "2:250/1");
    EXPECT_EQ(t.Pw, "SECRET");
    EXPECT_EQ(t.Replaces, "my*.zip");
    // Trimmed, empty lines left out, keywords as written.
    ASSERT_EQ(lines.Count(), 14);
    EXPECT_EQ(lines.Get(0), "area  nodediff extra");
    EXPECT_EQ(lines.Get(1), "AreaDesc   Node list differences");
    EXPECT_EQ(lines.Get(13), "Seenby 2:250/5");
    // The log shows the keyword in upper case, then the whole line as written. The two blank
    // lines, which are missing from the list, still log an empty key each, in their place between
    // PATH and SEENBY.
    const std::vector<std::pair<char, std::string>> want = {
        {'-', "     Unused Key (LDESC) Value (LDesc long one)"},
        {'-', "     Unused Key (PATH) Value (Path 2:250/5 1582061562 Tue Feb 18 21:32:42 2020 UTC)"},
        {'-', "     Unused Key () Value ()"},
        {'-', "     Unused Key () Value ()"},
        {'-', "     Unused Key (SEENBY) Value (Seenby 2:250/5)"},
    };
    EXPECT_EQ(log.lines, want);
}

TEST(TicParse, EdgeValues) {
    struct Case {
        const char* text;
        const char* area;
        const char* desc;
        const char* from;
    };
    const Case cases[] = {
        {"Desc\r\n", "", "", "0:0/0"},                         // a DESC without a value
        {"From 250/5\r\n", "", "", "0:0/0"},                   // no colon: unchanged
        {"From 2:250/5\nFrom junk\n", "", "", "2:250/5"},      // a bad later line keeps the earlier value
        {"Area one\rArea two", "TWO", "", "0:0/0"},            // CR alone, no last line end: the last wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TZBLStringList lines;
        TicInfo t;
        ParseTicText(c.text, lines, t, {});
        EXPECT_EQ(t.Area, c.area);
        EXPECT_EQ(t.Desc, c.desc);
        EXPECT_EQ(AddrToStr(t.From, true), c.from);
    }
    // Values are cut to their fields; a line to 255 characters.
    TZBLStringList lines;
    TicInfo t;
    // The 300 f's make a line of 305 characters. Cut to 255, it has 250 left after the five of
    // "File ", which is the length expected of the name below.
    ParseTicText("Area " + std::string(60, 'a') + "\r\nFile " + std::string(300, 'f') + "\r\nPw " +
                     std::string(30, 'p') + "\r\n",
                 lines, t, {});
    EXPECT_EQ(t.Area, std::string(40, 'A'));
    EXPECT_EQ(t.FileName, std::string(250, 'f'));
    EXPECT_EQ(t.Pw, std::string(20, 'P'));
    EXPECT_EQ(lines.Get(1).size(), 255u);
}

TEST(TicParse, FileParserReadsStampAndReportsAMissingFile) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "a.tic", "Area TEST\r\nFile a.zip\r\n"));
    // A known stamp is put on the file, so that TicDate can be told from the time of writing. DOS
    // times count in steps of two seconds; this one falls on an even second and survives the
    // conversion.
    ASSERT_TRUE(SetFileDosTime(dir / "a.tic", FsUnixToDosTime(1582061562)));
    std::unique_ptr<TZBLStringList> lines;
    TicInfo t;
    ASSERT_TRUE(ParseTicFile(dir / "a.tic", lines, t, {}));
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->Count(), 2);
    EXPECT_EQ(t.TicDate, FsUnixToDosTime(1582061562));
    Logged log;
    EXPECT_FALSE(ParseTicFile(dir / "none.tic", lines, t, log.Fn()));
    // The list filled by the earlier call is gone too: after a failure the caller can't go on with
    // the lines of another TIC.
    EXPECT_FALSE(lines);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "    Cannot open \"" + dir / "none.tic" + "\" (2)");
}

TEST(SetTicLine, LeavesOneLineOfTheKeyword) {
    TZBLStringList lines;
    lines.Add("Area X");
    lines.Add("PW uplink");
    lines.Add("File a.zip");
    lines.Add("pw second");
    // The new line takes the place of the first PW line, with the keyword spelled as in the call,
    // and the later "pw second" is removed.
    SetTicLine(lines, "Pw", "DOWN");
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"Area X", "Pw DOWN", "File a.zip"}));
    // No To line exists yet, so it is added at the end, as index 3.
    SetTicLine(lines, "To", "2:250/2");
    EXPECT_EQ(lines.Get(3), "To 2:250/2");
    EXPECT_TRUE(HasTicLine(lines, "To 2:250/2"));
    // Unlike the keyword match above, this compares the case as well.
    EXPECT_FALSE(HasTicLine(lines, "to 2:250/2"));
}

// A received TIC may repeat a keyword any number of times; the lines go in
// one pass, not one by one (which took minutes for a TIC like this one).
TEST(SetTicLine, ManyLinesOfTheKeywordGoInLinearTime) {
    std::string text = "Area X\r\n";
    for (int i = 0; i < 200000; ++i) text += "Pw p" + std::to_string(i) + "\r\nPath 1:1/" + std::to_string(i) + "\r\n";
    TZBLStringList lines;
    TicInfo info;
    // PATH is a key the parser logs as unused, so this also runs the logging 200000 times without
    // a log function.
    ParseTicText(text, lines, info, nullptr);
    ASSERT_EQ(lines.Count(), 400001);
    const auto start = std::chrono::steady_clock::now();
    SetTicLine(lines, "Pw", "DOWN");
    const auto took = std::chrono::steady_clock::now() - start;
    // The limit is wide, to let slow machines pass while quadratic work on this many lines still
    // shows.
    EXPECT_LT(took, std::chrono::seconds(5));
    // 400001 lines less the 199999 further Pw lines leaves 200002.
    ASSERT_EQ(lines.Count(), 200002);
    EXPECT_EQ(lines.Get(0), "Area X");
    EXPECT_EQ(lines.Get(1), "Pw DOWN");
    EXPECT_EQ(lines.Get(2), "Path 1:1/0");
    EXPECT_EQ(lines.Get(200001), "Path 1:1/199999");
}

TEST(WriteTicFile, TakenNameGetsARandomOneAndTheStamp) {
    TempDir dir;
    // Takes the name the writer would use for "file", so that it has to find another and leave
    // this content alone.
    ASSERT_TRUE(WriteFileBytes(dir / "file.tic", "old"));
    TZBLStringList lines;
    lines.Add("Area X");
    lines.Add("File file.zip");
    std::string written;
    const DosDateTime date = FsUnixToDosTime(1582061562);
    ASSERT_TRUE(WriteTicFile(lines, dir.Path(), "file", date, &written));
    EXPECT_EQ(ReadFileBytes(dir / "file.tic"), "old");
    const std::string name = ExtractName(written);
    // Eight random letters and ".tic" make twelve characters.
    ASSERT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(8), ".tic");
    for (char c : name.substr(0, 8)) EXPECT_TRUE(c >= 'a' && c <= 'z') << name;
    EXPECT_EQ(ReadFileBytes(written), "Area X\r\nFile file.zip\r\n");
    std::uint32_t stamp = 0;
    ASSERT_TRUE(GetFileDosTime(written, stamp));
    // The file carries the date handed in, not the time at which it was written.
    EXPECT_EQ(stamp, date);
}

TEST(WriteTicFile, AFailedWriteLeavesNoFile) {
    TempDir dir;
    TZBLStringList lines;
    lines.Add("Area X");
    // The first write fails, after which the directory has to be empty: a TIC cut short must not
    // be left for someone to pick up.
    FaultFailNth(FaultOp::Write, 1, IoWriteError);
    EXPECT_FALSE(WriteTicFile(lines, dir.Path(), "file", 0));
    FaultClearAll();
    EXPECT_TRUE(ListPlainFiles(dir.Path()).empty());
}

TEST(TicNames, UsableFileNamesAndReplacePatterns) {
    for (const char* ok : {"file.zip", "my file.zip", "A", ".hidden"}) EXPECT_TRUE(IsTicFileNameUsable(ok)) << ok;
    // Refused are the empty name, the two dot names, both kinds of slash, the colon and control
    // characters, 0x7f included. A leading dot or a blank inside is fine.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "c:x", "a\tb", "a\x7f"})
        EXPECT_FALSE(IsTicFileNameUsable(bad)) << bad;
    EXPECT_TRUE(IsTicFileNameUsable(std::string(70, 'a')));
    EXPECT_FALSE(IsTicFileNameUsable(std::string(71, 'a')));
    for (const char* ok : {"nodediff.a*", "*.zip", "x?"}) EXPECT_TRUE(IsSafeReplacePattern(ok)) << ok;
    // A pattern made of wildcards and dots alone could match nearly every file of an area, so some
    // literal character is required. Path parts are refused as well.
    for (const char* bad : {"*", "*.*", "?*", "??????.???", "../*.zip", "*/x"})
        EXPECT_FALSE(IsSafeReplacePattern(bad)) << bad;
}

TEST(TicLines, PathLineAndCrc) {
    // The line prints the current time and zone, so both are fixed here and given back below,
    // before other tests in this process use the clock.
    ClockFixNow(1582061562);
    ClockSetTimeZone("UTC");
    // Point 0 is left out of the address: 2:250/1, not 2:250/1.0.
    EXPECT_EQ(TicPathLine(RecNetAddress{2, 250, 1, 0}),
              "Path 2:250/1 1582061562 Tue Feb 18 21:32:42 2020 UTC Tavrin/1.12 A45");
    ClockSetTimeZone("");
    ClockReleaseNow();
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "n", "123456789"));
    // 0xCBF43926 is the well-known check value of CRC-32 over "123456789".
    EXPECT_EQ(TicFileCrc(dir / "n"), 0xCBF43926u);
    // The text is lower case and filled up with zeros to eight digits.
    EXPECT_EQ(TicCrcText(0x0000abcdu), "0000abcd");
}

}  // namespace
