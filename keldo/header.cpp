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

Image BuildHeader() {
    Image img(21, std::vector<Cell>(80));
    const unsigned char frame = 3, dim = 8;
    // Frame rows 1 to 10 around the emblem and the two bar areas.
    Put(img, 1, 1, frame, "\xC9");
    Repeat(img, 2, 1, frame, 0xCD, 78);
    Put(img, 80, 1, frame, "\xBB");
    for (int r = 2; r <= 9; ++r) {
        Put(img, 1, r, frame, "\xBA");
        Put(img, 80, r, frame, "\xBA");
    }
    Put(img, 1, 10, frame, "\xC8");
    Repeat(img, 2, 10, frame, 0xCD, 78);
    Put(img, 80, 10, frame, "\xBC");
    Put(img, 23, 2, frame, "\xDA");
    Repeat(img, 24, 2, frame, 0xC4, 50);
    Put(img, 74, 2, frame, "\xBF");
    Put(img, 23, 5, frame, "\xC3");
    Repeat(img, 24, 5, frame, 0xC4, 50);
    Put(img, 74, 5, frame, "\xB4");
    Put(img, 23, 8, frame, "\xC0");
    Repeat(img, 24, 8, frame, 0xC4, 50);
    Put(img, 74, 8, frame, "\xD9");
    for (int r : {3, 4, 6, 7}) {
        Put(img, 23, r, frame, "\xB3");
        Put(img, 74, r, frame, "\xB3");
    }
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
    Put(img, 3, 13, frame, "\xDA");
    Repeat(img, 4, 13, frame, 0xC4, 76);
    Put(img, 80, 13, frame, "\xBF");
    for (int r = 14; r <= 20; ++r) {
        Put(img, 3, r, frame, "\xB3");
        Put(img, 80, r, frame, "\xB3");
    }
    Put(img, 3, 21, frame, "\xC0");
    Repeat(img, 4, 21, frame, 0xC4, 76);
    Put(img, 80, 21, frame, "\xD9");
    return img;
}

}  // namespace

void DrawHeaderScreen() {
    if (!Console || !Console->Active) return;
    std::vector<std::uint8_t> packed = Pack(BuildHeader());
    Console->DrawPackedScreen(packed.data(), static_cast<std::uint16_t>(packed.size()), 80, 1, 1);
    Console->WriteAt(18, 9, 15, std::string(kKeldoVersion, 4));
}
