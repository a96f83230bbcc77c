/*
 * Builds file, directory and path operations on the Fs calls, with results left in LastIoError,
 * largely through Done. The retried group wraps one Fs call in RetryIo and counts in records of
 * the handle's RecSize, while code that calls FsSeek directly counts in bytes. ReplaceFileByCopy
 * and ReplaceFileContents write a temporary file beside the target and rename it into place, so
 * the target's name does not show half-written data; the rename and move functions fall back on
 * that copy. The path text functions accept both kinds of slash when they look for the last
 * component.
 */
#include "lib/files/files.h"

#include <algorithm>
#include <random>

namespace {

// Bytes per step in CopyFileTo, and the least buffer size in DeleteRecord.
constexpr std::size_t kCopyChunk = 32768;

// Changes a to z only, so comparisons that ignore case do so for ASCII letters and take other
// bytes as they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Upper(c);
    return out;
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// npos is the largest size_t, so std::max alone would pick the separator that is absent; both
// cases are sorted out first.
std::size_t LastSep(const std::string& path) {
    std::size_t a = path.rfind('/');
    std::size_t b = path.rfind('\\');
    if (a == std::string::npos) return b;
    if (b == std::string::npos) return a;
    return std::max(a, b);
}

// Index of the extension's dot in the last component, npos without one.
std::size_t ExtDot(const std::string& path) {
    // A dot before the last separator belongs to a directory: in "a.b/c" the dot is at 1, the name
    // starts at 4, and there is no extension. A leading dot does count, so ".cfg" has the
    // extension "cfg".
    std::size_t sep = LastSep(path);
    std::size_t from = sep == std::string::npos ? 0 : sep + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < from) return std::string::npos;
    return dot;
}

// Stores a result and hands it back, so one expression can set LastIoError and test it. With a
// fixed error code, "Done(code) == IoOk" is a false that carries its reason.
std::uint16_t Done(std::uint16_t r) {
    LastIoError = r;
    return r;
}

// Standard '*'/'?' matching: on a mismatch only the last '*' is widened,
// so the cost stays within pattern length times name length.
bool PlainMatch(std::string_view p, std::string_view n) {
    // For "*ab" and "aab" the star first takes nothing; 'b' then fails against the second 'a', so
    // the star is widened to one character and "ab" matches the rest.
    std::size_t pi = 0, ni = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        // A '*' in the pattern is kept out of the literal comparison, so a '*' in the name cannot
        // use it up as an ordinary character.
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && p[pi] == n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::string_view::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The name is used up here; a pattern with anything but stars left over does not match.
    return pi == p.size();
}

// A name for a new file beside `target`, not yet taken.
std::string TempNameBeside(const std::string& target) {
    std::string dir = ExtractDir(target);
    for (;;) {
        // The temporary name stays in the target's directory, because a rename cannot cross file
        // systems.
        std::string candidate = dir + ".~" + RandomFileName() + ".tmp";
        FsInfo info;
        // This only looks and reserves nothing; the name is taken when the caller creates the
        // file.
        if (FsStat(candidate, info, false) != IoOk) return candidate;
    }
}

}  // namespace

// ---- Retried operations -------------------------------------------------------

bool ResetRetry(FileHandle& h, std::int32_t recordSize, FileAccessMode mode) {
    // A copy, because FsOpen receives the handle as well and a reference to h.Name would point
    // into the object being opened.
    std::string name = h.Name;
    return RetryIo([&] { return FsOpen(h, name, recordSize, mode, FsOpenHow::Existing); }) == IoOk;
}

bool ResetRetry(FileHandle& h, const std::string& name, std::int32_t recordSize, FileAccessMode mode) {
    h.Name = name;
    return ResetRetry(h, recordSize, mode);
}

