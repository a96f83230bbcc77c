/*
 * Creates flag files that only one process can win, and reports which file a name currently holds.
 * Both functions resolve the path first and work on the resolved spelling; the identity is built
 * the same way from an lstat or fstat result, so the two can be compared.
 */
#include "lib/platform/busyfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/platform/faults.h"
#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"

namespace {

FsIdentity IdentityOf(const struct stat& st) {
    FsIdentity id;
    id.Dev = static_cast<std::uint64_t>(st.st_dev);
    id.Ino = static_cast<std::uint64_t>(st.st_ino);
    // 2 seconds and 5 nanoseconds become 2000000005.
    id.CTimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

}  // namespace

std::uint16_t FsIdentityOf(const std::string& path, FsIdentity& id) {
    id = FsIdentity{};
    bool found = false;
    std::string real = FsResolvePath(path, &found);
    struct stat st {};
    // errno means something only when lstat ran and failed; an unresolved path is reported as
    // ENOENT.
    if (!found || lstat(real.c_str(), &st) != 0) return IoResultFromErrno(found ? errno : ENOENT, IoOp::Name, real.c_str());
    id = IdentityOf(st);
    return IoOk;
}

std::uint16_t FsCreateExclusive(const std::string& path, std::string_view content, FsIdentity* id) {
    if (path.empty()) return IoBadName;
    bool found = false;
    // The directory part may differ in case; a flag spelled differently
    // by another program is the same flag.
    std::string real = FsResolvePath(path, &found);
    // O_EXCL below refuses only the exact spelling, so a match in another letter case has to be
    // caught here.
    if (found) return IoFileExists;
    FaultWatchPath(real);
    int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return IoResultFromErrno(errno, IoOp::Name, real.c_str());
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    struct stat st {};
    // Writing changes the change time, so the identity is taken only after the content.
    if (id && fstat(fd, &st) == 0) *id = IdentityOf(st);
    ::close(fd);
    return IoOk;
}
