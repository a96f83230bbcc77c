/*
 * Tests a log writer that filters lines by level, stamps them and starts new files by size or by
 * day. A fixed UTC clock makes stamps and dated names predictable, so whole files can be compared
 * byte for byte. Several tests run the same steps with and without buffering and expect the same
 * files. The log objects live in inner blocks because closing them is what brings buffered lines
 * to disk, and the files are read after that.
 */
#include "lib/log/logroller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/ioresult.h"
#include "tests/support/tempdir.h"

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// 2024-01-05 12:34:56 UTC, a Friday.
constexpr std::int64_t kFriday = 1704458096;
// 2023-12-31 23:59:59 UTC.
constexpr std::int64_t kNewYearsEve = 1704067199;

// Clock and time zone are global, so TearDown gives both back. The framework builds a new fixture
// for each test, which gives each one its own empty directory.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClockSetTimeZone("UTC");
        ClockFixNow(kFriday);
    }
    void TearDown() override {
        ClockReleaseNow();
        ClockSetTimeZone("");
    }
    TempDir dir;
};

std::vector<std::string> DirEntries(const std::string& d) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// First stamped text of a log file (after marker, stamp and two spaces).
std::string FirstText(const std::string& path) {
    const std::string s = ReadFileBytes(path);
    const std::size_t end = s.find("\r\n");
    // The marker, a space, the 15 characters of a stamp such as Jan 05 12:34:56 and two spaces
    // make 19. A shorter file or one without a line end gives an empty text.
    if (s.size() < 19 || end == std::string::npos) return "";
    return s.substr(19, end - 19);
}

}  // namespace

TEST_F(LogTest, LineKindsByteForByte) {
    for (bool buffered : {false, true}) {
        const std::string name = dir / (buffered ? "cached.log" : "plain.log");
        {
            // The arguments are name, log level, roll type, files to keep, size limit in KB, and
            // whether to buffer.
            TLogRoller log(name, 2, LogRollNone, 0, 0, buffered);
            ASSERT_TRUE(log.Opened());
            EXPECT_EQ(log.DateFormat, "NNN DD HH:II:SS");
            // The first argument picks the kind of line. 1 and 4 write marker, stamp and text, 2
            // writes a header with date and level, and 3 an empty line that ignores its text. 0
            // and 9 write the text as it is, without a line end.
            log.AddEntry(2, 1, '+', "KELDO v1.0");
            log.AddEntry(1, 2, '+', "Process: Import");
            log.AddEntry(4, 1, '!', "ERROR: x");
            // Level 3 is above the log level of 2, so this line must not appear.
            log.AddEntry(1, 3, '-', "too detailed");
            log.AddEntry(3, 1, '+', "ignored text");
            log.AddEntry(0, 1, '+', "raw");
            log.AddEntry(9, 1, '+', " text|");
            if (!buffered) {
                // Without buffering the header is on disk while the log is still open. Its 17
                // dashes are as wide as marker, space and stamp together.
                EXPECT_EQ(ReadFileBytes(name).substr(0, 17), std::string(17, '-'));
            }
            log.LogLevel = 3;
            // Both fields take effect with the next line. The dashes of the header follow the new
            // format: marker, space and a four-digit year make 6.
            log.DateFormat = "YYYY";
            log.AddEntry(1, 3, '-', "now shown");
            log.AddEntry(2, 1, '+', "second run");
        }
        EXPECT_EQ(ReadFileBytes(name),
                  "-----------------  KELDO v1.0 Fri, Jan 05 2024 (loglevel 2)\r\n"
                  "+ Jan 05 12:34:56  Process: Import\r\n"
                  "! Jan 05 12:34:56  ERROR: x\r\n"
                  "\r\n"
                  "raw text|"
                  "- 2024  now shown\r\n"
                  "------  second run Fri, Jan 05 2024 (loglevel 3)\r\n")
            << (buffered ? "buffered" : "plain");
    }
}

TEST_F(LogTest, AppendsToAnExistingLogAndCachesUntilClosed) {
    const std::string name = dir / "keldo.log";
    ASSERT_TRUE(WriteFileBytes(name, "old\r\n"));
    {
        TLogRoller log(name, 1, LogRollNone, 3, 1, false);
        log.AddEntry(1, 1, '+', "a");
        EXPECT_EQ(ReadFileBytes(name), "old\r\n+ Jan 05 12:34:56  a\r\n");
    }
    {
        TLogRoller log(name, 1, LogRollNone, 3, 1, true);
        log.AddEntry(1, 1, '+', "b");
        // The buffered line is not on disk while the log is open; it arrives when the block ends.
        EXPECT_EQ(ReadFileBytes(name), "old\r\n+ Jan 05 12:34:56  a\r\n");
    }
    EXPECT_EQ(ReadFileBytes(name), "old\r\n+ Jan 05 12:34:56  a\r\n+ Jan 05 12:34:56  b\r\n");
}

