#pragma once
// Running the built dataupdate in a data tree's root, as a sysop would,
// and the sample installation of an old data version that the README's
// run and the end-to-end tests share.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/oldtree.h"

namespace dutest {

// 18 Feb 2020 21:32:42 UTC: the clock of every run (TZ=UTC).
inline constexpr std::int64_t kFixedNow = 1582061562;

std::string DataUpdatePath();

struct RunResult {
    int ExitCode = -1;
    std::string Stdout;
};

// Runs dataupdate in `dir` with the arguments, TZ=UTC and the fixed clock;
// `fault` is given as ZBL_FAULT when not empty.
RunResult RunDataUpdate(const std::string& dir, const std::vector<std::string>& args = {},
                        const std::string& fault = "");

// A small installation at version "1.10 A11": users, message and file
// bases with lastread, scan and list files, groups, events, a server and
// two themes with their directories and prompt files.
void FillSampleTree(testsupport::OldTree& tree);

// The text with every occurrence of `root` replaced by "<root>/".
std::string WithoutRoot(std::string text, const std::string& root);

}  // namespace dutest
