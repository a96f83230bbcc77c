// Draws a known screen on the terminal it runs in and writes the image it
// holds to <base>.1; after a line on standard input it writes one more
// character, writes the image to <base>.2, and after another line ends.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "lib/console/output.h"

namespace {

bool Dump(const TOutput& console, const std::string& name) {
    std::FILE* f = std::fopen((name + ".tmp").c_str(), "w");
    if (!f) return false;
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            const ConsoleCell& cell = console.Cell(c, r);
            std::fprintf(f, "%d %d%c", cell.Ch, cell.Attr, c == 80 ? '\n' : ' ');
        }
    }
    std::fclose(f);
    return std::rename((name + ".tmp").c_str(), name.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string base = argv[1];
    {
        TOutput console(true);
        console.WritePipeAt(1, 1, 7, 30, "|14Yellow |01Blue|20 on red|07 grey");
        console.WriteAt(1, 2, 0x4F, "White on red");
        const char art[] = {'\xB0', '\xB1', '\xB2', '\xDB', '\x01', '\x03', '\xC4', '\xCD', '\x82', '\x7F', '\xFF', 0};
        console.WriteAt(1, 3, 0x1E, art);
        console.SetWindow(5, 14, 76, 20, true);
        console.TextAttr = 10;
        for (int i = 0; i < 9; ++i) console.WriteLine("scrolling line " + std::to_string(i));
        console.TextAttr = 7;

        // Around a child program that draws in its own colours.
        auto saved = std::make_unique<TScreenImageRec>();
        console.SaveScreen(1, 1, 80, 25, *saved);
        saved->Cells[3][0] = ConsoleCell{'Z', 0x4F1E};  // bits above the colour byte
        console.WriteAt(1, 1, 14, "Y");
        std::fputs("\x1b[2J\x1b[1;1H\x1b[31;42mCHILD OUTPUT\r\n", stdout);
        std::fflush(stdout);
        console.RestoreScreen(*saved);

        console.WriteAt(1, 30, 0x4F, "below the screen");
        console.MoveCursor(76, 20);
        if (!Dump(console, base + ".1")) return 3;
        console.WriteChar('A');  // bottom-right cell: the terminal scrolls later
        std::string line;
        std::getline(std::cin, line);
        console.WriteChar('B');
        if (!Dump(console, base + ".2")) return 3;
        std::getline(std::cin, line);
    }
    return 0;
}
