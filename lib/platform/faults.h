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

// A watcher sees the path of every change to the disk before it is made
// (both names of a rename, directories made or removed, times and modes
// set). Fuzz targets use it to prove that nothing is written outside their
// directory. nullptr removes it.
using FaultPathWatch = void (*)(const std::string& path);
void FaultSetPathWatch(FaultPathWatch watch);

// For lib/platform: 0 to go on, else the result code to fail with. `path`
// is what the call changes, for the watcher.
std::uint16_t FaultCheck(FaultOp op, const std::string& path);
// For lib/platform: a change that no fault is armed for.
void FaultWatchPath(const std::string& path);
// A call with no path to show (the watcher does not see it).
std::uint16_t FaultCheck(FaultOp op);
