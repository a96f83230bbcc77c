// The status screen as the in-memory image shows it: the progress bars,
// the process lines, the counter, and the per-process log level.
#include "keldo/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "keldo/processes.h"
#include "keldo/program.h"
#include "lib/platform/clock.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// The code under test works on global objects (Console, Log, Ini, the two bars and the process
// counts), so the fixture builds the common ones before a test and clears them after it. Tests
// then read cells back from Console to see what was drawn.
class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClockSetTimeZone("UTC");
        // With the zone set to UTC this instant is 21:32:42, the time the expected log lines
        // carry.
        ClockFixNow(1582061562);
        Console = std::make_unique<TOutput>(false);
        Console->SetWindow(5, 14, 76, 20, true);
        ProcessesEnabled = 0;
        ProcessesStarted = 0;
    }
    // These globals outlive the fixture, so whatever stays set here would leak into the next test.
    // The bars go before Console, the image they draw on.
    void TearDown() override {
        ProcessBar.reset();
        TotalBar.reset();
        Log.reset();
        Ini.reset();
        Console.reset();
        ProcessesEnabled = 0;
        ProcessesStarted = 0;
        GeneralLogLevel = 2;
        ClockReleaseNow();
        ClockSetTimeZone("");
    }

    // Characters of a row from column `from`, `count` cells.
    static std::string Text(int row, int from, int count) { return Console->RowText(row).substr(from - 1, count); }
    // The arguments are column, then row, the reverse of Text, which takes the row first.
    static int Attr(int col, int row) { return Console->Cell(col, row).Attr; }

    testsupport::TempDir dir;
};

// The bar's cells on both rows: `filled` cells of attribute 25 ending in
// character 222, then light shade of attribute 8 up to column 73.
void ExpectBar(int row, int filled) {
    for (int r = row; r <= row + 1; ++r) {
        for (int c = 24; c <= 73; ++c) {
            const ConsoleCell& cell = Console->Cell(c, r);
            SCOPED_TRACE("row " + std::to_string(r) + " col " + std::to_string(c));
            // The bar starts at column 24, so its last filled cell is 24 + filled - 1: 25 cells
            // end at column 48 and 50 at column 73. With filled 0 that column is 23, outside the
            // loop, and all cells must be shade.
            if (c < 24 + filled - 1) {
                EXPECT_EQ(cell.Ch, ' ');
                EXPECT_EQ(cell.Attr, 25);
            } else if (c == 24 + filled - 1) {
                EXPECT_EQ(cell.Ch, 222);
                EXPECT_EQ(cell.Attr, 25);
            } else {
                EXPECT_EQ(cell.Ch, 176);
                EXPECT_EQ(cell.Attr, 8);
            }
        }
    }
}

