/*
 * Feeds text with colour, cursor and display codes into TAnsiBuffer and compares the pipe-coded
 * text that it saves, so parsing and writing are tested together. The parameterised cases run
 * through a small image and are saved without the header; the tests after them cover the header,
 * the limits on lines and columns, appending, and loading and saving files. An image keeps its
 * text, cursor and attribute between calls, which is why each test or case builds a new one.
 */
#include "bbs/ansi/ansibuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/tempdir.h"

namespace {

// The name becomes part of the test's name, for which GoogleTest wants unique names without blanks
// or punctuation.
struct RenderCase {
    const char* name;
    std::string input;
    bool colourAtLineStart;
    std::string saved;  // without header, 80 columns
};

std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, SavesPipeCodedText) {
    const RenderCase& c = GetParam();
    TAnsiBuffer image(3);
    ASSERT_TRUE(image.LoadText(c.input, false));
    // A column limit of 0 keeps the full width, and the final true leaves the header out.
    EXPECT_EQ(image.SaveText(c.colourAtLineStart, 0, true), c.saved);
}

const std::string ESC = "\x1b";

// A saved line ends in CR LF unless it fills all 80 columns. In EraseToEndKeepsCursor the cursor
// goes back from column 7 to 4, the erase writes blanks through column 80, and X lands in column
// 4: ABCX and 76 blanks, without CR LF. Saving starts from colour 7 on 0, so plain text gets no
// codes. In an @ code the first digit is the foreground and the second the background: @1F@ gives
// |01 and, as 16 + 15, |31. An unfinished pipe or @ code comes out as ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Bytes, RenderTest,
    ::testing::Values(
        RenderCase{"BoldRedThenReset", ESC + "[1;31mABC" + ESC + "[0m\r\n", true, "|12|16ABC\r\n"},
        RenderCase{"PlainTextHasNoCodes", "Hello\r\nWorld\r\n", true, "Hello\r\nWorld\r\n"},
        RenderCase{"PipeForeground", "|14X", false, "|14X\r\n"},
        RenderCase{"PipeBackground", "|20A", false, "|20A\r\n"},
        RenderCase{"DoublePipePlacesOne", "||07A", true, "|A\r\n"},
        RenderCase{"PipeLettersNoCode", "|ZZA", true, "|ZZA\r\n"},
        RenderCase{"PipeDigitBlank", "|1 A", true, "|1 A\r\n"},
        RenderCase{"PipeGivenUpAtLineEnd", "|1\nA", true, "|1\r\nA\r\n"},
        RenderCase{"SameColourWrittenOnce", "|04A|04B|02C", false, "|04AB|02C\r\n"},
        RenderCase{"AtCodeSetsAttribute", "@1F@A", false, "|01|31A\r\n"},
        RenderCase{"AtCodeZeroForeground", "@0E@A", false, "|00|30A\r\n"},
        RenderCase{"AtXCodeBrokenByLowerCase", "@X1Fq", true, "@X1Fq\r\n"},
        RenderCase{"AtSignAlone", "a@b", true, "a@b\r\n"},
        RenderCase{"CtrlCDigit", "\x03" "1A", false, "|11A\r\n"},
        RenderCase{"CtrlCOther", "\x03xA", false, " xA\r\n"},
        RenderCase{"CtrlYForeground", "\x19" "c4A\x19" "cCB", false, "|01A|09B\r\n"},
        RenderCase{"CtrlYBackground", "\x19z1A", false, "|20A\r\n"},
        RenderCase{"CtrlYNextLine", "A\x19n1B", true, "A\r\nB\r\n"},
        RenderCase{"CtrlYUnknown", "\x19xyA", true, " xyA\r\n"},
        RenderCase{"EraseToEndKeepsCursor", "ABCDEF" + ESC + "[3D" + ESC + "[KX", true, "ABCX" + Blanks(76)},
        RenderCase{"TabMovesEight", "A\tB", true, "A" + Blanks(8) + "B\r\n"},
        RenderCase{"CursorPosition", ESC + "[2;3HX", true, "\r\n  X\r\n"},
        RenderCase{"HugeParametersClamped", ESC + "[99999999999999999999;99999999999HX", true,
                   "\r\n\r\n" + Blanks(79) + "X"},
        RenderCase{"UpAboveFirstLineClamped", ESC + "[50AX", true, "X\r\n"},
        RenderCase{"LeftBeforeFirstColumnClamped", "AB" + ESC + "[9DX", true, "XB\r\n"},
        RenderCase{"ReverseVideo", ESC + "[1;34;47m" + ESC + "[7mA", false, "|17A\r\n"},
        RenderCase{"SaveRestoreCursor", ESC + "[sAB" + ESC + "[uC", true, "CB\r\n"},
        RenderCase{"CtrlZStops", "AB\x1a" "CD", true, "AB\r\n"},
        RenderCase{"EscapeWithoutBracketDropped", ESC + "XA", true, "A\r\n"},
        RenderCase{"ControlByteSavedAsBlank", "\x01" "A", true, " A\r\n"},
        RenderCase{"EmptyCsiMResets", "|04A" + ESC + "[mB", false, "|04A|07B\r\n"}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

struct HeaderCase {
    std::string input;
    std::string saved;
};

// The header gives |07|16, then |CL if the text cleared the screen by form feed or ESC[2J, or else
// the cursor position 1,1. The |DI number is cut to tens but is at least 1: 23 gives 20, 05 gives
// 01 and 99 gives 90. |AO comes before |PO whatever the input order. |DI without digits is
// dropped, and the letters after it are kept as text.
TEST(AnsiBufferHeader, StatesAppearInHeader) {
    const HeaderCase cases[] = {
        {"A", "|07|16|[X01|[Y01A\r\n"},
        {"\x0c" "A", "|07|16|CLA\r\n"},
        {ESC + "[2JA", "|07|16|CLA\r\n"},
        {"|AA|DI23A", "|07|16|[X01|[Y01|AA|DI20A\r\n"},
        {"|DI05A", "|07|16|[X01|[Y01|DI01A\r\n"},
        {"|DI99A", "|07|16|[X01|[Y01|DI90A\r\n"},
        {"|PO|AOA", "|07|16|[X01|[Y01|AO|POA\r\n"},
        {"|DIxyA", "|07|16|[X01|[Y01|xyA\r\n"},
    };
    for (const auto& c : cases) {
        TAnsiBuffer image(2);
        image.LoadText(c.input, false);
        EXPECT_EQ(image.SaveText(false, 0, false), c.saved) << c.input;
    }
}

TEST(AnsiBuffer, StopsAtLineFeedOfLastLine) {
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "L" + std::to_string(i) + "\r\n";
    TAnsiBuffer image(10);
    EXPECT_FALSE(image.ProcessBuffer(text.data(), text.size()));
    EXPECT_EQ(image.LastLine(), 10);
    std::string expected;
    for (int i = 1; i <= 10; ++i) expected += "L" + std::to_string(i) + "\r\n";
    EXPECT_EQ(image.SaveText(true, 0, true), expected);
}

// Both lines are cut to 50 columns. The |12 is not counted, since it fills no column, and each
// line gets its CR LF because 50 is less than the full width.
TEST(AnsiBuffer, MaxColumnCutsLines) {
    TAnsiBuffer image(2);
    image.LoadText(std::string(60, 'X') + "\r\n" + "|12" + std::string(70, 'Y'), false);
    EXPECT_EQ(image.SaveText(false, 50, true), std::string(50, 'X') + "\r\n|12" + std::string(50, 'Y') + "\r\n");
}

// A size of 0 is raised to 1. The text def would need a second line and is lost.
TEST(AnsiBuffer, ZeroLinesStillHasOneLine) {
    TAnsiBuffer image(0);
    EXPECT_EQ(image.Lines(), 1);
    image.LoadText("abc\r\ndef", false);
    EXPECT_EQ(image.SaveText(false, 0, true), "abc\r\n");
}

// The first 79 Zs fill columns 1 to 79. The other six and then the ! are all written to column 80,
// each over the one before, so the ! remains.
TEST(AnsiBuffer, FullImageKeepsCursorOnLastCell) {
    TAnsiBuffer image(1);
    image.LoadText(std::string(85, 'Z') + "!", false);
    EXPECT_EQ(image.SaveText(false, 0, true), std::string(79, 'Z') + "!");
    EXPECT_EQ(image.CursorColumn(), 80);
}

TEST(AnsiBuffer, AppendContinuesBelowText) {
    TAnsiBuffer image(5);
    image.LoadText("A\r\n\r\n", false);
    image.LoadText("B", true);
    EXPECT_EQ(image.SaveText(false, 0, true), "A\r\nB\r\n");
}

TEST(AnsiBuffer, FileRoundTripAndOverwriteRule) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "in.ans", ESC + "[1;31mRed" + ESC + "[0m Plain\r\n"));
    TAnsiBuffer image(4);
    EXPECT_FALSE(image.LoadFile("", false));
    EXPECT_FALSE(image.LoadFile(dir / "missing.ans", false));
    ASSERT_TRUE(image.LoadFile(dir / "in.ans", false));

    // At the start of the line both colours are written, |12|16; after Red only the foreground
    // changes, so |07 stands alone.
    EXPECT_EQ(image.SaveFile(dir / "out.txt", true, true, 50, true), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out.txt"), "|12|16Red|07 Plain\r\n");

    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "keep.txt", "old"));
    // The second argument forbids overwriting. The result is 0 even so, and a caller cannot tell
    // from it that the old file was kept.
    EXPECT_EQ(image.SaveFile(dir / "keep.txt", false, true, 50, true), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "keep.txt"), "old");

    EXPECT_NE(image.SaveFile(dir / "no/such/dir/x.txt", true, true, 50, true), 0);
}

