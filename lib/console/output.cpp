/*
 * Keeps an in-memory image of the text screen and, when a terminal is attached, repeats each
 * change there. WriteChar and WriteLine write at the cursor and wrap and scroll inside the current
 * window, while WriteAt and WritePipeAt place text anywhere on the screen and leave CursorX and
 * CursorY alone. SaveScreen, RestoreScreen and DrawPackedScreen work on whole screen images.
 * Columns and rows passed by callers mostly start at 1, but the window bounds, the cursor fields
 * and the image indexes start at 0, so the methods convert on entry.
 */
#include "lib/console/output.h"

#include <cstring>
#include <string>

#include "lib/platform/terminal.h"
#include "lib/text/strings.h"

namespace {

// Colour code of the two characters after a '|', or -1 when they are none.
int PipeCode(char a, char b) {
    if (a == '0' && b == '0') return 0;
    // Refused before StrToNum sees them, so "|$F" stays plain text whatever number StrToNum would
    // make of it. "00" is matched by itself above because a result of 0 is not accepted below.
    if (a == '$' || a == '&') return -1;
    char two[2] = {a, b};
    std::int64_t n = StrToNum(std::string_view(two, 2));
    return (n >= 1 && n <= 31) ? static_cast<int>(n) : -1;
}

}  // namespace

TOutputWindows::TOutputWindows(bool active, bool forceTerminal) {
    std::memset(image_, 0, sizeof(image_));
    // Active is the caller's choice; without a terminal the drawing
    // operations still run, on the image alone.
    Active = active;
    if (active && (forceTerminal || StdoutCanDraw())) {
        term_ = std::make_unique<TerminalRenderer>(forceTerminal);
        // A renderer that did not come on is dropped, so the rest of the class needs to test only
        // the pointer.
        if (!term_->On()) term_.reset();
    }
    ScrollPending = false;
    // A terminal is never an 80 x 50 console buffer; like an ordinary console
    // window it is taken as 25 rows.
    ScreenHeight = 0;
    // With ScreenHeight still 0 this call cannot be taken for an unchanged height, so the window
    // and the terminal's rows are really set.
    SetScreenHeight(25);
    if (term_) term_->ShowCursor(true);
    EnableCloseButton(false);
    winLeft_ = 0;
    winTop_ = 0;
    winRight_ = kCols - 1;
    winBottom_ = static_cast<std::int16_t>(ScreenHeight - 1);
    TextAttr = 7;
    ClearWindow();
}

TOutputWindows::~TOutputWindows() {
    EnableCloseButton(true);
    ReleaseTerminal();
}

void TOutputWindows::ReleaseTerminal() {
    if (term_) term_->Restore();
}

void TOutputWindows::EnableCloseButton(bool enabled) { closeEnabled_ = enabled; }

void TOutputWindows::SetScreenHeight(std::uint8_t rows) {
    // Any other height, or the present one, changes nothing; a real change also makes the window
    // the full screen again.
    if ((rows != 25 && rows != 50) || rows == ScreenHeight) return;
    winLeft_ = 0;
    winTop_ = 0;
    winRight_ = kCols - 1;
    winBottom_ = static_cast<std::int16_t>(rows - 1);
    ScreenHeight = rows;
    if (term_) term_->SetRows(rows);
}

void TOutputWindows::SetWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, bool home) {
    // A rectangle that is reversed or leaves the screen is ignored and the old window stays. The
    // bounds are inclusive: 1, 1, 80, 25 becomes columns 0 to 79 and rows 0 to 24.
    if (x2 < x1 || x2 > kCols || y2 < y1 || y2 > ScreenHeight || x1 < 1 || y1 < 1) return;
    winLeft_ = static_cast<std::int16_t>(x1 - 1);
    winTop_ = static_cast<std::int16_t>(y1 - 1);
    winRight_ = static_cast<std::int16_t>(x2 - 1);
    winBottom_ = static_cast<std::int16_t>(y2 - 1);
    if (home) {
        MoveCursor(x1, y1);
    } else {
        // Without home the cursor keeps its place if it lies inside the new window and otherwise
        // moves to the nearest edge.
        ClampCursor();
    }
}

