/*
 * Builds the shell command line and data tree for a keldo run and turns the log it leaves into
 * comparable text. The environment prefix comes from one helper, so a direct run and a command
 * written into a script start under the same clock and time zone. A tree is filled in memory first
 * and reaches the disk with its INI only on Write, so paths and switches must be set before that.
 * Log text is split into stamped entries, and timings are masked so that texts compare equal
 * between runs.
 */
#include "tests/keldo/keldo_run.h"

#include "lib/platform/process.h"
#include "tests/support/tempdir.h"

namespace keldotest {

std::string KeldoPath() { return testsupport::BuildDir() + "/keldo/keldo"; }

namespace {

// The unset comes first so that values inherited from the caller's shell cannot reach the run. A
// negative time adds no clock setting; 5 adds "ZBL_FIXED_TIME=5 ". The closing blank lets further
// settings or the program path follow directly.
std::string KeldoEnv(std::int64_t fixedNow) {
    std::string env = "unset tavrinbbs ZBL_FIXED_TIME; TZ=UTC ";
    if (fixedNow >= 0) env += "ZBL_FIXED_TIME=" + std::to_string(fixedNow) + " ";
    return env;
}

}  // namespace

std::string KeldoCommand(std::int64_t fixedNow) { return KeldoEnv(fixedNow) + ShellQuote(KeldoPath()); }

RunResult RunKeldo(const std::string& dir, const std::vector<std::string>& args, std::int64_t fixedNow,
                   const std::string& env) {
    return testsupport::RunProgram(dir, KeldoEnv(fixedNow) + env, KeldoPath(), args);
}

int RunScript(const std::string& dir, const std::string& script) {
    // A command line holds no line ends; a script of several lines goes
    // through a file.
    const std::string file = dir + ".keldo-script.sh";
    if (!testsupport::WriteFileBytes(file, script)) return -1;
    ChildOptions options;
    options.WorkDir = dir;
    int rc = RunChildShell("sh " + ShellQuote(file), options);
    // The script's exit code is already in rc, so this cleanup cannot change the result.
    RunChildShell("rm -f " + ShellQuote(file), ChildOptions{});
    return rc;
}

KeldoTree::KeldoTree(const std::string& root) : Root(root), Tree(root), TavrinFile(root + "tavrin.dat") {
    Tree.AddUser(1, "Sysop", "Sam Sysop");
    Tree.AddUser(2, "alice", "Alice Smith");
    RecUser& gone = Tree.AddUser(3, "Bob", "Bob Gone");
    gone.Flags |= kUserDeleted;
}

bool KeldoTree::Write(const std::string& generalKeys, const std::string& moreSections) {
    if (!Tree.Write()) return false;
    std::string ini = "[General]\r\n";
    ini += "tavrin_directory=" + TavrinFile + "\r\n";
    ini += "logfile=" + LogFile + "\r\nlogstamp=HH:II:SS\r\nloglevel=3\r\n";
    ini += std::string("logcache=") + (LogCache ? "TRUE" : "FALSE") + "\r\n";
    // These keys still belong to [General]; the line end added after them closes a last key that
    // has none, before moreSections brings its own headers.
    ini += generalKeys;
    ini += "\r\n" + moreSections;
    return testsupport::WriteFileBytes(IniPath(), ini);
}

std::vector<std::pair<char, std::string>> LogEntries(const std::string& logText) {
    std::vector<std::pair<char, std::string>> out;
    std::size_t pos = 0;
    while (pos < logText.size()) {
        std::size_t end = logText.find("\r\n", pos);
        if (end == std::string::npos) end = logText.size();
        std::string line = logText.substr(pos, end - pos);
        // Puts pos past the end of the text when the last line has no line end, which ends the
        // loop.
        pos = end + 2;
        // "<marker> HH:II:SS  <text>"
        if (line.size() >= 12 && line[1] == ' ' && line[4] == ':' && line[7] == ':' && line.compare(10, 2, "  ") == 0)
            out.emplace_back(line[0], line.substr(12));
    }
    return out;
}

std::string MaskSeconds(const std::string& text) {
    const std::size_t in = text.rfind(" in ");
    if (in == std::string::npos) return text;
    const std::string tail = text.substr(in + 4);
    // digits, '.', two digits, 's'
    const std::size_t dot = tail.find('.');
    // "0.03s" has its dot at 1 and a size of 5, so exactly two digits fit between dot and 's'.
    if (dot == std::string::npos || dot == 0 || tail.size() != dot + 4 || tail.back() != 's') return text;
    for (std::size_t i = 0; i + 1 < tail.size(); ++i)
        if (i != dot && (tail[i] < '0' || tail[i] > '9')) return text;
    return text.substr(0, in) + " in #";
}

std::vector<std::string> LogTexts(const std::string& logText) {
    std::vector<std::string> out;
    for (auto& e : LogEntries(logText)) out.push_back(e.second);
    return out;
}

}  // namespace keldotest
