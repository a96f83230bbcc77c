/*
 * Draws text with ANSI sequences and BBS colour codes into a grid of character and attribute
 * cells, and writes the grid back as text with pipe codes. ProcessBuffer handles line ends and the
 * end mark, ProcessChar completes a BBS code already begun, and ProcessAnsiChar runs escape
 * sequences and starts new codes; what remains reaches PutChar. Parser state lives in members, so
 * a sequence may be split across two blocks. FinishLoad has to follow the last block, as it fills
 * the gaps that cursor moves left. Columns and lines count from 1.
 */
#include "bbs/ansi/ansibuffer.h"

#include <algorithm>
#include <memory>

#include "lib/files/filebuffer.h"
#include "lib/files/files.h"

namespace {

// ANSI colour number to PC colour.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// ^C digit to attribute.
constexpr std::uint8_t kCtrlCAttr[10] = {7, 11, 14, 5, 31, 2, 12, 9, 1, 3};
// Keeps a hostile "ESC[99999999..." from growing without bound.
constexpr std::size_t kMaxParamText = 64;
// Keeps the digit arithmetic, and the cursor sums made from it, far below the range of int.
constexpr int kMaxParam = 9999;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Accepts capitals only, which the "@" codes rely on to leave more ordinary text alone; AnyHex
// adds the small letters for the ^Y codes.
int UpperHex(std::uint8_t c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int AnyHex(std::uint8_t c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return UpperHex(c);
}

// Two decimal digits as a number, -1 otherwise.
int TwoDigits(const std::string& s) {
    if (s.size() != 2 || !IsDigit(static_cast<std::uint8_t>(s[0])) || !IsDigit(static_cast<std::uint8_t>(s[1])))
        return -1;
    return (s[0] - '0') * 10 + (s[1] - '0');
}

std::string Pad2(int n) {
    std::string s;
    s += static_cast<char>('0' + (n / 10) % 10);
    s += static_cast<char>('0' + n % 10);
    return s;
}

}  // namespace

// A count below 1 becomes 1, so cell 1,1 exists from the start. image_ is sized from lines_, so
// the class must declare lines_ before it.
TAnsiBuffer::TAnsiBuffer(std::int32_t lines)
    : lines_(lines < 1 ? 1 : lines), image_(static_cast<std::size_t>(lines_) * kColumns, AnsiCell{0, 0}) {
    Clear();
}

void TAnsiBuffer::Clear() {
    col_ = 1;
    line_ = 1;
    savedCol_ = 1;
    savedLine_ = 1;
    lastLine_ = 1;
    attr_ = 7;
    pending_ = Pending::None;
    code_.clear();
    // These three values mean that no such code was seen; SaveText then writes nothing for them.
    poState_ = 1;
    aaAoState_ = 2;
    diLevel_ = 0;
    clearSeen_ = false;
    // Character 0 marks a cell that was never written, as distinct from a space. LineLength and
    // FinishLoad depend on that difference.
    std::fill(image_.begin(), image_.end(), AnsiCell{0, 0});
    escState_ = 0;
    params_.clear();
    lastChar_ = 0;
    stopped_ = false;
}

void TAnsiBuffer::PutChar(std::uint8_t ch) {
    At(col_, line_) = AnsiCell{ch, attr_};
    // The cursor wraps as soon as the last column is filled, so a line feed after a full line
    // leaves an empty line. SaveText omits the line end after full lines for this reason.
    if (col_ < kColumns) {
        ++col_;
    } else if (line_ < lines_) {
        col_ = 1;
        ++line_;
    }
    // On the last cell of the last line the cursor stays: the image is full.
}

void TAnsiBuffer::PutText(std::string_view text) {
    for (char c : text) PutChar(static_cast<std::uint8_t>(c));
}

void TAnsiBuffer::MoveTo(int column, int line) {
    col_ = std::clamp(column, 1, static_cast<int>(kColumns));
    line_ = std::clamp(line, 1, static_cast<int>(lines_));
}

void TAnsiBuffer::StartAppend() {
    int last = 1;
    for (int l = lines_; l >= 1; --l) {
        bool used = false;
        for (int c = 1; c <= kColumns && !used; ++c) {
            std::uint8_t ch = At(c, l).Ch;
            // Unwritten cells, spaces and character 255 all look blank, so lines holding only
            // these are appended over.
            used = ch != 0 && ch != 32 && ch != 255;
        }
        if (used) {
            last = l;
            break;
        }
    }
    lastLine_ = last;
    MoveTo(1, last + 1);
    // A code or escape sequence left unfinished by the earlier text must not swallow the first
    // bytes of the new one. Colour and header states carry over.
    pending_ = Pending::None;
    code_.clear();
    escState_ = 0;
    params_.clear();
    stopped_ = false;
}

bool TAnsiBuffer::ProcessBuffer(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !stopped_; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(data[i]);
        if (line_ > lastLine_) lastLine_ = line_;
        // Handled ahead of the code states, so a line feed is not collected into a code. It also
        // returns to column 1, which makes a lone line feed a full line end.
        if (b == 10) {
            if (line_ >= lines_) {
                stopped_ = true;
                break;
            }
            // An unfinished pipe code turns out to be text and is written before the line changes.
            // code_ holds at most one character here, since a second would have completed it.
            if (pending_ == Pending::Pipe) {
                PutChar('|');
                if (!code_.empty()) PutChar(static_cast<std::uint8_t>(code_[0]));
                pending_ = Pending::None;
                code_.clear();
            }
            MoveTo(1, line_ + 1);
        } else if (b == 26) {
            // Ctrl-Z is the DOS end-of-text mark; bytes after it are not drawn.
            stopped_ = true;
        } else {
            ProcessChar(b);
        }
    }
    return !stopped_;
}