bool RewriteRetry(FileHandle& h, std::int32_t recordSize, FileAccessMode mode) {
    std::string name = h.Name;
    // Empties an existing file, unlike OpenOrCreateRetry, which keeps its contents.
    return RetryIo([&] { return FsOpen(h, name, recordSize, mode, FsOpenHow::CreateTruncate); }) == IoOk;
}

bool RewriteRetry(FileHandle& h, const std::string& name, std::int32_t recordSize, FileAccessMode mode) {
    h.Name = name;
    return RewriteRetry(h, recordSize, mode);
}

bool OpenOrCreateRetry(FileHandle& h, const std::string& name, std::int32_t recordSize, FileAccessMode mode) {
    h.Name = name;
    return RetryIo([&] { return FsOpen(h, name, recordSize, mode, FsOpenHow::CreateKeep); }) == IoOk;
}

// The position is in records: record 3 with a RecSize of 128 is byte 384. The first record is 0.
bool SeekRetry(FileHandle& h, std::int64_t recordNumber) {
    if (recordNumber < 0) return Done(IoInvalidParameter) == IoOk;
    return RetryIo([&] { return FsSeek(h, recordNumber * h.RecSize); }) == IoOk;
}

bool BlockReadRetry(FileHandle& h, void* buffer, std::int32_t count, std::int32_t& done) {
    done = 0;
    // Nothing to transfer still counts as a failure on a closed handle.
    if (count <= 0) return Done(h.IsOpen() ? IoOk : IoFileNotOpen) == IoOk;
    std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(h.RecSize);
    std::size_t got = 0;
    std::uint16_t r = RetryIo([&] {
        std::uint16_t e = FsRead(h, buffer, bytes, got);
        // Part of it came: trying again would read from a moved position.
        return (e == IoAccessDenied && got > 0) ? IoReadError : e;
    });
    // Whole records only: 300 bytes with a RecSize of 128 make done 2. A short read without an
    // error returns true, so callers have to look at done.
    done = static_cast<std::int32_t>(got / static_cast<std::size_t>(h.RecSize));
    return r == IoOk;
}

bool BlockWriteRetry(FileHandle& h, const void* buffer, std::int32_t count, std::int32_t& done) {
    done = 0;
    if (count <= 0) return Done(h.IsOpen() ? IoOk : IoFileNotOpen) == IoOk;
    std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(h.RecSize);
    std::size_t put = 0;
    std::uint16_t r = RetryIo([&] {
        std::uint16_t e = FsWrite(h, buffer, bytes, put);
        // After a partial write another try would put the start of the buffer behind the part
        // already written, so the error is turned into one that ends the attempts.
        return (e == IoAccessDenied && put > 0) ? IoWriteError : e;
    });
    done = static_cast<std::int32_t>(put / static_cast<std::size_t>(h.RecSize));
    return r == IoOk;
}

bool ReadRecordRetry(FileHandle& h, void* buffer) {
    std::size_t got = 0;
    std::size_t bytes = static_cast<std::size_t>(h.RecSize);
    std::uint16_t r = RetryIo([&] {
        std::uint16_t e = FsRead(h, buffer, bytes, got);
        if (e == IoAccessDenied && got > 0) return IoReadError;
        // Unlike BlockReadRetry, less than a full record is an error here, the end of the file
        // included.
        if (e == IoOk && got < bytes) return IoReadError;
        return e;
    });
    return r == IoOk;
}

bool CloseFile(FileHandle& h) { return Done(FsClose(h)) == IoOk; }

// A failure gives -1, which keeps it apart from an empty file. An incomplete record at the end is
// not counted.
std::int64_t FileSizeRecords(FileHandle& h) {
    std::int64_t bytes = 0;
    if (Done(FsSize(h, bytes)) != IoOk) return -1;
    return bytes / h.RecSize;
}

std::int64_t FilePosRecords(FileHandle& h) {
    std::int64_t at = 0;
    if (Done(FsTell(h, at)) != IoOk) return -1;
    return at / h.RecSize;
}