// The percentage is rounded first, with halves going to the even number: 1 of 8 is 12.5 and shows
// 12, 3 of 8 is 37.5 and shows 38. The cells are half of that rounded number with the fraction
// dropped, so 33 gives 16 and 3 gives 1.
TEST_F(StatusTest, BarRoundsHalvesToEvenAndDrawsHalfAsManyCells) {
    struct Case {
        std::int32_t part, whole;
        int filled;         // bar cells
        const char* shown;  // the three cells at column 75 of the second row
    };
    const Case cases[] = {
        {1, 3, 16, "33 "},  {1, 100, 0, "1  "}, {1, 8, 6, "12 "},   {3, 8, 19, "38 "},
        {2, 100, 1, "2  "}, {3, 100, 1, "3  "}, {100, 100, 50, "100"}, {0, 5, 0, "0  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.part) + " of " + std::to_string(c.whole));
        TStatusBar bar(3);
        EXPECT_EQ(Text(4, 75, 3), "0  ");
        EXPECT_EQ(Attr(75, 4), 7);
        bar.Update(c.part, c.whole);
        ExpectBar(3, c.filled);
        EXPECT_EQ(Text(4, 75, 3), c.shown);
        // A case with no filled cell skips the colour check; 1 of 100 is such a case, as it shows
        // 1 but draws nothing.
        if (c.filled > 0) {
            EXPECT_EQ(Attr(75, 4), 15);
        }
    }
}

TEST_F(StatusTest, BarDrawsOnlyWhenThePercentageChanges) {
    TStatusBar bar(6);
    bar.Update(50, 100);
    ExpectBar(6, 25);
    // A smaller value overwrites only the cells it draws.
    bar.Update(10, 100);
    EXPECT_EQ(Text(7, 75, 3), "10 ");
    // 10 percent ends its 5 cells at column 28. The end mark of the earlier 25 cells is still at
    // column 48, because going back does not clear the rest of the bar.
    EXPECT_EQ(Console->Cell(28, 6).Ch, 222);
    EXPECT_EQ(Console->Cell(48, 6).Ch, 222);
    // The same percentage again draws nothing.
    Console->WriteAt(75, 7, 7, "xxx");
    // 1 of 10 is 10 percent, just like 10 of 100, so the planted text must survive the call.
    bar.Update(1, 10);
    EXPECT_EQ(Text(7, 75, 3), "xxx");
    EXPECT_EQ(bar.LastPercent, 10);
}

// Two processes run through the screen in order. The steps build on each other: the counter, the
// cursor row and the total bar depend on the calls before them.
TEST_F(StatusTest, ProcessLinesCounterAndStates) {
    ProcessBar = std::make_unique<TStatusBar>(3);
    TotalBar = std::make_unique<TStatusBar>(6);
    ProcessesEnabled = 2;

    ShowProcess("Import FIDONET.NA", true);
    ShowProcessResult(ResultWorking, false);
    EXPECT_EQ(Text(14, 5, 26), "Import FIDONET.NA         ");
    EXPECT_EQ(Attr(5, 14), 11);
    EXPECT_EQ(Text(10, 71, 7), "  (1/2)");
    EXPECT_EQ(Attr(71, 10), 8);
    EXPECT_EQ(Text(14, 67, 11), "WORKING    ");
    EXPECT_EQ(Attr(67, 14), 11);
    ProcessBar->Update(30, 100);

    ShowProcessStatus("Imported |1512 |07areas and a longer tail than fits", true);
    // The codes |15 and |07 set the colour and take no cells. The visible text starts at column
    // 29, so the 12 stands at column 38 in attribute 15 and the next word at column 41 in 7 again.
    // The text is cut at 35 cells.
    EXPECT_EQ(Text(14, 29, 35), "Imported 12 areas and a longer tail");
    EXPECT_EQ(Attr(29, 14), 7);
    EXPECT_EQ(Attr(38, 14), 15);
    EXPECT_EQ(Attr(41, 14), 7);
    ShowProcessResult(ResultDone, true);
    EXPECT_EQ(Text(14, 67, 11), "DONE 0.00s ");
    EXPECT_EQ(Attr(67, 14), 9);
    EXPECT_EQ(Attr(72, 14), 8);
    // More to come: the next line.
    EXPECT_EQ(Console->CursorRow(), 15);
    // Ending a process fills its own bar even though it had reported just 30 percent, and one of
    // two processes done puts the total at 50 percent, 25 cells.
    ExpectBar(3, 50);
    ExpectBar(6, 25);

    ShowProcess("Auto Hatch", true);
    EXPECT_EQ(Text(10, 71, 7), "  (2/2)");
    ExpectBar(3, 0);  // reset by the start
    ShowProcessResult(ResultWarning, true);
    EXPECT_EQ(Text(15, 67, 11), "WARNING    ");
    EXPECT_EQ(Attr(67, 15), 12);
    // The last process's line stays where the cursor is.
    EXPECT_EQ(Console->CursorRow(), 15);
    ExpectBar(6, 50);

    // The cursor did not move on after the last process, so this overwrites its WARNING. The
    // padding to 11 cells removes the letters the shorter word would leave behind.
    ShowProcessResult(ResultFatal, false);
    EXPECT_EQ(Text(15, 67, 11), "FATAL      ");
    EXPECT_EQ(Attr(67, 15), 12);
}

// State 7 has no word, yet the true second argument must still finish the process: the cursor
// moves down, its bar fills and the total advances by one of two.
TEST_F(StatusTest, UnknownStateWritesNoWordButStillEndsTheLine) {
    ProcessBar = std::make_unique<TStatusBar>(3);
    TotalBar = std::make_unique<TStatusBar>(6);
    ProcessesEnabled = 2;
    ShowProcess("Auto Hatch", true);
    ShowProcessResult(7, true);
    EXPECT_EQ(Text(14, 67, 11), std::string(11, ' '));
    EXPECT_EQ(Console->CursorRow(), 15);
    ExpectBar(3, 50);
    ExpectBar(6, 25);
}

// Section B has no loglevel and C asks for 2, the same as GeneralLogLevel; neither brings the
// level back from the 3 that A set. D and E differ from the general level and do change it.
TEST_F(StatusTest, ProcessLogLevelStaysUntilAnotherDiffers) {
    const std::string ini = dir / "k.ini";
    ASSERT_TRUE(WriteFileBytes(ini, "[General]\r\nloglevel=2\r\n[A]\r\nloglevel=3\r\n[B]\r\n[C]\r\nloglevel=2\r\n"
                                    "[D]\r\nloglevel=1\r\n[E]\r\nloglevel=0\r\n"));
    Ini = std::make_unique<TIniReader>(ini);
    ASSERT_TRUE(Ini->Opened());
    GeneralLogLevel = 2;
    Log = std::make_unique<TLogRoller>(dir / "k.log", 2, LogRollNone, 5, 500, false);
    ASSERT_TRUE(Log->Opened());
    Log->DateFormat = "HH:II:SS";
    struct Step {
        const char* section;
        int level;
    };
    const Step steps[] = {{"A", 3}, {"B", 3}, {"C", 3}, {"D", 1}, {"E", 0}};
    for (const Step& s : steps) {
        SetProcessLogLevel(s.section);
        EXPECT_EQ(Log->LogLevel, s.level) << s.section;
    }
    // The roller is destroyed first, so the comparison reads a finished file.
    Log.reset();
    // The last change, to 0, suppresses its own line.
    EXPECT_EQ(ReadFileBytes(dir / "k.log"), "+ 21:32:42    Loglevel changed to 3\r\n+ 21:32:42    Loglevel changed to 1\r\n");
}

// Level 1 logs the fatal status, level 2 adds the warning and level 3 adds the EXEC and SKIP
// lines. The DONE and WORKING states are shown too, but must leave no line at any of the three
// levels.
TEST_F(StatusTest, SwitchAndStatusLinesHaveTheirLevelsAndMarkers) {
    const std::string ini = dir / "k.ini";
    ASSERT_TRUE(WriteFileBytes(ini, "[General]\r\nOn=TRUE\r\nOff=FALSE\r\n"));
    Ini = std::make_unique<TIniReader>(ini);
    struct Case {
        int level;
        std::string log;
    } cases[] = {
        {1, "! 21:32:42  Status: FATAL\r\n"},
        {2, "! 21:32:42  Status: WARNING\r\n! 21:32:42  Status: FATAL\r\n"},
        {3, "- 21:32:42  EXEC On\r\n- 21:32:42  SKIP Off\r\n! 21:32:42  Status: WARNING\r\n"
            "! 21:32:42  Status: FATAL\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string name = dir / ("l" + std::to_string(c.level) + ".log");
        Log = std::make_unique<TLogRoller>(name, static_cast<std::uint8_t>(c.level), LogRollNone, 5, 500, false);
        ASSERT_TRUE(Log->Opened());
        Log->DateFormat = "HH:II:SS";
        EXPECT_TRUE(ReadProcessSwitch("On"));
        EXPECT_FALSE(ReadProcessSwitch("Off"));
        ShowProcessResult(ResultWarning, false);
        ShowProcessResult(ResultFatal, false);
        ShowProcessResult(ResultDone, false);
        ShowProcessResult(ResultWorking, false);
        Log.reset();
        EXPECT_EQ(ReadFileBytes(name), c.log);
    }
}

}  // namespace