void TAnsiBuffer::ProcessChar(std::uint8_t ch) {
    switch (pending_) {
    case Pending::None:
        ProcessAnsiChar(ch);
        return;

    case Pending::Pipe: {
        // A second bar writes one bar and keeps waiting, so "||07" shows "|" and then sets colour
        // 7.
        if (ch == '|' && code_.empty()) {
            PutChar('|');
            return;
        }
        // A space cannot be part of a code, so "| " and "|A " come out as typed.
        if (ch == ' ') {
            PutChar('|');
            PutText(code_);
            PutChar(' ');
            pending_ = Pending::None;
            code_.clear();
            return;
        }
        code_ += static_cast<char>(ch);
        if (code_.size() < 2) return;
        std::string code = code_;
        pending_ = Pending::None;
        code_.clear();
        int n = TwoDigits(code);
        // 0 to 15 replace the low half of the attribute and 16 to 31 the high half: "|17" on
        // attribute 0x07 gives 0x17. Numbers from 32 up fall through to plain text.
        if (n >= 0 && n <= 31) {
            if (n <= 15)
                attr_ = static_cast<std::uint8_t>((attr_ & 0xF0) | n);
            else
                attr_ = static_cast<std::uint8_t>((attr_ & 0x0F) | ((n - 16) << 4));
        } else if (code == "AA") {
            // This code and the next few are only remembered as states. SaveText writes them in
            // its header, not at the place where they stood.
            aaAoState_ = 1;
        } else if (code == "AO") {
            aaAoState_ = 0;
        } else if (code == "CL") {
            clearSeen_ = true;
        } else if (code == "PO") {
            poState_ = 0;
        } else if (code == "DI") {
            pending_ = Pending::PipeDi;
        } else {
            // Ordinary text: the "|" must not start another code.
            bool codes = BbsCodes;
            // The characters go through ProcessAnsiChar, not PutChar, so that controls among them
            // still work: in a bar followed by ESC and "[", the bar is drawn and the escape
            // sequence begins.
            BbsCodes = false;
            ProcessAnsiChar('|');
            ProcessAnsiChar(static_cast<std::uint8_t>(code[0]));
            ProcessAnsiChar(static_cast<std::uint8_t>(code[1]));
            BbsCodes = codes;
        }
        return;
    }

    case Pending::PipeDi: {
        code_ += static_cast<char>(ch);
        if (code_.size() < 2) return;
        std::string code = code_;
        pending_ = Pending::None;
        code_.clear();
        int n = TwoDigits(code);
        // Levels are kept in steps of ten: "|DI30" becomes 4, which SaveText writes as (4 - 1) *
        // 10 = 30, while "|DI05" becomes 1 and is written as "|DI01".
        if (n == 0)
            diLevel_ = 0;
        else if (n > 0)
            diLevel_ = n / 10 + 1;
        else {
            PutChar('|');
            PutText(code);
        }
        return;
    }

    case Pending::At: {
        bool x = !code_.empty() && code_[0] == 'X';
        std::size_t pos = code_.size() - (x ? 1 : 0);  // hex digits so far
        bool fits;
        // The accepted form is an optional X, two capital hex digits and a closing "@". Each byte
        // is checked as it arrives, so ordinary text is given up early.
        if (code_.empty())
            fits = ch == 'X' || UpperHex(ch) >= 0;
        else if (pos < 2)
            fits = UpperHex(ch) >= 0;
        else
            fits = ch == '@';
        // All that was held back is written out with the current byte, so "joe@home" appears
        // unchanged: "h" is no capital hex digit.
        if (!fits) {
            PutChar('@');
            PutText(code_);
            PutChar(ch);
            pending_ = Pending::None;
            code_.clear();
            return;
        }
        // With two digits collected, the byte that fits can only be the closing "@", so the colour
        // is complete.
        if (pos == 2) {
            std::size_t h = x ? 1 : 0;
            int h1 = UpperHex(static_cast<std::uint8_t>(code_[h]));
            int h2 = UpperHex(static_cast<std::uint8_t>(code_[h + 1]));
            attr_ = static_cast<std::uint8_t>(h1 + 16 * h2);
            pending_ = Pending::None;
            code_.clear();
            return;
        }
        code_ += static_cast<char>(ch);
        return;
    }

    case Pending::Ctrl3:
        pending_ = Pending::None;
        if (IsDigit(ch)) {
            attr_ = kCtrlCAttr[ch - '0'];
        } else {
            PutChar(3);
            PutChar(ch);
        }
        return;

    case Pending::Ctrl25: {
        if (ch == 25 && code_.empty()) {
            PutChar(25);
            return;
        }
        code_ += static_cast<char>(ch);
        if (code_.size() < 2) return;
        std::string code = code_;
        pending_ = Pending::None;
        code_.clear();
        std::uint8_t c1 = static_cast<std::uint8_t>(code[0]);
        std::uint8_t c2 = static_cast<std::uint8_t>(code[1]);
        int hex = AnyHex(c2);
        // The low three bits are an ANSI colour number and bit 3 is brightness: "c9" gives
        // kAnsiToPc[1] | 8 = 4 | 8 = 12. The background stays.
        if (c1 == 'c' && hex >= 0) {
            std::uint8_t fg = static_cast<std::uint8_t>(kAnsiToPc[hex & 7] | (hex & 8));
            attr_ = static_cast<std::uint8_t>((attr_ & 0xF0) | fg);
        } else if (c1 == 'z' && c2 >= '0' && c2 <= '7') {
            attr_ = static_cast<std::uint8_t>((attr_ & 0x0F) | (kAnsiToPc[c2 - '0'] << 4));
        } else if (c1 == 'n' && c2 == '1') {
            MoveTo(1, line_ + 1);
        } else if (c1 == 'q' && c2 == '1') {
            // accepted, no effect
        } else {
            // An unknown pair is drawn as text, with its lead character.
            PutChar(25);
            PutChar(c1);
            PutChar(c2);
        }
        return;
    }
    }
}

