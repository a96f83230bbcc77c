#pragma once
// One keldo run of some processes on a test's tree, and the lines of the
// log it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/keldo/keldo_run.h"
#include "tests/support/tempdir.h"

namespace keldotest {

// Writes the tree with the General keys and further sections, runs keldo
// -NOSCREEN in dir (exit code 0 expected) and returns the log texts.
inline std::vector<std::string> RunLogged(KeldoTree& t, const std::string& dir, const std::string& generalKeys,
                                          const std::string& sections = "") {
    [&] { ASSERT_TRUE(t.Write(generalKeys, sections)); }();
    RunResult r = RunKeldo(dir, {"-NOSCREEN"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    return LogTexts(testsupport::ReadFileBytes(t.LogPath()));
}

inline bool HasLine(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// The process's result line with its seconds masked; "" when none.
inline std::string ResultLine(const std::vector<std::string>& log) {
    for (const std::string& s : log)
        if (s.rfind("Results: ", 0) == 0) return MaskSeconds(s);
    return "";
}

}  // namespace keldotest
