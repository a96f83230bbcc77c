/*
 * Carries out file and directory work through POSIX calls and turns their failures into I/O result
 * codes. By-name calls mostly send the path through FsResolvePath first, so a name in another case
 * reaches the entry on disk. FsOpen fills a FileHandle with a locked descriptor, and the handle
 * calls that follow answer IoFileNotOpen once it is closed. Writes, renames and similar changes
 * ask FaultCheck before touching the disk, while directory and time changes go to FaultWatchPath.
 * The hidden shared state is errno: FromErrno has to run before another call, such as close, can
 * overwrite it.
 */
#include "lib/platform/fs.h"

#include "lib/platform/faults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/platform/clock.h"

namespace {

// ASCII letters only and independent of the locale; bytes of accented or UTF-8 letters stay as
// they are and so must match exactly.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// lstat, so a dangling link counts as existing. A lookup that fails for another reason, such as a
// directory that may not be searched, counts as missing.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Names in a directory ("" is the current one), unsorted; false when it
// cannot be read.
bool ReadNames(const std::string& dir, std::vector<std::string>& names) {
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    // Until fdopendir succeeds the descriptor is still ours to close; afterwards closedir releases
    // both.
    if (d == nullptr) {
        close(fd);
        return false;
    }
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    return true;
}

// A case variant of `name` in `dir`: the first in byte order; empty when
// there is none.
std::string FindVariant(const std::string& dir, const std::string& name) {
    // readdir gives no fixed order, so the smallest match is kept to make the answer repeatable.
    // With "Readme" and "README" on disk, looking for "readme" gives "README", as capitals sort
    // first. A directory that cannot be read looks the same as one without a match.
    std::vector<std::string> names;
    if (!ReadNames(dir, names)) return {};
    std::string best;
    for (const auto& n : names)
        if (SameIgnoringCase(n, name) && (best.empty() || n < best)) best = n;
    return best;
}

// `byLstat` tells whether `st` describes the name itself or what a link leads to. ReadOnly looks
// at the owner's write bit alone: mode 0464 is read-only here although the group may write.
void FillInfo(const struct stat& st, FsInfo& info, bool byLstat) {
    info.Exists = true;
    info.IsDir = S_ISDIR(st.st_mode);
    info.IsPlainFile = S_ISREG(st.st_mode);
    info.IsLink = byLstat && S_ISLNK(st.st_mode);
    info.ReadOnly = (st.st_mode & S_IWUSR) == 0;
    info.Size = static_cast<std::int64_t>(st.st_size);
    info.MTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    info.Dev = static_cast<std::uint64_t>(st.st_dev);
    info.Ino = static_cast<std::uint64_t>(st.st_ino);
}

// Up to and including the last '/'.
std::string ExtractDirPart(const std::string& path) {
    // "a/b/c" gives "a/b/" and "c" gives an empty string, so a file name can be appended to the
    // result directly.
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Copies errno before doing anything else. Callers that still have a descriptor to close call this
// first, since close may change errno. An empty path is handed on as nullptr, for failures that
// belong to a handle and not to a name.
std::uint16_t FromErrno(IoOp op, const std::string& path = std::string()) {
    int err = errno;
    return IoResultFromErrno(err, op, path.empty() ? nullptr : path.c_str());
}

}  // namespace

// ---- FileHandle ---------------------------------------------------------------

FileHandle::~FileHandle() {
    // Closing also gives up the flock taken in FsOpen, as long as no duplicate of the descriptor
    // is open elsewhere.
    if (Fd >= 0) close(Fd);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : Name(std::move(other.Name)), OpenedPath(std::move(other.OpenedPath)), RecSize(other.RecSize), Fd(other.Fd) {
    // The source must give up the descriptor, or its destructor would close the file under the new
    // owner.
    other.Fd = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        if (Fd >= 0) close(Fd);
        Name = std::move(other.Name);
        OpenedPath = std::move(other.OpenedPath);
        RecSize = other.RecSize;
        Fd = other.Fd;
        other.Fd = -1;
    }
    return *this;
}

// Steps run in a fixed order: find the name, open without blocking, check the file type, lock,
// then truncate. The handle gets its new descriptor after the last of them, so a failure on the
// way leaves it closed and each error path closes the local `fd` itself.
std::uint16_t FsOpen(FileHandle& h, const std::string& name, std::int32_t recSize, FileAccessMode mode, FsOpenHow how) {
    // A file already open in `h` is closed first, and stays closed even when the new open fails.
    if (h.Fd >= 0) {
        close(h.Fd);
        h.Fd = -1;
    }
    if (name.empty()) return IoFileNotFound;
    // c_str() would end at the embedded NUL, and a different, shorter name would be opened.
    if (name.find('\0') != std::string::npos) return IoBadName;
    bool create = how != FsOpenHow::Existing;
    // A file that exists is tried under its exact name first (one lookup);
    // the case-insensitive search runs only when that name is missing. A
    // file being created must find an existing case variant first.
    std::string path = create ? FsResolvePath(name) : name;
    // The low two bits choose the access: 66 ($42) gives 2, read and write; 64 ($40) gives 0, read
    // only.
    int access = mode & 3;
    int flags = O_CLOEXEC | O_NOCTTY;
    // A creating open in read mode falls through to O_RDWR, because emptying the file with
    // ftruncate needs a writable descriptor.
    if (access == 0 && !create)
        flags |= O_RDONLY;
    else if (access == 1)
        flags |= O_WRONLY;
    else
        flags |= O_RDWR;
    if (create) flags |= O_CREAT;
    // `path` has already been resolved, so an existing case variant also makes O_EXCL fail: with
    // "Log.txt" on disk, creating "LOG.TXT" as new is refused.
    if (how == FsOpenHow::CreateNew) flags |= O_EXCL | O_NOFOLLOW;
    // Asked before open, since open itself would already make the file.
    if (create)
        if (std::uint16_t f = FaultCheck(FaultOp::Create, path)) return f;
    // Non-blocking until we know it is a regular file: opening a FIFO
    // would otherwise wait for a writer for ever.
    int fd = open(path.c_str(), flags | O_NONBLOCK, 0666);
    if (fd < 0 && !create && errno == ENOENT) {
        std::string resolved = FsResolvePath(name);
        if (resolved != path) {
            path = std::move(resolved);
            fd = open(path.c_str(), flags | O_NONBLOCK, 0666);
        } else {
            // The search made system calls of its own, so the original reason is put back for the
            // test and FromErrno below.
            errno = ENOENT;
        }
    }
    if (fd < 0) {
        if (errno == ENXIO) return IoFileNotFound;  // a FIFO nobody reads
        return FromErrno(IoOp::Name, path);
    }
    struct stat st {};
    // A directory can be opened read-only without an error, so it has to be turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        IoSetDenialFinal(true);
        return IoAccessDenied;
    }
    // A FIFO, a device or a socket is no data file: as if it were missing.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return IoFileNotFound;
    }
    // The status flags are the ones just given: no F_GETFL needed.
    if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        std::uint16_t r = FromErrno(IoOp::Other);
        close(fd);
        return r;
    }
    // The high half of the byte is the sharing: 66 gives $40 and a shared lock, 18 gives $10 and
    // 34 gives $20, both exclusive. LOCK_NB makes a conflict come back as an error at once instead
    // of waiting.
    int shareBits = mode & 0xF0;
    int lock = (shareBits == 0x40 || shareBits == 0) ? LOCK_SH : LOCK_EX;
    if (flock(fd, lock | LOCK_NB) != 0) {
        std::uint16_t r = FromErrno(IoOp::Other);
        close(fd);
        return r;
    }
    // Only now that we hold the lock may the old contents go.
    if (how == FsOpenHow::CreateTruncate && st.st_size != 0 && ftruncate(fd, 0) != 0) {
        std::uint16_t r = FromErrno(IoOp::Write);
        close(fd);
        return r;
    }
    h.Fd = fd;
    // A record size of zero or less becomes 1, so code that divides by RecSize is not handed a
    // zero from here.
    h.RecSize = recSize > 0 ? recSize : 1;
    h.OpenedPath = path;
    // A name the caller set beforehand is kept; OpenedPath holds the spelling that was really
    // opened.
    if (h.Name.empty()) h.Name = name;
    return IoOk;
}