void TAnsiBuffer::ProcessAnsiChar(std::uint8_t ch) {
    lastChar_ = ch;
    if (escState_ == 1) {
        if (ch == '[') {
            escState_ = 2;
            params_.clear();
        } else {
            // ESC followed by anything but "[" is dropped together with that byte.
            escState_ = 0;
        }
        return;
    }
    if (escState_ == 2) {
        if (IsDigit(ch) || ch == ';' || ch == '?') {
            // Digits beyond the limit are dropped but still consumed, so an overlong sequence ends
            // at its final letter and does not spill onto the screen.
            if (params_.size() < kMaxParamText) params_ += static_cast<char>(ch);
            return;
        }
        escState_ = 0;
        ProcessCsi(ch);
        return;
    }
    switch (ch) {
    // Drawing a zero byte would make the cell look unwritten, so it is skipped.
    case 0:
        return;
    case 9:
        // A tab moves eight columns on, not to the next multiple of eight: from column 3 it goes
        // to 11. The cells between stay unwritten until FinishLoad.
        col_ = std::min(col_ + 8, static_cast<int>(kColumns));
        return;
    case 12:
        // A form feed is only recorded for the saved header; the image keeps its contents.
        clearSeen_ = true;
        return;
    case 13:
        col_ = 1;
        return;
    case 27:
        escState_ = 1;
        return;
    default:
        break;
    }
    if (BbsCodes) {
        Pending p = Pending::None;
        if (ch == 3)
            p = Pending::Ctrl3;
        else if (ch == 25)
            p = Pending::Ctrl25;
        else if (ch == '@')
            p = Pending::At;
        else if (ch == '|')
            p = Pending::Pipe;
        if (p != Pending::None) {
            pending_ = p;
            code_.clear();
            return;
        }
    }
    PutChar(ch);
}