void TOutputWindows::ClampCursor() {
    if (CursorX < winLeft_) CursorX = winLeft_;
    if (CursorX > winRight_) CursorX = winRight_;
    if (CursorY < winTop_) CursorY = winTop_;
    if (CursorY > winBottom_) CursorY = winBottom_;
}

void TOutputWindows::ConsoleCursor() {
    if (Active && term_) term_->MoveCursor(CursorX, CursorY);
}

void TOutputWindows::ConsoleCells(int col, int row, const ConsoleCell* cells, int count) {
    if (!term_) return;
    // The cells are handed over by a cast without copying, so ConsoleCell and TerminalCell must
    // keep the same layout; this checks only their size.
    static_assert(sizeof(ConsoleCell) == sizeof(TerminalCell));
    term_->PutCells(col, row, reinterpret_cast<const TerminalCell*>(cells), count);
    term_->Flush();
}

// Takes screen positions, not positions relative to the window, and pulls a position outside the
// window to its nearest edge.
void TOutputWindows::MoveCursor(std::uint8_t x, std::uint8_t y) {
    CursorX = static_cast<std::int16_t>(x - 1);
    CursorY = static_cast<std::int16_t>(y - 1);
    ClampCursor();
    ConsoleCursor();
}

void TOutputWindows::ClearWindow() {
    CursorX = winLeft_;
    if (Active && term_) term_->FillRegion(winLeft_, winTop_, winRight_, winBottom_, TextAttr);
    // Only the window's cells: the status rows outside it must survive.
    for (int r = winTop_; r <= winBottom_; ++r)
        for (int c = winLeft_; c <= winRight_; ++c) image_[r][c] = ConsoleCell{0, 0};
    MoveCursor(static_cast<std::uint8_t>(winLeft_ + 1), static_cast<std::uint8_t>(winTop_ + 1));
}

void TOutputWindows::ScrollConsole() {
    if (Active && term_) term_->ScrollUp(winLeft_, winTop_, winRight_, winBottom_);
}

void TOutputWindows::ScrollImage() {
    // Moves only the columns inside the window, row by row, so text to its left and right stays.
    // The last row is emptied; a window of one row is just cleared.
    const std::size_t width = static_cast<std::size_t>(winRight_ - winLeft_ + 1);
    for (int r = winTop_; r < winBottom_; ++r)
        std::memmove(&image_[r][winLeft_], &image_[r + 1][winLeft_], width * sizeof(ConsoleCell));
    for (int c = winLeft_; c <= winRight_; ++c) image_[winBottom_][c] = ConsoleCell{0, 0};
}

void TOutputWindows::ScrollWindow() {
    ScrollConsole();
    ScrollImage();
}

void TOutputWindows::WriteAt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text) {
    if (x < 1 || x > kCols || y < 1 || y > kRows) return;
    int col = x - 1, row = y - 1;
    int n = static_cast<int>(text.size());
    // Text is cut at the right edge of the screen, never wrapped: from column 75 at most six
    // characters fit.
    if (n > kCols - col) n = kCols - col;
    if (n <= 0) return;
    for (int i = 0; i < n; ++i)
        image_[row][col + i] = ConsoleCell{static_cast<std::uint8_t>(text[i]), attr};
    if (Active) ConsoleCells(col, row, &image_[row][col], n);
}