std::uint16_t FsClose(FileHandle& h) {
    if (h.Fd < 0) return IoFileNotOpen;
    int fd = h.Fd;
    // Cleared before close, so the handle counts as closed whatever close reports and the
    // destructor does not close the number again. After EINTR Linux has already released the
    // descriptor, so that is taken as success. Other errors count as write errors, because delayed
    // writes can first fail here.
    h.Fd = -1;
    if (close(fd) != 0 && errno != EINTR) return FromErrno(IoOp::Write);
    return IoOk;
}

std::uint16_t FsSeek(FileHandle& h, std::int64_t byteOffset) {
    if (h.Fd < 0) return IoFileNotOpen;
    if (byteOffset < 0) return IoInvalidParameter;
    if (lseek(h.Fd, static_cast<off_t>(byteOffset), SEEK_SET) == static_cast<off_t>(-1)) return FromErrno(IoOp::Other);
    return IoOk;
}

std::uint16_t FsTell(FileHandle& h, std::int64_t& byteOffset) {
    if (h.Fd < 0) return IoFileNotOpen;
    off_t at = lseek(h.Fd, 0, SEEK_CUR);
    if (at == static_cast<off_t>(-1)) return FromErrno(IoOp::Other);
    byteOffset = static_cast<std::int64_t>(at);
    return IoOk;
}

