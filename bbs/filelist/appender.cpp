/*
 * Adds or rewrites many entries of one file base while its files stay open, with record counts and
 * known names held in memory. OpenLists comes first, then ReadIndex and, if FindLive is needed,
 * ReadLiveNames; OpenIndex must precede Add. Between calls the .dir and .des stand at their ends,
 * so a method that visits an older record seeks back before it returns. WriteFailed is never
 * cleared: once it is set, Add and Replace refuse and Close returns false.
 */
#include "bbs/filelist/appender.h"

#include <algorithm>
#include <limits>

#include "lib/platform/ioresult.h"
#include "lib/text/strings.h"

namespace {

constexpr std::int32_t kDirBuffer = 16384;
constexpr std::int32_t kDesBuffer = 8192;
constexpr std::int32_t kDfxBuffer = 4096;
constexpr std::int32_t kIndexChunk = 2048;  // hashes per read
// Both limits fit one byte: DescLines for the count, and the length prefix in front of each line.
constexpr std::size_t kMaxDescLines = 255;
constexpr std::size_t kMaxDescLine = 255;

// An unopened file counts as closed well, so Close may run twice, as it does when the destructor
// follows an explicit call.
bool CloseBuffer(std::unique_ptr<TFileBuffer>& f) {
    if (!f) return true;
    bool ok = f->Close();
    f.reset();
    return ok;
}

}  // namespace

TFileListAppender::TFileListAppender(const RecFileBase& base) : Base(base) {}

// The result is lost here; a caller that must know whether the writes reached the disk calls Close
// itself.
TFileListAppender::~TFileListAppender() { Close(); }

bool TFileListAppender::OpenLists() {
    const std::string dirPath = FileListPath(Base.FileName.Str(), ".dir");
    const std::string desPath = FileListPath(Base.FileName.Str(), ".des");
    if (dirPath.empty() || desPath.empty()) return false;
    if (!OpenBufferedFile(Dir, dirPath, kDirBuffer, sizeof(RecFileEntry), FileOpenMode::OpenOrCreate, AccessShared))
        return false;
    // New records go after the last whole one: a torn tail left by a crash
    // is written over, never kept between records.
    DirRecords = Dir->GetRecordCount();
    if (!OpenBufferedFile(Des, desPath, kDesBuffer, 1, FileOpenMode::OpenOrCreate, AccessShared)) {
        CloseBuffer(Dir);
        return false;
    }
    DesSize = Des->GetSize();
    // A .dir of 300 bytes holds 2 whole records of 121, so the next one goes to byte 242.
    if (!Dir->SeekToRecord(static_cast<std::int32_t>(DirRecords)) || !Des->SeekToPos(DesSize)) {
        CloseBuffer(Des);
        CloseBuffer(Dir);
        return false;
    }
    return true;
}

bool TFileListAppender::ReadIndex() {
    Hashes.clear();
    IndexRecords = 0;
    const std::string path = FileListPath(Base.FileName.Str(), ".dfx");
    if (path.empty()) return false;
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, path, kDfxBuffer, sizeof(RecFileIndex), FileOpenMode::OpenExisting, AccessReadShared))
        return LastIoError == IoFileNotFound;
    const std::int64_t count = f->GetRecordCount();
    Hashes.reserve(static_cast<std::size_t>(count));
    std::vector<RecFileIndex> chunk(kIndexChunk);
    std::int64_t read = 0;
    bool ok = true;
    while (ok && read < count) {
        // The last read is shorter: 5000 hashes come as 2048, 2048 and 904.
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(kIndexChunk, count - read));
        const std::int32_t bytes = want * static_cast<std::int32_t>(sizeof(RecFileIndex));
        ok = f->ReadFull(chunk.data(), bytes) == bytes;
        for (std::int32_t i = 0; ok && i < want; ++i) Hashes.insert(chunk[static_cast<std::size_t>(i)].Crc);
        read += want;
    }
    f->Close();
    if (!ok) {
        // A partial set would make listed names look new, so none is kept.
        Hashes.clear();
        return false;
    }
    IndexRecords = count;
    return true;
}

bool TFileListAppender::OpenIndex() {
    const std::string path = FileListPath(Base.FileName.Str(), ".dfx");
    if (path.empty()) return false;
    if (!OpenBufferedFile(Dfx, path, kDfxBuffer, sizeof(RecFileIndex), FileOpenMode::OpenOrCreate, AccessShared))
        return false;
    // What is on disk now decides where the next hash goes.
    IndexRecords = Dfx->GetRecordCount();
    if (!Dfx->SeekToRecord(static_cast<std::int32_t>(IndexRecords))) {
        CloseBuffer(Dfx);
        return false;
    }
    return true;
}

