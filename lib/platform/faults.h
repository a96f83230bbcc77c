#pragma once
// Fault injection for tests: one seam over the file system's calls that
// change the disk, so a test can fail the k-th write or end the program
// just before the k-th rename. Disarmed, each check is one load.
//
// A built program arms it from the environment at start-up:
//   ZBL_FAULT="write:3:101"    the 3rd write from start fails with 101
//   ZBL_FAULT="rename:2:exit"  the process ends (code 86) before the 2nd rename
//   ZBL_FAULT="write:5+:101"   the 5th write and every later one fail
//   ZBL_FAULT="write:2:101@.jdx"  only writes to names ending in ".jdx" count
// Several entries are separated by ','.
#include <cstdint>
#include <string>

enum class FaultOp : std::uint8_t { Write, Rename, Create, Remove, Sync, Truncate };
inline constexpr int kFaultOpCount = 6;
// Exit code of a process stopped by FaultExitAtNth.
inline constexpr int kFaultExitCode = 86;

// The n-th call of `op` from now (1-based) fails with `code` and is not
// carried out; n 0 disarms `op`.
void FaultFailNth(FaultOp op, std::uint64_t n, std::uint16_t code);
// The n-th call of `op` from now ends the process before it is carried out.
void FaultExitAtNth(FaultOp op, std::uint64_t n);
// Every call of `op` from the n-th on fails with `code` (a full disk).
void FaultFailFrom(FaultOp op, std::uint64_t n, std::uint16_t code);
void FaultClearAll();
// Only calls on paths ending in `suffix` (ASCII case ignored) count and
// fail for `op`; an empty suffix counts every call. Set after arming.
void FaultOnlyNames(FaultOp op, const std::string& suffix);
// Calls of `op` counted since it was last armed or cleared.
std::uint64_t FaultCallCount(FaultOp op);
// Parses the ZBL_FAULT form above; false (nothing armed) on a bad text.
bool FaultArmFromText(const std::string& text);
// Reads ZBL_FAULT once, when set.
void FaultLoadFromEnv();

// For lib/platform: 0 to go on, else the result code to fail with.
std::uint16_t FaultCheck(FaultOp op);
// The same for a call on `path`.
std::uint16_t FaultCheck(FaultOp op, const std::string& path);