std::uint16_t FsSize(FileHandle& h, std::int64_t& bytes) {
    if (h.Fd < 0) return IoFileNotOpen;
    struct stat st {};
    if (fstat(h.Fd, &st) != 0) return FromErrno(IoOp::Other);
    bytes = static_cast<std::int64_t>(st.st_size);
    return IoOk;
}

namespace {

// Reads until `bytes` came or the file ended; call(p, n, done) is one read.
template <typename Call>
std::uint16_t ReadLoop(void* buffer, std::size_t bytes, std::size_t& got, Call call) {
    // `got` must be 0 on entry; it is both the progress and the result. A short read is tried
    // again until a read gives 0: asking for 10 bytes with 7 left reads 7, then 0, and returns
    // IoOk with `got` 7. Callers therefore have to compare `got` with what they asked for.
    auto* p = static_cast<unsigned char*>(buffer);
    while (got < bytes) {
        ssize_t n = call(p + got, bytes - got, got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FromErrno(IoOp::Read);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return IoOk;
}

// Writes all `bytes` of the file at path; call(p, n, done) is one write.
template <typename Call>
std::uint16_t WriteLoop(const std::string& path, const void* buffer, std::size_t bytes, std::size_t& put, Call call) {
    // One check per request, not per system call, so the n-th write of a fault setting means the
    // n-th call that gets this far, even if the system splits it. A request for 0 bytes counts
    // too.
    if (std::uint16_t f = FaultCheck(FaultOp::Write, path)) return f;
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (put < bytes) {
        ssize_t n = call(p + put, bytes - put, put);
        if (n < 0) {
            if (errno == EINTR) continue;
            // `put` keeps what earlier rounds wrote, so a failed request may have changed part of
            // the file.
            return FromErrno(IoOp::Write);
        }
        // A write that makes no progress and sets no error would otherwise loop for ever.
        if (n == 0) return IoWriteError;
        put += static_cast<std::size_t>(n);
    }
    return IoOk;
}

}  // namespace

std::uint16_t FsRead(FileHandle& h, void* buffer, std::size_t bytes, std::size_t& got) {
    got = 0;
    if (h.Fd < 0) return IoFileNotOpen;
    // read moves the file position, so successive calls continue where the last one ended.
    return ReadLoop(buffer, bytes, got, [&](void* p, std::size_t n, std::size_t) { return read(h.Fd, p, n); });
}

std::uint16_t FsWrite(FileHandle& h, const void* buffer, std::size_t bytes, std::size_t& put) {
    put = 0;
    if (h.Fd < 0) return IoFileNotOpen;
    return WriteLoop(h.OpenedPath, buffer, bytes, put,
                     [&](const void* p, std::size_t n, std::size_t) { return write(h.Fd, p, n); });
}

std::uint16_t FsReadAt(FileHandle& h, std::int64_t byteOffset, void* buffer, std::size_t bytes, std::size_t& got) {
    got = 0;
    if (h.Fd < 0) return IoFileNotOpen;
    if (byteOffset < 0) return IoInvalidParameter;
    return ReadLoop(buffer, bytes, got, [&](void* p, std::size_t n, std::size_t done) {
        // `done` moves the offset along after a short read: starting at 100 with 30 bytes in, the
        // next pread begins at 130.
        return pread(h.Fd, p, n, static_cast<off_t>(byteOffset + static_cast<std::int64_t>(done)));
    });
}

std::uint16_t FsWriteAt(FileHandle& h, std::int64_t byteOffset, const void* buffer, std::size_t bytes,
                        std::size_t& put) {
    put = 0;
    if (h.Fd < 0) return IoFileNotOpen;
    if (byteOffset < 0) return IoInvalidParameter;
    return WriteLoop(h.OpenedPath, buffer, bytes, put, [&](const void* p, std::size_t n, std::size_t done) {
        return pwrite(h.Fd, p, n, static_cast<off_t>(byteOffset + static_cast<std::int64_t>(done)));
    });
}

std::uint16_t FsTruncate(FileHandle& h, std::int64_t bytes) {
    if (h.Fd < 0) return IoFileNotOpen;
    if (bytes < 0) return IoInvalidParameter;
    if (std::uint16_t f = FaultCheck(FaultOp::Truncate, h.OpenedPath)) return f;
    // A size beyond the end makes the file longer, filled with zero bytes. The file position is
    // not moved.
    if (ftruncate(h.Fd, static_cast<off_t>(bytes)) != 0) return FromErrno(IoOp::Write);
    return IoOk;
}

std::uint16_t FsSync(FileHandle& h) {
    if (h.Fd < 0) return IoFileNotOpen;
    if (std::uint16_t f = FaultCheck(FaultOp::Sync, h.OpenedPath)) return f;
    // EINVAL and EROFS mean that this file or file system has nothing to sync, which is no failure
    // for the caller.
    if (fsync(h.Fd) != 0 && errno != EINVAL && errno != EROFS) return FromErrno(IoOp::Write);
    return IoOk;
}

std::uint16_t FsGetTime(FileHandle& h, std::int64_t& unixSeconds) {
    if (h.Fd < 0) return IoFileNotOpen;
    struct stat st {};
    if (fstat(h.Fd, &st) != 0) return FromErrno(IoOp::Other);
    unixSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return IoOk;
}

std::uint16_t FsSetTime(FileHandle& h, std::int64_t unixSeconds) {
    if (h.Fd < 0) return IoFileNotOpen;
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; the modification time alone is set, in whole
    // seconds.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_nsec = 0;
    FaultWatchPath(h.OpenedPath);
    if (futimens(h.Fd, times) != 0) return FromErrno(IoOp::Other);
    return IoOk;
}

// ---- Names ------------------------------------------------------------------

std::string FixSlashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Walks the path from the left, building the spelling found on disk in `cur`. With
// "data/Users.dat" on disk, "Data/users.DAT" first becomes "data/" and then "data/Users.dat".
// After the first component without a match, `all` is false and the rest is added as given:
// "Data/new/x" becomes "data/new/x", so a new file still lands in the existing directory.
std::string FsResolvePath(const std::string& path, bool* found) {
    if (found != nullptr) *found = false;
    if (path.empty()) return path;
    if (Exists(path)) {
        if (found != nullptr) *found = true;
        return path;
    }
    std::string cur = path[0] == '/' ? "/" : "";
    bool trailing = path.back() == '/';
    bool all = true;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        if (i >= path.size()) break;
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        i = j;
        std::string candidate = cur + comp;
        // "." and ".." are kept as they stand, and an exact spelling wins over a variant.
        if (all && comp != "." && comp != ".." && !Exists(candidate)) {
            std::string variant = FindVariant(cur, comp);
            if (variant.empty())
                all = false;
            else
                candidate = cur + variant;
        }
        cur = candidate;
        // A slash is added between components and where the caller ended with one; runs of slashes
        // shrink to one.
        bool more = path.find_first_not_of('/', i) != std::string::npos;
        if (more || trailing) cur += '/';
    }
    // The whole path is looked up once more: "Foo/" can match a plain file "foo", but "foo/" does
    // not exist as a directory.
    if (found != nullptr) *found = all && Exists(cur);
    return cur;
}

bool IsSafeOutsideName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name[0] == '-') return false;
    for (char c : name) {
        // Unsigned, so bytes from 128 up, as in UTF-8 names, are not taken for control characters
        // where char is signed.
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

bool IsRecordFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || c == '/' || c == '\\') return false;
    }
    return true;
}

