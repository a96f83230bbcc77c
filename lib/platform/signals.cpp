#include "lib/platform/signals.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void (*g_handler)(SignalKind, int) = nullptr;
volatile sig_atomic_t g_entered = 0;
volatile sig_atomic_t g_watchdogCode = 1;
volatile sig_atomic_t g_stopRequested = 0;
volatile sig_atomic_t g_stopSignal = 0;

// Owned flags, kept in plain storage for the signal paths. A slot is in
// use while Used is set; it is filled before Used is set and cleared after.
struct OwnedFlag {
    char Path[1024];
    FsIdentity Id;
    volatile sig_atomic_t Used;
};
OwnedFlag g_flags[kMaxOwnedFlags];

void OnStop(int signo) {
    // Only recorded: the program ends at its next safe point. The first
    // stop arms the last resort.
    if (!g_stopRequested) {
        g_stopSignal = signo;
        g_stopRequested = 1;
        ArmExitWatchdog(kStopGraceSeconds, 128 + signo);
    }
}

void OnCrash(int signo) {
    if (g_entered) _exit(128 + signo);  // a crash inside the crash path
    g_entered = 1;
    if (g_handler) g_handler(SignalKind::Crash, signo);
    RemoveOwnedFlagsFromSignal();
    _exit(128 + signo);
}

void OnAlarm(int) {
    RemoveOwnedFlagsFromSignal();
    _exit(g_watchdogCode);
}

}  // namespace

void InstallSignalHandlers(void (*handler)(SignalKind kind, int signo)) {
    g_handler = handler;
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
    // Interrupted waits and reads go on: the request is looked at later.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    struct sigaction crash {};
    crash.sa_handler = OnCrash;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_NODEFER;  // a second crash while shutting down must reach the handler
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &crash, nullptr);
    // A closed terminal or pipe must not kill a run halfway through a file.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);
}

bool StopRequested() { return g_stopRequested != 0; }
void RequestStop() { g_stopRequested = 1; }
void ClearStopRequest() {
    g_stopRequested = 0;
    g_stopSignal = 0;
}
int StopSignal() { return g_stopSignal; }

int SignalExitBase() { return 128; }

int StopExitCode() { return 128 + (g_stopSignal ? static_cast<int>(g_stopSignal) : SIGTERM); }

void ExitProcessNow(int code) { _exit(code); }

void ArmExitWatchdog(unsigned seconds, int code) {
    g_watchdogCode = code;
    struct sigaction sa {};
    sa.sa_handler = OnAlarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(seconds);
}

void UnlinkFromSignal(const char* path) {
    if (path && *path) unlink(path);
}

void RaiseTerminateSignal() { raise(SIGTERM); }

void RegisterOwnedFlag(const std::string& path, const FsIdentity& id) {
    if (path.empty() || path.size() >= sizeof g_flags[0].Path) return;
    UnregisterOwnedFlag(path);
    for (OwnedFlag& f : g_flags) {
        if (f.Used) continue;
        std::memcpy(f.Path, path.c_str(), path.size() + 1);
        f.Id = id;
        f.Used = 1;
        return;
    }
}

void UnregisterOwnedFlag(const std::string& path) {
    for (OwnedFlag& f : g_flags)
        if (f.Used && std::strcmp(f.Path, path.c_str()) == 0) f.Used = 0;
}

void RemoveOwnedFlagsFromSignal() {
    for (OwnedFlag& f : g_flags) {
        if (!f.Used) continue;
        f.Used = 0;
        struct stat st {};
        // Another run may have taken the name since: then it is not ours.
        if (lstat(f.Path, &st) != 0) continue;
        const std::int64_t ctime = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        if (static_cast<std::uint64_t>(st.st_dev) == f.Id.Dev && static_cast<std::uint64_t>(st.st_ino) == f.Id.Ino &&
            ctime == f.Id.CTimeNs)
            unlink(f.Path);
    }
}