// Cuts the file at its current position, so the caller seeks there first.
bool TruncateFile(FileHandle& h) {
    std::int64_t at = 0;
    if (Done(FsTell(h, at)) != IoOk) return false;
    return Done(FsTruncate(h, at)) == IoOk;
}

// ---- Whole files ---------------------------------------------------------------

bool CopyFileTo(const std::string& source, const std::string& destination, bool keepTime) {
    // Copying a file onto itself (a case variant, a link) would empty it.
    if (FsSameFile(source, destination)) return Done(IoAccessDenied) == IoOk;
    FileHandle in;
    if (Done(FsOpen(in, source, 1, AccessReadShared, FsOpenHow::Existing)) != IoOk) return false;
    std::int64_t stamp = 0;
    // Read before the destination is opened, so a failure here leaves an existing destination
    // unemptied.
    if (keepTime && Done(FsGetTime(in, stamp)) != IoOk) return false;
    FileHandle out;
    if (Done(FsOpen(out, destination, 1, AccessShared, FsOpenHow::CreateTruncate)) != IoOk) return false;
    std::vector<unsigned char> buf(kCopyChunk);
    std::uint16_t r = IoOk;
    for (;;) {
        std::size_t got = 0, put = 0;
        r = FsRead(in, buf.data(), buf.size(), got);
        // No bytes and no error is the end of the source.
        if (r != IoOk || got == 0) break;
        r = FsWrite(out, buf.data(), got, put);
        if (r != IoOk) break;
        // A write can come short without an error; going on would leave a hole in the copy's data.
        if (put != got) {
            r = IoWriteError;
            break;
        }
    }
    // Has to follow the last write, which would set the time anew.
    if (r == IoOk && keepTime) r = FsSetTime(out, stamp);
    std::uint16_t closeOut = FsClose(out);
    FsClose(in);
    // A write error may show up only at the close, so the close result counts unless an earlier
    // error is already held.
    if (r == IoOk) r = closeOut;
    return Done(r) == IoOk;
}

bool ReplaceFileByCopy(const std::string& source, const std::string& destination, bool keepTime) {
    // Checked on the real names here, since CopyFileTo below only gets to compare the source with
    // the temporary name.
    if (FsSameFile(source, destination)) return Done(IoAccessDenied) == IoOk;
    // A link keeps pointing at the replaced file; the new one keeps the
    // old one's mode and group, so the BBS and the mailer can still write it.
    std::string target = FsReplaceTarget(destination);
    std::string temp = TempNameBeside(target);
    if (!CopyFileTo(source, temp, keepTime)) {
        // Removing the leftover may change LastIoError, so the copy's error is carried across. A
        // failure must not end with code 0.
        std::uint32_t keep = LastIoError;
        FsRemoveFile(temp);
        LastIoError = keep != 0 ? keep : IoWriteError;
        return false;
    }
    // The mode is set before the rename, so the file already has it when it appears under the
    // target's name.
    std::uint16_t r = TakeFileModeOf(temp, target) ? IoOk : static_cast<std::uint16_t>(LastIoError);
    if (r == IoOk) r = FsRename(temp, target);
    if (r != IoOk) FsRemoveFile(temp);
    return Done(r) == IoOk;
}

// Each step runs only while r is still IoOk, and the temporary file is removed if any of them
// failed; the target stays as it was until the rename.
std::uint16_t ReplaceFileContents(const std::string& name, std::string_view data) {
    std::string target = FsReplaceTarget(name);
    std::string temp = TempNameBeside(target);
    FileHandle out;
    std::uint16_t r = FsOpen(out, temp, 1, AccessExclusive, FsOpenHow::CreateNew);
    // Nothing was created, so a file under the temporary name is not this call's to remove.
    if (r != IoOk) return Done(r);
    r = FsTakeModeOf(out, target);
    std::size_t put = 0;
    if (r == IoOk && !data.empty()) r = FsWrite(out, data.data(), data.size(), put);
    // The data goes to disk before the rename; otherwise a crash could leave the target's name on
    // a file whose contents never arrived.
    if (r == IoOk) r = FsSync(out);
    std::uint16_t c = FsClose(out);
    if (r == IoOk) r = c;
    if (r == IoOk) r = FsRename(temp, target);
    if (r != IoOk) FsRemoveFile(temp);
    return Done(r);
}

