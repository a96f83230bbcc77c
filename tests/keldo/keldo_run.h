#pragma once
// Running the built keldo on a data tree, as cron would, and reading back
// what it left: exit code, standard output, log and errors.log lines.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/datatree.h"
#include "tests/support/programrun.h"

namespace keldotest {

// 18 Feb 2020 21:32:42 UTC: the clock of every run unless a test says
// otherwise. Runs use TZ=UTC, so this is also the local time.
inline constexpr std::int64_t kFixedNow = 1582061562;
inline constexpr const char* kFixedNowErrorsStamp = "2020.18.02 21:32:42";

std::string KeldoPath();

using RunResult = testsupport::ProgramRun;

// Runs keldo in `dir` with the arguments, TZ=UTC, the fixed clock (none
// when fixedNow < 0), without the installation variable and with the
// further settings of `env` ("ZBL_STOP_AFTER_UNITS=2 ").
RunResult RunKeldo(const std::string& dir, const std::vector<std::string>& args, std::int64_t fixedNow = kFixedNow,
                   const std::string& env = "");

// The shell prefix that runs keldo that way: env settings and the quoted
// path; callers append the arguments.
std::string KeldoCommand(std::int64_t fixedNow = kFixedNow);

// Runs a shell script in dir; its exit code.
int RunScript(const std::string& dir, const std::string& script);

// A tree with three users (one deleted), written below root with a
// keldo.ini whose General section holds `generalKeys` after the
// tavrin_directory, logfile (stamp "HH:II:SS"), logcache and loglevel 3.
struct KeldoTree {
    explicit KeldoTree(const std::string& root);
    // Writes the data tree and the INI file; false on failure.
    bool Write(const std::string& generalKeys, const std::string& moreSections = "");

    std::string Root;
    testsupport::DataTree Tree;
    // INI values; the defaults name the tree's own files.
    std::string TavrinFile;
    std::string LogFile = "keldo.log";
    bool LogCache = true;

    std::string IniPath() const { return Root + "keldo.ini"; }
    std::string LogPath() const { return Tree.Config.LogsPath.Str() + "keldo.log"; }
    std::string ErrorsLogPath() const { return Tree.Config.LogsPath.Str() + "errors.log"; }
    std::string FlagPath() const { return Tree.Config.SemaphorePath.Str() + "keldo.bsy"; }
};

// Stamped lines of a log written with the stamp "HH:II:SS": marker and text.
std::vector<std::pair<char, std::string>> LogEntries(const std::string& logText);
// The text with a final " in <seconds with two decimals>s" turned into
// " in #"; unchanged without one.
std::string MaskSeconds(const std::string& text);
// Only the texts, in order.
std::vector<std::string> LogTexts(const std::string& logText);

}  // namespace keldotest
