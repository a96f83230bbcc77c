/*
 * Builds one shell command with both output streams sent to files in the run directory, then reads
 * the files back and removes them.
 */
#include "tests/support/programrun.h"

#include "lib/platform/process.h"
#include "tests/support/tempdir.h"

namespace testsupport {

ProgramRun RunProgram(const std::string& dir, const std::string& env, const std::string& program,
                      const std::vector<std::string>& args) {
    ProgramRun r;
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, keeping the whole name.
    const std::string name = program.substr(program.rfind('/') + 1);
    // dir must end in '/' for these files to land inside it.
    const std::string out = dir + "." + name + ".stdout";
    const std::string err = dir + "." + name + ".stderr";
    // env stays unquoted so the shell interprets it.
    std::string cmd = "(" + env + ShellQuote(program);
    for (const std::string& a : args) cmd += " " + ShellQuote(a);
    cmd += ") >" + ShellQuote(out) + " 2>" + ShellQuote(err);
    ChildOptions options;
    options.WorkDir = dir;
    r.ExitCode = RunChildShell(cmd, options);
    r.Stdout = ReadFileBytes(out);
    r.Stderr = ReadFileBytes(err);
    RunChildShell("rm -f " + ShellQuote(out) + " " + ShellQuote(err), ChildOptions{});
    return r;
}

}  // namespace testsupport
