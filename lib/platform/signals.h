#pragma once
// Process-level signal handling for the programs' shutdown paths.
#include <string>

#include "lib/platform/busyfile.h"

enum class SignalKind { Stop, Crash };

// Installs one handler for the stop signals (interrupt, terminate, hang-up)
// and the crash signals (segmentation fault, bus error, arithmetic fault,
// illegal instruction).
//
// A stop signal only records the request (StopRequested, StopSignal) and
// arms the last-resort exit (kStopGraceSeconds); the program looks at the
// request between units of work and ends through its normal shutdown. The
// handler is called for crash signals only, at most once; it runs inside the
// signal and must use async-signal-safe calls. Further signals wait until
// the process ends.
void InstallSignalHandlers(void (*handler)(SignalKind kind, int signo));
// A stop asked for (by a stop signal or a test): long work looks at it
// between units (a message, a base, a file, a packet) and returns, so no
// write is abandoned half-way. Async-signal-safe to set.
bool StopRequested();
void RequestStop();
void ClearStopRequest();
// The signal that asked for the stop; 0 when none did (RequestStop).
int StopSignal();
// Number of the signal for the exit codes of stopped runs (128 + number).
int SignalExitBase();
// Exit code of a run that ended on a stop request: 128 + the signal's
// number (a terminate signal's when no signal asked).
int StopExitCode();
// Seconds a stopped program has to reach a safe point before the
// last-resort exit ends it (with 128 + the signal's number), removing only
// the busy flags that are still its own.
inline constexpr unsigned kStopGraceSeconds = 60;
// Ends the process at once with the code, without running exit handlers.
[[noreturn]] void ExitProcessNow(int code);
// Ends the process after the given seconds unless it has ended before;
// the registered flags that are still ours are removed first.
void ArmExitWatchdog(unsigned seconds, int code);
// Removes a file using only calls that are safe inside a signal handler.
void UnlinkFromSignal(const char* path);
// Sends this process the terminate signal, as a sysop's kill would (tests).
void RaiseTerminateSignal();

// Busy flags this process holds, for the paths that cannot run the normal
// shutdown (the last-resort exit, a crash): each is removed there only while
// its name still holds the file `id` names (same device, inode and change
// time), by lstat and compare. Up to kMaxOwnedFlags at a time.
inline constexpr int kMaxOwnedFlags = 1024;
void RegisterOwnedFlag(const std::string& path, const FsIdentity& id);
void UnregisterOwnedFlag(const std::string& path);
// Removes the registered flags that are still ours and forgets them all;
// async-signal-safe.
void RemoveOwnedFlagsFromSignal();
