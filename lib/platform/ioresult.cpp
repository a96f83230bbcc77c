/*
 * Turns an errno into a numeric I/O result and repeats operations that were denied access.
 * IoResultFromErrno keeps the last nonzero errno for LastIoSystemText and latches a mark for
 * denials that waiting cannot clear. RetryIo clears that mark, runs the attempt and then reads it,
 * so an attempt must convert its errors through IoResultFromErrno for the early exit to work.
 */
#include "lib/platform/ioresult.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "lib/platform/clock.h"
#include "lib/platform/signals.h"

namespace {

// ENOENT means "path not found" (3) when the directory it should be in is
// missing, as the callers' messages tell the two apart.
bool ParentMissing(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // For "/spool/in/" the slashes at the end are gone by now, so "/spool" is tested; for "/in"
    // the slash is at 0 and the root is tested.
    std::string::size_type slash = p.rfind('/');
    if (slash == std::string::npos) return false;  // the current directory exists
    std::string dir = slash == 0 ? std::string("/") : p.substr(0, slash);
    struct stat st {};
    return stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

namespace {
bool g_denialFinal = false;
int g_lastErrno = 0;
}  // namespace

std::string LastIoSystemText() { return g_lastErrno ? std::string(std::strerror(g_lastErrno)) : std::string(); }

bool IoDenialIsFinal() { return g_denialFinal; }
void IoSetDenialFinal(bool final) { g_denialFinal = final; }

std::uint16_t IoResultFromErrno(int err, IoOp op, const char* path) {
    if (err != 0) g_lastErrno = err;
    // Nothing in this function resets the mark, so it outlives later successes. EWOULDBLOCK also
    // gives 5 below but is left out here, because a lock can be released.
    if (err == EACCES || err == EPERM || err == EROFS || err == EISDIR) g_denialFinal = true;
    switch (err) {
        case 0: return IoOk;
        case ENOENT: return ParentMissing(path) ? IoPathNotFound : IoFileNotFound;
        case ENOTDIR: return IoPathNotFound;
        case EMFILE:
        case ENFILE: return IoTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EWOULDBLOCK: return IoAccessDenied;
        case EXDEV: return IoNotSameDevice;
        case EEXIST: return IoFileExists;
        case ENOTEMPTY: return IoDirNotEmpty;
        case EBADF: return IoInvalidHandle;
        case ENOSPC:
        case EFBIG:
        case EDQUOT: return IoWriteError;
        case EIO: return op == IoOp::Write ? IoWriteError : IoReadError;
        case ENAMETOOLONG:
        case ELOOP: return IoBadName;
        case EINVAL: return op == IoOp::Name ? IoBadName : IoInvalidParameter;
        default: break;
    }
    switch (op) {
        case IoOp::Read: return IoReadError;
        case IoOp::Write: return IoWriteError;
        default: return IoGeneralFailure;
    }
}

std::uint16_t RetryIo(const std::function<std::uint16_t()>& attempt) {
    LastIoError = IoAccessDenied;
    std::uint16_t result = IoAccessDenied;
    for (int tries = 0; tries < FileRetryCount; ++tries) {
        // Without this, a final denial from an earlier call would end the loop on a mere lock
        // conflict.
        g_denialFinal = false;
        result = attempt();
        LastIoError = result;
        if (result != IoAccessDenied || g_denialFinal) break;
        if (StopRequested()) break;  // a run asked to stop does not wait
        // Twenty denials in a row cost 20 x 100 ms, about 2 seconds.
        ClockSleepMs(FileRetryDelayMs);
    }
    return result;
}