bool TakeFileModeOf(const std::string& path, const std::string& like) { return Done(FsTakeModeOf(path, like)) == IoOk; }

std::uint8_t RenameFileTo(const std::string& oldName, const std::string& newName) {
    // The replaced file's mode and group go to the new one (not through a
    // link: a link in the destination's place is replaced as before).
    FsInfo dest;
    if (FsStat(newName, dest, false) == IoOk && dest.IsPlainFile && !FsSameFile(oldName, newName))
        TakeFileModeOf(oldName, newName);
    std::uint16_t r = Done(FsRename(oldName, newName));
    if (r == IoOk) return 0;
    // A rename cannot cross devices, and only that failure is answered with a copy here.
    if (r != IoNotSameDevice) return static_cast<std::uint8_t>(r);
    if (!ReplaceFileByCopy(oldName, newName, true))
        return static_cast<std::uint8_t>(LastIoError != 0 ? LastIoError : IoWriteError);
    // The old file goes only after the copy stands under the new name, so a failed copy leaves it
    // in place.
    FsRemoveFile(oldName);
    LastIoError = IoOk;
    return 0;
}

// Tries the rename first, then a copy after any failure, not only between devices.
std::uint32_t MoveFileTo(const std::string& source, const std::string& destination) {
    std::uint8_t r = RenameFileTo(source, destination);
    if (r == 0) return 0;
    // With no file left to copy, the rename's error is the answer. A directory ends here too,
    // since IsFile takes plain files only.
    if (!IsFile(source)) {
        LastIoError = r;
        return r;
    }
    if (ReplaceFileByCopy(source, destination, true)) {
        FsRemoveFile(source);
        LastIoError = IoOk;
        return 0;
    }
    if (LastIoError == 0) LastIoError = IoWriteError;
    return LastIoError;
}

bool RemoveFile(const std::string& name) {
    FsInfo info;
    // Looks at a link itself and not at its target. A missing file fails with the error of this
    // call.
    std::uint16_t r = FsStat(name, info, false);
    // A read-only file is kept, as the sysop asked for by clearing its write bit.
    if (r == IoOk && !info.IsLink && info.ReadOnly) r = IoAccessDenied;
    if (r == IoOk) r = FsRemoveFile(name);
    return Done(r) == IoOk;
}

std::uint32_t AppendTextLine(const std::string& name, std::string_view text) {
    FileHandle h;
    if (!OpenOrCreateRetry(h, name, 1, AccessDenyWrite)) return LastIoError;
    std::int64_t size = 0;
    std::uint16_t r = FsSize(h, size);
    // The position is set by hand to the size just read, as the open leaves existing contents in
    // place.
    if (r == IoOk) r = FsSeek(h, size);
    if (r == IoOk) {
        std::string line(text);
        // The line end is joined to the text so that both go out in one write call.
        line += "\r\n";
        std::size_t put = 0;
        r = FsWrite(h, line.data(), line.size(), put);
    }
    std::uint16_t c = FsClose(h);
    if (r == IoOk) r = c;
    return Done(r);
}

// A count of 0 writes nothing but still creates a missing file. The record size of 1 makes the
// seek below one in bytes.
std::uint16_t WriteAtOffset(const std::string& name, const void* buffer, std::uint16_t count, std::uint32_t byteOffset) {
    FileHandle h;
    if (!OpenOrCreateRetry(h, name, 1, AccessShared)) return static_cast<std::uint16_t>(LastIoError);
    if (!SeekRetry(h, byteOffset)) {
        // Taken before the close so that the close cannot replace the reason.
        std::uint16_t r = static_cast<std::uint16_t>(LastIoError);
        FsClose(h);
        return Done(r);
    }
    if (count != 0) {
        std::int32_t done = 0;
        if (!BlockWriteRetry(h, buffer, count, done)) {
            std::uint16_t r = static_cast<std::uint16_t>(LastIoError);
            FsClose(h);
            return Done(r);
        }
    }
    return Done(FsClose(h));
}

