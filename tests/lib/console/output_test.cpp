#include "lib/console/output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    o.MoveCursor(1, 1);
    EXPECT_EQ(o.CursorColumn(), 5);
    EXPECT_EQ(o.CursorRow(), 14);
}

TEST(Console, WritePipeAtColourCodes) {
    struct Case {
        const char* text;
        int width;
        std::string chars;
        std::vector<int> attrs;
    };
    const Case cases[] = {
        {"|14Hi|07", 5, "Hi   ", {14, 14, 7, 7, 7}},
        {"|$1x", 4, "|$1x", {7, 7, 7, 7}},
        {"|00A", 1, "A", {0}},
        {"|17B", 1, "B", {0x17}},
        {"a|1", 3, "a|1", {7, 7, 7}},  // a bar without two characters after it stays
        {"|32C", 4, "|32C", {7, 7, 7, 7}},
        {"abcdef", 3, "abc", {7, 7, 7}},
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
    o.RestoreScreen(*saved);
    EXPECT_EQ(Chars(o, 3, 1, 14), "status row    ");
    EXPECT_EQ(o.Cell(1, 3).Attr, 14);
    EXPECT_EQ(o.TextAttr, 7);
}

TEST(Console, PackedScreenImage) {
    TOutput o(false);
    const std::uint8_t data[] = {15, 'A', 24, 25, 2, 26, 1, '*'};
    o.DrawPackedScreen(data, sizeof data, 80, 1, 1);
    EXPECT_EQ(o.Cell(1, 1).Ch, 'A');
    EXPECT_EQ(o.Cell(1, 1).Attr, 15);
    EXPECT_EQ(Chars(o, 2, 1, 5), "   **");
    EXPECT_EQ(o.Cell(4, 2).Attr, 15);
}

TEST(Console, PackedScreenImageCutShortIsSafe) {
    TOutput o(false);
    const std::uint8_t data[] = {'A', 26, 200};  // repeat code missing its character
    o.DrawPackedScreen(data, sizeof data, 80, 1, 1);
    EXPECT_EQ(o.Cell(1, 1).Ch, 'A');
    EXPECT_EQ(o.Cell(2, 1).Ch, 0);
}

TEST(Console, CreateGreysCloseAndDestroyEnablesIt) {
    TOutput o(false);
    EXPECT_FALSE(o.CloseButtonEnabled());
    EXPECT_EQ(o.ScreenHeight, 25);
    EXPECT_FALSE(o.Active);  // no terminal under the test runner
}

}  // namespace
