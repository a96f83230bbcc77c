#include "lib/platform/terminal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char* const kCp437Utf8[256] = {
    "\x20", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",
    "\xe2\x97\x98", "\xe2\x97\x8b", "\xe2\x97\x99", "\xe2\x99\x82", "\xe2\x99\x80", "\xe2\x99\xaa", "\xe2\x99\xab", "\xe2\x98\xbc",
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",
    "\x20", "\x21", "\x22", "\x23", "\x24", "\x25", "\x26", "\x27",
    "\x28", "\x29", "\x2a", "\x2b", "\x2c", "\x2d", "\x2e", "\x2f",
    "\x30", "\x31", "\x32", "\x33", "\x34", "\x35", "\x36", "\x37",
    "\x38", "\x39", "\x3a", "\x3b", "\x3c", "\x3d", "\x3e", "\x3f",
    "\x40", "\x41", "\x42", "\x43", "\x44", "\x45", "\x46", "\x47",
    "\x48", "\x49", "\x4a", "\x4b", "\x4c", "\x4d", "\x4e", "\x4f",
    "\x50", "\x51", "\x52", "\x53", "\x54", "\x55", "\x56", "\x57",
    "\x58", "\x59", "\x5a", "\x5b", "\x5c", "\x5d", "\x5e", "\x5f",
    "\x60", "\x61", "\x62", "\x63", "\x64", "\x65", "\x66", "\x67",
    "\x68", "\x69", "\x6a", "\x6b", "\x6c", "\x6d", "\x6e", "\x6f",
    "\x70", "\x71", "\x72", "\x73", "\x74", "\x75", "\x76", "\x77",
    "\x78", "\x79", "\x7a", "\x7b", "\x7c", "\x7d", "\x7e", "\xe2\x8c\x82",
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
};

// PC colour numbers run blue-green-red in their low bits, ANSI red-green-blue.
const int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(int attr) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x0F;
    std::string s = "\x1b[0;";
    s += std::to_string((fg & 8 ? 90 : 30) + kPcToAnsi[fg & 7]);
    s += ';';
    s += std::to_string((bg & 8 ? 100 : 40) + kPcToAnsi[bg & 7]);
    s += 'm';
    return s;
}

}  // namespace

std::string Cp437ToUtf8(std::uint8_t ch) { return kCp437Utf8[ch]; }

bool StdoutIsTerminal() { return isatty(1) == 1; }

TerminalRenderer::TerminalRenderer(bool force) {
    on_ = force || StdoutIsTerminal();
    for (auto& row : shown_)
        for (auto& c : row) c = TerminalCell{0, 7};
    if (on_) {
        Emit("\x1b[0m\x1b[2J\x1b[H");
        Flush();
    }
}

TerminalRenderer::~TerminalRenderer() { Restore(); }

void TerminalRenderer::Emit(const std::string& s) {
    out_ += s;
    if (out_.size() > 16384) Flush();
}

void TerminalRenderer::Flush() {
    if (!on_) {
        out_.clear();
        return;
    }
    const char* p = out_.data();
    std::size_t left = out_.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // terminal gone: drawing is best effort
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    out_.clear();
}

void TerminalRenderer::SetRows(int rows) {
    rows_ = rows < 1 ? 1 : (rows > kRows ? kRows : rows);
    if (curRow_ >= rows_) curRow_ = rows_ - 1;
}

void TerminalRenderer::DrawRow(int row, int fromCol, int toCol) {
    if (!on_ || fromCol > toCol || row >= rows_) return;
    // Something else may have written on the terminal since the last row
    // (a child program): every row states its colours afresh.
    lastAttr_ = -1;
    Emit("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(fromCol + 1) + "H");
    for (int c = fromCol; c <= toCol; ++c) {
        const TerminalCell& cell = shown_[row][c];
        const int attr = cell.Attr & 0xFF;  // bits above the colour byte draw nothing
        if (attr != lastAttr_) {
            Emit(Sgr(attr));
            lastAttr_ = attr;
        }
        Emit(kCp437Utf8[cell.Ch & 0xFF]);
    }
    // The cursor now sits after the row; put it back where the screen has it.
    Emit("\x1b[" + std::to_string(curRow_ + 1) + ";" + std::to_string(curCol_ + 1) + "H");
}

void TerminalRenderer::PutCells(int col, int row, const TerminalCell* cells, int count) {
    if (row < 0 || row >= kRows || col < 0 || col >= kCols || count <= 0) return;
    if (col + count > kCols) count = kCols - col;
    std::memcpy(&shown_[row][col], cells, sizeof(TerminalCell) * static_cast<std::size_t>(count));
    DrawRow(row, col, col + count - 1);
}

void TerminalRenderer::ScrollUp(int left, int top, int right, int bottom) {
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right >= kCols) right = kCols - 1;
    if (bottom >= kRows) bottom = kRows - 1;
    if (left > right || top > bottom) return;
    for (int r = top; r < bottom; ++r)
        std::memcpy(&shown_[r][left], &shown_[r + 1][left], sizeof(TerminalCell) * static_cast<std::size_t>(right - left + 1));
    for (int c = left; c <= right; ++c) shown_[bottom][c] = TerminalCell{' ', 7};
    for (int r = top; r <= bottom; ++r) DrawRow(r, left, right);
    Flush();
}

void TerminalRenderer::FillRegion(int left, int top, int right, int bottom, std::uint8_t attr) {
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right >= kCols) right = kCols - 1;
    if (bottom >= kRows) bottom = kRows - 1;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) shown_[r][c] = TerminalCell{' ', attr};
        DrawRow(r, left, right);
    }
    Flush();
}

void TerminalRenderer::MoveCursor(int col, int row) {
    curCol_ = col < 0 ? 0 : (col >= kCols ? kCols - 1 : col);
    curRow_ = row < 0 ? 0 : (row >= rows_ ? rows_ - 1 : row);
    if (!on_) return;
    Emit("\x1b[" + std::to_string(curRow_ + 1) + ";" + std::to_string(curCol_ + 1) + "H");
    Flush();
}

void TerminalRenderer::ShowCursor(bool visible) {
    if (!on_) return;
    Emit(visible ? "\x1b[?25h" : "\x1b[?25l");
    Flush();
}

void TerminalRenderer::Restore() {
    if (!on_) return;
    Emit("\x1b[0m\x1b[?25h");
    Emit("\x1b[" + std::to_string(curRow_ + 1) + ";1H\r\n");
    Flush();
    lastAttr_ = -1;
}