// Records count from 1 here, and recordSize is independent of the handle's RecSize. With 50 bytes,
// size 10 and record 2, bytes 20 to 49 move to 10, the file is cut to 40 and the position ends at
// 10.
bool DeleteRecord(FileHandle& h, std::int64_t recordNumber, std::int32_t recordSize) {
    if (recordSize <= 0) return Done(IoInvalidParameter) == IoOk;
    std::int64_t size = 0;
    if (Done(FsSize(h, size)) != IoOk) return false;
    std::int64_t count = size / recordSize;
    // A number outside the file deletes nothing and still counts as success.
    if (recordNumber < 1 || recordNumber > count) return true;
    // Everything after the record moves down by one record, in chunks
    // (moving down while reading ahead never overwrites unread bytes).
    std::int64_t from = recordNumber * recordSize;
    std::vector<unsigned char> buf(std::max<std::size_t>(kCopyChunk, static_cast<std::size_t>(recordSize)));
    std::uint16_t r = IoOk;
    while (from < size) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - from, buf.size()));
        std::size_t got = 0, put = 0;
        r = FsSeek(h, from);
        if (r == IoOk) r = FsRead(h, buf.data(), want, got);
        // A file that became shorter meanwhile ends the loop with an error; a read of nothing
        // would otherwise repeat for ever.
        if (r == IoOk && got != want) r = IoReadError;
        if (r == IoOk) r = FsSeek(h, from - recordSize);
        if (r == IoOk) r = FsWrite(h, buf.data(), got, put);
        if (r != IoOk) return Done(r) == IoOk;
        from += static_cast<std::int64_t>(got);
    }
    r = FsTruncate(h, size - recordSize);
    // Leaves the position on the record that moved into the gap, so a caller can go on from there.
    if (r == IoOk) r = FsSeek(h, (recordNumber - 1) * recordSize);
    return Done(r) == IoOk;
}

// Goes through FindFiles, so case is ignored and a mask is allowed; the first match that is no
// directory counts. A result of 0 means an empty file or none at all.
std::int64_t SizeOfFile(const std::string& path) {
    for (const auto& e : FindFiles(path))
        if (!e.IsDir) return e.Size;
    return 0;
}

bool GetFileDosTime(const std::string& name, std::uint32_t& dos) {
    FsInfo info;
    if (Done(FsStat(name, info)) != IoOk) return false;
    dos = FsUnixToDosTime(info.MTime);
    return true;
}

// DOS times have steps of two seconds, so a time with an odd second does not survive the way there
// and back.
bool SetFileDosTime(const std::string& name, std::uint32_t dos) {
    return Done(FsSetFileTime(name, FsDosToUnixTime(dos))) == IoOk;
}

// ---- Directories ---------------------------------------------------------------

bool IsFile(const std::string& path) {
    // A FIFO or a device is no file to read: opening one would block or
    // read for ever.
    FsInfo info;
    return FsStat(path, info) == IoOk && info.IsPlainFile;
}

bool IsPlainFile(const std::string& path) {
    FsInfo info;
    // Does not follow links: a link to a plain file is a file to IsFile but not here.
    return FsStat(path, info, false) == IoOk && info.IsPlainFile;
}

bool IsDirectory(const std::string& path) {
    // Has to come before the separators are stripped: an empty path is no directory, while "/"
    // also becomes empty and is the root.
    if (path.empty()) return false;
    std::string p = path;
    while (!p.empty() && IsSep(p.back())) p.pop_back();
    if (p.empty()) return true;  // the root
    FsInfo info;
    return FsStat(p, info) == IoOk && info.IsDir;
}

