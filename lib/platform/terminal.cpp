/*
 * Keeps an image of an 80 by 50 screen of character cells and turns changes to it into escape
 * sequences. A drawing call first updates the image or the cursor fields, then appends its
 * sequences to a pending buffer, which a flush writes out as far as the terminal takes it. When
 * too much piles up or the visible size changes, the pending text is given up and the screen is
 * rebuilt from the image once the terminal is writable. With the renderer off, the image is still
 * kept but nothing is written.
 */
#include "lib/platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// Attribute 0x1E is foreground 14 on background 1: 14 has bit 3 set, so 90 + kPcToAnsi[6] = 93,
// and 40 + kPcToAnsi[1] = 44, hence ESC[0;93;44m. Bit 7 picks a bright background, not blinking.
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

bool StdoutCanDraw() {
    if (!StdoutIsTerminal()) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

namespace {

// The handler can interrupt the program at almost any point, so it does no more than store this
// flag; measuring and drawing wait for CheckSize.
volatile sig_atomic_t g_resized = 0;

void OnResize(int) { g_resized = 1; }

}  // namespace

TerminalRenderer::TerminalRenderer(bool force, int fd) {
    on_ = force || StdoutCanDraw();
    for (auto& row : shown_)
        for (auto& c : row) c = TerminalCell{0, 7};
    if (!on_) return;
    if (fd >= 0) {
        fd_ = fd;
    } else if (isatty(1) == 1) {
        // An open of our own with O_NONBLOCK: a paused terminal then refuses
        // a write instead of holding the program, and the shell's own use of
        // the terminal is left as it was.
        char name[256];
        if (ttyname_r(1, name, sizeof name) == 0) {
            int own = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (own >= 0) {
                fd_ = own;
                ownFd_ = true;
            }
        }
    }
    // A resized window is measured again and redrawn at the next drawing.
    struct sigaction sa {};
    sa.sa_handler = OnResize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    g_resized = 1;
    CheckSize();
    // A window smaller than 80 by 50 has just set this flag; left set, Emit would drop the
    // clearing sequence below.
    redraw_ = false;  // nothing is on the terminal yet
    Emit("\x1b[0m\x1b[2J\x1b[H");
    Flush();
}

// Restore still writes to fd_, so it has to come before the close.
TerminalRenderer::~TerminalRenderer() {
    Restore();
    if (ownFd_) ::close(fd_);
}

// Clamps a 0-based position to the window, then adds 1 for the terminal: with 60 columns visible,
// column 79 and row 10 give ESC[11;60H. The cursor fields keep the unclamped place for a window
// that grows again.
std::string TerminalRenderer::CursorTo(int col, int row) const {
    if (col >= termCols_) col = termCols_ - 1;
    if (row >= termRows_) row = termRows_ - 1;
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

void TerminalRenderer::CheckSize() {
    if (!g_resized) return;
    // Cleared before measuring, so a resize that arrives during the ioctl raises it again and is
    // picked up by the next call.
    g_resized = 0;
    struct winsize ws {};
    int cols = kCols, rows = kRows;
    // An unreadable or zero size counts as the full 80 by 50. So does a larger window, and going
    // from 120 to 100 columns causes no redraw.
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col < kCols ? ws.ws_col : kCols;
        rows = ws.ws_row < kRows ? ws.ws_row : kRows;
    }
    if (cols != termCols_ || rows != termRows_) {
        termCols_ = cols;
        termRows_ = rows;
        redraw_ = true;
    }
}

void TerminalRenderer::Emit(const std::string& s) {
    if (redraw_) return;  // the whole screen goes out anew
    out_ += s;
    if (out_.size() > 16384) Flush();
}

void TerminalRenderer::Redraw() {
    // Cleared first: with it set, Emit would throw away the very rows drawn here, and Flush would
    // start Redraw again.
    redraw_ = false;
    out_ = "\x1b[0m\x1b[2J";
    for (int r = 0; r < rows_ && r < termRows_; ++r) DrawRow(r, 0, kCols - 1);
    out_ += cursorVisible_ ? "\x1b[?25h" : "\x1b[?25l";
    out_ += CursorTo(curCol_, curRow_);
}

// Writes until nothing is pending or the terminal refuses. A refusal is waited on for up to
// kStallMs; once stalled_ is set, later calls still try a write but do not wait until one
// succeeds.
void TerminalRenderer::Flush() {
    if (!on_) {
        out_.clear();
        return;
    }
    CheckSize();
    if (redraw_) {
        // Only when the terminal takes output again.
        struct pollfd p {fd_, POLLOUT, 0};
        // Zero time-out: a busy terminal leaves redraw_ set and the image intact, so a later flush
        // tries again.
        if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
        Redraw();
    }
    std::size_t sent = 0;
    for (;;) {
        while (sent < out_.size()) {
            ssize_t n = ::write(fd_, out_.data() + sent, out_.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
            stalled_ = false;  // it takes output again
        }
        if (sent == out_.size() || stalled_) break;
        // A slow terminal gets a moment; one that takes nothing within it
        // counts as paused (^S) and is not waited for again until it moves.
        struct pollfd p {fd_, POLLOUT, 0};
        if (poll(&p, 1, kStallMs) != 1 || (p.revents & POLLOUT) == 0) {
            stalled_ = true;
            break;
        }
    }
    // The unsent tail may begin in the middle of a sequence, so the next flush has to go on from
    // exactly this byte.
    out_.erase(0, sent);
    if (out_.size() > kMaxPending) {
        // Too far behind: what the terminal missed comes from the image.
        out_.clear();
        redraw_ = true;
    }
}

// Clamps to 1..50 and pulls the cursor onto the last remaining row: going from 50 to 25 rows moves
// a cursor at row 40 to row 24. Nothing is sent here.
void TerminalRenderer::SetRows(int rows) {
    rows_ = rows < 1 ? 1 : (rows > kRows ? kRows : rows);
    if (curRow_ >= rows_) curRow_ = rows_ - 1;
}

// Sends part of one image row, cut to the visible window. A colour sequence goes out where the
// attribute changes, so a row in one colour carries a single one.
void TerminalRenderer::DrawRow(int row, int fromCol, int toCol) {
    if (!on_ || row >= rows_ || row >= termRows_) return;
    if (toCol >= termCols_) toCol = termCols_ - 1;
    if (fromCol > toCol) return;
    // Something else may have written on the terminal since the last row
    // (a child program): every row states its colours afresh.
    lastAttr_ = -1;
    std::string s = "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(fromCol + 1) + "H";
    for (int c = fromCol; c <= toCol; ++c) {
        const TerminalCell& cell = shown_[row][c];
        const int attr = cell.Attr & 0xFF;  // bits above the colour byte draw nothing
        if (attr != lastAttr_) {
            s += Sgr(attr);
            lastAttr_ = attr;
        }
        s += kCp437Utf8[cell.Ch & 0xFF];
    }
    // The cursor now sits after the row; put it back where the screen has it.
    s += CursorTo(curCol_, curRow_);
    Emit(s);
}

// A start outside the screen is refused, while a run past the right edge is cut: 5 cells at column
// 78 become 2. There is no flush here, so the output may wait for Flush or a call that flushes,
// such as MoveCursor.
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
    // Works from top to bottom, so each row is copied before it is overwritten. A region of one
    // row skips this and is just blanked.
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
    // Held to the screen, not to the window: CursorTo does the latter when sending. The position
    // is recorded even when the renderer is off.
    curCol_ = col < 0 ? 0 : (col >= kCols ? kCols - 1 : col);
    curRow_ = row < 0 ? 0 : (row >= rows_ ? rows_ - 1 : row);
    if (!on_) return;
    Emit(CursorTo(curCol_, curRow_));
    Flush();
}

void TerminalRenderer::ShowCursor(bool visible) {
    // Recorded before Emit, which drops the sequence while a redraw is due; Redraw then states the
    // visibility from this field.
    cursorVisible_ = visible;
    if (!on_) return;
    Emit(visible ? "\x1b[?25h" : "\x1b[?25l");
    Flush();
}

void TerminalRenderer::Restore() {
    if (!on_ || restored_) return;
    // Makes a second call do nothing, such as the destructor's after an explicit Restore.
    restored_ = true;
    // What the terminal still misses is of no use now; the reset is. A
    // paused terminal gets a short while for it, then the program goes on.
    out_.clear();
    redraw_ = false;
    CheckSize();
    out_ = "\x1b[0m\x1b[?25h" + CursorTo(0, curRow_) + "\r\n";
    for (int i = 0; i < 10 && !out_.empty(); ++i) {
        Flush();
        if (out_.empty()) break;
        struct pollfd p {fd_, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    out_.clear();
    lastAttr_ = -1;
    // Comes last, because Flush discards out_ when the renderer is off and the reset would be
    // lost.
    on_ = false;
}