// Tried in both modes, since a buffered log could otherwise accept lines it has nowhere to put.
// The missing directory is not created either.
TEST_F(LogTest, UnopenableLogWritesNothing) {
    TLogRoller log(dir / "missing/keldo.log", 3, LogRollSize, 3, 1, false);
    EXPECT_FALSE(log.Opened());
    log.AddEntry(1, 1, '+', "lost");
    TLogRoller cached(dir / "missing/keldo.log", 3, LogRollDaily, 3, 1, true);
    EXPECT_FALSE(cached.Opened());
    cached.AddEntry(1, 1, '+', "lost");
    EXPECT_EQ(DirEntries(dir.Path()), std::vector<std::string>{});
}

TEST_F(LogTest, NamesFromTheGivenFileName) {
    struct Case {
        std::string given;
        LogRollType type;
        std::uint8_t maxFiles;
        std::string file;
    };
    // A daily log puts the date before the extension. A name without an extension still gets the
    // dot, so keldo becomes keldo. on disk.
    const std::vector<Case> cases = {
        {"keldo.log", LogRollNone, 5, "keldo.log"},
        {"keldo.log", LogRollDaily, 5, "keldo.20240105.log"},
        {"keldo.log", LogRollDaily, 0, "keldo.log"},  // no rolling without files to keep
        {"keldo", LogRollSize, 5, "keldo."},
        {"keldo", LogRollDaily, 5, "keldo.20240105."},
    };
    for (const Case& c : cases) {
        TempDir d;
        {
            TLogRoller log(d / c.given, 1, c.type, c.maxFiles, 10, false);
            log.AddEntry(1, 1, '+', "x");
            EXPECT_EQ(log.CurrentFileName(), d / c.file);
        }
        EXPECT_EQ(DirEntries(d.Path()), std::vector<std::string>{c.file}) << c.given;
    }
}

TEST_F(LogTest, RollsBySizeKeepingMaxFiles) {
    // Each line is 100 bytes, so a 1 KB log rolls right after its eleventh line.
    auto text = [](int n) {
        // Padded to 79 characters, which with the 19 before the text and CR LF makes 100.
        std::string t = "line " + std::to_string(n);
        return t + std::string(79 - t.size(), '.');
    };
    for (bool buffered : {false, true}) {
        TempDir d;
        const std::string name = d / "keldo.log";
        // Looks like a rolled file but has no number in the middle, so rolling must neither rename
        // nor delete it.
        ASSERT_TRUE(WriteFileBytes(d / "keldo.old.log", "foreign"));
        {
            TLogRoller log(name, 1, LogRollSize, 3, 1, buffered);
            // An arbitrary value that must survive all the writing, renaming and deleting done by
            // the rolls.
            LastIoError = 1234;
            for (int n = 1; n <= 45; ++n) log.AddEntry(1, 1, '+', text(n));
            EXPECT_EQ(LastIoError, 1234u) << "logging must not change the caller's I/O result";
        }
        EXPECT_EQ(DirEntries(d.Path()),
                  (std::vector<std::string>{"keldo.1.log", "keldo.2.log", "keldo.3.log", "keldo.log", "keldo.old.log"}));
        EXPECT_EQ(FirstText(name), text(45));
        EXPECT_EQ(FirstText(d / "keldo.1.log"), text(34));
        EXPECT_EQ(FirstText(d / "keldo.2.log"), text(23));
        EXPECT_EQ(FirstText(d / "keldo.3.log"), text(12));
        EXPECT_EQ(ReadFileBytes(d / "keldo.1.log").size(), 1100u);
        EXPECT_EQ(ReadFileBytes(d / "keldo.old.log"), "foreign");
    }
}

TEST_F(LogTest, NeverRollsWithoutMaxFilesOrType) {
    for (auto [type, maxFiles] : std::vector<std::pair<LogRollType, int>>{{LogRollSize, 0}, {LogRollNone, 3}}) {
        TempDir d;
        {
            TLogRoller log(d / "keldo.log", 1, type, static_cast<std::uint8_t>(maxFiles), 1, false);
            // 40 lines of 101 bytes are 4040 bytes, well past the 1 KB limit, so a roll would have
            // happened if either setting alone allowed it.
            for (int n = 0; n < 40; ++n) log.AddEntry(1, 1, '+', std::string(80, 'x'));
        }
        EXPECT_EQ(DirEntries(d.Path()), std::vector<std::string>{"keldo.log"});
        EXPECT_EQ(ReadFileBytes(d / "keldo.log").size(), 40u * 101);
    }
}

