/*
 * Exercises TOutput's in-memory screen through Cell and RowText, mostly on consoles constructed
 * inactive, so results are read from the image and not from a terminal. Columns and rows count
 * from 1. WriteChar and WriteLine follow the cursor, the window and TextAttr, whereas WriteAt
 * takes its own position and colour and reaches cells outside the window. Several tests place
 * markers around a window that way, then scroll, clear or restore and look at what moved.
 */
#include "lib/console/output.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Both ends are included, so 5 to 7 becomes substr(4, 3). A cell whose Ch is 0 reads as a space
// here; tests that must tell the two apart look at Cell.
std::string Chars(const TOutput& o, int row, int from, int to) {
    return o.RowText(row).substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
}

TEST(Console, SetWindowHomesCursorAndRejectsBadRectangles) {
    TOutput o(false);
    o.SetWindow(5, 14, 76, 20, true);
    EXPECT_EQ(o.CursorColumn(), 5);
    EXPECT_EQ(o.CursorRow(), 14);
    o.SetWindow(1, 1, 81, 20, true);  // x2 past the screen: ignored
    EXPECT_EQ(o.WindowLeft(), 5);
    EXPECT_EQ(o.WindowRight(), 76);
    o.SetWindow(1, 1, 80, 26, true);  // below a 25-row screen: ignored
    EXPECT_EQ(o.WindowBottom(), 20);
    // MoveCursor takes screen positions, not window-relative ones, and pulls (1, 1) to the nearest
    // window corner, (5, 14).
    o.MoveCursor(1, 1);
    EXPECT_EQ(o.CursorColumn(), 5);
    EXPECT_EQ(o.CursorRow(), 14);
    o.MoveCursor(70, 20);
    o.SetWindow(10, 2, 60, 8, false);  // no home: the cursor is clamped into the window
    EXPECT_EQ(o.CursorColumn(), 60);
    EXPECT_EQ(o.CursorRow(), 8);
}

TEST(Console, WritePipeAtColourCodes) {
    struct Case {
        const char* text;
        int width;
        std::string chars;
        std::vector<int> attrs;
    };
    // Codes 0 to 15 replace the foreground and 16 to 31 the background, leaving the other half
    // alone: from 7, |16 gives 0x07, |31 gives 0xF7 and then |15 gives 0xFF. Anything else, such
    // as |32, is drawn as it stands. In "||14A" the first bar is followed by "|1", so it stays and
    // the second bar starts the code.
    const Case cases[] = {
        {"|14Hi|07", 5, "Hi   ", {14, 14, 7, 7, 7}},
        {"|$1x", 4, "|$1x", {7, 7, 7, 7}},
        {"|00A", 1, "A", {0}},
        {"|17B", 1, "B", {0x17}},
        {"a|1", 3, "a|1", {7, 7, 7}},  // a bar without two characters after it stays
        {"|32C", 4, "|32C", {7, 7, 7, 7}},
        {"abcdef", 3, "abc", {7, 7, 7}},
        // Any number form of the library's reading counts, except '$' and '&' first.
        {"| 9A", 1, "A", {9}},
        {"|+9A", 1, "A", {9}},
        {"|x1A", 1, "A", {1}},
        {"|%1A", 1, "A", {1}},
        {"|&1A", 4, "|&1A", {7, 7, 7, 7}},
        {"|-1A", 4, "|-1A", {7, 7, 7, 7}},
        {"|0 A", 4, "|0 A", {7, 7, 7, 7}},
        {"|16A|31B|15C", 3, "ABC", {0x07, 0xF7, 0xFF}},
        {"||14A", 2, "|A", {7, 14}},
    };
    for (const Case& c : cases) {
        TOutput o(false);
        o.WritePipeAt(10, 3, 7, static_cast<std::uint8_t>(c.width), c.text);
        EXPECT_EQ(Chars(o, 3, 10, 10 + c.width - 1), c.chars) << c.text;
        for (int i = 0; i < c.width; ++i) EXPECT_EQ(o.Cell(10 + i, 3).Attr, c.attrs[i]) << c.text << " cell " << i;
        EXPECT_EQ(o.Cell(10 + c.width, 3).Ch, 0) << "wrote past the width: " << c.text;
    }
}

TEST(Console, WriteAtStopsAtColumn80AndKeepsCursor) {
    TOutput o(false);
    o.MoveCursor(3, 3);
    o.WriteAt(78, 1, 12, "abcdef");
    EXPECT_EQ(Chars(o, 1, 78, 80), "abc");
    EXPECT_EQ(o.Cell(80, 1).Attr, 12);
    EXPECT_EQ(o.Cell(1, 2).Ch, 0);
    EXPECT_EQ(o.CursorColumn(), 3);
    EXPECT_EQ(o.TextAttr, 7);
}

