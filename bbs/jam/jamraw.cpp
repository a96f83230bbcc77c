/*
 * Reads and writes the files of a JAM base at absolute offsets through one buffered window per
 * file. Read serves from the window and reloads it on a miss, ReadFresh goes around it and leaves
 * it as it was, and Write updates the file and the overlapping part of the window. The free
 * functions use these to fetch the base header, the index and single message headers. Opening or
 * closing a file drops its window.
 */
#include "bbs/jam/jamraw.h"

#include <algorithm>
#include <cstring>

#include "lib/files/files.h"

TJamRawFile::TJamRawFile(std::size_t window) : Window(window > 0 ? window : 1) {}

std::uint16_t TJamRawFile::Open(const std::string& name, FileAccessMode mode) {
    Close();
    FileName = name;
    WinLen = 0;
    // A failed open that left LastIoError at 0 gets IoFileNotOpen, so it cannot pass for success.
    if (!ResetRetry(File, name, 1, mode)) return LastIoError != 0 ? static_cast<std::uint16_t>(LastIoError) : IoFileNotOpen;
    return IoOk;
}

std::uint16_t TJamRawFile::Close() {
    WinLen = 0;
    return File.IsOpen() ? FsClose(File) : IoOk;
}

std::uint16_t TJamRawFile::Size(std::int64_t& bytes) {
    bytes = 0;
    std::uint16_t r = FsSize(File, bytes);
    if (r != IoOk) bytes = 0;
    return r;
}

std::uint16_t TJamRawFile::ReadAt(std::int64_t offset, void* out, std::size_t size, std::size_t& got) {
    got = 0;
    std::uint16_t r = FsSeek(File, offset);
    if (r == IoOk && size > 0) r = FsRead(File, out, size, got);
    return r;
}

std::uint16_t TJamRawFile::Read(std::int64_t offset, void* out, std::size_t size) {
    if (offset < 0) return IoInvalidParameter;
    if (size == 0) return IoOk;
    const std::int64_t end = offset + static_cast<std::int64_t>(size);
    // A hit needs the whole range inside the bytes held: with 500 bytes held from 1000, 76 bytes
    // at 1400 end at 1476 and are copied, while at 1450 they end at 1526 and count as a miss.
    if (WinLen > 0 && offset >= WinStart && end <= WinStart + static_cast<std::int64_t>(WinLen)) {
        std::memcpy(out, Window.data() + (offset - WinStart), size);
        return IoOk;
    }
    if (size > Window.size()) return ReadFresh(offset, out, size);
    std::size_t got = 0;
    // Emptied before the read overwrites the buffer, so a failed read cannot leave the old bounds
    // over new bytes.
    WinLen = 0;
    std::uint16_t r = ReadAt(offset, Window.data(), Window.size(), got);
    if (r != IoOk) return r;
    WinStart = offset;
    WinLen = got;
    if (got < size) return IoReadError;
    std::memcpy(out, Window.data(), size);
    return IoOk;
}

std::uint16_t TJamRawFile::ReadFresh(std::int64_t offset, void* out, std::size_t size) {
    if (offset < 0) return IoInvalidParameter;
    std::size_t got = 0;
    std::uint16_t r = ReadAt(offset, out, size, got);
    if (r == IoOk && got < size) r = IoReadError;
    return r;
}

std::uint16_t TJamRawFile::Write(std::int64_t offset, const void* data, std::size_t size) {
    if (offset < 0) return IoInvalidParameter;
    std::uint16_t r = FsSeek(File, offset);
    std::size_t put = 0;
    if (r == IoOk && size > 0) r = FsWrite(File, data, size, put);
    if (r == IoOk && put != size) r = IoWriteError;
    // The window keeps what the file now holds where the two overlap.
    const std::int64_t winEnd = WinStart + static_cast<std::int64_t>(WinLen);
    const std::int64_t end = offset + static_cast<std::int64_t>(size);
    // With 500 bytes held from 1000, a write of 200 at 1400 copies its first 100 bytes to window
    // position 400; the window does not grow. After a failed write the file's bytes there are
    // unknown, so the window is dropped.
    if (WinLen > 0 && offset < winEnd && end > WinStart) {
        if (r != IoOk) {
            WinLen = 0;
        } else {
            const std::int64_t from = std::max(offset, WinStart);
            const std::int64_t to = std::min(end, winEnd);
            std::memcpy(Window.data() + (from - WinStart), static_cast<const char*>(data) + (from - offset),
                        static_cast<std::size_t>(to - from));
        }
    }
    return r;
}

bool JamSignatureOk(const char (&signature)[4]) {
    return signature[0] == 'J' && signature[1] == 'A' && signature[2] == 'M' && signature[3] == 0;
}

std::uint16_t ReadJamBaseHeader(TJamRawFile& jhr, RecJamBaseHeader& header) {
    return jhr.ReadFresh(0, &header, sizeof header);
}

std::uint16_t ReadJamIndexFile(TJamRawFile& jdx, std::vector<RecJamIndex>& index) {
    index.clear();
    std::int64_t size = 0;
    std::uint16_t r = jdx.Size(size);
    if (r != IoOk) return r;
    // The division drops an incomplete last record: 20 bytes give 2 records of 8.
    const std::size_t records = static_cast<std::size_t>(size / static_cast<std::int64_t>(sizeof(RecJamIndex)));
    index.resize(records);
    if (records == 0) return IoOk;
    r = jdx.ReadFresh(0, index.data(), records * sizeof(RecJamIndex));
    if (r != IoOk) index.clear();
    return r;
}

JamHeaderRead ReadJamMsgHeader(TJamRawFile& jhr, std::int64_t jhrSize, const RecJamIndex& rec, std::uint32_t number,
                               RecJamMsgHeader& header, bool fresh) {
    if (!JamIndexLive(rec)) return JamHeaderRead::Deleted;
    const std::int64_t offset = rec.HdrOffset;
    if (offset < static_cast<std::int64_t>(kJamBaseHeaderSize) ||
        offset + static_cast<std::int64_t>(kJamMsgHeaderSize) > jhrSize)
        return JamHeaderRead::Bad;
    std::uint16_t r = fresh ? jhr.ReadFresh(offset, &header, sizeof header) : jhr.Read(offset, &header, sizeof header);
    // The file may have become shorter since the caller measured jhrSize, so a short read counts
    // as a bad header and not as an I/O failure.
    if (r == IoReadError) return JamHeaderRead::Bad;
    if (r != IoOk) {
        LastIoError = r;
        return JamHeaderRead::IoError;
    }
    if (!JamSignatureOk(header.Signature) || header.MessageNumber != number) return JamHeaderRead::Bad;
    return JamHeaderRead::Ok;
}