// Takes the first number off params_: "12;5" returns 12 and leaves "5". An empty field gives 0,
// and a "?" is consumed like a separator.
int TAnsiBuffer::NextParam() {
    std::size_t i = 0;
    int value = 0;
    while (i < params_.size() && IsDigit(static_cast<std::uint8_t>(params_[i]))) {
        value = std::min(value * 10 + (params_[i] - '0'), kMaxParam);
        ++i;
    }
    if (i < params_.size()) ++i;  // the separator goes with the number
    params_.erase(0, i);
    return value;
}

void TAnsiBuffer::ProcessCsi(std::uint8_t final) {
    auto count = [this]() {
        int n = NextParam();
        return n == 0 ? 1 : n;
    };
    switch (final) {
    case 'A':
        MoveTo(col_, line_ - count());
        break;
    case 'B':
        MoveTo(col_, line_ + count());
        break;
    case 'C':
        MoveTo(col_ + count(), line_);
        break;
    case 'D':
        MoveTo(col_ - count(), line_);
        break;
    case 'H':
    case 'f': {
        // The sequence gives the line before the column. Each read consumes text, so they need
        // separate statements; C++ does not fix the order in which arguments are evaluated.
        int l = count();
        int c = count();
        MoveTo(c, l);
        break;
    }
    case 'J':
        clearSeen_ = true;
        break;
    case 'K':
        // Erases with written spaces in the current colour, so the line then counts as full width.
        for (int c = col_; c <= kColumns; ++c) At(c, line_) = AnsiCell{' ', attr_};
        break;
    case 'm':
        // Runs at least once, so "ESC[m" without numbers reads as 0 and resets the colour.
        do {
            int p = NextParam();
            if (p == 0) {
                attr_ = 7;
            } else if (p == 1) {
                attr_ |= 0x08;
            } else if (p == 5) {
                attr_ |= 0x80;
            } else if (p == 7) {
                // Swaps the two three-bit colours, keeps blink and drops brightness: 0x1F becomes
                // 0x71.
                std::uint8_t fg = attr_ & 0x07, bg = (attr_ >> 4) & 0x07;
                attr_ = static_cast<std::uint8_t>((attr_ & 0x80) | (fg << 4) | bg);
            } else if (p >= 30 && p <= 37) {
                // Keeps the background, blink and brightness: 31 on 0x0F gives 0x08 | 4 = 0x0C.
                attr_ = static_cast<std::uint8_t>((attr_ & 0xF8) | kAnsiToPc[p - 30]);
            } else if (p >= 40 && p <= 47) {
                attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | (kAnsiToPc[p - 40] << 4));
            }
        } while (!params_.empty());
        break;
    case 's':
        savedCol_ = col_;
        savedLine_ = line_;
        break;
    case 'u':
        MoveTo(savedCol_, savedLine_);
        break;
    default:
        break;
    }
    params_.clear();
}

void TAnsiBuffer::FinishLoad() {
    for (int l = 1; l <= lastLine_; ++l) {
        // Only cells up to the last written one are filled, so line lengths do not change.
        int len = LineLength(l);
        for (int c = 1; c <= len; ++c) {
            AnsiCell& cell = At(c, l);
            if (cell.Ch == 0) cell.Ch = ' ';
            // Besides the gaps, this turns characters drawn black on black into ordinary grey.
            if (cell.Attr == 0) cell.Attr = 7;
        }
    }
}

bool TAnsiBuffer::LoadText(std::string_view data, bool append) {
    if (append)
        StartAppend();
    else
        Clear();
    // A stop at Ctrl-Z or at the last line is a normal end, so the result is not passed on.
    ProcessBuffer(data.data(), data.size());
    FinishLoad();
    return true;
}

int TAnsiBuffer::LineLength(int line) const {
    for (int c = kColumns; c >= 1; --c) {
        // Written spaces count towards the length; only untouched cells at the end are left out.
        if (Cell(c, line).Ch != 0) return c;
    }
    return 0;
}

