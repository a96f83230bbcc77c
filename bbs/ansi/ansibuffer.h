#pragma once
// Screen image of 80-column lines that a description text (plain, ANSI art,
// or BBS colour codes) is rendered into the way a terminal would, and that
// is written back as plain text with pipe colour codes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AnsiCell {
    std::uint8_t Ch;
    std::uint8_t Attr;  // low nibble foreground, high nibble background
};

class TAnsiBuffer {
public:
    static constexpr int kColumns = 80;

    // An image of `lines` lines (fewer than 1 count as 1, so there is always
    // a line to write into), BBS codes on, cleared.
    explicit TAnsiBuffer(std::int32_t lines);

    void Clear();

    // Renders a file into the image. Without append the image is cleared
    // first; with append the text continues below what the image holds.
    // False for an empty name or a file that cannot be opened.
    bool LoadFile(const std::string& fileName, bool append);
    // The same for text already in memory (always true).
    bool LoadText(std::string_view data, bool append);

    // Writes the image as pipe-coded text. An existing file is left alone
    // unless overwrite. maxColumn 0 means 80. Result 0, or the I/O error
    // code of creating or writing the file.
    std::uint8_t SaveFile(const std::string& fileName, bool overwrite, bool colourAtLineStart,
                          std::uint8_t maxColumn, bool noHeader) const;
    // The text SaveFile writes.
    std::string SaveText(bool colourAtLineStart, std::uint8_t maxColumn, bool noHeader) const;

    // Feeds bytes to the renderer; false once the loading has stopped
    // (^Z, or LF on the last line).
    bool ProcessBuffer(const char* data, std::size_t size);

    // BBS codes (pipe, @XY@, ^C, ^Y) are recognised while this is on.
    bool BbsCodes = true;

    std::int32_t Lines() const { return lines_; }
    std::int32_t LastLine() const { return lastLine_; }
    // 1-based.
    const AnsiCell& Cell(int column, int line) const {
        return image_[static_cast<std::size_t>(line - 1) * kColumns + static_cast<std::size_t>(column - 1)];
    }
    int CursorColumn() const { return col_; }
    int CursorLine() const { return line_; }
    std::uint8_t Attribute() const { return attr_; }
    bool ClearSeen() const { return clearSeen_; }
    int AaAoState() const { return aaAoState_; }
    int PoState() const { return poState_; }
    int DiLevel() const { return diLevel_; }

private:
    enum class Pending { None, Pipe, PipeDi, At, Ctrl3, Ctrl25 };

    AnsiCell& At(int column, int line) {
        return image_[static_cast<std::size_t>(line - 1) * kColumns + static_cast<std::size_t>(column - 1)];
    }
    void PutChar(std::uint8_t ch);
    void PutText(std::string_view text);
    void MoveTo(int column, int line);
    void ProcessChar(std::uint8_t ch);
    void ProcessAnsiChar(std::uint8_t ch);
    void ProcessCsi(std::uint8_t final);
    int NextParam();
    void FinishLoad();
    void StartAppend();
    bool HasColour() const;
    int LineLength(int line) const;

    std::int32_t lines_;
    std::vector<AnsiCell> image_;
    int col_ = 1, line_ = 1;
    int savedCol_ = 1, savedLine_ = 1;
    std::uint8_t attr_ = 7;
    std::int32_t lastLine_ = 1;
    std::uint8_t lastChar_ = 0;
    int escState_ = 0;
    std::string params_;
    Pending pending_ = Pending::None;
    std::string code_;
    bool clearSeen_ = false;
    int aaAoState_ = 2;
    int poState_ = 1;
    int diLevel_ = 0;
    bool stopped_ = false;
};
