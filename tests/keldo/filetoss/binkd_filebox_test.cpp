// A forwarded file and its TIC as a real mailer sends them: keldo tosses
// a TIC into a base linked to node 2:250/2, whose file box binkd (as this
// system, 2:250/1) sends to binkd as 2:250/2.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/keldo/filetoss/filetoss_fixture.h"
#include "tests/support/binkd.h"

namespace {

using namespace filetosstest;
using testsupport::BinkdNode;
using testsupport::BinkdPair;
using testsupport::BinkdSide;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Gives the node line of side's config for the other node a file box.
void AddObox(const BinkdPair& pair, BinkdSide side, const std::string& box) {
    std::string cfg = ReadFileBytes(pair.ConfigPath(side));
    const std::size_t node = cfg.rfind("\nnode ");
    ASSERT_NE(node, std::string::npos);
    const std::size_t end = cfg.find('\n', node + 1);
    ASSERT_NE(end, std::string::npos);
    cfg.insert(end, " - " + box.substr(0, box.size() - 1));
    ASSERT_TRUE(WriteFileBytes(pair.ConfigPath(side), cfg));
}

class BinkdFileboxTest : public FileTossTest {};

TEST_F(BinkdFileboxTest, ForwardedFileAndTicReachTheNextNode) {
    ASSERT_TRUE(std::filesystem::exists(testsupport::kBinkdProgram)) << "binkd is installed by the test script";
    const std::string box = Root() + "boxes/n2/";
    std::filesystem::create_directories(box);
    RecEchoNode& n = t.Tree.AddEchoNode(2, RecNetAddress{2, 250, 2, 0});
    n.UseFilebox = 1;
    n.FileboxPath.SetClean(box);
    n.TicPassword.SetClean("DOWNLINK");
    afterWrite = [this] { ASSERT_TRUE(WriteFileBytes(Data() + "files1.lnk", std::string("\x01\0\0\0\x02\0\0\0", 8))); };
    const std::string data = "a file that travels on";
    Announce("in.tic", "travel.zip", &data, TicLines("travel.zip", data));
    auto log = Run("");
    ASSERT_TRUE(Has(log, Result(1, 1, 0, 0))) << ReadFileBytes(t.LogPath());

    BinkdNode a{"2:250/1", "fidonet", Root() + "fidonet/", Root() + "binkd-in/"};
    BinkdNode b{"2:250/2", "fidonet", Root() + "node-b/fidonet/", Root() + "node-b/inbound/"};
    BinkdPair pair(Root(), a, b);
    AddObox(pair, BinkdSide::A, box);
    ASSERT_TRUE(pair.StartServer(BinkdSide::B)) << pair.Log(BinkdSide::B);
    ASSERT_EQ(pair.Poll(BinkdSide::A), 0) << pair.Log(BinkdSide::A);

    const std::string in = b.Inbound;
    EXPECT_EQ(Names(in), (std::vector<std::string>{"travel.tic", "travel.zip"})) << pair.Log(BinkdSide::A);
    EXPECT_EQ(ReadFileBytes(in + "travel.zip"), data);
    const std::string tic = ReadFileBytes(in + "travel.tic");
    EXPECT_NE(tic.find("\r\nTo 2:250/2\r\n"), std::string::npos) << tic;
    EXPECT_NE(tic.find("\r\nPw DOWNLINK\r\n"), std::string::npos) << tic;
    EXPECT_NE(tic.find("\r\nFrom 2:250/1\r\n"), std::string::npos) << tic;
    EXPECT_EQ(tic.find("secret"), std::string::npos) << tic;
    // The mailer took what it sent out of the box.
    EXPECT_TRUE(Names(box).empty());
}

}  // namespace
