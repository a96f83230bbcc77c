#include "lib/platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void (*g_handler)(SignalKind, int) = nullptr;
volatile sig_atomic_t g_entered = 0;
volatile sig_atomic_t g_watchdogCode = 1;
volatile sig_atomic_t g_stopRequested = 0;

void OnSignal(int signo) {
    if (g_entered) {
        // A crash inside the shutdown itself: end now.
        if (signo == SIGSEGV || signo == SIGBUS || signo == SIGFPE || signo == SIGILL) _exit(128 + signo);
        return;
    }
    g_entered = 1;
    const bool crash = signo == SIGSEGV || signo == SIGBUS || signo == SIGFPE || signo == SIGILL;
    if (g_handler) g_handler(crash ? SignalKind::Crash : SignalKind::Stop, signo);
    _exit(128 + signo);
}

void OnAlarm(int) { _exit(g_watchdogCode); }

}  // namespace

void InstallSignalHandlers(void (*handler)(SignalKind kind, int signo)) {
    g_handler = handler;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    sa.sa_flags = SA_NODEFER;  // a second crash while shutting down must reach the handler
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &sa, nullptr);
    // A closed terminal or pipe must not kill a run halfway through a file.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);
}

bool StopRequested() { return g_stopRequested != 0; }
void RequestStop() { g_stopRequested = 1; }
void ClearStopRequest() { g_stopRequested = 0; }

int SignalExitBase() { return 128; }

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
