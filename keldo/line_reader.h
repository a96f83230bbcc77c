#pragma once
// Text files read line by line through a buffer, for processes that take
// lists and nodelists from outside. CR LF, LF or CR end a line; a line
// longer than the limit is cut and the rest of it skipped, so every byte is
// looked at once, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/files/filebuffer.h"

class TLineReader {
public:
    explicit TLineReader(std::size_t maxLength) : MaxLength(maxLength) {}

    // Opens the file for reading, shared. False (LastIoError set) when it
    // cannot be opened.
    bool Open(const std::string& fileName, std::int32_t bufSize);
    // The next line without its end; false after the last one.
    bool Next(std::string& line);
    void Close();

private:
    bool Fill();

    std::size_t MaxLength;
    std::unique_ptr<TFileBuffer> File;
    std::vector<char> Block;
    std::size_t Pos = 0;
    std::size_t Valid = 0;
    bool AfterCr = false;  // an LF right after a CR belongs to its line end
    bool AtEnd = false;
};