// Draws a field of exactly width cells, cut at the right screen edge. Colour codes take up no
// width, and short text is filled with blanks in the last colour, which wipes what stood there
// before.
void TOutputWindows::WritePipeAt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::uint8_t width,
                                 std::string_view text) {
    if (x < 1 || x > kCols || y < 1 || y > kRows) return;
    ConsoleCell cells[kCols];
    int w = width > kCols ? kCols : width;
    int made = 0;
    std::uint8_t cur = attr;
    std::size_t i = 0;
    while (made < w && i < text.size()) {
        // Both characters after the '|' must be present; otherwise the '|' is drawn as it is.
        if (text[i] == '|' && i + 2 < text.size()) {
            int code = PipeCode(text[i + 1], text[i + 2]);
            if (code >= 0) {
                // Codes 0 to 15 set the foreground and 16 to 31 the background, each keeping the
                // other half. From attribute 7, "|17" gives 0x17 and "|15" after it gives 0x1F.
                if (code < 16)
                    cur = static_cast<std::uint8_t>((cur & 0xF0) | code);
                else
                    cur = static_cast<std::uint8_t>((cur & 0x0F) | ((code - 16) << 4));
                i += 3;
                continue;
            }
        }
        cells[made++] = ConsoleCell{static_cast<std::uint8_t>(text[i]), cur};
        ++i;
    }
    while (made < w) cells[made++] = ConsoleCell{' ', cur};
    int col = x - 1, row = y - 1;
    int n = made > kCols - col ? kCols - col : made;
    if (n <= 0) return;
    std::memcpy(&image_[row][col], cells, static_cast<std::size_t>(n) * sizeof(ConsoleCell));
    if (Active) ConsoleCells(col, row, &image_[row][col], n);
}

void TOutputWindows::WriteChar(char ch) {
    // The image was already scrolled when the bottom-right cell was filled. The terminal has to
    // catch up before this character is handled, or it would be drawn over the old last row.
    if (ScrollPending) {
        ScrollPending = false;
        ScrollConsole();
    }
    const auto c = static_cast<std::uint8_t>(ch);
    switch (c) {
        case 8:
            // Backspace only moves the cursor; it erases nothing and does not go back to the row
            // above.
            if (CursorX > winLeft_) {
                --CursorX;
                ConsoleCursor();
            }
            return;
        case 10:
            // On the bottom row the window scrolls and the column is kept, while higher up the
            // cursor also returns to the left edge. The CR that WriteLine sends first makes both
            // cases end at the left.
            if (CursorY >= winBottom_) {
                ScrollWindow();
            } else {
                ++CursorY;
                CursorX = winLeft_;
            }
            ConsoleCursor();
            return;
        case 13:
            CursorX = winLeft_;
            return;
        default:
            break;
    }
    image_[CursorY][CursorX] = ConsoleCell{c, TextAttr};
    if (Active) ConsoleCells(CursorX, CursorY, &image_[CursorY][CursorX], 1);
    if (CursorX < winRight_) {
        ++CursorX;
        ConsoleCursor();
    } else if (CursorY < winBottom_) {
        CursorX = winLeft_;
        ++CursorY;
        ConsoleCursor();
    } else {
        // Bottom-right cell: the image scrolls now, the terminal with the
        // next character, so a full last line does not leave an empty one.
        CursorX = winLeft_;
        ScrollImage();
        ScrollPending = true;
    }
}

void TOutputWindows::WriteLine(std::string_view text) {
    for (char ch : text) WriteChar(ch);
    WriteChar('\r');
    WriteChar('\n');
}

void TOutputWindows::SaveScreen(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                                TScreenImageRec& rec) const {
    // The whole image is copied whatever the rectangle; the rectangle is only stored, for
    // RestoreScreen to choose what to put back.
    std::memcpy(rec.Cells, image_, sizeof(image_));
    rec.CursorColumn = CursorColumn();
    rec.CursorRow = CursorRow();
    rec.TextAttr = TextAttr;
    rec.X1 = x1;
    rec.X2 = x2;
    rec.Y1 = y1;
    rec.Y2 = y2;
}

void TOutputWindows::PutRow(int row, const ConsoleCell* cells) {
    if (row < 0 || row >= kRows) return;
    if (cells != image_[row]) std::memcpy(image_[row], cells, sizeof(image_[row]));
    ConsoleCells(0, row, image_[row], kCols);
}