// An empty path turns into "/" and succeeds at once.
bool CreateDirPath(const std::string& path) {
    std::string p = AddPathDelim(path);
    if (IsDirectory(p)) return true;
    std::string prefix;
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        // The prefix grows by one component per round, for "a/b/" first "a", then "a/b". A leading
        // slash gives an empty prefix, which is skipped.
        prefix += p.substr(i, j - i);
        if (!prefix.empty() && !IsDirectory(prefix)) {
            std::uint16_t r = FsMakeDir(prefix);
            // Another program may have made the directory in between, so a failed create counts
            // only if it is still not there.
            if (r != IoOk && !IsDirectory(prefix)) return Done(r) == IoOk;
        }
        prefix += '/';
        i = j + 1;
    }
    LastIoError = IoOk;
    return true;
}

bool EmptyDirExcept(const std::string& directory, const std::string& keepName) {
    std::string trimmed = directory;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    // "" would mean the current directory and "/" the whole disk.
    if (trimmed.empty()) return Done(IoPathNotFound) == IoOk;
    std::string dir = AddPathDelim(FsResolvePath(directory));
    std::vector<FsDirEntry> entries;
    if (Done(FsListDir(dir, entries)) != IoOk) return false;
    std::string keep = UpperText(keepName);
    for (const auto& e : entries) {
        // Subdirectories and hidden files stay, whatever keepName says.
        if (e.IsDir || e.Hidden) continue;
        if (UpperText(e.Name) == keep) continue;
        // Single failures are passed over: true means that the directory could be listed, not that
        // each file is gone.
        FsRemoveFile(dir + e.Name);
    }
    LastIoError = IoOk;
    return true;
}

bool ChangeDir(const std::string& path) {
    std::string p = path;
    while (!p.empty() && IsSep(p.back())) p.pop_back();
    // The slash taken off is put back, so the root stays "/"; an empty path leads there too.
    p += '/';
    return Done(FsChangeDir(p)) == IoOk;
}

std::string RealCaseName(const std::string& path) {
    bool found = false;
    std::string resolved = FsResolvePath(path, &found);
    if (!found) return path;
    // The directory part stays as the caller wrote it; only the last name takes its spelling from
    // the disk.
    return ExtractDir(path) + ExtractName(resolved);
}

// Wildcards work in the last component only; the directory part is used as it stands.
std::vector<FsDirEntry> FindFiles(const std::string& pathMask, bool includeDirs) {
    std::vector<FsDirEntry> result;
    std::string mask = ExtractName(pathMask);
    // A path ending in a separator has no mask and finds nothing; LastIoError is left alone in
    // that case.
    if (mask.empty()) return result;
    std::vector<FsDirEntry> entries;
    if (Done(FsListDir(ExtractDir(pathMask), entries)) != IoOk) return result;
    for (auto& e : entries) {
        if (e.IsDir && !includeDirs) continue;
        if (WildcardMatch(mask, e.Name, true)) result.push_back(std::move(e));
    }
    // Tells "nothing matched" from a directory that could not be listed, which returned above with
    // its own error.
    if (result.empty()) LastIoError = IoFileNotFound;
    return result;
}

std::vector<std::string> ListPlainFiles(const std::string& directory) {
    std::vector<std::string> names;
    std::vector<FsDirEntry> entries;
    if (Done(FsListDir(directory, entries)) != IoOk) return names;
    for (const auto& e : entries)
        if (e.IsPlainFile) names.push_back(e.Name);
    return names;
}

