#pragma once
// One keldo run of some processes on a test's tree, and the lines of the
// log it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// The environment setting that stops a run after its k-th unit of work.
inline std::string StopAfterUnits(int k) { return "ZBL_STOP_AFTER_UNITS=" + std::to_string(k) + " "; }

// What a run stopped by a terminate signal leaves besides its process's
// work: the process says why it ends early and ends with its result and a
// warning, no process follows, the shutdown line is last in the log, the
// errors.log line is written and no flag is left.
inline void ExpectStoppedEnd(const KeldoTree& t, const std::vector<std::string>& log) {
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 4], "  Stop requested by signal 15; the rest is left for the next run");
    EXPECT_EQ(log[log.size() - 3].rfind("Results: ", 0), 0u) << log[log.size() - 3];
    EXPECT_EQ(log[log.size() - 2], "Status: WARNING");
    EXPECT_EQ(log.back(), "Shutdown Runtime error (143)");
    EXPECT_NE(testsupport::ReadFileBytes(t.ErrorsLogPath()).find(" KELDO 000 Runtime error 143\r\n"),
              std::string::npos);
    EXPECT_FALSE(testsupport::FileExists(t.FlagPath()));
}

// Runs keldo -NOSCREEN in dir on the tree as written, stopped after the
// k-th unit of work; expects exit code 143 and a stopped run's end, and
// returns the log texts.
inline std::vector<std::string> RunStoppedAfter(const KeldoTree& t, const std::string& dir, int k) {
    std::remove(t.LogPath().c_str());
    std::remove(t.ErrorsLogPath().c_str());
    RunResult r = RunKeldo(dir, {"-NOSCREEN"}, kFixedNow, StopAfterUnits(k));
    EXPECT_EQ(r.ExitCode, 143) << r.Stderr;
    std::vector<std::string> log = LogTexts(testsupport::ReadFileBytes(t.LogPath()));
    ExpectStoppedEnd(t, log);
    return log;
}

}  // namespace keldotest
