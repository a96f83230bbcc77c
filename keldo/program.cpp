#include "keldo/program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include "bbs/archive/archive.h"
#include "bbs/data/config.h"
#include "bbs/data/errortext.h"
#include "bbs/echomail/export.h"
#include "bbs/msgid/msgid.h"
#include "lib/files/busyflag.h"
#include "keldo/pack_msgbases.h"
#include "keldo/processes.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

std::unique_ptr<TOutput> Console;
std::unique_ptr<TIniReader> Ini;
std::unique_ptr<TLogRoller> Log;
std::unique_ptr<TMSGID> MsgId;
std::unique_ptr<TStatusBar> ProcessBar;
std::unique_ptr<TStatusBar> TotalBar;
std::uint8_t GeneralLogLevel = 2;
std::string TempDir;
std::string LogFileName;
bool BusyFlagCreated = false;
std::string IniFileName;

namespace {

// Thrown to unwind to KeldoMain, which runs the shutdown handler.
struct ProgramEnd {
    int code;
};

bool g_shutdownInstalled = false;
bool g_shutdownDone = false;
// keldo.bsy as this run created it: removed once, and only while the name
// still holds that file.
BusyFlagId g_busyFlag;
std::string g_busyFlagBase;
// Test seam: ZBL_STOP_AFTER_UNITS=k raises a stop signal after the k-th unit.
long g_stopAfterUnits = 0;
long g_unitsDone = 0;

std::string ErrorsLogName() { return Config.LogsPath.Str() + "errors.log"; }

void AppendErrorsLog(std::string_view message) {
    std::string line = FormatDatePattern(NowDateTime(), "YYYY.DD.MM HH:II:SS") + " KELDO 000 " + std::string(message);
    // cron mails only what a run prints: a line that cannot reach
    // errors.log must reach the sysop that way.
    if (AppendTextLine(ErrorsLogName(), line) != 0) std::cerr << line << "\n" << std::flush;
}

// Shows the pseudo-process of a fatal start-up condition and ends.
[[noreturn]] void StartupFatal(std::string_view statusText, std::string_view message) {
    ShowProcess("Load configuration", false);
    ShowProcessStatus(statusText, true);
    ShowProcessResult(ResultFatal, false);
    FatalError(message);
}

void ShutdownHandler(int exitCode) {
    if (g_shutdownDone) return;
    g_shutdownDone = true;
    if (Log) Log->AddEntry(LogLineStamped, 1, '+', "Shutdown " + ErrorCodeText(static_cast<std::int16_t>(exitCode)));
    if (exitCode > 1) AppendErrorsLog("Runtime error " + std::to_string(exitCode));
    if (Console) {
        Console->SetWindow(1, 1, 80, 25, false);
        Console->MoveCursor(3, 22);
        Console->TextAttr = 15;
        Console->WriteLine("> Execution of " + std::to_string(ProcessesEnabled) + " processes complete");
        Console->TextAttr = 7;
    }
    ProcessBar.reset();
    TotalBar.reset();
    MsgId.reset();
    Ini.reset();
    Log.reset();
    SetShellScreenHooks(nullptr, nullptr);
    Console.reset();
    if (BusyFlagCreated) {
        ReleaseBusyFlag(g_busyFlagBase, g_busyFlag);
        BusyFlagCreated = false;
    }
}

// The screen around an external program.
std::unique_ptr<TScreenImageRec> g_savedScreen;

void SaveScreenForChild() {
    if (!Console) return;
    if (!g_savedScreen) g_savedScreen = std::make_unique<TScreenImageRec>();
    Console->SaveScreen(1, 1, 80, 25, *g_savedScreen);
}

void RestoreScreenAfterChild() {
    if (Console && g_savedScreen) Console->RestoreScreen(*g_savedScreen);
}

// Only crashes come here (a stop signal is a request the run looks at):
// nothing can be trusted, so only the flags that are still ours go.
void OnSignal(SignalKind, int) {
    RemoveOwnedFlagsFromSignal();
    ExitProcessNow(216);
}

void OnTerminate() {
    // An exception nobody caught is a run-time error like any other.
    if (g_shutdownInstalled) ShutdownHandler(217);
    ExitProcessNow(217);
}

std::string BaseName(const std::string& path) { return ExtractName(path); }

void ReadLogSettings() {
    std::string file = Ini->ReadString("General", "logfile", "");
    GeneralLogLevel = static_cast<std::uint8_t>(Ini->ReadInteger("General", "loglevel", 2));
    bool cache = Ini->ReadBoolean("General", "logcache", true);
    if (file.empty()) return;
    file = FixSlashes(file);
    if (file.find('/') == std::string::npos) file = Config.LogsPath.Str() + file;
    LogFileName = file;
    std::int32_t type = Ini->ReadIntegerRange("General", "logtype", 0, 0, 2);
    std::int32_t maxSize = Ini->ReadInteger("General", "maxlogsize", 500);
    auto maxFiles = static_cast<std::uint8_t>(Ini->ReadInteger("General", "maxlogfiles", 5));
    std::string stamp = Ini->ReadString("General", "logstamp", "NNN DD HH:II:SS");
    if (stamp.size() > 25) stamp.resize(25);
    Log = std::make_unique<TLogRoller>(LogFileName, GeneralLogLevel, static_cast<LogRollType>(type), maxFiles, maxSize,
                                       cache);
    if (!Log->Opened()) {
        Log.reset();
        StartupFatal("Cannot access logfile", "Cannot access log file");
    }
    Log->DateFormat = stamp;
    Log->AddEntry(LogLineEmpty, 1, '+', "");
    Log->AddEntry(LogLineHeader, 1, '+', kKeldoLogHeader);
}

void StartUp(int argc, char** argv) {
    LoadConfig(true, Config, false);  // only the logs directory is used until the real load

    bool noScreen = false;
    std::string iniName;
    int further = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string up = UpperStr(arg);
        if (up.compare(0, 4, "-VER") == 0) {
            std::cout << kKeldoVersionLine << "\n" << std::flush;
            throw ProgramEnd{0};
        }
        if (up == "-NOSCREEN") {
            noScreen = true;
        } else if (iniName.empty()) {
            iniName = arg;
        } else if (++further >= 11) {
            break;
        }
    }

