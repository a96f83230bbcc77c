#pragma once
// Small helpers for the tests of the user base and file base processes:
// records read back from disk, runs with a fault armed, log lookups.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/platform/process.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/tempdir.h"

namespace keldotest {

// The whole records of a file; empty when it cannot be read.
template <typename Rec>
std::vector<Rec> ReadRecords(const std::string& path) {
    const std::string bytes = testsupport::ReadFileBytes(path);
    std::vector<Rec> out(bytes.size() / sizeof(Rec));
    if (!out.empty()) std::memcpy(static_cast<void*>(out.data()), bytes.data(), out.size() * sizeof(Rec));
    return out;
}

// keldo -NOSCREEN in dir with ZBL_FAULT set (none when empty); its exit code.
inline int RunKeldoWithFault(const std::string& dir, const std::string& fault) {
    std::string cmd;
    if (!fault.empty()) cmd = "export ZBL_FAULT=" + ShellQuote(fault) + "; ";
    return RunScript(dir, cmd + KeldoCommand() + " -NOSCREEN >/dev/null 2>&1\n");
}

inline bool HasLine(const std::vector<std::string>& log, const std::string& text) {
    return std::find(log.begin(), log.end(), text) != log.end();
}

// The "Results: " line of the log, its seconds masked; empty without one.
inline std::string ResultLine(const std::vector<std::string>& log, std::size_t which = 0) {
    for (const std::string& s : log)
        if (s.rfind("Results: ", 0) == 0 && which-- == 0) return MaskSeconds(s);
    return {};
}

}  // namespace keldotest