TEST_F(LogTest, DailyRollPrunesOnlyItsOwnDatedFiles) {
    ClockFixNow(kNewYearsEve);
    // Near misses of the dated pattern: wrong digit count, letters for digits, another extension,
    // base name or separator. Pruning must leave each of them alone.
    const std::vector<std::string> foreign = {
        "keldo.log",          "keldo.bak",           "keldo.2023.log",    "keldo.202312311.log",
        "keldo.abcdefgh.log", "keldo.20231201.txt",  "keldos.20231201.log", "keldo.20231201.log.gz",
        "keldo-20231201.log", "notes.txt",
    };
    for (const std::string& f : foreign) ASSERT_TRUE(WriteFileBytes(dir / f, "keep"));
    for (const char* f : {"keldo.20231225.log", "keldo.20231226.log", "keldo.20231227.log", "keldo.20231228.log",
                          "keldo.20231229.log", "keldo.20231230.log", "KELDO.20231101.LOG"})
        ASSERT_TRUE(WriteFileBytes(dir / f, "old"));
    // The name fits the pattern, but it is a directory, so it is not pruned.
    std::filesystem::create_directory(dir / "keldo.20231102.log");

    auto dated = [&] {
        std::vector<std::string> out;
        for (const std::string& n : DirEntries(dir.Path()))
            if (std::find(foreign.begin(), foreign.end(), n) == foreign.end()) out.push_back(n);
        return out;
    };
    {
        // Keeping 5 means five older files beside the current one: of seven dated files the two
        // oldest go, then today's is made.
        TLogRoller log(dir / "keldo.log", 1, LogRollDaily, 5, 0, false);
        ASSERT_TRUE(log.Opened());
        // The two oldest went before today's file was made, whatever their case.
        EXPECT_EQ(dated(), (std::vector<std::string>{"keldo.20231102.log", "keldo.20231226.log", "keldo.20231227.log",
                                                     "keldo.20231228.log", "keldo.20231229.log", "keldo.20231230.log",
                                                     "keldo.20231231.log"}));
        log.AddEntry(1, 1, '+', "before midnight");
        // Six seconds after 23:59:59 is 00:00:05 on the first of January.
        ClockFixNow(kNewYearsEve + 6);
        // The first line of the new day still goes to yesterday's file; then the log rolls.
        log.AddEntry(1, 1, '+', "after midnight");
        log.AddEntry(1, 1, '+', "new day");
        EXPECT_EQ(log.CurrentFileName(), dir / "keldo.20240101.log");
    }
    // The roll removed the file of December 26, leaving five older files and the new one.
    EXPECT_EQ(dated(), (std::vector<std::string>{"keldo.20231102.log", "keldo.20231227.log", "keldo.20231228.log",
                                                 "keldo.20231229.log", "keldo.20231230.log", "keldo.20231231.log",
                                                 "keldo.20240101.log"}));
    EXPECT_EQ(ReadFileBytes(dir / "keldo.20231231.log"),
              "+ Dec 31 23:59:59  before midnight\r\n+ Jan 01 00:00:05  after midnight\r\n");
    EXPECT_EQ(ReadFileBytes(dir / "keldo.20240101.log"), "+ Jan 01 00:00:05  new day\r\n");
    for (const std::string& f : foreign) EXPECT_EQ(ReadFileBytes(dir / f), "keep") << f;
}

TEST_F(LogTest, DailyLogReopensTodaysFileWithoutPruning) {
    ASSERT_TRUE(WriteFileBytes(dir / "keldo.20240105.log", "earlier run\r\n"));
    for (const char* f : {"keldo.20240101.log", "keldo.20240102.log", "keldo.20240103.log"})
        ASSERT_TRUE(WriteFileBytes(dir / f, "old"));
    {
        // Three older files exceed the limit of 1, yet they stay, because today's file already
        // exists and pruning goes with making a new one.
        TLogRoller log(dir / "keldo.log", 1, LogRollDaily, 1, 0, true);
        log.AddEntry(1, 1, '+', "again");
    }
    EXPECT_EQ(DirEntries(dir.Path()).size(), 4u);
    EXPECT_EQ(ReadFileBytes(dir / "keldo.20240105.log"), "earlier run\r\n+ Jan 05 12:34:56  again\r\n");
}

TEST_F(LogTest, ALogOfExactlyMaxSizeDoesNotRollYet) {
    // 128-byte lines: eight make exactly 1 KB, which is not past the limit.
    const std::string text(128 - 21, 'x');
    for (bool buffered : {false, true}) {
        // Names the mode in a failure message, since both run the same checks.
        SCOPED_TRACE(buffered);
        TempDir d;
        {
            TLogRoller log(d / "keldo.log", 1, LogRollSize, 3, 1, buffered);
            for (int n = 0; n < 8; ++n) log.AddEntry(1, 1, '+', text);
            EXPECT_FALSE(FileExists(d / "keldo.1.log"));
            // The ninth line brings the size to 1152 bytes, past 1024, and the log rolls right
            // after it. Buffered mode must roll after the same line, so bytes not yet on disk have
            // to count.
            log.AddEntry(1, 1, '+', text);
        }
        EXPECT_EQ(ReadFileBytes(d / "keldo.1.log").size(), 9u * 128);
        // The new log is made by the roll itself, not by the next line, so it exists and is empty.
        EXPECT_EQ(ReadFileBytes(d / "keldo.log").size(), 0u);
    }
}
