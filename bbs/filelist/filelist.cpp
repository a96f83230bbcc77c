/*
 * Reads and changes the three lists of a file base, mostly one request at a time: a function
 * builds the path with FileListPath, opens the file, does its work and closes it.
 * OpenFileListFiles and ReadDescriptionAt instead serve callers that keep files open. Record
 * position ties the .dir to the .dfx, and DescOffset ties an entry to its text in the .des.
 * AddFileEntry writes all three, while WriteFileEntry leaves the .dfx alone, so a changed name
 * also needs WriteDfxEntry.
 */
#include "bbs/filelist/filelist.h"

#include <algorithm>

#include "bbs/data/basefiles.h"
#include "bbs/data/config.h"
#include "lib/hash/crc.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"

namespace {

constexpr std::int32_t kListBuffer = 16384;

// Reads from the start until the hash turns up. A file that is missing or cannot be opened counts
// as not listing the name.
bool HashListed(const std::string& dfxPath, std::uint64_t hash) {
    if (dfxPath.empty()) return false;
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, dfxPath, kListBuffer, sizeof(RecFileIndex), FileOpenMode::OpenExisting, AccessReadShared))
        return false;
    RecFileIndex rec;
    bool found = false;
    while (!found && f->ReadRecord(&rec)) found = rec.Crc == hash;
    f->Close();
    return found;
}

}  // namespace

std::string FileListPath(const std::string& fileName, const std::string& ext) {
    // Named from the same stem as the base's .lnk and .scn files.
    std::string stem = FileBaseStem(fileName);
    // The empty stem is passed on as an empty path, since the extension alone would still look
    // like a file name; callers test for it before opening.
    return stem.empty() ? std::string() : stem + ext;
}

// Upper-casing first gives "Readme.txt" and "README.TXT" the same hash, in step with the name
// comparison in FindFileEntry.
std::uint64_t FileNameHash(const std::string& fileName) { return Crc64String(UpperStr(fileName)); }

bool OpenFileListFiles(const std::string& fileName, std::unique_ptr<TFileBuffer>& dir,
                       std::unique_ptr<TFileBuffer>& des, FileOpenMode mode) {
    // Emptied before anything can fail, so buffers left from an earlier use are not mistaken for
    // newly opened ones.
    dir.reset();
    des.reset();
    std::string dirPath = FileListPath(fileName, ".dir");
    std::string desPath = FileListPath(fileName, ".des");
    if (dirPath.empty() || desPath.empty()) return false;
    if (!OpenBufferedFile(dir, dirPath, kListBuffer, sizeof(RecFileEntry), mode, AccessShared)) return false;
    if (!OpenBufferedFile(des, desPath, kListBuffer, 1, mode, AccessShared)) {
        dir->Close();
        dir.reset();
        return false;
    }
    return true;
}

std::int32_t FindFileEntry(const std::string& fileName, const RecFileBase& fbase, RecFileEntry& entry) {
    std::string path = FileListPath(fbase.FileName.Str(), ".dir");
    if (path.empty()) return -1;
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, path, kListBuffer, sizeof(RecFileEntry), FileOpenMode::OpenExisting, AccessReadShared))
        return -1;
    std::string wanted = UpperStr(fileName);
    RecFileEntry rec;
    std::int32_t index = 0, result = -1;
    while (result < 0 && f->ReadRecord(&rec)) {
        if ((rec.Flags & kFileDeleted) == 0 && UpperStr(rec.FileName.View()) == wanted) {
            entry = rec;
            result = index;
        }
        // Deleted entries are counted too, so the result is the position in the file: a match
        // right after one deleted record gives 1, which WriteFileEntry accepts as its index.
        ++index;
    }
    f->Close();
    return result;
}

bool WriteFileEntry(const RecFileBase& fbase, const RecFileEntry& entry, std::int32_t index) {
    if (index < 0) return false;
    std::string path = FileListPath(fbase.FileName.Str(), ".dir");
    if (path.empty()) return false;
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, path, kListBuffer, sizeof(RecFileEntry), FileOpenMode::OpenExisting, AccessShared))
        return false;
    // An index equal to the count would add a record that has no hash in the .dfx, so only
    // existing records are written.
    bool ok = index < f->GetRecordCount() && f->SeekToRecord(index) && f->WriteRecord(&entry);
    // Buffered data may not reach the disk until Close, so its result counts as part of the write.
    ok = f->Close() && ok;
    return ok;
}

