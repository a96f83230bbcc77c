/*
 * Keeps one window of the file in memory: BufStart is the file offset of its first byte, BufPos
 * the place inside it and BufValid the number of bytes that count. Reads and seeks stay inside the
 * window while they can; otherwise they flush it, move the file and refill. Writes only change the
 * window and mark it dirty until it is full, left or closed. The handle is opened with a record
 * size of 1, so offsets are bytes and RecSize matters to the record calls alone. The first write
 * error stays in WriteErr until the next open.
 */
#include "lib/files/filebuffer.h"

#include <algorithm>
#include <cstring>

TFileBuffer::TFileBuffer(std::int32_t bufSize) : BufSize(bufSize > 0 ? bufSize : 1) {}

// The result of this Close is lost; a caller that must know whether its data arrived calls Close
// itself.
TFileBuffer::~TFileBuffer() {
    if (Opened) Close();
}

// Keeps the first error only, so a follow-up failure cannot hide the cause. A code of 0 becomes
// IoWriteError, since 0 in WriteErr means no error.
void TFileBuffer::KeepError(std::uint16_t code) {
    if (WriteErr == 0) WriteErr = code != 0 ? code : IoWriteError;
}

// Opened is set last, so every failure return leaves the object closed.
bool TFileBuffer::Open(const std::string& name, std::int32_t recSize, FileOpenMode mode, FileAccessMode access,
                       std::int64_t startOffset) {
    RecSize = recSize > 0 ? recSize : 1;
    Created = false;
    // Must come before WriteErr is reset: Close may flush and keep an error, which would then
    // count against the new file.
    if (Opened) Close();
    WriteErr = 0;
    Name = name;
    bool ok = false;
    switch (mode) {
        case FileOpenMode::OpenExisting:
            ok = ResetRetry(File, name, 1, access);
            break;
        case FileOpenMode::OpenOrCreate:
        case FileOpenMode::OpenAppend:
            ok = ResetRetry(File, name, 1, access);
            if (!ok) {
                // The file exists but cannot be opened, so creating it would not help.
                if (IsFile(name)) return false;
                // Created without emptying: a file that appeared meanwhile keeps its data.
                ok = OpenOrCreateRetry(File, name, 1, access);
                Created = ok;
            }
            break;
        case FileOpenMode::CreateAlways:
            ok = RewriteRetry(File, name, 1, access);
            Created = ok;
            break;
    }
    if (!ok) return false;
    // With the position at the size, the Refill below reads nothing: a 100-byte file gives
    // BufStart 100, BufValid 0 and IsEOF set, and writing goes on from there.
    if (mode == FileOpenMode::OpenAppend) {
        std::int64_t size = 0;
        std::uint16_t r = FsSize(File, size);
        if (r != IoOk || !SeekRetry(File, size)) {
            if (r != IoOk) LastIoError = r;
            FsClose(File);
            Created = false;
            return false;
        }
    }
    // The offset counts from the start of the file, so it overrides the append position.
    if (startOffset != 0 && !SeekRetry(File, startOffset)) {
        std::uint32_t keep = LastIoError;
        FsClose(File);
        LastIoError = keep;
        Created = false;
        return false;
    }
    Buffer.assign(static_cast<std::size_t>(BufSize), 0);
    Refill();
    Dirty = false;
    Opened = true;
    LastIoError = IoOk;
    return true;
}

bool TFileBuffer::Close() {
    if (!Opened) return WriteErr == 0;
    // Needs Opened still true and the handle still open, or the dirty window would be dropped.
    Flush();
    std::uint16_t c = FsClose(File);
    Buffer.clear();
    Buffer.shrink_to_fit();
    Opened = false;
    Dirty = false;
    BufValid = BufPos = 0;
    BufStart = BufEnd = 0;
    if (WriteErr != 0) {
        LastIoError = WriteErr;
        return false;
    }
    LastIoError = c;
    return c == IoOk;
}

// Overwrites the window, so callers flush first. A full read can still be the last one: with
// BufSize 4 and 8 bytes on disk, the window at 4 is not short, but BufEnd 8 reaches DiskSize.
void TFileBuffer::Refill() {
    std::int64_t at = 0;
    FsTell(File, at);
    BufStart = at;
    std::int32_t got = 0;
    BlockReadRetry(File, Buffer.data(), BufSize, got);
    BufValid = got;
    BufEnd = BufStart + BufValid;
    BufPos = 0;
    std::int64_t size = 0;
    if (FsSize(File, size) == IoOk) DiskSize = size;
    IsEOF = got < BufSize || BufEnd >= DiskSize;
}

bool TFileBuffer::Flush() {
    if (Dirty && Opened) {
        std::int32_t done = 0;
        // The file position has usually moved on since the window was read, so the write goes back
        // to BufStart first.
        if (!SeekRetry(File, BufStart))
            KeepError(static_cast<std::uint16_t>(LastIoError));
        else if (BufValid > 0 && !BlockWriteRetry(File, Buffer.data(), BufValid, done))
            KeepError(static_cast<std::uint16_t>(LastIoError));
        Dirty = false;
    }
    return WriteErr == 0;
}

