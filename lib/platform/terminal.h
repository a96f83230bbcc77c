#pragma once
// Draws a screen of PC text cells (CP437 character, PC colour attribute) to
// the terminal on standard output with ANSI sequences. Keeps its own copy of
// what the terminal shows, from which scrolled regions are redrawn. Off when
// standard output is not a terminal.
#include <cstddef>
#include <cstdint>
#include <string>

struct TerminalCell {
    std::uint16_t Ch;    // CP437 code; 0 is drawn as a blank
    std::uint16_t Attr;  // low nibble foreground, high nibble background
};

class TerminalRenderer {
public:
    static constexpr int kCols = 80;
    static constexpr int kRows = 50;
    // Output held back while the terminal takes none (paused with ^S, slow);
    // beyond it the output is dropped and the screen redrawn later.
    static constexpr std::size_t kMaxPending = 65536;
    // How long a terminal that takes no output is waited for before it
    // counts as paused.
    static constexpr int kStallMs = 250;

    // Takes over standard output when it is a terminal that can draw (TERM
    // set and not "dumb"), or when forced, for tests that draw into a pseudo
    // terminal. `fd`, when not -1, is written instead (tests).
    explicit TerminalRenderer(bool force = false, int fd = -1);
    ~TerminalRenderer();  // resets colours, shows the cursor
    TerminalRenderer(const TerminalRenderer&) = delete;
    TerminalRenderer& operator=(const TerminalRenderer&) = delete;

    bool On() const { return on_; }
    // Rows of the screen; cells below it are kept but not drawn, so they
    // cannot land on the terminal's last line.
    void SetRows(int rows);

    // Rows and columns are 0-based.
    void PutCells(int col, int row, const TerminalCell* cells, int count);
    // Scrolls the region up one line; the new bottom line is blanks in attribute 7.
    void ScrollUp(int left, int top, int right, int bottom);
    void FillRegion(int left, int top, int right, int bottom, std::uint8_t attr);
    void MoveCursor(int col, int row);
    void ShowCursor(bool visible);
    // Writes what the terminal takes now, never waiting for it.
    void Flush();
    // Puts the terminal back as it was found (colours, cursor), once; the
    // renderer is off afterwards.
    void Restore();
    // Bytes waiting for the terminal, and whether a redraw is due (tests).
    std::size_t Pending() const { return out_.size(); }
    bool RedrawDue() const { return redraw_; }

private:
    void DrawRow(int row, int fromCol, int toCol);
    void Emit(const std::string& s);
    void CheckSize();
    void Redraw();
    std::string CursorTo(int col, int row) const;

    bool on_ = false;
    bool restored_ = false;
    bool redraw_ = false;
    bool cursorVisible_ = true;
    bool stalled_ = false;
    int fd_ = 1;
    bool ownFd_ = false;
    int rows_ = 25;
    // The part of the screen the terminal window shows.
    int termCols_ = kCols, termRows_ = kRows;
    int curCol_ = 0, curRow_ = 0;
    int lastAttr_ = -1;
    std::string out_;
    TerminalCell shown_[kRows][kCols];
};

// UTF-8 form of a CP437 character; control codes are their CP437 glyphs.
std::string Cp437ToUtf8(std::uint8_t ch);
// True when standard output is a terminal.
bool StdoutIsTerminal();
// True when standard output is a terminal that takes cursor and colour
// sequences: TERM is set and is not "dumb".
bool StdoutCanDraw();
