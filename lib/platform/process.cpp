/*
 * Runs shell commands as child processes and makes uniquely named work directories. RunChildShell
 * opens the child's streams and an error pipe, forks, and lets the child set up signals, limits,
 * streams and directory before execve. The parent first reads the pipe to learn whether the start
 * worked, then reaps the child and turns its status into a result. ShellQuote prepares single
 * words for such a command line.
 */
#include "lib/platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Moves a descriptor above 2 so that the dup2 calls in the child cannot
// overwrite one another; keeps O_CLOEXEC.
int AboveStdio(int fd) {
    // A failed open passes through as -1. Descriptors 0 to 2 turn up here when the parent itself
    // runs with a standard stream closed.
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

int OpenNull(int flags) {
    return AboveStdio(open("/dev/null", flags | O_CLOEXEC | O_NOCTTY));
}

// Only async-signal-safe calls from here on: we are in the forked child.
[[noreturn]] void ChildFail(int errPipe) {
    // Saved first, since write may change errno.
    int e = errno;
    ssize_t ignored = write(errPipe, &e, sizeof e);
    (void)ignored;
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
}

}  // namespace

// Within single quotes the shell takes everything literally except the quote itself, so each one
// closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

int RunChildShell(const std::string& command, const ChildOptions& options, int* sysError) {
    if (sysError) *sysError = 0;
    // The explicit length 3 keeps the leading NUL in the search set; as a plain C string the set
    // would be empty.
    if (command.size() > kMaxShellCommandLength || command.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
        if (sysError) *sysError = E2BIG;
        return kChildNotRun;
    }
    // A NUL would cut the path short in c_str(), and the child would start in another directory.
    if (options.WorkDir.find('\0') != std::string::npos) {
        if (sysError) *sysError = EINVAL;
        return kChildNotRun;
    }

    int inFd = OpenNull(O_RDONLY);
    int outFd = -1;
    if (!options.OutputFile.empty() && options.OutputFile.find('\0') == std::string::npos)
        outFd = AboveStdio(open(options.OutputFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
    if (outFd < 0) outFd = OpenNull(O_WRONLY);
    int errPipe[2] = {-1, -1};
    // Close-on-exec makes the pipe tell the two outcomes apart: a successful execve closes the
    // write end and the parent reads 0 bytes, while a failed step sends its errno.
    if (inFd < 0 || outFd < 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        int e = errno;
        if (inFd >= 0) close(inFd);
        if (outFd >= 0) close(outFd);
        if (sysError) *sysError = e;
        return kChildNotRun;
    }

    const char* workDir = options.WorkDir.empty() ? nullptr : options.WorkDir.c_str();
    char arg0[] = "sh";
    char arg1[] = "-c";
    char* argv[] = {arg0, arg1, const_cast<char*>(command.c_str()), nullptr};

    pid_t pid = fork();
    if (pid == 0) {
        close(errPipe[0]);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask and ignored signals survive execve, so a SIGPIPE ignored by the parent
        // would stay ignored in the shell and its commands.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        sigaction(SIGCHLD, &dfl, nullptr);
        sigaction(SIGINT, &dfl, nullptr);
        sigaction(SIGQUIT, &dfl, nullptr);
        if (options.FileSizeLimit > 0) {
            sigaction(SIGXFSZ, &dfl, nullptr);
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.FileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) ChildFail(errPipe[1]);
        }
        // dup2 leaves close-on-exec off on 0, 1 and 2, so these three survive execve.
        if (dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(outFd, 2) < 0) ChildFail(errPipe[1]);
        if (workDir && chdir(workDir) != 0) ChildFail(errPipe[1]);
        // Descriptors someone opened without O_CLOEXEC must not reach the archiver.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // The error pipe is still open here, as close_range only marked it, so a failed execve can
        // be reported.
        execve("/bin/sh", argv, environ);
        ChildFail(errPipe[1]);
    }

    int forkErr = errno;
    // Must come before the read below: while the parent held a write end, the read would never see
    // the end of the pipe.
    close(errPipe[1]);
    close(inFd);
    close(outFd);
    if (pid < 0) {
        close(errPipe[0]);
        if (sysError) *sysError = forkErr;
        return kChildNotRun;
    }

    int childErr = 0;
    ssize_t got;
    do {
        got = read(errPipe[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    close(errPipe[0]);

    int status = 0;
    pid_t w;
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);

    // Tested before the exit status, because ChildFail's 127 would otherwise pass for an exit code
    // of the shell.
    if (got == static_cast<ssize_t>(sizeof childErr)) {
        if (sysError) *sysError = childErr;
        return kChildNotRun;
    }
    if (w < 0) {
        if (sysError) *sysError = errno;
        return kChildNotRun;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A shell killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kChildNotRun;
}

bool MakeFreshWorkDir(const std::string& parent, const std::string& prefix, std::string& dir) {
    dir.clear();
    std::string tmpl = parent;
    if (!tmpl.empty() && tmpl.back() != '/') tmpl += '/';
    tmpl += prefix;
    tmpl += "XXXXXX";
    if (tmpl.find('\0') != std::string::npos) return false;
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return false;
    dir.assign(buf.data());
    dir += '/';
    return true;
}