bool TAnsiBuffer::HasColour() const {
    for (int l = 1; l <= lastLine_; ++l) {
        int len = LineLength(l);
        for (int c = 1; c <= len; ++c) {
            std::uint8_t a = Cell(c, l).Attr;
            if (a != 7 && a != 0) return true;
        }
    }
    return false;
}

std::string TAnsiBuffer::SaveText(bool colourAtLineStart, std::uint8_t maxColumn, bool noHeader) const {
    std::string out;
    bool colour = HasColour();
    // Matches the colour that the header sets with "|07|16", so a code is needed only where a cell
    // differs from it.
    int curFg = 7, curBg = 0;
    if (!noHeader) {
        out += "|07|16";
        out += clearSeen_ ? "|CL" : "|[X01|[Y01";
        if (aaAoState_ == 0)
            out += "|AO";
        else if (aaAoState_ == 1)
            out += "|AA";
        if (poState_ == 0) out += "|PO";
        if (diLevel_ == 1)
            out += "|DI01";
        else if (diLevel_ >= 2 && diLevel_ <= 10)
            out += "|DI" + Pad2((diLevel_ - 1) * 10);
    }
    int limit = (maxColumn == 0 || maxColumn > kColumns) ? kColumns : maxColumn;
    for (int l = 1; l <= lastLine_; ++l) {
        int len = std::min(LineLength(l), limit);
        for (int c = 1; c <= len; ++c) {
            const AnsiCell& cell = Cell(c, l);
            if (colour) {
                int fg = cell.Attr & 0x0F, bg = cell.Attr >> 4;
                // Forces both codes at each line start, so that a line keeps its colours when
                // shown alone.
                bool start = colourAtLineStart && c == 1;
                if (fg != curFg || start) {
                    out += '|';
                    out += Pad2(fg);
                    curFg = fg;
                }
                if (bg != curBg || start) {
                    out += '|';
                    // Backgrounds are written 16 higher, the reverse of the loading step:
                    // background 1 becomes "|17".
                    out += Pad2(bg + 16);
                    curBg = bg;
                }
            }
            // Control characters become spaces, as they would act as commands when the text is
            // loaded again.
            out += cell.Ch < 32 ? ' ' : static_cast<char>(cell.Ch);
        }
        if (len != kColumns) out += "\r\n";
    }
    return out;
}

bool TAnsiBuffer::LoadFile(const std::string& fileName, bool append) {
    if (fileName.empty()) return false;
    // The image is prepared before the open: a file that cannot be opened
    // still leaves a cleared image behind.
    if (append)
        StartAppend();
    else
        Clear();
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, fileName, 8192, 1, FileOpenMode::OpenExisting, AccessReadShared)) return false;
    std::vector<char> block(8192);
    for (;;) {
        std::int32_t got = 0;
        f->ReadBlock(block.data(), static_cast<std::int32_t>(block.size()), got);
        // Ends at the end of the file, and also when parsing has stopped, so the rest of a long
        // file is not read.
        if (got <= 0 || !ProcessBuffer(block.data(), static_cast<std::size_t>(got))) break;
    }
    f->Close();
    FinishLoad();
    return true;
}

std::uint8_t TAnsiBuffer::SaveFile(const std::string& fileName, bool overwrite, bool colourAtLineStart,
                                   std::uint8_t maxColumn, bool noHeader) const {
    // An existing file that may not be overwritten is left alone and gives 0, the same result as a
    // completed save.
    if (!overwrite && IsFile(fileName)) return 0;
    std::unique_ptr<TFileBuffer> f;
    // If no error code was recorded, IoWriteError stands in, so that a failure is not reported as
    // 0.
    if (!OpenBufferedFile(f, fileName, 8192, 1, FileOpenMode::CreateAlways, AccessShared))
        return static_cast<std::uint8_t>(LastIoError ? LastIoError : IoWriteError);
    std::string text = SaveText(colourAtLineStart, maxColumn, noHeader);
    for (std::size_t pos = 0; pos < text.size(); pos += 8192) {
        std::size_t n = std::min<std::size_t>(8192, text.size() - pos);
        f->WriteBlock(text.data() + pos, static_cast<std::int32_t>(n));
    }
    // Buffered bytes may reach the disk only here, so the close decides whether the save
    // succeeded.
    if (!f->Close()) return static_cast<std::uint8_t>(LastIoError ? LastIoError : IoWriteError);
    return 0;
}