bool WriteDfxEntry(const RecFileBase& fbase, std::int32_t index, const std::string& fileName) {
    if (index < -1) return false;
    RecFileIndex rec{FileNameHash(fileName)};
    std::string path = FileListPath(fbase.FileName.Str(), ".dfx");
    if (path.empty()) return false;
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, path, kListBuffer, sizeof(RecFileIndex), FileOpenMode::OpenOrCreate, AccessShared))
        return false;
    bool ok = index == -1 ? f->SeekToPos(f->GetSize()) : f->SeekToRecord(index);
    ok = ok && f->WriteRecord(&rec);
    ok = f->Close() && ok;
    return ok;
}

bool IsDuplicateFile(const RecFileBase& fbase, const std::string& fileName, bool allBases) {
    std::uint64_t hash = FileNameHash(fileName);
    // The hash is computed once and compared with each .dfx. With allBases set, fbase is not used,
    // and an fbases.dat that cannot be opened gives false.
    if (!allBases) return HashListed(FileListPath(fbase.FileName.Str(), ".dfx"), hash);
    std::unique_ptr<TFileBuffer> bases;
    if (!OpenBufferedFile(bases, Config.DataPath.Str() + "fbases.dat", kListBuffer, sizeof(RecFileBase),
                          FileOpenMode::OpenExisting, AccessReadShared))
        return false;
    RecFileBase rec;
    bool found = false;
    while (!found && bases->ReadRecord(&rec)) found = HashListed(FileListPath(rec.FileName.Str(), ".dfx"), hash);
    bases->Close();
    return found;
}

bool ReadDescriptionAt(TFileBuffer& des, const RecFileEntry& entry, std::vector<std::string>& lines) {
    lines.clear();
    if (entry.DescOffset < 0) return false;
    // Without lines there is nothing to seek to, and the entry succeeds with an empty list.
    bool ok = entry.DescLines == 0 || des.SeekToPos(entry.DescOffset);
    for (int i = 0; ok && i < entry.DescLines; ++i) {
        std::uint8_t len = 0;
        // Holds the largest value of the length byte, so no stored length can overrun it.
        char text[255];
        ok = des.ReadBytes(&len, 1) == 1 && (len == 0 || des.ReadBytes(text, len) == len);
        if (ok) lines.emplace_back(text, len);
    }
    // A description cut short is dropped whole, so callers never see part of one.
    if (!ok) lines.clear();
    return ok;
}

bool ReadFileDescription(const RecFileBase& fbase, const RecFileEntry& entry, std::vector<std::string>& lines) {
    lines.clear();
    std::string path = FileListPath(fbase.FileName.Str(), ".des");
    if (path.empty() || entry.DescOffset < 0) return false;
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, path, kListBuffer, 1, FileOpenMode::OpenExisting, AccessReadShared)) return false;
    bool ok = ReadDescriptionAt(*f, entry, lines);
    f->Close();
    return ok;
}

std::int32_t AddFileEntry(const RecFileBase& fbase, RecFileEntry& entry, const std::vector<std::string>& lines) {
    std::unique_ptr<TFileBuffer> dir, des;
    if (!OpenFileListFiles(fbase.FileName.Str(), dir, des, FileOpenMode::OpenOrCreate)) return -1;
    std::size_t n = std::min<std::size_t>(lines.size(), 255);
    std::int64_t desSize = des->GetSize();
    std::int32_t index = dir->GetRecordCount();
    // The text starts at the old end of the .des, and that offset must fit the 32-bit DescOffset.
    bool ok = desSize >= 0 && desSize <= 0x7FFFFFFF && des->SeekToPos(desSize);
    for (std::size_t i = 0; ok && i < n; ++i) {
        // Cut before the length is narrowed to a byte: 300 characters would otherwise be recorded
        // as 44.
        std::string line = lines[i].substr(0, 255);
        std::uint8_t len = static_cast<std::uint8_t>(line.size());
        ok = des->WriteBlock(&len, 1) && (len == 0 || des->WriteBlock(line.data(), len));
    }
    // The .des is closed before the entry is written, so a failed description write leaves no
    // entry pointing at missing text.
    ok = des->Close() && ok;
    if (ok) {
        entry.DescOffset = static_cast<std::int32_t>(desSize);
        entry.DescLines = static_cast<std::uint8_t>(n);
        ok = dir->SeekToRecord(index) && dir->WriteRecord(&entry);
    }
    ok = dir->Close() && ok;
    if (!ok) return -1;
    // Nothing is taken back on failure: -1 here means that the entry is already in the .dir but
    // its hash could not be written.
    return WriteDfxEntry(fbase, -1, entry.FileName.Str()) ? index : -1;
}