TEST(Console, BottomRightCellScrollsImageAtOnce) {
    TOutput o(false);
    o.SetWindow(5, 14, 76, 20, true);
    o.WriteAt(1, 13, 7, "status");
    o.MoveCursor(5, 14);
    o.WriteChar('x');
    o.MoveCursor(76, 20);
    // Filling the last cell scrolls the window immediately, so 'A' lands on row 20 and is found on
    // row 19. ScrollPending then stays set until 'B' is written.
    o.WriteChar('A');
    EXPECT_TRUE(o.ScrollPending);
    EXPECT_EQ(o.Cell(76, 19).Ch, 'A');  // moved up with the scroll
    EXPECT_EQ(o.Cell(76, 20).Ch, 0);
    EXPECT_EQ(o.Cell(5, 13).Ch, 'u');   // above the window: untouched
    EXPECT_EQ(o.Cell(5, 14).Ch, 0);     // 'x' scrolled out of the window
    EXPECT_EQ(o.CursorColumn(), 5);
    EXPECT_EQ(o.CursorRow(), 20);
    o.WriteChar('B');
    EXPECT_FALSE(o.ScrollPending);
    EXPECT_EQ(o.Cell(5, 20).Ch, 'B');
}

TEST(Console, WriteLineOnBottomRowScrollsOnlyTheWindow) {
    TOutput o(false);
    o.WriteAt(1, 12, 15, "Process");
    o.SetWindow(5, 14, 76, 20, true);
    for (int i = 0; i < 7; ++i) o.WriteLine("line " + std::to_string(i));
    EXPECT_EQ(Chars(o, 20, 5, 10), "      ");
    o.WriteLine("last");
    EXPECT_EQ(Chars(o, 14, 5, 10), "line 2");
    EXPECT_EQ(Chars(o, 19, 5, 8), "last");
    EXPECT_EQ(Chars(o, 12, 1, 7), "Process");
}

TEST(Console, ScrollKeepsCellsBesideTheWindow) {
    TOutput o(false);
    o.WriteAt(1, 15, 7, "L");
    o.WriteAt(80, 15, 7, "R");
    o.SetWindow(5, 14, 76, 20, true);
    o.WriteAt(5, 15, 7, "moves");
    // Columns 1 and 80 lie outside 5 to 76; a scroll that moved whole rows would carry 'L' up to
    // row 14.
    o.ScrollWindow();
    EXPECT_EQ(Chars(o, 14, 5, 9), "moves");
    EXPECT_EQ(o.Cell(5, 15).Ch, 0);
    EXPECT_EQ(o.Cell(1, 15).Ch, 'L');
    EXPECT_EQ(o.Cell(80, 15).Ch, 'R');
    EXPECT_EQ(o.Cell(1, 14).Ch, 0);
}

TEST(Console, TeletypeControlCharacters) {
    TOutput o(false);
    o.SetWindow(5, 14, 76, 20, true);
    o.WriteChar('\b');  // at the left edge: nothing
    EXPECT_EQ(o.CursorColumn(), 5);
    // "abc" leaves the cursor at column 8; the backspace takes it to 7, where 'X' replaces 'c'.
    for (char c : std::string("abc\bX")) o.WriteChar(c);
    EXPECT_EQ(Chars(o, 14, 5, 7), "abX");
    EXPECT_EQ(o.CursorColumn(), 8);
    o.WriteChar('\n');  // above the bottom row: next row, left column
    EXPECT_EQ(o.CursorColumn(), 5);
    EXPECT_EQ(o.CursorRow(), 15);
    o.MoveCursor(30, 20);
    o.WriteChar('\n');  // on the bottom row: scrolls and keeps the column
    EXPECT_EQ(o.CursorColumn(), 30);
    EXPECT_EQ(o.CursorRow(), 20);
    EXPECT_EQ(Chars(o, 14, 5, 7), "   ");
    o.WriteChar('\r');
    EXPECT_EQ(o.CursorColumn(), 5);
    EXPECT_EQ(o.CursorRow(), 20);
    o.MoveCursor(76, 15);  // right edge above the bottom: wraps to the next row
    o.WriteChar('e');
    EXPECT_EQ(o.CursorColumn(), 5);
    EXPECT_EQ(o.CursorRow(), 16);
    EXPECT_FALSE(o.ScrollPending);
}

TEST(Console, ClearWindowLeavesCellsOutsideTheWindow) {
    TOutput o(false);
    o.WriteAt(1, 3, 7, "bar");
    o.SetWindow(5, 14, 76, 20, true);
    o.WriteLine("inside");
    o.ClearWindow();
    EXPECT_EQ(Chars(o, 3, 1, 3), "bar");
    EXPECT_EQ(o.Cell(5, 14).Ch, 0);
    EXPECT_EQ(o.CursorColumn(), 5);
    EXPECT_EQ(o.CursorRow(), 14);
}

