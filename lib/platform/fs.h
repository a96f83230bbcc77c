#pragma once
// The file system, as the rest of the code sees it: open files with share
// locks, case-insensitive lookup of existing names, sorted directory
// listings, DOS time stamps and the checked join for names from outside.
//
// Every call here is one attempt; the retry rule lives in ioresult.h and
// lib/files. Results are I/O result codes (ioresult.h), 0 for success.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/ioresult.h"

// Access and sharing byte of an open: low bits 0 read, 1 write, 2 read and
// write; sharing $10 exclusive, $20 deny write, $30 deny read, $40 deny none
// (0, compatibility, counts as deny none). Deny none takes a shared flock,
// everything else an exclusive one; never blocking.
using FileAccessMode = std::uint8_t;
inline constexpr FileAccessMode AccessShared = 66;        // read+write, deny none
inline constexpr FileAccessMode AccessExclusive = 18;     // read+write, deny all
inline constexpr FileAccessMode AccessDenyWrite = 34;     // read+write, deny write
inline constexpr FileAccessMode AccessReadShared = 64;    // read only, deny none
inline constexpr FileAccessMode AccessReadDenyWrite = 32; // read only, deny write

// An open file. Positions and counts of the lib/files routines are in
// records of RecSize bytes. Closed (without checking) when destroyed.
class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;

    bool IsOpen() const { return Fd >= 0; }

    std::string Name;          // as assigned by the caller
    std::string OpenedPath;    // the spelling found on disk
    std::int32_t RecSize = 1;
    int Fd = -1;
};

enum class FsOpenHow : std::uint8_t {
    Existing,        // the file must exist
    CreateTruncate,  // create, or empty an existing one (after the lock)
    CreateKeep,      // create, keep an existing one's contents
    CreateNew,       // create only a name that does not exist (O_EXCL), no link followed
};

// Opens `name` (case-insensitively; a created file reuses an existing case
// variant). Only-read modes use O_RDONLY; every descriptor is close-on-exec.
std::uint16_t FsOpen(FileHandle& h, const std::string& name, std::int32_t recSize, FileAccessMode mode, FsOpenHow how);
std::uint16_t FsClose(FileHandle& h);
std::uint16_t FsSeek(FileHandle& h, std::int64_t byteOffset);
std::uint16_t FsTell(FileHandle& h, std::int64_t& byteOffset);
std::uint16_t FsSize(FileHandle& h, std::int64_t& bytes);
// Reads up to `bytes`; `got` is what came (less only at the end or on error).
std::uint16_t FsRead(FileHandle& h, void* buffer, std::size_t bytes, std::size_t& got);
// Writes all `bytes` or reports why not; `put` is what was written.
std::uint16_t FsWrite(FileHandle& h, const void* buffer, std::size_t bytes, std::size_t& put);
// The same at a byte offset, in one call each, leaving the file position
// where it was.
std::uint16_t FsReadAt(FileHandle& h, std::int64_t byteOffset, void* buffer, std::size_t bytes, std::size_t& got);
std::uint16_t FsWriteAt(FileHandle& h, std::int64_t byteOffset, const void* buffer, std::size_t bytes,
                        std::size_t& put);
// Cuts the file at `bytes`.
std::uint16_t FsTruncate(FileHandle& h, std::int64_t bytes);
// Pushes the file's data to the disk.
std::uint16_t FsSync(FileHandle& h);
std::uint16_t FsGetTime(FileHandle& h, std::int64_t& unixSeconds);
std::uint16_t FsSetTime(FileHandle& h, std::int64_t unixSeconds);

// ---- Names ----------------------------------------------------------------

// Every '\' turned into '/'; for paths read from data files, INI files and
// command lines.
std::string FixSlashes(std::string_view path);

// The path of an existing file or directory: the exact name when it
// exists, else each component matched ASCII-case-insensitively (exact
// spelling first, then the first in byte order). Unmatched components keep
// their spelling; `found` tells whether the whole path exists.
std::string FsResolvePath(const std::string& path, bool* found = nullptr);

