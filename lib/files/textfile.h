#pragma once
// Files read line by line and files replaced whole: a reader that takes
// CR LF, CR or LF as a line end and tells a read error from the end of the
// file, and a writer that builds a new file beside the one it replaces
// (a text list, or a data file of records) and renames it over the old one
// only once it is complete, so that a failed or stopped run leaves the old
// file as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/fs.h"

// What TTextReader::ReadLine found.
enum class TextRead : std::uint8_t {
    Line,    // a line (the last one may lack its end)
    End,     // the end of the file: every line has been read
    Failed,  // a read error (LastIoError says which): what follows is unknown
};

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
    // kept; the rest of a longer line is skipped. A line cut off by a read
    // error is no line: the result is Failed, and stays so.
    TextRead ReadLine(std::string& line, std::size_t maxLength = std::string::npos);
    // A read has failed since the open.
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
    // target is the file replaced; when target is a symbolic link, the file
    // it names, so the link stays), exclusively, with the replaced file's
    // mode and group: under the name part of newName when given (users.new,
    // .jlrnew, ...; a leftover of an interrupted run is emptied), else under
    // a fresh name. False when it cannot be created; LastIoError says why.
    bool Begin(const std::string& target, const std::string& newName = {});
    // Adds bytes (text or records), or text and CR LF. False once a write
    // has failed; nothing more is written then.
    bool Write(std::string_view bytes);
    bool Write(const void* data, std::size_t count);
    bool WriteLine(std::string_view text);
    // Writes what is buffered, syncs and closes the new file, for a caller
    // that renames several files in its own order. False when any write,
    // the sync or the close failed (LastIoError holds the first failure).
    bool Close();
    // Close, then rename over the target. False when any of it failed: the
    // target is then untouched and the new file removed.
    bool Commit();
    // Drops the new file; the target stays as it was.
    void Abandon();
    // The new file is the caller's now (renamed over the target by the
    // caller, or left for a rename later): it is no longer removed.
    void Committed() { TempPath.clear(); }
    // Begun, and neither committed nor abandoned.
    bool IsOpen() const { return !TempPath.empty(); }

    const std::string& Target() const { return TargetPath; }
    const std::string& NewName() const { return TempPath; }

private:
    bool FlushBuffer();

    FileHandle File;
    std::string TargetPath;
    std::string TempPath;
    std::string Buffer;
    std::uint16_t Error = 0;
};
