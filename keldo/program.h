#pragma once
// The maintenance utility's program-wide objects and its start and end.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "keldo/status.h"
#include "lib/console/output.h"
#include "lib/ini/inireader.h"
#include "lib/log/logroller.h"

class TMSGID;

inline constexpr const char* kKeldoVersionLine = "KELDO v1.12 A45 Linux/64 Compiled 2020/02/18 21:32:42";
inline constexpr const char* kKeldoLogHeader = "KELDO v1.12 A45 2020/02/18";
inline constexpr const char* kKeldoVersion = "1.12 A45";

extern std::unique_ptr<TOutput> Console;
extern std::unique_ptr<TIniReader> Ini;
extern std::unique_ptr<TLogRoller> Log;
extern std::unique_ptr<TMSGID> MsgId;
extern std::unique_ptr<TStatusBar> ProcessBar;
extern std::unique_ptr<TStatusBar> TotalBar;
extern std::uint8_t GeneralLogLevel;
extern std::string TempDir;
extern std::string LogFileName;
extern bool BusyFlagCreated;
extern std::string IniFileName;

// Runs the whole program; returns the exit code (also when a fatal
// condition ended it early).
int KeldoMain(int argc, char** argv);

// Appends the errors.log line and ends the program with exit code 1.
[[noreturn]] void FatalError(std::string_view message);
// Ends the program with the code; the shutdown handler runs.
[[noreturn]] void EndProgram(int code);
void DrawHeaderScreen();
// Test seam for processes: call after each unit of work (a message deleted,
// a packet tossed). With ZBL_STOP_AFTER_UNITS=k in the environment the k-th
// call raises a terminate signal, as a sysop's kill at that moment would.
void StopTestUnitDone();