bool RemoveTree(const std::string& directory) {
    std::string trimmed = directory;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    // Refuses "" and "/", so that an empty setting cannot clear the root.
    if (trimmed.empty()) return Done(IoPathNotFound) == IoOk;
    FsInfo info;
    if (Done(FsStat(trimmed, info, false)) != IoOk) return false;
    if (!info.IsDir) return Done(FsRemoveFile(trimmed)) == IoOk;  // a link goes, not its target
    std::string dir = FsResolvePath(trimmed) + "/";
    std::vector<FsDirEntry> entries;
    if (Done(FsListDir(dir, entries)) != IoOk) return false;
    bool ok = true;
    for (const auto& e : entries) {
        // The recursive call looks at the entry again without following links, so a link to a
        // directory loses only the link. The removal stands before "&& ok" so that one failure
        // does not stop the others.
        if (e.IsDir)
            ok = RemoveTree(dir + e.Name) && ok;
        else
            ok = FsRemoveFile(dir + e.Name) == IoOk && ok;
    }
    std::uint16_t r = FsRemoveDir(dir);
    if (!ok) return false;
    return Done(r) == IoOk;
}

// ---- Path texts -----------------------------------------------------------------

std::string AddPathDelim(const std::string& path) {
    // An empty path becomes the root, not the current directory.
    if (path.empty()) return "/";
    if (IsSep(path.back())) return path;
    return path + "/";
}

std::string NormalizeDir(const std::string& path) {
    // Unlike in AddPathDelim, empty stays empty, so an unset directory does not turn into the
    // root.
    if (path.empty()) return path;
    std::string p = path;
    if (!IsSep(p.back())) p += '/';
    return FixSlashes(p);
}

// "/a/b/" and "/a/b" both give "/a/"; a single name without a separator gives "/".
std::string ParentDir(const std::string& path) {
    std::string p = path;
    if (!p.empty() && IsSep(p.back())) p.pop_back();
    while (!p.empty() && !IsSep(p.back())) p.pop_back();
    return AddPathDelim(p);
}

// Keeps the separator, so ExtractDir and ExtractName joined give the path again.
std::string ExtractDir(const std::string& path) {
    std::size_t sep = LastSep(path);
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string ExtractName(const std::string& path) {
    std::size_t sep = LastSep(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Takes off the last extension only: "a.tar.gz" becomes "a.tar".
std::string RemoveExt(const std::string& path) {
    std::size_t dot = ExtDot(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

// The result has no dot; "name." and "name" both give an empty text.
std::string ExtractExt(const std::string& path) {
    std::size_t dot = ExtDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

// ---- Others ---------------------------------------------------------------------

bool WildcardMatch(std::string_view pattern, std::string_view name, bool ignoreCase) {
    // This also lets an empty pattern match an empty name; otherwise an empty pattern matches
    // nothing.
    if (pattern == name) return true;
    std::string p;
    // Runs of stars shrink to one, so "**" is caught by the test for a lone "*" below.
    for (char c : pattern)
        if (!(c == '*' && !p.empty() && p.back() == '*')) p += c;
    if (p == "*") return true;
    if (p.empty() || name.empty()) return false;
    std::string n(name);
    if (ignoreCase) {
        p = UpperText(p);
        n = UpperText(n);
    }
    if (PlainMatch(p, n)) return true;
    // As on DOS, "NAME.*" also takes a NAME without an extension.
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0 && n.find('.') == std::string::npos)
        return PlainMatch(std::string_view(p).substr(0, p.size() - 2), n);
    return false;
}

// The generator is seeded once and kept between calls, so each call continues the sequence. Names
// can repeat; TempNameBeside checks for that.
std::string RandomFileName() {
    static std::mt19937 gen{std::random_device{}()};
    // Both bounds are included, which gives the letters 'a' to 'y'.
    std::uniform_int_distribution<int> letter(0, 24);
    std::string name(8, 'a');
    for (char& c : name) c = static_cast<char>('a' + letter(gen));
    return name;
}

// Gives other files access to the local helper; the caller still has to create the file to hold
// the name.
std::string NewNameBeside(const std::string& target) { return TempNameBeside(target); }