TEST(Console, SaveAndRestoreBringBackStatusRows) {
    TOutput o(false);
    o.WriteAt(1, 3, 14, "status row");
    o.SetWindow(5, 14, 76, 20, true);
    o.WriteLine("result");
    auto saved = std::make_unique<TScreenImageRec>();
    o.SaveScreen(1, 1, 80, 25, *saved);
    EXPECT_EQ(saved->CursorColumn, 5);
    EXPECT_EQ(saved->CursorRow, 15);
    o.WriteAt(1, 3, 7, "overwritten by a child");
    o.TextAttr = 12;
    o.MoveCursor(40, 18);
    // TextAttr returns to 7, its value at the save, but the cursor position recorded in the image,
    // (5, 15), is not applied.
    o.RestoreScreen(*saved);
    EXPECT_EQ(Chars(o, 3, 1, 14), "status row    ");
    EXPECT_EQ(o.Cell(1, 3).Attr, 14);
    EXPECT_EQ(o.TextAttr, 7);
    EXPECT_EQ(o.CursorColumn(), 40);  // the object's own cursor stays
    EXPECT_EQ(o.CursorRow(), 18);

    // Only the saved rectangle comes back.
    o.SaveScreen(2, 3, 4, 3, *saved);
    o.WriteAt(1, 3, 7, "ABCDE");
    o.WriteAt(2, 4, 7, "kept");
    o.RestoreScreen(*saved);
    EXPECT_EQ(Chars(o, 3, 1, 5), "AtatE");
    EXPECT_EQ(Chars(o, 4, 2, 5), "kept");
}

TEST(Console, PackedScreenImage) {
    TOutput o(false);
    // 15 sets the foreground, 24 moves to the next row, 25 with 2 gives three blanks and 26 with 1
    // gives two '*': both counts are stored one less than the run. The colour carries over to row
    // 2.
    const std::uint8_t data[] = {15, 'A', 24, 25, 2, 26, 1, '*'};
    o.DrawPackedScreen(data, sizeof data, 80, 1, 1);
    EXPECT_EQ(o.Cell(1, 1).Ch, 'A');
    EXPECT_EQ(o.Cell(1, 1).Attr, 15);
    EXPECT_EQ(Chars(o, 2, 1, 5), "   **");
    EXPECT_EQ(o.Cell(4, 2).Attr, 15);
}

TEST(Console, PackedScreenImageRestoresOnlyItsRectangle) {
    TOutput o(false);
    o.WriteAt(1, 1, 7, "ZZZZ");
    o.WriteAt(1, 2, 7, "YYYY");
    o.WriteAt(1, 3, 7, "XXXX");
    o.MoveCursor(9, 9);
    // background 4, foreground 14, four characters, next row, an unused code, one more
    const std::uint8_t data[] = {20, 14, 'a', 'b', 'c', 'd', 24, 27, 'e'};
    // Characters keep their places in the data's own layout, and the rectangle, columns 2 to 3
    // here, only selects: 'a' in column 1 and 'd' in column 4 are left out. The unused code takes
    // no cell, so 'e' falls in column 1 of row 2, also outside.
    o.DrawPackedScreen(data, sizeof data, 3, 2, 1);
    EXPECT_EQ(Chars(o, 1, 1, 4), "ZbcZ");
    EXPECT_EQ(o.Cell(2, 1).Attr, 0x4E);
    EXPECT_EQ(Chars(o, 2, 1, 4), "Y  Y");  // the data's row 2 reached: blank there
    EXPECT_EQ(o.Cell(2, 2).Ch, 0);
    EXPECT_EQ(Chars(o, 3, 1, 4), "XXXX");  // below the rows the data reached
    EXPECT_EQ(o.TextAttr, 0x4E);
    EXPECT_EQ(o.CursorColumn(), 9);
    EXPECT_EQ(o.CursorRow(), 9);
}

TEST(Console, PackedScreenImageCutShortIsSafe) {
    TOutput o(false);
    const std::uint8_t data[] = {'A', 26, 200};  // repeat code missing its character
    // The size ends the data right after the count 200, so the run has no character to draw and
    // column 2 must stay empty.
    o.DrawPackedScreen(data, sizeof data, 80, 1, 1);
    EXPECT_EQ(o.Cell(1, 1).Ch, 'A');
    EXPECT_EQ(o.Cell(2, 1).Ch, 0);
}

TEST(Console, CreateGreysCloseAndTakes25Rows) {
    for (bool active : {false, true}) {
        // The tests above build inactive consoles and rely on these starting values, so both modes
        // are held to them.
        TOutput o(active);
        EXPECT_FALSE(o.CloseButtonEnabled());
        EXPECT_EQ(o.ScreenHeight, 25);
        EXPECT_EQ(o.WindowBottom(), 25);
        EXPECT_EQ(o.Active, active);  // also without a terminal to draw on
        EXPECT_EQ(o.TextAttr, 7);
        EXPECT_EQ(o.CursorColumn(), 1);
        EXPECT_EQ(o.CursorRow(), 1);
    }
}

}  // namespace
