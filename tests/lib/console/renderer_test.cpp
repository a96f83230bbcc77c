// Runs a program that draws on the console inside a real terminal (tmux) and
// compares what the terminal shows, characters and colours, with the image
// the program holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/terminal.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::CaptureCommand;

// Colours are PC attribute numbers 0-15. -1 stands for the terminal's own default colour, so it
// can never equal a colour taken from an attribute.
struct Shown {
    int ch = ' ';
    int fg = -1, bg = -1;
};

// ANSI colour number (0-15) from an SGR parameter list entry, or -1.
int AnsiToPc(int ansi) {
    // ANSI gives bit 0 to red and bit 2 to blue, the PC attribute has them the other way round, so
    // the table swaps these two bits: 1 becomes 4, 3 becomes 6, and 0, 2, 5 and 7 stay. It knows
    // the eight base colours only; callers add 8 for the bright ones.
    static const int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsiToPc[ansi & 7];
}

// Parses capture-pane -e output into cells.
std::vector<std::vector<Shown>> ParsePane(const std::string& text, const std::map<std::string, int>& glyphs) {
    std::vector<std::vector<Shown>> rows;
    std::istringstream in(text);
    std::string line;
    // Declared outside the line loop on purpose: a row that starts without a sequence goes on in
    // the colours the previous row ended with.
    int fg = -1, bg = -1;
    while (std::getline(in, line)) {
        std::vector<Shown> row;
        for (size_t i = 0; i < line.size();) {
            // Any sequence is read up to the next 'm' and taken as colours. If no 'm' follows, j
            // stops at the line's end and the rest of the line yields no cells.
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                size_t j = i + 2;
                while (j < line.size() && line[j] != 'm') ++j;
                std::vector<int> params;
                std::stringstream ps(line.substr(i + 2, j - i - 2));
                std::string item;
                while (std::getline(ps, item, ';')) params.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
                // "ESC[m" has no parameters and means the same as "ESC[0m".
                if (params.empty()) params.push_back(0);
                for (size_t k = 0; k < params.size(); ++k) {
                    int p = params[k];
                    // Parameters apply from left to right. "1;33;44" gives fg 6 and bg 1: the 1
                    // matches no branch, so bold does not count as a bright colour.
                    if (p == 0) fg = bg = -1;
                    else if (p >= 30 && p <= 37) fg = AnsiToPc(p - 30);
                    else if (p >= 90 && p <= 97) fg = AnsiToPc(p - 90) + 8;
                    else if (p >= 40 && p <= 47) bg = AnsiToPc(p - 40);
                    else if (p >= 100 && p <= 107) bg = AnsiToPc(p - 100) + 8;
                    else if (p == 39) fg = -1;
                    else if (p == 49) bg = -1;
                    else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
                        // Palette form 38;5;n or 48;5;n: n = 9 becomes AnsiToPc(1) + 8 = 12. From
                        // 16 on there is no PC equivalent, and -2 matches neither an attribute
                        // colour nor the default.
                        int n = params[k + 2];
                        int pc = n < 8 ? AnsiToPc(n) : (n < 16 ? AnsiToPc(n - 8) + 8 : -2);
                        (p == 38 ? fg : bg) = pc;
                        // Steps over the two arguments. Otherwise the last 0 of 38;5;0 would be
                        // read as a reset of both colours.
                        k += 2;
                    }
                }
                i = j + 1;
                continue;
            }
            // The lead byte tells how many bytes the UTF-8 character has. Each character counts as
            // one column, which the comparison by index relies on.
            size_t len = 1;
            unsigned char b = static_cast<unsigned char>(line[i]);
            if (b >= 0xF0) len = 4;
            else if (b >= 0xE0) len = 3;
            else if (b >= 0xC0) len = 2;
            std::string g = line.substr(i, len);
            auto it = glyphs.find(g);
            Shown s;
            s.ch = it == glyphs.end() ? -1 : it->second;
            s.fg = fg;
            s.bg = bg;
            row.push_back(s);
            i += len;
        }
        rows.push_back(row);
    }
    return rows;
}

// ch 0 marks a cell never written. In attr, bits 0-3 are the foreground and bits 4-7 the
// background.
struct ImageCell {
    int ch = 0, attr = 0;
};
using Image = std::vector<std::vector<ImageCell>>;

// Reads 2000 pairs of decimal numbers, row by row. A missing or short file raises no error here:
// the cells it does not cover stay 0 and count as never written.
Image ReadImage(const std::string& file) {
    Image img(25, std::vector<ImageCell>(80));
    std::ifstream in(file);
    for (auto& row : img)
        for (auto& cell : row) in >> cell.ch >> cell.attr;
    return img;
}