std::uint8_t TFileBuffer::ReadChar() {
    if (!Opened) return 0;
    if (BufPos >= BufValid) {
        Flush();
        // Flush may have moved the file, so the next window is placed by the logical position.
        SeekRetry(File, GetPos());
        Refill();
        if (BufValid == 0) return 0;
    }
    return Buffer[static_cast<std::size_t>(BufPos++)];
}

void TFileBuffer::ReadBlock(void* buffer, std::int32_t count, std::int32_t& done) {
    done = 0;
    if (!Opened || count <= 0) return;
    // The request crosses the window's end. With BufSize 100, BufPos 90 and count 20, the window
    // is reloaded from the current position and the 20 bytes come from its start.
    if (BufPos + count > BufValid) {
        Flush();
        if (IsEOF) {
            count = std::max(BufValid - BufPos, 0);
        } else {
            // The buffer is refilled from the current position: one call
            // never returns more than BufSize bytes.
            count = std::min(count, BufSize);
            SeekRetry(File, GetPos());
            Refill();
            count = std::min(count, BufValid);
        }
    }
    if (count <= 0) return;
    std::memcpy(buffer, Buffer.data() + BufPos, static_cast<std::size_t>(count));
    BufPos += count;
    done = count;
}

std::int32_t TFileBuffer::ReadBytes(void* buffer, std::int32_t count) {
    std::int32_t done = 0;
    ReadBlock(buffer, count, done);
    return done;
}

std::int32_t TFileBuffer::ReadFull(void* buffer, std::int32_t count) {
    auto* out = static_cast<char*>(buffer);
    std::int32_t total = 0;
    while (total < count) {
        std::int32_t done = 0;
        ReadBlock(out + total, count - total, done);
        // No progress means the end or an error; without this test the loop would not finish.
        if (done <= 0) break;
        total += done;
    }
    return total;
}

// RecSize must not exceed BufSize, as ReadBlock gives no more than that in one call. A partial
// record fails, though its bytes were copied and the position moved.
bool TFileBuffer::ReadRecord(void* buffer) {
    std::int32_t done = 0;
    ReadBlock(buffer, RecSize, done);
    return done == RecSize;
}

bool TFileBuffer::WriteBlock(const void* buffer, std::int32_t count) {
    if (!Opened) {
        KeepError(IoFileNotOpen);
        LastIoError = IoFileNotOpen;
        return false;
    }
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        std::int32_t room = BufSize - BufPos;
        // A block that fits exactly stays in memory; the full window is written when more follows
        // or on a flush.
        if (count <= room) {
            std::memcpy(Buffer.data() + BufPos, in, static_cast<std::size_t>(count));
            BufPos += count;
            count = 0;
        } else {
            // Fill the buffer, write it, go on in a new one at the next offset.
            if (room > 0) std::memcpy(Buffer.data() + BufPos, in, static_cast<std::size_t>(room));
            in += room;
            count -= room;
            BufPos = BufSize;
            // Flush writes BufValid bytes, so the count must cover the whole window before the
            // call.
            BufValid = BufSize;
            Dirty = true;
            Flush();
            BufStart += BufSize;
            BufPos = 0;
            BufValid = 0;
            std::int64_t size = 0;
            if (FsSize(File, size) == IoOk) DiskSize = size;
            IsEOF = BufStart >= DiskSize;
        }
        // Overwriting inside the window keeps the valid bytes behind the new ones.
        BufValid = std::max(BufValid, BufPos);
        BufEnd = BufStart + BufValid;
        Dirty = true;
        // Written over the rest of the file: the buffer now holds its end.
        if (!IsEOF && BufEnd >= DiskSize) IsEOF = true;
    }
    if (WriteErr != 0) LastIoError = WriteErr;
    return WriteErr == 0;
}

bool TFileBuffer::WriteRecord(const void* buffer) { return WriteBlock(buffer, RecSize); }

bool TFileBuffer::SeekToPos(std::int64_t position) {
    if (!Opened || position < 0) return false;
    // BufEnd itself is outside: seeking there flushes and loads the window anew.
    if (position >= BufStart && position < BufEnd) {
        BufPos = static_cast<std::int32_t>(position - BufStart);
        return true;
    }
    Flush();
    bool ok = SeekRetry(File, position);
    Refill();
    return ok;
}

bool TFileBuffer::SeekToRecord(std::int32_t recordNumber) {
    return SeekToPos(static_cast<std::int64_t>(recordNumber) * RecSize);
}

std::int64_t TFileBuffer::GetSize() {
    if (!Opened) return 0;
    std::int64_t size = 0;
    if (Dirty) {
        // Writing at the end: the buffer may reach past the disk, or the
        // disk past a buffer we seeked back into.
        if (IsEOF) {
            // With 100 bytes on disk and a dirty window from 96 to 104, the size is 104.
            FsSize(File, size);
            return std::max(size, BufEnd);
        }
        Flush();
    }
    FsSize(File, size);
    return size;
}

bool OpenBufferedFile(std::unique_ptr<TFileBuffer>& fb, const std::string& name, std::int32_t bufSize,
                      std::int32_t recSize, FileOpenMode mode, FileAccessMode access, std::int64_t startOffset) {
    // The assignment destroys an earlier object, closing its file, before the new open starts.
    fb = std::make_unique<TFileBuffer>(bufSize);
    if (!fb->Open(name, recSize, mode, access, startOffset)) {
        fb.reset();
        return false;
    }
    return true;
}
