/*
 * Reads files as fixed-size records through a buffer, and keeps the list of renames and removals
 * that a later commit carries out. A reader must be opened before Next, and after Next returns
 * false the caller checks Error and PartialTail to tell a clean end from a failure.
 */
#include "dataupdate/datafile.h"

#include <cstring>

#include "lib/files/files.h"

namespace {

constexpr std::size_t kReadChunk = 65536;

}  // namespace

// ---- TRecordReader -----------------------------------------------------------

std::uint16_t TRecordReader::Open(const std::string& path, std::size_t recordSize) {
    Close();
    RecSize = recordSize > 0 ? recordSize : 1;
    if (!ResetRetry(File, path, 1, AccessReadShared)) return static_cast<std::uint16_t>(LastIoError);
    // The buffer holds whole records: a size of 1000 gives 65000 bytes. A record of 65536 bytes or
    // more gets a buffer of exactly one.
    Buf.assign(kReadChunk > RecSize ? kReadChunk - kReadChunk % RecSize : RecSize, 0);
    return IoOk;
}

bool TRecordReader::Fill() {
    // Moves the unread bytes to the front to make room behind them.
    if (Pos > 0) {
        std::memmove(Buf.data(), Buf.data() + Pos, End - Pos);
        End -= Pos;
        Pos = 0;
    }
    // A read may return less than asked, so only a read of zero bytes counts as the end.
    while (!AtEof && End < Buf.size()) {
        std::size_t got = 0;
        std::uint16_t r = FsRead(File, Buf.data() + End, Buf.size() - End, got);
        if (r != IoOk) {
            Err = r;
            return false;
        }
        if (got == 0) AtEof = true;
        End += got;
    }
    return true;
}

bool TRecordReader::Next(void* record) {
    if (!File.IsOpen() || Err != 0) return false;
    if (End - Pos < RecSize && !Fill()) return false;
    if (End - Pos < RecSize) {
        if (End > Pos) TailBytes.assign(reinterpret_cast<const char*>(Buf.data() + Pos), End - Pos);
        Pos = End;
        return false;
    }
    std::memcpy(record, Buf.data() + Pos, RecSize);
    Pos += RecSize;
    return true;
}

void TRecordReader::Close() {
    if (File.IsOpen()) FsClose(File);
    Buf.clear();
    Pos = End = 0;
    AtEof = false;
    Err = 0;
    TailBytes.clear();
}

TReadAll ReadAllRecords(const std::string& path, std::size_t recordSize, std::string& bytes) {
    bytes.clear();
    TRecordReader in;
    if (std::uint16_t r = in.Open(path, recordSize); r != IoOk)
        return r == IoFileNotFound ? TReadAll::Missing : TReadAll::OpenFailed;
    std::string rec(recordSize, '\0');
    while (in.Next(rec.data())) bytes += rec;
    // An incomplete last record is left out of bytes and the result is still Ok.
    return in.Error() != 0 ? TReadAll::ReadFailed : TReadAll::Ok;
}

// ---- TCommitSet --------------------------------------------------------------

void TCommitSet::Add(const std::string& from, const std::string& to) {
    // A target appears once: a later new file for it takes over the entry and its place.
    for (TRename& r : List)
        if (r.To == to) {
            r.From = from;
            return;
        }
    List.push_back(TRename{from, to});
}

void TCommitSet::Add(TTextReplacer& out) {
    Add(out.NewName(), out.Target());
    out.Committed();
}

void TCommitSet::AddRemoval(const std::string& path, bool directory) {
    for (const TRemoval& r : Gone)
        if (r.Path == path) return;
    Gone.push_back(TRemoval{path, directory});
}

// Deletes the new files of entries past the mark, newest first.
void TCommitSet::RollBack(std::size_t mark) {
    while (List.size() > mark) {
        FsRemoveFile(List.back().From);
        List.pop_back();
    }
}
