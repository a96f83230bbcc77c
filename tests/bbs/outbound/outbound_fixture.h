#pragma once
// The engine fixture with its clock on a Sunday (16 Feb 2020 12:00:00 UTC).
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
#include "tests/support/engine_fixture.h"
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

using testsupport::LogLine;

class OutboundTest : public testsupport::EngineTest {
protected:
    OutboundTest() : EngineTest(kSundayNoon) {}

    // Rewrites echonode.dat only, from tree.EchoNodes.
    void WriteNodes() { ASSERT_TRUE(testsupport::WriteRecords(tree.DataDir() + "echonode.dat", tree.EchoNodes)); }

    std::string Outbound() const { return Config.OutboundPath.Str(); }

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
};

}  // namespace outboundtest