// A name from outside is usable as one directory entry: not empty, not "."
// or "..", no '/', '\', ':', NUL or control character, no leading '-'.
bool IsSafeOutsideName(std::string_view name);
// dir (with a '/' added when missing) + name, only for a safe name; false
// (and `out` empty) otherwise.
bool CheckedJoin(const std::string& dir, std::string_view name, std::string& out);

// A name that a data record gives for its own files (a base's FileName):
// one directory entry, not empty, not "." or "..", no '/', '\', NUL or
// control character. Unlike a name from outside, a leading '-' and a ':'
// are fine: the name is only ever joined to a directory.
bool IsRecordFileName(std::string_view name);

// Hidden means a name starting with '.'.
bool IsHiddenName(std::string_view name);

// ---- Files and directories by name ------------------------------------------

struct FsInfo {
    bool Exists = false;
    bool IsDir = false;
    bool IsPlainFile = false;  // S_ISREG, by lstat when asked without following
    bool IsLink = false;
    bool ReadOnly = false;     // no owner write bit
    std::int64_t Size = 0;
    std::int64_t MTime = 0;    // seconds since 1970 UTC
    std::uint64_t Dev = 0;
    std::uint64_t Ino = 0;
};

// Facts about a name (case-insensitive lookup). followLinks false uses lstat.
std::uint16_t FsStat(const std::string& path, FsInfo& info, bool followLinks = true);

struct FsDirEntry {
    std::string Name;
    bool IsDir = false;        // by lstat: a link to a directory is not one
    bool IsPlainFile = false;  // S_ISREG by lstat
    bool IsLink = false;
    bool Hidden = false;
    bool ReadOnly = false;
    std::int64_t Size = 0;
    std::int64_t MTime = 0;
};

// Entries of a directory (found case-insensitively) without "." and "..",
// sorted by name (bytes).
std::uint16_t FsListDir(const std::string& dir, std::vector<FsDirEntry>& entries);

std::uint16_t FsRemoveFile(const std::string& path);   // never a directory
std::uint16_t FsRemoveDir(const std::string& path);    // empty directories only
// rename(2); the old name is found case-insensitively, the new one reuses
// an existing case variant. Replaces the destination atomically.
std::uint16_t FsRename(const std::string& oldPath, const std::string& newPath);
std::uint16_t FsMakeDir(const std::string& path);
std::uint16_t FsChangeDir(const std::string& path);
std::uint16_t FsSetFileTime(const std::string& path, std::int64_t unixSeconds);
// Same device and inode (both must exist).
bool FsSameFile(const std::string& a, const std::string& b);
// The open file is still the one `path` names (same device and inode): a
// file replaced by a rename while we waited for its lock is not.
bool FsHandleIsPath(FileHandle& h, const std::string& path);
// Where a file replaced by writing beside it and renaming goes: when
// `path` (found case-insensitively) is a symbolic link, its final target,
// so the link stays and the file it names is replaced; else the path as
// found on disk (or as given when it does not exist).
std::string FsReplaceTarget(const std::string& path);
// Gives the open new file `h` the permission bits of the existing file
// `like` and, where this process may set it, its group; nothing when
// `like` does not exist. The result of the chmod (the chown is best effort).
std::uint16_t FsTakeModeOf(FileHandle& h, const std::string& like);
// The same for the regular file `path` (a link is refused), without opening it.
std::uint16_t FsTakeModeOf(const std::string& path, const std::string& like);
// Makes a file's owner write bit present or absent.
std::uint16_t FsSetReadOnly(const std::string& path, bool readOnly);

// ---- DOS time stamps --------------------------------------------------------

// Packed DOS date and time (date in the high word) of local time, and back.
// Times before 1980 give 1980-01-01 00:00; an invalid stamp gives 0.
std::uint32_t FsUnixToDosTime(std::int64_t unixSeconds);
std::int64_t FsDosToUnixTime(std::uint32_t dos);

// ---- Replacing files ----------------------------------------------------------

// Pushes a directory's entries (renames, new names) to the disk.
std::uint16_t FsSyncDir(const std::string& dir);