bool CheckedJoin(const std::string& dir, std::string_view name, std::string& out) {
    // Cleared before `dir` and `name` are used, so `out` must not be the same string as `dir` or
    // the one `name` looks into.
    out.clear();
    if (!IsSafeOutsideName(name)) return false;
    out = dir;
    // An empty `dir` gets no slash, which would turn the name into one at the root.
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return true;
}

bool IsHiddenName(std::string_view name) { return !name.empty() && name[0] == '.'; }

// ---- Files and directories by name -----------------------------------------------

std::uint16_t FsStat(const std::string& path, FsInfo& info, bool followLinks) {
    // Reset first, so after a failure Exists is false and nothing from an earlier call remains.
    info = FsInfo{};
    if (path.empty()) return IoFileNotFound;
    std::string p = FsResolvePath(path);
    struct stat st {};
    int r = followLinks ? stat(p.c_str(), &st) : lstat(p.c_str(), &st);
    if (r != 0) return FromErrno(IoOp::Name, p);
    FillInfo(st, info, !followLinks);
    return IoOk;
}

std::uint16_t FsListDir(const std::string& dir, std::vector<FsDirEntry>& entries) {
    entries.clear();
    std::string d = dir.empty() ? std::string(".") : FsResolvePath(dir);
    int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(IoOp::Name, d);
    DIR* dp = fdopendir(fd);
    if (dp == nullptr) {
        std::uint16_t r = FromErrno(IoOp::Name, d);
        close(fd);
        return r;
    }
    while (dirent* e = readdir(dp)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        FsDirEntry entry;
        entry.Name = e->d_name;
        entry.Hidden = IsHiddenName(entry.Name);
        struct stat st {};
        // An entry that vanished since readdir, or cannot be examined, is still listed, with its
        // name, Hidden and default values for the rest.
        if (fstatat(dirfd(dp), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            FsInfo info;
            FillInfo(st, info, true);
            entry.IsDir = info.IsDir;
            entry.IsPlainFile = info.IsPlainFile;
            entry.IsLink = info.IsLink;
            entry.ReadOnly = info.ReadOnly;
            entry.Size = info.Size;
            entry.MTime = info.MTime;
        }
        entries.push_back(std::move(entry));
    }
    closedir(dp);
    std::sort(entries.begin(), entries.end(),
              [](const FsDirEntry& a, const FsDirEntry& b) { return a.Name < b.Name; });
    return IoOk;
}

std::uint16_t FsRemoveFile(const std::string& path) {
    if (path.empty()) return IoFileNotFound;
    std::string p = FsResolvePath(path);
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return FromErrno(IoOp::Name, p);
    // Checked before the fault counter, so a refused directory does not count as a removal. For a
    // link, unlink takes away the link and not its target.
    if (S_ISDIR(st.st_mode)) return IoAccessDenied;
    if (std::uint16_t f = FaultCheck(FaultOp::Remove, p)) return f;
    if (unlink(p.c_str()) != 0) return FromErrno(IoOp::Name, p);
    return IoOk;
}

std::uint16_t FsRemoveDir(const std::string& path) {
    if (path.empty()) return IoPathNotFound;
    std::string p = FsResolvePath(path);
    FaultWatchPath(p);
    if (rmdir(p.c_str()) != 0) return FromErrno(IoOp::Name, p);
    return IoOk;
}

std::uint16_t FsRename(const std::string& oldPath, const std::string& newPath) {
    if (oldPath.empty() || newPath.empty()) return IoFileNotFound;
    bool oldFound = false;
    std::string from = FsResolvePath(oldPath, &oldFound);
    if (!oldFound) {
        // FsResolvePath reports a missing name through `oldFound` and leaves no dependable errno,
        // so it is set here.
        errno = ENOENT;
        return FromErrno(IoOp::Name, from);
    }
    std::string to = FsResolvePath(newPath);
    std::string::size_type slash = newPath.rfind('/');
    std::string newName = slash == std::string::npos ? newPath : newPath.substr(slash + 1);
    // Needed for a change of case: renaming "Foo.txt" to "foo.txt" resolves the new name back to
    // "Foo.txt", and the rename would do nothing. The last component is therefore taken from
    // `newPath` again.
    if (FsSameFile(from, to) && !newName.empty()) {
        // The same file under another spelling: take the name as given.
        to = ExtractDirPart(to) + newName;
    }
    // The old name goes to the watcher here and the new one through FaultCheck, so both are seen
    // but one rename is counted.
    FaultWatchPath(from);
    if (std::uint16_t f = FaultCheck(FaultOp::Rename, to)) return f;
    if (rename(from.c_str(), to.c_str()) != 0) return FromErrno(IoOp::Name, to);
    return IoOk;
}

std::uint16_t FsMakeDir(const std::string& path) {
    if (path.empty()) return IoPathNotFound;
    // An existing case variant is found here, so mkdir fails on it instead of making a second
    // directory that differs in case.
    std::string p = FsResolvePath(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    FaultWatchPath(p);
    if (mkdir(p.c_str(), 0777) != 0) return FromErrno(IoOp::Name, p);
    return IoOk;
}

std::uint16_t FsChangeDir(const std::string& path) {
    if (path.empty()) return IoPathNotFound;
    std::string p = FsResolvePath(path);
    if (chdir(p.c_str()) != 0) {
        std::uint16_t r = FromErrno(IoOp::Name, p);
        // For a directory change, a missing name is reported as a missing path.
        return r == IoFileNotFound ? IoPathNotFound : r;
    }
    return IoOk;
}

std::uint16_t FsSetFileTime(const std::string& path, std::int64_t unixSeconds) {
    std::string p = FsResolvePath(path);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_nsec = 0;
    FaultWatchPath(p);
    if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) return FromErrno(IoOp::Name, p);
    return IoOk;
}

bool FsSameFile(const std::string& a, const std::string& b) {
    FsInfo ia, ib;
    // FsStat follows links, so a link and its target count as the same file. Inode numbers repeat
    // between file systems, so the device has to match too.
    if (FsStat(a, ia) != IoOk || FsStat(b, ib) != IoOk) return false;
    return ia.Dev == ib.Dev && ia.Ino == ib.Ino;
}

bool FsHandleIsPath(FileHandle& h, const std::string& path) {
    if (h.Fd < 0 || path.empty()) return false;
    struct stat held {}, named {};
    // `path` is used exactly as spelled, without the search for case variants; OpenedPath is the
    // spelling that fits. A name that has gone gives false.
    if (fstat(h.Fd, &held) != 0 || stat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::string FsReplaceTarget(const std::string& path) {
    std::string p = FsResolvePath(path);
    // Follow a chain of links by hand: a dangling one still names where
    // the new file belongs.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A name that does not exist or is no link ends the chain. The limit of 40 hops stops
        // links that lead in a circle.
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string link(4096, '\0');
        ssize_t n = readlink(p.c_str(), link.data(), link.size());
        // readlink cuts a long target without saying so, so a result that fills the buffer is not
        // used and the link's own path is returned.
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return p;
        link.resize(static_cast<std::size_t>(n));
        // A relative target counts from the link's directory: "cfg/main.ini" pointing to
        // "../shared/m.ini" gives "cfg/../shared/m.ini".
        p = link[0] == '/' ? link : ExtractDirPart(p) + link;
    }
    return p;
}

std::uint16_t FsTakeModeOf(FileHandle& h, const std::string& like) {
    if (h.Fd < 0) return IoFileNotOpen;
    struct stat st {};
    if (stat(FsResolvePath(like).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return IoOk;
    // The group first, then the bits.
    if (fchown(h.Fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Not a group of ours: the file keeps the process's group.
    }
    // Permission bits only: a set-user or set-group id never passes to new contents.
    if (fchmod(h.Fd, st.st_mode & 01777) != 0) return FromErrno(IoOp::Other);
    return IoOk;
}

std::uint16_t FsTakeModeOf(const std::string& path, const std::string& like) {
    struct stat st {};
    // With no regular file to copy from, this is a success and `path` is not even looked at.
    if (stat(FsResolvePath(like).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return IoOk;
    const std::string p = FsResolvePath(path);
    struct stat own {};
    // Only a regular file, never through a link.
    if (lstat(p.c_str(), &own) != 0) return FromErrno(IoOp::Name, p);
    if (!S_ISREG(own.st_mode)) return IoAccessDenied;
    if (chown(p.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Not a group of ours: the file keeps the process's group.
    }
    // The mask drops the set-id bits and keeps the sticky bit: 06755 becomes 0755.
    if (chmod(p.c_str(), st.st_mode & 01777) != 0) return FromErrno(IoOp::Name, p);
    return IoOk;
}

std::uint16_t FsSetReadOnly(const std::string& path, bool readOnly) {
    std::string p = FsResolvePath(path);
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return FromErrno(IoOp::Name, p);
    mode_t m = st.st_mode & 07777;
    // Other bits stay as they were: 0664 becomes 0464 when made read-only, and 0664 again
    // afterwards.
    m = readOnly ? (m & ~static_cast<mode_t>(S_IWUSR)) : (m | S_IWUSR);
    FaultWatchPath(p);
    if (chmod(p.c_str(), m) != 0) return FromErrno(IoOp::Name, p);
    return IoOk;
}

// ---- DOS time stamps --------------------------------------------------------

std::uint32_t FsUnixToDosTime(std::int64_t unixSeconds) {
    LocalClockTime t;
    if (!ClockToLocal(unixSeconds, t)) return 0;
    // Year 0 of the format, month 1 at bit 21 and day 1 at bit 16.
    if (t.year < 1980) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00
    // The year has seven bits, so 1980 + 127 = 2107 is the last one; later times are held at its
    // last even second.
    if (t.year > 2107) {
        t.year = 2107;
        t.month = 12;
        t.day = 31;
        t.hour = 23;
        t.min = 59;
        t.sec = 58;
    }
    // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = $586F, and 10:30:45 gives 10 << 11 | 30 << 5 | 22 =
    // $53D6. Seconds are stored halved, so 45 comes back as 44.
    std::uint32_t date = (static_cast<std::uint32_t>(t.year - 1980) << 9) | (static_cast<std::uint32_t>(t.month) << 5) |
                         static_cast<std::uint32_t>(t.day);
    std::uint32_t time = (static_cast<std::uint32_t>(t.hour) << 11) | (static_cast<std::uint32_t>(t.min) << 5) |
                         static_cast<std::uint32_t>(t.sec / 2);
    return (date << 16) | time;
}

std::int64_t FsDosToUnixTime(std::uint32_t dos) {
    LocalClockTime t;
    std::uint32_t date = dos >> 16;
    std::uint32_t time = dos & 0xFFFF;
    t.year = static_cast<int>((date >> 9) & 0x7F) + 1980;
    t.month = static_cast<int>((date >> 5) & 0x0F);
    t.day = static_cast<int>(date & 0x1F);
    t.hour = static_cast<int>((time >> 11) & 0x1F);
    t.min = static_cast<int>((time >> 5) & 0x3F);
    t.sec = static_cast<int>(time & 0x1F) * 2;
    // The fields can hold more than a real time: a seconds field of 30 gives 60 and is refused. An
    // all-zero stamp has month 0 and ends here too.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.min > 59 || t.sec > 59) return 0;
    std::int64_t seconds = 0;
    if (!ClockFromLocal(t, seconds)) return 0;
    return seconds;
}

// ---- Replacing files ----------------------------------------------------------

std::uint16_t FsSyncDir(const std::string& dir) {
    // Syncing a file does not cover its directory entry, so after a rename this is the step that
    // makes the new name last.
    std::string p = dir.empty() ? std::string(".") : FsResolvePath(dir);
    int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(IoOp::Name, p);
    // Counts together with FsSync under the same operation; the form without a path keeps it from
    // the watcher.
    if (std::uint16_t f = FaultCheck(FaultOp::Sync)) {
        close(fd);
        return f;
    }
    std::uint16_t r = IoOk;
    // The result is taken before close can change errno.
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) r = FromErrno(IoOp::Write);
    close(fd);
    return r;
}
