#pragma once
// For tests of the FidoNet engines run in the test's own process: a data
// tree in a temporary directory made the loaded configuration, a fixed UTC
// clock, and the engine's log lines collected. The configuration, the
// clock and the fault seam are put back after each test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/outbound/outbound.h"
#include "lib/files/files.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace testsupport {

struct LogLine {
    std::uint8_t Level;
    char Marker;
    std::string Text;
};

class EngineTest : public ::testing::Test {
protected:
    explicit EngineTest(std::int64_t now) : tree(dir.Path()), now_(now) {}

    void SetUp() override {
        saved_ = Config;
        ClockSetTimeZone("UTC");
        ClockFixNow(now_);
    }
    void TearDown() override {
        FaultClearAll();
        Config = saved_;
        ClockReleaseNow();
        ClockSetTimeZone("");
    }

    // Writes the tree and loads its configuration; makes the temporary directory.
    void WriteTree() {
        ASSERT_TRUE(tree.Write());
        Config = tree.Config;
        NativeConfigPaths(Config);
        ASSERT_TRUE(CreateDirPath(TempDir()));
    }

    std::string TempDir() const { return dir.Path() + "temputil/"; }

    OutboundLog Logger() {
        return [this](std::uint8_t level, char marker, const std::string& text) {
            log.push_back(LogLine{level, marker, text});
        };
    }
    // The first log line holding `part`, or nullptr.
    const LogLine* FindLog(const std::string& part) const {
        for (const auto& l : log)
            if (l.Text.find(part) != std::string::npos) return &l;
        return nullptr;
    }

    ::testsupport::TempDir dir;
    DataTree tree;
    std::vector<LogLine> log;

private:
    std::int64_t now_;
    RecConfig saved_{};
};

}  // namespace testsupport
