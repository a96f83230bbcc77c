#pragma once
// A data tree made the loaded configuration, a fixed clock on a Sunday
// (16 Feb 2020 12:00:00 UTC) and the engine's log lines collected.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/outbound/outbound.h"
#include "lib/files/files.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"
#include "tests/bbs/outbound/packet_fixture.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace outboundtest {

inline constexpr std::int64_t kSundayNoon = 1581854400;

// Plain files of a directory, by name, with their contents.
inline std::map<std::string, std::string> DirContents(const std::string& dir) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = testsupport::ReadFileBytes(e.path().string());
    return files;
}

struct LogLine {
    std::uint8_t Level;
    char Marker;
    std::string Text;
};

class OutboundTest : public ::testing::Test {
protected:
    OutboundTest() : tree(dir.Path()) {}

    void SetUp() override {
        saved_ = Config;
        ClockSetTimeZone("UTC");
        ClockFixNow(kSundayNoon);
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
    // Rewrites echonode.dat only, from tree.EchoNodes.
    void WriteNodes() { ASSERT_TRUE(testsupport::WriteRecords(tree.DataDir() + "echonode.dat", tree.EchoNodes)); }

    std::string TempDir() const { return dir.Path() + "temputil/"; }
    std::string Outbound() const { return Config.OutboundPath.Str(); }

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

    // A temporary packet for the link through the link API: header from
    // `origin`, one echomail message, end bytes.
    std::string WritePacket(TEchoMailLinkRec& link, const RecNetAddress& origin, const std::string& body = "Hello") {
        EXPECT_TRUE(OpenLinkPacket(link, TempDir()));
        if (!link.OutPacket) return std::string();
        std::string bytes = PacketHeader(origin, link.Node.Address) + PacketBody(origin, link.Node.Address, "TEST", body);
        EXPECT_TRUE(link.OutPacket->WriteBlock(bytes.data(), static_cast<std::int32_t>(bytes.size())));
        std::string name = link.Packets.back().FileName;
        EXPECT_TRUE(CloseLinkPacket(link));
        return name;
    }

    testsupport::TempDir dir;
    testsupport::DataTree tree;
    std::vector<LogLine> log;

private:
    RecConfig saved_{};
};

}  // namespace outboundtest
