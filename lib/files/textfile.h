#pragma once
// Text files line by line: a reader that takes CR LF, CR or LF as a line
// end, and a writer that builds a new file beside the one it replaces and
// renames it over the old one only once it is complete, so that a failed
// or stopped run leaves the old file as it was.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/fs.h"

class TTextReader {
public:
    TTextReader() = default;
    ~TTextReader();
    TTextReader(const TTextReader&) = delete;
    TTextReader& operator=(const TTextReader&) = delete;

    // Opens an existing file for reading (retried, shared with others).
    // False when it cannot be opened; LastIoError says why.
    bool Open(const std::string& name);
    void Close();
    bool IsOpen() const { return File.IsOpen(); }
    // The name opened, spelled as found on disk.
    const std::string& OpenedPath() const { return Path; }

    // The next line without its end. At most maxLength characters are
    // kept; the rest of a longer line is skipped. False at the end of the
    // file, or on a read error (ReadFailed then tells so).
    bool ReadLine(std::string& line, std::size_t maxLength = std::string::npos);
    bool ReadFailed() const { return Failed; }

private:
    int Next();

    FileHandle File;
    std::string Path;
    std::vector<char> Buf;
    std::size_t Pos = 0, Valid = 0;
    bool AtEof = false;
    bool Failed = false;
    bool SkipLf = false;  // a CR ended the last line; an LF right after it belongs to it
};

class TTextReplacer {
public:
    TTextReplacer() = default;
    // A file never committed is removed.
    ~TTextReplacer();
    TTextReplacer(const TTextReplacer&) = delete;
    TTextReplacer& operator=(const TTextReplacer&) = delete;

    // Creates the new file beside target (an existing case variant of
    // target is the file replaced). False when it cannot be created;
    // LastIoError says why.
    bool Begin(const std::string& target);
    // Adds text, or text and CR LF. False once a write has failed.
    bool Write(std::string_view text);
    bool WriteLine(std::string_view text);
    // Writes what is buffered, closes the new file and renames it over the
    // target. False when any write, the close or the rename failed: the
    // target is then untouched and the new file removed.
    bool Commit();
    // Drops the new file; the target stays as it was.
    void Abandon();

    const std::string& Target() const { return TargetPath; }

private:
    bool FlushBuffer();

    FileHandle File;
    std::string TargetPath;
    std::string TempPath;
    std::string Buffer;
    std::uint16_t Error = 0;
};
