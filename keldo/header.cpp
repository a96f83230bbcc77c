// The header screen: a frame with an emblem, the two bar areas, the
// program's name and version, the column titles and the box of the
// process lines. Built as cells and drawn through the packed image decoder.
#include <string>
#include <vector>

#include "keldo/program.h"

namespace {

struct Cell {
    unsigned char ch = ' ';
    unsigned char attr = 7;
};

using Image = std::vector<std::vector<Cell>>;

void Put(Image& img, int col, int row, unsigned char attr, const std::string& text) {
    for (std::size_t i = 0; i < text.size() && col - 1 + static_cast<int>(i) < 80; ++i)
        img[row - 1][col - 1 + i] = Cell{static_cast<unsigned char>(text[i]), attr};
}

void Repeat(Image& img, int col, int row, unsigned char attr, unsigned char ch, int count) {
    Put(img, col, row, attr, std::string(static_cast<std::size_t>(count), static_cast<char>(ch)));
}

// Encodes rows of cells in the packed form: colour bytes when the colour
// changes, runs of blanks and of one character compressed, 24 between rows.
std::vector<std::uint8_t> Pack(const Image& img) {
    std::vector<std::uint8_t> out;
    int fg = 7, bg = 0;
    for (std::size_t r = 0; r < img.size(); ++r) {
        if (r) out.push_back(24);
        const auto& row = img[r];
        std::size_t c = 0;
        while (c < row.size()) {
            std::size_t run = 1;
            while (c + run < row.size() && row[c + run].ch == row[c].ch && row[c + run].attr == row[c].attr && run < 256)
                ++run;
            int cfg = row[c].attr & 15, cbg = row[c].attr >> 4;
            if (row[c].ch != ' ' && cfg != fg) {
                out.push_back(static_cast<std::uint8_t>(cfg));
                fg = cfg;
            }
            if (cbg != bg) {
                out.push_back(static_cast<std::uint8_t>(16 + (cbg & 7)));
                bg = cbg;
            }
            if (row[c].ch == ' ' && run > 1) {
                out.push_back(25);
                out.push_back(static_cast<std::uint8_t>(run - 1));
            } else if (run > 2 || row[c].ch < 32) {
                out.push_back(26);
                out.push_back(static_cast<std::uint8_t>(run - 1));
                out.push_back(row[c].ch);
            } else {
                for (std::size_t k = 0; k < run; ++k) out.push_back(row[c].ch);
            }
            c += run;
        }
    }
    return out;
}

// A horizontal line from column left to column right with its two end characters.
void Rule(Image& img, int row, int left, int right, unsigned char attr, unsigned char lc, unsigned char fill,
          unsigned char rc) {
    Put(img, left, row, attr, std::string(1, static_cast<char>(lc)));
    Repeat(img, left + 1, row, attr, fill, right - left - 1);
    Put(img, right, row, attr, std::string(1, static_cast<char>(rc)));
}

// The two side characters of the rows top to bottom.
void Sides(Image& img, int top, int bottom, int left, int right, unsigned char attr, unsigned char ch) {
    const std::string side(1, static_cast<char>(ch));
    for (int r = top; r <= bottom; ++r) {
        Put(img, left, r, attr, side);
        Put(img, right, r, attr, side);
    }
}

Image BuildHeader() {
    Image img(21, std::vector<Cell>(80));
    const unsigned char frame = 3, dim = 8;
    // Frame rows 1 to 10 around the emblem and the two bar areas.
    Rule(img, 1, 1, 80, frame, 0xC9, 0xCD, 0xBB);
    Sides(img, 2, 9, 1, 80, frame, 0xBA);
    Rule(img, 10, 1, 80, frame, 0xC8, 0xCD, 0xBC);
    Rule(img, 2, 23, 74, frame, 0xDA, 0xC4, 0xBF);
    Rule(img, 5, 23, 74, frame, 0xC3, 0xC4, 0xB4);
    Rule(img, 8, 23, 74, frame, 0xC0, 0xC4, 0xD9);
    Sides(img, 3, 4, 23, 74, frame, 0xB3);
    Sides(img, 6, 7, 23, 74, frame, 0xB3);
    Put(img, 75, 3, dim, "%");
    Put(img, 75, 6, dim, "%");
    // The emblem.
    const char* emblem[] = {"  \xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC  ", " \xDB\xDB\xDF\xDF\xDF\xDF\xDF\xDF\xDB\xDB ",
                            " \xDB\xDB \xDC\xDC\xDC\xDC \xDB\xDB ", " \xDB\xDB \xDF\xDF\xDF\xDF \xDB\xDB ",
                            " \xDB\xDB\xDC\xDC\xDC\xDC\xDC\xDC\xDB\xDB ", "  \xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF  "};
    for (int i = 0; i < 6; ++i) Put(img, 6, 2 + i, 11, emblem[i]);
    Put(img, 11, 9, dim, "kELDO v");
    // Column titles on a rule, then the box of the process lines.
    Repeat(img, 1, 12, dim, 0xC4, 80);
    Put(img, 5, 12, 15, "Process");
    Put(img, 29, 12, 15, "Status");
    Put(img, 67, 12, 15, "Result");
    Rule(img, 13, 3, 80, frame, 0xDA, 0xC4, 0xBF);
    Sides(img, 14, 20, 3, 80, frame, 0xB3);
    Rule(img, 21, 3, 80, frame, 0xC0, 0xC4, 0xD9);
    return img;
}

}  // namespace

void DrawHeaderScreen() {
    if (!Console || !Console->Active) return;
    std::vector<std::uint8_t> packed = Pack(BuildHeader());
    Console->DrawPackedScreen(packed.data(), static_cast<std::uint16_t>(packed.size()), 80, 1, 1);
    Console->WriteAt(18, 9, 15, std::string(kKeldoVersion, 4));
}
