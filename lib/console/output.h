#pragma once
// The console screen: an in-memory image of 50 rows of 80 cells that is the
// truth for the program, mirrored to the terminal when one is attached and
// the screen is active. Coordinates in the interface are 1-based.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TerminalRenderer;

struct ConsoleCell {
    std::uint16_t Ch;
    std::uint16_t Attr;
};

#pragma pack(push, 1)
// A saved screen: the whole image, then the cursor (1-based), the attribute
// and the saved rectangle (1-based, inclusive).
struct TScreenImageRec {
    ConsoleCell Cells[50][80];
    std::uint8_t CursorColumn;
    std::uint8_t CursorRow;
    std::uint8_t TextAttr;
    std::uint8_t X1;
    std::uint8_t X2;
    std::uint8_t Y1;
    std::uint8_t Y2;
};
#pragma pack(pop)
static_assert(sizeof(TScreenImageRec) == 50 * 80 * 4 + 7);
static_assert(offsetof(TScreenImageRec, CursorColumn) == 16000);
static_assert(offsetof(TScreenImageRec, Y2) == 16006);

class TOutputWindows {
public:
    static constexpr int kCols = 80;
    static constexpr int kRows = 50;

    // active: draw on the terminal (still off when standard output is no
    // terminal). forceTerminal draws even then, for tests in a pseudo terminal.
    explicit TOutputWindows(bool active, bool forceTerminal = false);
    virtual ~TOutputWindows();
    TOutputWindows(const TOutputWindows&) = delete;
    TOutputWindows& operator=(const TOutputWindows&) = delete;

    void EnableCloseButton(bool enabled);
    void SetScreenHeight(std::uint8_t rows);
    void SetWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, bool home);
    void MoveCursor(std::uint8_t x, std::uint8_t y);
    std::uint8_t CursorColumn() const { return static_cast<std::uint8_t>(CursorX + 1); }
    std::uint8_t CursorRow() const { return static_cast<std::uint8_t>(CursorY + 1); }

    virtual void ClearWindow();
    virtual void ScrollWindow();

    void WriteAt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text);
    void WritePipeAt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::uint8_t width, std::string_view text);
    void WriteChar(char ch);
    void WriteLine(std::string_view text);

    void SaveScreen(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, TScreenImageRec& rec) const;
    void RestoreScreen(const TScreenImageRec& rec);
    void DrawPackedScreen(const std::uint8_t* data, std::uint16_t length, std::uint8_t right, std::uint8_t left,
                          std::uint8_t top);

    // Puts the terminal back as it was found (colours, cursor); safe to call
    // more than once, also from a signal-driven shutdown.
    void ReleaseTerminal();

    // The image, 1-based.
    const ConsoleCell& Cell(int col, int row) const { return image_[row - 1][col - 1]; }
    // Characters of one row (zero cells read as blanks), trailing blanks kept.
    std::string RowText(int row) const;
    bool CloseButtonEnabled() const { return closeEnabled_; }
    int WindowLeft() const { return winLeft_ + 1; }
    int WindowTop() const { return winTop_ + 1; }
    int WindowRight() const { return winRight_ + 1; }
    int WindowBottom() const { return winBottom_ + 1; }

    std::int16_t CursorX = 0;
    std::int16_t CursorY = 0;
    std::uint8_t ScreenHeight = 25;
    bool Active = false;
    std::uint8_t TextAttr = 7;
    bool ScrollPending = false;

protected:
    void PutRow(int row, const ConsoleCell* cells);
    void ScrollImage();
    void ScrollConsole();
    void ClampCursor();
    void ConsoleCursor();
    void ConsoleCells(int col, int row, const ConsoleCell* cells, int count);

    ConsoleCell image_[kRows][kCols];
    std::int16_t winLeft_ = 0, winTop_ = 0, winRight_ = 79, winBottom_ = 24;
    bool closeEnabled_ = true;
    std::unique_ptr<TerminalRenderer> term_;
};

// The program's screen object; no code of its own.
class TOutput : public TOutputWindows {
public:
    using TOutputWindows::TOutputWindows;
};
