#pragma once
// Running a built program in a directory through the shell, as cron would,
// and catching what it printed.
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    int ExitCode = -1;
    std::string Stdout;
    std::string Stderr;
};

// Runs `program` with `args` (each quoted) in dir, after `env`: shell text
// that comes first on the command line ("unset A; TZ=UTC B=1 "), in a
// subshell so that the output of all of it is caught.
ProgramRun RunProgram(const std::string& dir, const std::string& env, const std::string& program,
                      const std::vector<std::string>& args);

}  // namespace testsupport
