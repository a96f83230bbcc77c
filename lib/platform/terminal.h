#pragma once
// Draws a screen of PC text cells (CP437 character, PC colour attribute) to
// the terminal on standard output with ANSI sequences. Keeps its own copy of
// what the terminal shows, from which scrolled regions are redrawn. Off when
// standard output is not a terminal.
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

    // Takes over standard output when it is a terminal (or when forced, for
    // tests that draw into a pseudo terminal).
    explicit TerminalRenderer(bool force = false);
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
    void Flush();
    // Puts the terminal back as it was found (colours, cursor); idempotent.
    void Restore();

private:
    void DrawRow(int row, int fromCol, int toCol);
    void Emit(const std::string& s);

    bool on_ = false;
    int fd_ = 1;
    int rows_ = 25;
    int curCol_ = 0, curRow_ = 0;
    int lastAttr_ = -1;
    std::string out_;
    TerminalCell shown_[kRows][kCols];
};

// UTF-8 form of a CP437 character; control codes are their CP437 glyphs.
std::string Cp437ToUtf8(std::uint8_t ch);
// True when standard output is a terminal.
bool StdoutIsTerminal();