TEST(AnsiBuffer, FailedLoadWithoutAppendLeavesClearedImage) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "in.diz", "|12Old text\r\n"));
    TAnsiBuffer image(3);
    ASSERT_TRUE(image.LoadFile(dir / "in.diz", false));
    // An empty name is refused before anything else happens.
    EXPECT_FALSE(image.LoadFile("", false));
    EXPECT_EQ(image.SaveText(false, 0, true), "|12Old text\r\n");
    // A file that cannot be opened is met after the image was cleared.
    EXPECT_FALSE(image.LoadFile(dir / "missing.diz", false));
    // A cleared image still saves one empty line.
    EXPECT_EQ(image.SaveText(false, 0, true), "\r\n");
    EXPECT_EQ(image.Attribute(), 7);
    EXPECT_EQ(image.LastLine(), 1);
}

}  // namespace

TEST(CtrlCColours, EveryDigitGivesItsAttribute) {
    const int want[10] = {7, 11, 14, 5, 31, 2, 12, 9, 1, 3};
    std::string input;
    for (int d = 0; d < 10; ++d) input += std::string("\x03") + static_cast<char>('0' + d) + "X";
    TAnsiBuffer image(3);
    ASSERT_TRUE(image.LoadText(input, false));
    for (int d = 0; d < 10; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(image.Cell(d + 1, 1).Ch, 'X');
        EXPECT_EQ(image.Cell(d + 1, 1).Attr, want[d]);
    }
}