void TOutputWindows::RestoreScreen(const TScreenImageRec& rec) {
    // Clipped to the image so that the copy below stays inside both arrays. A rectangle that is
    // empty in height restores no rows.
    int x1 = rec.X1 < 1 ? 1 : rec.X1, x2 = rec.X2 > kCols ? kCols : rec.X2;
    int y1 = rec.Y1 < 1 ? 1 : rec.Y1, y2 = rec.Y2 > kRows ? kRows : rec.Y2;
    for (int r = y1; r <= y2; ++r) {
        if (x1 <= x2)
            std::memcpy(&image_[r - 1][x1 - 1], &rec.Cells[r - 1][x1 - 1],
                        static_cast<std::size_t>(x2 - x1 + 1) * sizeof(ConsoleCell));
        // The row already lies in the image, so PutRow skips its copy and sends the full row to
        // the terminal, including the columns outside the rectangle.
        PutRow(r - 1, image_[r - 1]);
    }
    TextAttr = rec.TextAttr;
    if (term_) term_->MoveCursor(rec.CursorColumn - 1, rec.CursorRow - 1);
}

// Unpacks a run-length coded screen into a temporary image and shows it through RestoreScreen. The
// data is always laid out from the top left of the screen; left, top and right do not shift it but
// choose the part that is shown. Cells in that part which the data never set are shown as empty
// ones.
void TOutputWindows::DrawPackedScreen(const std::uint8_t* data, std::uint16_t length, std::uint8_t right,
                                      std::uint8_t left, std::uint8_t top) {
    auto rec = std::make_unique<TScreenImageRec>();
    std::memset(rec.get(), 0, sizeof(TScreenImageRec));
    int row = 0, col = 0;
    std::uint8_t attr = 7;
    auto put = [&](std::uint8_t ch, int times) {
        for (int k = 0; k < times; ++k) {
            // Cells past the right or bottom edge are dropped, but col still counts on, so long
            // rows do not wrap into the next.
            if (row < kRows && col < kCols) rec->Cells[row][col] = ConsoleCell{ch, attr};
            ++col;
        }
    };
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t b = data[i];
        if (b <= 15) {
            attr = static_cast<std::uint8_t>((attr & 0xF0) | b);
        } else if (b <= 23) {
            attr = static_cast<std::uint8_t>((attr & 0x0F) | ((b - 16) << 4));
        } else if (b == 24) {
            ++row;
            col = 0;
        } else if (b == 25) {
            if (i + 1 >= length) break;
            // The count byte is one less than the run: 25, 9 gives ten blanks, and 26, 4, 196
            // gives five times character 196. A run cut off by the end of the data stops the
            // unpacking, and what was read so far is shown.
            put(' ', data[++i] + 1);
        } else if (b == 26) {
            if (i + 2 >= length) break;
            int n = data[++i] + 1;
            put(data[++i], n);
        } else if (b <= 31) {
            // unused codes
        } else {
            put(b, 1);
        }
    }
    // Data may end beyond the image; the last row and the cursor are brought back inside it before
    // they are stored counting from 1.
    if (row >= kRows) row = kRows - 1;
    if (col >= kCols) col = kCols - 1;
    rec->X1 = left;
    rec->X2 = right;
    rec->Y1 = top;
    rec->Y2 = static_cast<std::uint8_t>(row + 1);
    rec->CursorColumn = static_cast<std::uint8_t>(col + 1);
    rec->CursorRow = static_cast<std::uint8_t>(row + 1);
    rec->TextAttr = attr;
    RestoreScreen(*rec);
}

// The result is always kCols characters long: a row out of range gives only blanks, and cells
// cleared to 0 read as blanks.
std::string TOutputWindows::RowText(int row) const {
    std::string s(kCols, ' ');
    if (row < 1 || row > kRows) return s;
    for (int c = 0; c < kCols; ++c) {
        std::uint16_t ch = image_[row - 1][c].Ch;
        s[c] = ch == 0 ? ' ' : static_cast<char>(ch & 0xFF);
    }
    return s;
}
