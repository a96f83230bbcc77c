// Draws a known screen on the terminal it runs in, writes the image it holds
// to a file, waits for a line on standard input, then ends normally.
#include <cstdio>
#include <iostream>
#include <string>

#include "lib/console/output.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    {
        TOutput console(true);
        console.WritePipeAt(1, 1, 7, 30, "|14Yellow |01Blue|20 on red|07 grey");
        console.WriteAt(1, 2, 0x4F, "White on red");
        const char art[] = {'\xB0', '\xB1', '\xB2', '\xDB', '\x01', '\x03', '\xC4', '\xCD', '\x82', 0};
        console.WriteAt(1, 3, 0x1E, art);
        console.SetWindow(5, 14, 76, 20, true);
        console.TextAttr = 10;
        for (int i = 0; i < 9; ++i) console.WriteLine("scrolling line " + std::to_string(i));
        console.TextAttr = 7;
        std::FILE* f = std::fopen((std::string(argv[1]) + ".tmp").c_str(), "w");
        if (!f) return 3;
        for (int r = 1; r <= 25; ++r) {
            for (int c = 1; c <= 80; ++c) {
                const ConsoleCell& cell = console.Cell(c, r);
                std::fprintf(f, "%d %d%c", cell.Ch, cell.Attr, c == 80 ? '\n' : ' ');
            }
        }
        std::fclose(f);
        std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]);
        std::string line;
        std::getline(std::cin, line);
    }
    return 0;
}
