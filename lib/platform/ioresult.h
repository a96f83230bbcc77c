#pragma once
// I/O result codes, the program-wide LastIoError and the retry rule for
// files that another process holds.
#include <cstdint>
#include <functional>
#include <string>

// I/O result of the last library file operation; callers read it after a
// failure. Single-threaded programs, so one plain value.
inline std::uint32_t LastIoError = 0;

// Access denied (5) is tried this often, this far apart.
inline constexpr std::uint16_t FileRetryCount = 20;
inline constexpr std::uint16_t FileRetryDelayMs = 100;

// I/O result codes (0 is success).
inline constexpr std::uint16_t IoOk = 0;
inline constexpr std::uint16_t IoFileNotFound = 2;
inline constexpr std::uint16_t IoPathNotFound = 3;
inline constexpr std::uint16_t IoTooManyOpenFiles = 4;
inline constexpr std::uint16_t IoAccessDenied = 5;      // also a share-lock conflict
inline constexpr std::uint16_t IoInvalidHandle = 6;
inline constexpr std::uint16_t IoNotSameDevice = 17;
inline constexpr std::uint16_t IoGeneralFailure = 31;
inline constexpr std::uint16_t IoInvalidParameter = 87;
inline constexpr std::uint16_t IoFileExists = 80;
inline constexpr std::uint16_t IoDirNotEmpty = 145;
inline constexpr std::uint16_t IoReadError = 100;       // also a short record read
inline constexpr std::uint16_t IoWriteError = 101;      // also disk full
inline constexpr std::uint16_t IoFileNotOpen = 103;
inline constexpr std::uint16_t IoBadName = 123;

// What a failing call was doing; decides EIO and the fallback code.
enum class IoOp : std::uint8_t { Name, Read, Write, Other };

// errno to I/O result: ENOENT 2 (3 when `path` is given and a parent
// directory is missing), ENOTDIR 3, EMFILE/ENFILE 4, EACCES EPERM EROFS
// EISDIR EWOULDBLOCK 5, EXDEV 17, EEXIST 80, ENOTEMPTY 145, EIO 100 on read
// and 101 on write, ENOSPC EFBIG 101, ENAMETOOLONG and EINVAL on a name 123.
std::uint16_t IoResultFromErrno(int err, IoOp op, const char* path = nullptr);

// The retry rule: LastIoError := 5; run `attempt` up to FileRetryCount
// times while it gives 5, pausing FileRetryDelayMs after each 5 (also after
// the last); every result goes to LastIoError. Returns the last result.
// A 5 that cannot clear by waiting (see IoDenialIsFinal) ends it at once.
std::uint16_t RetryIo(const std::function<std::uint16_t()>& attempt);

// True when the last 5 that IoResultFromErrno gave came from a missing
// permission, an immutable file, a read-only file system or a directory,
// not from a lock another process holds: waiting does not clear it.
// The retry loops clear it before each attempt.
bool IoDenialIsFinal();
void IoSetDenialFinal(bool final);

// The system's own text for the error behind the last result that
// IoResultFromErrno gave ("Read-only file system"); empty before any.
std::string LastIoSystemText();
