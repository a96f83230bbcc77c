#pragma once
// Process-level signal handling for the programs' shutdown paths.
#include <string>

enum class SignalKind { Stop, Crash };

// Installs one handler for the stop signals (interrupt, terminate, hang-up)
// and the crash signals (segmentation fault, bus error, arithmetic fault,
// illegal instruction). The handler gets the kind and the signal number; it
// is entered at most once, further signals wait until the process ends.
void InstallSignalHandlers(void (*handler)(SignalKind kind, int signo));
// A stop asked for (by a stop signal or a test): long work looks at it
// between units (a message, a base, a file, a packet) and returns, so no
// write is abandoned half-way. Async-signal-safe to set.
bool StopRequested();
void RequestStop();
void ClearStopRequest();
// Number of the signal for the exit codes of stopped runs (128 + number).
int SignalExitBase();
// Ends the process at once with the code, without running exit handlers.
[[noreturn]] void ExitProcessNow(int code);
// Ends the process after the given seconds unless it has ended before:
// a shutdown entered from a signal must not hang.
void ArmExitWatchdog(unsigned seconds, int code);
// Removes a file using only calls that are safe inside a signal handler.
void UnlinkFromSignal(const char* path);
