#pragma once
// Checked reading of old data files and the commit set of their
// replacements. A conversion reads the old file record by record, writes
// the complete new file beside it (TTextReplacer: beside a symbolic link's
// target, with the old file's mode and group) and, when every read, write,
// sync and close succeeded, enters the rename of the new file over the old
// one in the rung's commit set. Nothing here replaces a live file; the
// program runs the renames of a rung together.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/files/textfile.h"
#include "lib/platform/fs.h"

// Reads whole records of an existing file, for reading only and shared.
class TRecordReader {
public:
    // 0, or the I/O result of the open (IoFileNotFound for a missing file).
    std::uint16_t Open(const std::string& path, std::size_t recordSize);
    // The next whole record; false at the end of the file or on a read
    // error (Error() then tells which).
    bool Next(void* record);
    template <typename Rec>
    bool Next(Rec& record) { return Next(static_cast<void*>(&record)); }
    // Read error since the open (0 none).
    std::uint16_t Error() const { return Err; }
    // The file ended inside a record; the partial record is in Tail().
    bool PartialTail() const { return !TailBytes.empty(); }
    const std::string& Tail() const { return TailBytes; }
    void Close();

private:
    bool Fill();

    FileHandle File;
    std::size_t RecSize = 1;
    std::vector<unsigned char> Buf;
    std::size_t Pos = 0, End = 0;
    bool AtEof = false;
    std::uint16_t Err = 0;
    std::string TailBytes;
};

enum class TReadAll : std::uint8_t { Ok, Missing, OpenFailed, ReadFailed };

// Every whole record of a file; a partial last record is left out (it is
// no record). Missing: the file does not exist.
TReadAll ReadAllRecords(const std::string& path, std::size_t recordSize, std::string& bytes);

template <typename Rec>
TReadAll ReadAllRecords(const std::string& path, std::vector<Rec>& records) {
    std::string bytes;
    TReadAll r = ReadAllRecords(path, sizeof(Rec), bytes);
    records.resize(bytes.size() / sizeof(Rec));
    if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(Rec));
    return r;
}

// The commit of one rung: old files and directories to remove (old theme
// data), then the renames of new files over the files they replace, in
// order.
struct TRename {
    std::string From;
    std::string To;
};

struct TRemoval {
    std::string Path;
    bool Directory = false;   // an empty directory; one that is not empty stays
};

class TCommitSet {
public:
    // A later entry for the same target replaces the earlier one.
    void Add(const std::string& from, const std::string& to);
    // The closed new file of `out`, over the file it replaces; the file is
    // the commit's from now on.
    void Add(TTextReplacer& out);
    void AddRemoval(const std::string& path, bool directory);
    const std::vector<TRename>& Renames() const { return List; }
    const std::vector<TRemoval>& Removals() const { return Gone; }
    bool Empty() const { return List.empty() && Gone.empty(); }
    void Clear() {
        List.clear();
        Gone.clear();
    }
    // A step that fails after entering some renames takes them back: the
    // new files entered since `mark` are removed and forgotten.
    std::size_t Mark() const { return List.size(); }
    void RollBack(std::size_t mark);

private:
    std::vector<TRename> List;
    std::vector<TRemoval> Gone;
};
