#pragma once
// Child processes, and the fresh work directories archivers unpack into.
//
// A child always runs as /bin/sh -c <command>, with standard input from
// /dev/null (an archiver asking "replace?" must not hang an unattended run),
// its working directory set in the child only, and standard output and
// error appended to a log file or discarded. Nothing goes to the terminal.
#include <cstddef>
#include <cstdint>
#include <string>

// Longest command the shell can be given as one argument (the kernel's
// limit on one argument string, less the terminating NUL).
inline constexpr std::size_t kMaxShellCommandLength = 131071;

// The child was not run (refused, or the system could not start it).
inline constexpr int kChildNotRun = -1;

struct ChildOptions {
    // Directory the child starts in; empty: the parent's current directory.
    std::string WorkDir;
    // File the child's output is appended to (created when missing);
    // empty, or a file that cannot be opened: the output is discarded.
    std::string OutputFile;
    // Largest file the child may write, in bytes (RLIMIT_FSIZE; a write
    // past it fails and the child gets SIGXFSZ); 0: no limit.
    std::uint64_t FileSizeLimit = 0;
};

// Runs `command` through /bin/sh -c and waits for it. Result: the exit code
// (0-255), 128 + signal number when the child was killed by a signal, or
// kChildNotRun when the command holds NUL, CR or LF, is longer than
// kMaxShellCommandLength, the work directory cannot be entered, or the
// child could not be started. `sysError` receives the errno of a start
// failure (0 otherwise).
int RunChildShell(const std::string& command, const ChildOptions& options, int* sysError = nullptr);

// `value` quoted for /bin/sh as one literal word: '...' with every ' written
// as '\''. The empty value gives ''.
std::string ShellQuote(const std::string& value);

// Creates a new, empty directory inside `parent` (which ends with '/') with
// a unique name starting with `prefix`, mode 0700. `dir` receives its path
// ending with '/'. False when it cannot be created.
bool MakeFreshWorkDir(const std::string& parent, const std::string& prefix, std::string& dir);