bool TFileListAppender::ReadLiveNames() {
    Live.clear();
    if (!Dir) return false;
    bool ok = Dir->SeekToRecord(0);
    RecFileEntry rec;
    for (std::int64_t i = 0; ok && i < DirRecords; ++i) {
        ok = Dir->ReadRecord(&rec);
        // emplace keeps the first record of a repeated name, the same one FindFileEntry would
        // return.
        if (ok && (rec.Flags & kFileDeleted) == 0) Live.emplace(UpperStr(rec.FileName.View()), static_cast<std::int32_t>(i));
    }
    // The seek stands before "&& ok" so that it runs after a failed read too; Add writes at the
    // current position.
    ok = Dir->SeekToRecord(static_cast<std::int32_t>(DirRecords)) && ok;
    if (!ok) Live.clear();
    return ok;
}

bool TFileListAppender::IsListed(std::string_view fileName) const {
    // Flags are not looked at: a deleted entry whose hash is still in the .dfx counts as listed,
    // though FindLive skips it.
    return Hashes.count(FileNameHash(std::string(fileName))) != 0;
}

std::int32_t TFileListAppender::FindLive(std::string_view fileName) const {
    auto it = Live.find(UpperStr(fileName));
    return it == Live.end() ? -1 : it->second;
}

bool TFileListAppender::ReadEntry(std::int32_t index, RecFileEntry& entry) {
    if (!Dir || index < 0 || index >= DirRecords) return false;
    bool ok = Dir->SeekToRecord(index) && Dir->ReadRecord(&entry);
    return Dir->SeekToRecord(static_cast<std::int32_t>(DirRecords)) && ok;
}

bool TFileListAppender::AppendDescription(RecFileEntry& entry, const std::vector<std::string>& lines) {
    const std::size_t n = std::min(lines.size(), kMaxDescLines);
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t len = std::min(lines[i].size(), kMaxDescLine);
        // "Disk" and "v2" are stored as 4, "Disk", 2, "v2": 8 bytes, which ReadDescriptionAt walks
        // by their lengths.
        bytes += static_cast<char>(len);
        bytes.append(lines[i], 0, len);
    }
    // DescOffset is 32 bits: a .des that large takes no more text.
    if (DesSize + static_cast<std::int64_t>(bytes.size()) > std::numeric_limits<std::int32_t>::max()) return false;
    if (!bytes.empty() && !Des->WriteBlock(bytes.data(), static_cast<std::int32_t>(bytes.size()))) return false;
    entry.DescOffset = static_cast<std::int32_t>(DesSize);
    entry.DescLines = static_cast<std::uint8_t>(n);
    DesSize += static_cast<std::int64_t>(bytes.size());
    return true;
}

bool TFileListAppender::Add(RecFileEntry& entry, const std::vector<std::string>& lines) {
    // A refused call also sets WriteFailed, which ends the pass for later calls.
    if (WriteFailed || !Dir || !Des || !Dfx || !InStep() || DirRecords >= std::numeric_limits<std::int32_t>::max()) {
        WriteFailed = true;
        return false;
    }
    const RecFileIndex hash{FileNameHash(entry.FileName.Str())};
    // The description goes first because it sets DescOffset and DescLines in the entry written
    // next.
    bool ok = AppendDescription(entry, lines) && Dir->WriteRecord(&entry) && Dfx->WriteRecord(&hash);
    if (!ok) {
        WriteFailed = true;
        return false;
    }
    // Memory and counts change only after all three writes succeeded, so InStep keeps holding.
    Hashes.insert(hash.Crc);
    Live.emplace(UpperStr(entry.FileName.View()), static_cast<std::int32_t>(DirRecords));
    ++DirRecords;
    ++IndexRecords;
    return true;
}

// The old description stays in the .des with no entry pointing to it. The entry must keep its
// name, because the .dfx, Hashes and Live are not updated.
bool TFileListAppender::Replace(std::int32_t index, RecFileEntry& entry, const std::vector<std::string>& lines) {
    if (WriteFailed || !Dir || !Des || index < 0 || index >= DirRecords) {
        WriteFailed = true;
        return false;
    }
    bool ok = AppendDescription(entry, lines) && Dir->SeekToRecord(index) && Dir->WriteRecord(&entry);
    ok = Dir->SeekToRecord(static_cast<std::int32_t>(DirRecords)) && ok;
    if (!ok) WriteFailed = true;
    return ok;
}

bool TFileListAppender::Close() {
    // The .des first: no entry on disk may point at text that is not.
    bool ok = CloseBuffer(Des);
    // CloseBuffer stands left of "&&" so that an earlier failure does not leave this file open.
    ok = CloseBuffer(Dir) && ok;
    ok = CloseBuffer(Dfx) && ok;
    if (!ok) WriteFailed = true;
    return !WriteFailed;
}
