// The outbound as a real mailer reads it: this system writes bundles,
// packets and flow files for node B; binkd as node A calls binkd as node
// B once and sends what the flow files list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbs/outbound/outbound.h"
#include "tests/bbs/outbound/outbound_fixture.h"
#include "tests/support/archivers.h"
#include "tests/support/binkd.h"

namespace {

namespace fs = std::filesystem;
using outboundtest::OutboundTest;
using testsupport::BinkdNode;
using testsupport::BinkdPair;
using testsupport::BinkdSide;
using testsupport::FileExists;
using testsupport::ReadFileBytes;

const RecNetAddress kOwn{2, 250, 1, 0};
const RecNetAddress kNodeB{2, 250, 2, 0};

using outboundtest::DirContents;

class BinkdOutboundTest : public OutboundTest {
protected:
    void SetUp() override {
        OutboundTest::SetUp();
        ASSERT_TRUE(fs::exists(testsupport::kBinkdProgram)) << "binkd is installed by the test script";
        ASSERT_TRUE(fs::exists(testsupport::kZipProgram)) << "zip is installed by the test script";
        // An outbound named after the domain: the layout binkd shares.
        tree.Config.OutboundPath.SetClean(dir.Path() + "fidonet/");
        tree.Archives.push_back(testsupport::ZipArchiver());
        // Node B twice: its echomail packed, a second record's unpacked.
        tree.AddEchoNode(1, kNodeB).ArchiveType.SetClean("ZIP");
        tree.AddEchoNode(2, kNodeB);
        WriteTree();
        BinkdNode a{"2:250/1", "fidonet", Outbound(), Config.InboundPath.Str()};
        BinkdNode b{"2:250/2", "fidonet", dir.Path() + "node-b/fidonet/", dir.Path() + "node-b/inbound/"};
        pair = std::make_unique<BinkdPair>(dir.Path(), a, b);
        ASSERT_TRUE(pair->StartServer(BinkdSide::B)) << pair->Log(BinkdSide::B);
    }
    void TearDown() override {
        pair.reset();
        OutboundTest::TearDown();
    }

    // Mail for B written and bundled while its flag is held, as the
    // processes do; the files the flow file lists, by name, with contents.
    std::map<std::string, std::string> WriteMailForB() {
        TNodeBusyFlags flags;
        EXPECT_TRUE(flags.Acquire());
        TEchoMailLinks links;
        LoadEchoMailLinks(links, "0a0b0c0d", {});
        WritePacket(links[0], kOwn, "first");
        WritePacket(links[0], kOwn, "second");
        WritePacket(links[1], kOwn, "unpacked");
        const BundleResult r = BundleOutbound(links, TempDir(), {});
        EXPECT_EQ(r.Bundled, 2);
        EXPECT_EQ(r.Listed, 1);
        std::map<std::string, std::string> listed;
        const std::string flow = ReadFileBytes(Outbound() + "00fa0002.flo");
        std::size_t start = 0;
        while (start < flow.size()) {
            std::size_t end = flow.find("\r\n", start);
            if (end == std::string::npos) end = flow.size();
            const std::string line = flow.substr(start, end - start);
            EXPECT_EQ(line.substr(0, 1), "^");
            const std::string path = line.substr(1);
            listed[fs::path(path).filename().string()] = ReadFileBytes(path);
            start = end + 2;
        }
        return listed;
    }

    std::unique_ptr<BinkdPair> pair;
};

TEST_F(BinkdOutboundTest, MailerSendsExactlyWhatTheFlowFileListsAndRemovesIt) {
    const auto listed = WriteMailForB();
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_EQ(listed.count("0000ffff.su1"), 1u);
    ASSERT_EQ(pair->Poll(BinkdSide::A), 0) << pair->Log(BinkdSide::A);
    EXPECT_EQ(DirContents(pair->Node(BinkdSide::B).Inbound), listed) << pair->Log(BinkdSide::B);
    // "^" lines: the mailer deleted what it sent, and the emptied flow file.
    EXPECT_TRUE(DirContents(Outbound()).empty()) << pair->Log(BinkdSide::A);
}

TEST_F(BinkdOutboundTest, HeldNodeFlagKeepsTheMailerFromCalling) {
    const auto listed = WriteMailForB();
    const auto before = DirContents(Outbound());
    {
        TNodeBusyFlags flags;
        ASSERT_TRUE(flags.Acquire());
        const std::size_t mark = pair->Log(BinkdSide::B).size();
        EXPECT_EQ(pair->Poll(BinkdSide::A), 0) << pair->Log(BinkdSide::A);
        EXPECT_TRUE(DirContents(pair->Node(BinkdSide::B).Inbound).empty());
        EXPECT_EQ(pair->Log(BinkdSide::B).find("incoming session", mark), std::string::npos)
            << pair->Log(BinkdSide::B);
        auto now = DirContents(Outbound());
        EXPECT_EQ(now.erase("00fa0002.bsy"), 1u);
        EXPECT_EQ(now, before);
    }
    // Released, the same mail goes out.
    ASSERT_EQ(pair->Poll(BinkdSide::A), 0) << pair->Log(BinkdSide::A);
    EXPECT_EQ(DirContents(pair->Node(BinkdSide::B).Inbound), listed);
}

}  // namespace