    BusyFlagCreated = false;
    Console = std::make_unique<TOutput>(!noScreen);
    g_shutdownInstalled = true;
    InstallSignalHandlers(OnSignal);
    std::set_terminate(OnTerminate);
    SetShellScreenHooks(SaveScreenForChild, RestoreScreenAfterChild);
    if (Console->Active) DrawHeaderScreen();
    Console->SetWindow(5, 14, 76, 20, true);

    if (iniName.empty()) iniName = "keldo.ini";
    iniName = FixSlashes(iniName);
    IniFileName = iniName;
    if (!IsFile(IniFileName)) {
        if (IsFile(IniFileName + ".ini"))
            IniFileName += ".ini";
        else
            StartupFatal("Missing file", "Invalid INI file: " + iniName);
    }
    Ini = std::make_unique<TIniReader>(IniFileName);
    if (!Ini->Opened()) StartupFatal("Unable to open", "Cannot open INI file: " + IniFileName);
    Console->WriteAt(26, 10, 8, IniFileName);

    std::string cfgName = FixSlashes(Ini->ReadString("General", "tavrin_directory", "tavrin.dat"));
    // A file shorter than the record is "cannot read", never half a record.
    std::uint8_t loaded = ReadConfigRecord(cfgName, Config, AccessShared);
    if (loaded == kConfigNotFound) StartupFatal("Missing TAVRIN.DAT", "Cannot read TAVRIN.DAT");
    if (loaded == kConfigWrongVersion) StartupFatal("Version mismatch", "Version mismatch");
    if (!IsDirectory(Config.SemaphorePath.Str()))
        StartupFatal("Missing Semaphore directory", "Missing Semaphore directory");

    g_busyFlagBase = Config.SemaphorePath.Str() + "keldo";
    if (!AcquireBusyFlag(g_busyFlagBase, g_busyFlag)) {
        if (LastIoError == IoFileExists)
            StartupFatal("KELDO already running (keldo.bsy in Semaphore dir)", "Already running");
        // No other run holds it: say why it could not be made.
        std::string reason = LastIoSystemText();
        if (reason.empty()) reason = ErrorCodeText(static_cast<std::int16_t>(LastIoError));
        StartupFatal("Cannot create keldo.bsy in Semaphore dir", "Cannot create busy flag keldo.bsy: " + reason);
    }
    BusyFlagCreated = true;

    TempDir = Config.SystemPath.Str() + "temputil/";
    FsMakeDir(TempDir);  // one level; it may exist already
    // Packets a killed run wrote but never bundled hold messages marked sent.
    SetAsideLeftoverPackets(TempDir, nullptr);
    EmptyDirExcept(TempDir, "");

    ProcessBar = std::make_unique<TStatusBar>(3);
    TotalBar = std::make_unique<TStatusBar>(6);
    ReadLogSettings();
    MsgId = std::make_unique<TMSGID>(999);
}

int Run(int argc, char** argv) {
    StartUp(argc, argv);
    if (StopRequested()) return StopExitCode();
    WriteLog(1, '+', "Startup using " + BaseName(IniFileName));
    // A pack whose swap a crash cut short is finished before any process
    // can open the half-swapped base.
    FinishInterruptedPacks();
    if (RunProcesses() == 0) {
        ShowProcess("Load configuration", false);
        ShowProcessStatus("No processes configured", true);
        ShowProcessResult(ResultFatal, false);
        return 1;
    }
    return 0;
}

}  // namespace

[[noreturn]] void FatalError(std::string_view message) {
    AppendErrorsLog(message);
    throw ProgramEnd{1};
}

[[noreturn]] void EndProgram(int code) { throw ProgramEnd{code}; }

void StopTestUnitDone() {
    if (g_stopAfterUnits > 0 && ++g_unitsDone == g_stopAfterUnits) RaiseTerminateSignal();
}

int KeldoMain(int argc, char** argv) {
    // Test seam: a run at a fixed local time gives reproducible logs.
    if (const char* fixed = std::getenv("ZBL_FIXED_TIME"); fixed && *fixed)
        ClockFixNow(std::strtoll(fixed, nullptr, 10));
    // Test seam: fail or stop at the k-th file system change.
    FaultLoadFromEnv();
    if (const char* k = std::getenv("ZBL_STOP_AFTER_UNITS"); k && *k) g_stopAfterUnits = std::strtol(k, nullptr, 10);
    ProcessStartTick = TickCountMs();
    int code = 0;
    try {
        code = Run(argc, argv);
    } catch (const ProgramEnd& end) {
        code = end.code;
    } catch (const std::exception&) {
        code = 217;
    }
    // A run stopped by a signal ends with the signal's code, through the
    // same shutdown as any other end.
    if (code == 0 && StopRequested()) code = StopExitCode();
    if (g_shutdownInstalled) ShutdownHandler(code);
    return code;
}
