/*
 * Splits a file into lines while reading it block by block. Fill reloads the block once Next has
 * used it up, and AfterCr outlives both the call and the block, so a CR LF pair cut by a block
 * boundary still ends one line.
 */
#include "keldo/line_reader.h"

bool TLineReader::Open(const std::string& fileName, std::int32_t bufSize) {
    Close();
    if (!OpenBufferedFile(File, fileName, bufSize, 1, FileOpenMode::OpenExisting, AccessReadShared)) return false;
    Block.assign(static_cast<std::size_t>(bufSize > 0 ? bufSize : 1), 0);
    Pos = Valid = 0;
    AfterCr = AtEnd = false;
    return true;
}

void TLineReader::Close() {
    if (File) File->Close();
    File.reset();
    AtEnd = true;
}

bool TLineReader::Fill() {
    if (AtEnd || !File) return false;
    std::int32_t got = 0;
    File->ReadBlock(Block.data(), static_cast<std::int32_t>(Block.size()), got);
    Pos = 0;
    Valid = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (Valid == 0) AtEnd = true;
    return Valid > 0;
}

bool TLineReader::Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        // An unterminated last line is still returned; after a final line end there is no extra
        // empty line.
        if (Pos == Valid && !Fill()) return any;
        char c = Block[Pos++];
        if (AfterCr) {
            AfterCr = false;
            if (c == '\n') continue;
        }
        if (c == '\r' || c == '\n') {
            AfterCr = c == '\r';
            return true;
        }
        // Set even for cut characters.
        any = true;
        if (line.size() < MaxLength) line.push_back(c);
    }
}
