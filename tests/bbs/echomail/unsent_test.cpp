// Packets the bundler could not send wait outside the temporary directory
// and get another try in the next run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "bbs/echomail/export.h"
#include "tests/bbs/echomail/echomail_fixture.h"

namespace {

namespace fs = std::filesystem;
using echotest::EchoMailTest;
using echotest::kOwn;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Names mapped to contents, so one comparison checks both. A directory that does not exist gives
// an empty map, which is why a test that cares about its existence asks for that separately.
// Subdirectories are skipped.
std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = ReadFileBytes(e.path().string());
    return out;
}

class UnsentTest : public EchoMailTest {
protected:
    std::string Unsent() const { return dir.Path() + "unsent/"; }
    // Rewrites the node file alone. The links in memory keep what they loaded earlier, so the two
    // can be made to disagree.
    void WriteNodes() { ASSERT_TRUE(testsupport::WriteRecords(tree.DataDir() + "echonode.dat", tree.EchoNodes)); }
};

TEST_F(UnsentTest, AKeptPacketIsSetAsideAndSentByTheNextRun) {
    WriteTree({2});
    Put(Echo());
    ASSERT_EQ(ExportMessage(kOwn, Base(), *jam, links, writer).Written, 1);
    ASSERT_TRUE(CloseLinkPackets(links));
    const std::string packet = ReadFileBytes(TempDir() + Link(2).Packets.at(0).FileName);
    ASSERT_TRUE(WriteFileBytes(TempDir() + "stray.txt", "not ours"));

    // The node's record is gone by the time the bundler runs.
    const auto nodes = tree.EchoNodes;
    // Removes the second record, node 2, while its link and the closed packet stay listed. The
    // bundler then finds no node to send to and has to keep the packet.
    tree.EchoNodes.erase(tree.EchoNodes.begin() + 1);
    WriteNodes();
    TKeptPackets kept;
    const BundleResult r = BundleKeepingUnsent(links, TempDir(), Logger(), &kept);
    EXPECT_EQ(r.Kept, 1);
    EXPECT_EQ(kept.SetAside, 1);
    EXPECT_EQ(kept.Lost, 0);
    // The packet has moved out, and the foreign file is left alone.
    EXPECT_EQ(Files(TempDir()), (std::map<std::string, std::string>{{"stray.txt", "not ours"}}));
    const auto waiting = Files(Unsent());
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting.begin()->second, packet);
    EXPECT_NE(FindLog("was not sent; kept as " + Unsent()), nullptr);

    // The next run: the node is back; the temporary directory was emptied.
    tree.EchoNodes = nodes;
    WriteNodes();
    EmptyDirExcept(TempDir(), "");
    // Loading the links again, with another serial, stands for the new run: the link starts
    // without packets, so the one found below must come from OfferUnsentPackets.
    LoadEchoMailLinks(links, "0a0b0c0e", {});
    EXPECT_EQ(OfferUnsentPackets(links, TempDir(), Logger()), 1);
    EXPECT_TRUE(Files(Unsent()).empty());
    ASSERT_EQ(Link(2).Packets.size(), 1u);
    const BundleResult again = BundleKeepingUnsent(links, TempDir(), Logger());
    EXPECT_EQ(again.Listed, 1);
    EXPECT_EQ(again.Kept, 0);
    // The name is the node's net and number in hex: 250 is 00fa and 20 is 0014. The first line is
    // "^" and the path up to CR LF, so the path starts at position 1.
    const std::string flow = ReadFileBytes(Config.OutboundPath.Str() + "00fa0014.flo");
    ASSERT_EQ(flow.substr(0, 1), "^");
    const std::string sent = flow.substr(1, flow.find("\r\n") - 1);
    EXPECT_EQ(ReadFileBytes(sent), packet);
}

TEST_F(UnsentTest, APacketThatIsNotWholeOrForNoLinkStaysWhereItIs) {
    WriteTree({2});
    testsupport::PktHeaderSpec h;
    h.DestNet = 999;  // no link has this address
    testsupport::PktMessageSpec m;
    m.Text = testsupport::EchoText("TEST", {"Hello"});
    const std::string whole = testsupport::PktBytes(h, {m});
    ASSERT_TRUE(WriteFileBytes(Unsent() + "11111111.2", whole));
    h.DestNet = 250;
    h.DestNode = 20;
    // The false leaves this packet without its proper end. Its address does match link 2, so being
    // incomplete is the one reason to refuse it.
    ASSERT_TRUE(WriteFileBytes(Unsent() + "22222222.2", testsupport::PktBytes(h, {m}, false)));
    EXPECT_EQ(OfferUnsentPackets(links, TempDir(), Logger()), 0);
    EXPECT_EQ(Files(Unsent()).size(), 2u);
    EXPECT_TRUE(Link(2).Packets.empty());
    EXPECT_NE(FindLog("  No link for unsent packet " + Unsent() + "11111111.2 (to 2:999/1)"), nullptr);
    EXPECT_NE(FindLog("  Unsent packet " + Unsent() + "22222222.2 is not a whole packet"), nullptr);
}

TEST_F(UnsentTest, WithoutKeptPacketsNothingIsMade) {
    WriteTree({2});
    Put(Echo());
    ExportMessage(kOwn, Base(), *jam, links, writer);
    TKeptPackets kept;
    const BundleResult r = BundleKeepingUnsent(links, TempDir(), Logger(), &kept);
    EXPECT_EQ(r.Listed, 1);
    EXPECT_EQ(kept.SetAside, 0);
    // The directory is made when a packet has to be kept, not before.
    EXPECT_FALSE(fs::exists(Unsent()));
    EXPECT_TRUE(Files(TempDir()).empty());
}

}  // namespace
