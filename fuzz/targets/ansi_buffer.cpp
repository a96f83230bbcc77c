// The screen image TAnsiBuffer: descriptions as plain text, ANSI art or
// BBS colour codes.
//
// The input's first byte gives the image's height and the save options;
// the rest is rendered from memory and from a file (read in blocks, so a
// code may span two reads), and both images must be equal cell for cell.
// The cursor never leaves the image, the file saved holds what SaveText
// gives, an existing file is kept unless overwritten, and a second text
// appended below keeps the image in bounds.
#include <string>

#include "bbs/ansi/ansibuffer.h"
#include "fuzz/support/fuzz.h"

namespace {

void CheckBounds(const TAnsiBuffer& b, const char* when) {
    const std::string w = when;
    FUZZ_CHECK(b.CursorColumn() >= 1 && b.CursorColumn() <= TAnsiBuffer::kColumns,
               w + ": column " + std::to_string(b.CursorColumn()));
    FUZZ_CHECK(b.CursorLine() >= 1 && b.CursorLine() <= b.Lines(), w + ": line " + std::to_string(b.CursorLine()));
    FUZZ_CHECK(b.LastLine() >= 1 && b.LastLine() <= b.Lines(), w + ": last line " + std::to_string(b.LastLine()));
}

std::string Art() {
    std::string s = "\x1b[2J\x1b[1;33;44mTitle\x1b[0m\r\n";
    for (int i = 0; i < 60; ++i)
        s += "\x1b[" + std::to_string(i % 8 + 30) + "m|0" + std::to_string(i % 10) + "@1F@ line " +
             std::to_string(i) + " \x03" + std::to_string(i % 10) + "\x19" + "c7 text\r\n";
    return s;
}

}  // namespace

void FuzzSetUp() {}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    seeds.Add("plain", std::string("\x0a") + "A plain description\r\nof two lines\r\n");
    seeds.Add("pipe-codes", std::string("\x14") + "|07|16|CL|AA|PO|DI20 |12red|20 on green|| pipe |x");
    seeds.Add("at-codes", std::string("\x05") + "@X1F@ white on blue @0E@ @XZ9@ @@");
    seeds.Add("ctrl-codes", std::string("\x08") + "\x03" "5 magenta \x19z3\x19" "cF\x19n1\x19q1\x19xx\x19\x19");
    seeds.Add("ansi", std::string("\x30") + "\x1b[5;10H\x1b[1;31mX\x1b[s\x1b[10A\x1b[u\x1b[K\x1b[7m\x1b[99999999999C!");
    seeds.Add("stops", std::string("\x02") + "one\ntwo\nthree\nfour\x1a never");
    seeds.Add("long-art", std::string("\xff") + Art() + Art() + Art() + Art() + Art());
    seeds.Add("tabs-and-controls", std::string("\x41") + "\tA\tB\x0c\x00\x07\x08\xfe\xff");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t opts = data[0];
    const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = all.find(zfuzz::kPartSeparator);
    const std::string text = all.substr(0, cut);
    const std::string more = cut == std::string::npos ? std::string() : all.substr(cut + zfuzz::kPartSeparator.size());

    const int lines = (opts & 0x3F) + (opts & 0x80 ? 100 : 0);  // 0 counts as 1
    const bool colourAtStart = opts & 0x40;
    const std::uint8_t maxColumn = static_cast<std::uint8_t>((opts * 7) % 90);

    TAnsiBuffer mem(lines);
    mem.BbsCodes = (opts & 0x20) == 0;
    mem.LoadText(text, false);
    CheckBounds(mem, "text");

    zfuzz::ResetRoot();
    const std::string in = zfuzz::Root() + "desc.ans";
    FUZZ_CHECK(zfuzz::WriteFileBytes(in, text), in);
    TAnsiBuffer file(lines);
    file.BbsCodes = mem.BbsCodes;
    FUZZ_CHECK(file.LoadFile(in, false), "LoadFile failed");
    CheckBounds(file, "file");
    FUZZ_CHECK(file.LastLine() == mem.LastLine(), "last lines differ");
    for (int l = 1; l <= mem.Lines(); ++l)
        for (int c = 1; c <= TAnsiBuffer::kColumns; ++c) {
            const AnsiCell& a = mem.Cell(c, l);
            const AnsiCell& b = file.Cell(c, l);
            FUZZ_CHECK(a.Ch == b.Ch && a.Attr == b.Attr,
                       "cell " + std::to_string(c) + "," + std::to_string(l) + " differs between text and file");
        }

    const std::string saved = mem.SaveText(colourAtStart, maxColumn, opts & 1);
    FUZZ_CHECK(saved == file.SaveText(colourAtStart, maxColumn, opts & 1), "saved texts differ");
    const std::string out = zfuzz::Root() + "desc.txt";
    FUZZ_CHECK(mem.SaveFile(out, true, colourAtStart, maxColumn, opts & 1) == 0, "SaveFile failed");
    FUZZ_CHECK(zfuzz::ReadFileBytes(out) == saved, "the file saved is not SaveText");
    FUZZ_CHECK(zfuzz::WriteFileBytes(out, "kept"), out);
    FUZZ_CHECK(mem.SaveFile(out, false, colourAtStart, maxColumn, opts & 1) == 0, "SaveFile over an existing file");
    FUZZ_CHECK(zfuzz::ReadFileBytes(out) == "kept", "an existing file was replaced without overwrite");

    mem.LoadText(more, true);
    CheckBounds(mem, "appended");
    (void)mem.SaveText(!colourAtStart, 0, false);
    return 0;
}