// Gives up after 200 waits of 50 ms, about 10 seconds, and returns the name either way, so callers
// must test for the file again.
std::string WaitForFile(const std::string& file) {
    for (int i = 0; i < 200 && !testsupport::FileExists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A file is visible before its content is complete; this pause gives the writer and the
    // terminal time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return file;
}

// Every row of the 25-row terminal against the image: a written cell shows its
// character in its colours (the attribute's low byte), a never written one a blank.
void ExpectPaneShows(const std::string& pane, const Image& img, const char* phase) {
    std::map<std::string, int> glyphs;
    // Code 0 is left out because it means "never written" in the image.
    for (int c = 1; c < 256; ++c) glyphs[Cp437ToUtf8(static_cast<std::uint8_t>(c))] = c;
    glyphs[" "] = ' ';
    auto rows = ParsePane(pane, glyphs);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_GE(rows.size(), 25u) << phase;
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            const ImageCell& want = img[r][c];
            const bool present = static_cast<size_t>(c) < rows[r].size();
            if (want.ch == 0) {
                if (present) {
                    EXPECT_EQ(rows[r][c].ch, ' ') << phase << " row " << r + 1 << " col " << c + 1;
                }
                continue;
            }
            ASSERT_TRUE(present) << phase << " row " << r + 1 << " col " << c + 1;
            const Shown& s = rows[r][c];
            EXPECT_EQ(s.ch, want.ch) << phase << " row " << r + 1 << " col " << c + 1;
            // Attribute 0x1F asks for fg 15 and bg 1. Attribute 7 asks for an explicit black
            // background: a cell left in the default colour has -1 and fails.
            EXPECT_EQ(s.fg, want.attr & 15) << phase << " row " << r + 1 << " col " << c + 1;
            EXPECT_EQ(s.bg, (want.attr >> 4) & 15) << phase << " row " << r + 1 << " col " << c + 1;
        }
    }
}

TEST(ConsoleRenderer, TerminalShowsTheImage) {
    ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is required";
    testsupport::TempDir dir;
    // A socket name of its own gives the test a separate tmux server, so kill-server below cannot
    // end anyone else's sessions.
    const std::string sock = "zbl" + dir.Path().substr(dir.Path().size() - 7, 6);
    const std::string dump = dir / "image";
    const std::string tm = "tmux -L " + sock + " -f /dev/null ";
    // The sleep keeps the pane alive after the program ends, so that its final state can still be
    // captured.
    std::string cmd = tm + "new-session -d -x 80 -y 25 \"env LANG=C.UTF-8 TERM=screen " CONSOLE_DEMO " '" + dump +
                      "'; printf after; sleep 30\"";
    ASSERT_EQ(std::system(("LANG=C.UTF-8 " + cmd).c_str()), 0);
    // -e keeps the colour sequences and -N the trailing spaces; without them written blanks at a
    // row's end could be missing.
    const std::string capture = tm + "capture-pane -p -e -N -t 0";

    // The last cell of the window is written: the image has scrolled, the
    // terminal has not yet.
    ASSERT_TRUE(testsupport::FileExists(WaitForFile(dump + ".1")));
    Image before = ReadImage(dump + ".1");
    // The expected screen differs from the dump in this cell: the 'A' is still in row 20. The
    // second dump has it one row up, at [18][75].
    before[19][75] = ImageCell{'A', 7};
    ExpectPaneShows(CaptureCommand(capture), before, "after the bottom-right cell");

    // The next character scrolls the terminal too.
    std::system((tm + "send-keys -t 0 Enter").c_str());
    ASSERT_TRUE(testsupport::FileExists(WaitForFile(dump + ".2")));
    Image after = ReadImage(dump + ".2");
    EXPECT_EQ(after[18][75].ch, 'A');
    EXPECT_EQ(after[19][4].ch, 'B');
    ExpectPaneShows(CaptureCommand(capture), after, "after the next character");

    // End the program normally: cursor shown again and colours reset.
    std::system((tm + "send-keys -t 0 Enter").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string cursor = CaptureCommand(tm + "display -p -t 0 '#{cursor_flag}'");
    std::string shell = CaptureCommand(tm + "capture-pane -p -e -t 0");
    // Everything needed has been captured by now. The server ends before the checks because a
    // failed ASSERT would return at once.
    std::system((tm + "kill-server").c_str());
    EXPECT_EQ(cursor.substr(0, 1), "1");
    size_t pos = shell.find("after");
    ASSERT_NE(pos, std::string::npos);
    // The text printed after the program is in the terminal's own colours.
    std::string lead = shell.substr(0, pos);
    // Only the last sequence before the text matters. With none at all the text is in the default
    // colours anyway.
    size_t esc = lead.rfind('\x1b');
    if (esc != std::string::npos) {
        std::string last = lead.substr(esc);
        EXPECT_TRUE(last.rfind("\x1b[0m", 0) == 0 || last.rfind("\x1b[39m", 0) == 0 || last.rfind("\x1b[49m", 0) == 0)
            << "last sequence before the shell's text: " << last.substr(1);
    }
}

}  // namespace
