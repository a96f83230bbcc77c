#include "lib/platform/busyfile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"

std::uint16_t FsCreateExclusive(const std::string& path, std::string_view content) {
    if (path.empty()) return IoBadName;
    bool found = false;
    // The directory part may differ in case; a flag spelled differently
    // by another program is the same flag.
    std::string real = FsResolvePath(path, &found);
    if (found) return IoFileExists;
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
    ::close(fd);
    return IoOk;
}
