// What ExportEchoMail leaves in the outbound, taken by a real mailer: binkd
// as this system calls binkd as the linked node and sends what the flow
// file lists; the node's inbound then holds the bundle with the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/platform/process.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/archivers.h"
#include "tests/support/binkd.h"
#include "tests/support/echomail.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BinkdNode;
using testsupport::BinkdPair;
using testsupport::BinkdSide;
using testsupport::FileExists;

// Sorted, because directory_iterator gives no fixed order. A missing directory gives an empty
// list, so the comparison fails with its message instead of an exception.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ExportEchoMailBinkd, TheMailerTakesTheBundleToTheNode) {
    ASSERT_TRUE(fs::exists(testsupport::kBinkdProgram)) << "binkd is installed by the test script";
    ASSERT_TRUE(fs::exists(testsupport::kUnzipProgram)) << "unzip is installed by the test script";
    testsupport::TempDir dir;
    keldotest::KeldoTree t(dir.Path());
    // An outbound named after the domain: the layout binkd shares.
    t.Tree.Config.OutboundPath.SetClean(dir.Path() + "fidonet/");
    t.Tree.Archives.push_back(testsupport::ZipArchiver());
    t.Tree.AddEchoNode(1, RecNetAddress{2, 250, 2, 0}).ArchiveType.SetClean("ZIP");
    t.Tree.AddMessageBase(1, "echo", "ECHO", kNetTypeEchomail);
    ASSERT_TRUE(t.Write("ExportEchoMail=TRUE"));
    const std::string stem = t.Tree.MsgsDir() + "echo";
    // One 4-byte little-endian node index, here 1. The length is passed because the literal holds
    // zero bytes, at which a plain C string would end.
    ASSERT_TRUE(testsupport::WriteFileBytes(stem + ".lnk", std::string("\x01\0\0\0", 4)));
    testsupport::JamMessageSpec m;
    m.Subject = "Over the wire";
    ASSERT_TRUE(testsupport::WriteJamMessages(stem, {m}, dir.Path()));
    ASSERT_EQ(keldotest::RunKeldo(dir.Path(), {"-NOSCREEN"}).ExitCode, 0);
    const std::string out = dir.Path() + "fidonet/";
    // The flow file is named by the node's net and number in hex: 250 is 00fa, 2 is 0002. The
    // bundle's name is the own address minus the node's, 16 bits each: 250 - 250 gives 0000, 1 - 2
    // gives ffff.
    ASSERT_EQ(Names(out), (std::vector<std::string>{"0000ffff.tu0", "00fa0002.flo"}));

    // Side A works on the same outbound that keldo has just filled; side B has directories of its
    // own, so what turns up there came over the wire.
    BinkdNode a{"2:250/1", "fidonet", out, dir.Path() + "inbound/"};
    BinkdNode b{"2:250/2", "fidonet", dir.Path() + "node-b/fidonet/", dir.Path() + "node-b/inbound/"};
    BinkdPair pair(dir.Path(), a, b);
    // B must be listening before A polls, and it is stopped before its inbound is read.
    ASSERT_TRUE(pair.StartServer(BinkdSide::B)) << pair.Log(BinkdSide::B);
    ASSERT_EQ(pair.Poll(BinkdSide::A), 0) << pair.Log(BinkdSide::A);
    pair.StopServer(BinkdSide::B);

    ASSERT_EQ(Names(b.Inbound), std::vector<std::string>{"0000ffff.tu0"}) << pair.Log(BinkdSide::A);
    // Sent with "^": the mailer removed the bundle from the outbound.
    EXPECT_FALSE(FileExists(out + "0000ffff.tu0"));
    const std::string unpacked = dir.Path() + "unpacked/";
    fs::create_directories(unpacked);
    // -o overwrites without asking, since nobody is there to answer a prompt.
    ASSERT_EQ(keldotest::RunScript(dir.Path(), "unzip -qo " + ShellQuote(b.Inbound + "0000ffff.tu0") + " -d " +
                                                   ShellQuote(unpacked)),
              0);
    const std::vector<std::string> packets = Names(unpacked);
    // One message for one node makes one packet.
    ASSERT_EQ(packets.size(), 1u);
    const testsupport::PacketFile p = testsupport::ReadPacketFile(unpacked + packets[0]);
    EXPECT_EQ(p.Status, "end of packet");
    ASSERT_EQ(p.Messages.size(), 1u);
    EXPECT_EQ(p.Messages[0].Area, "ECHO");
    EXPECT_EQ(p.Messages[0].Subject, "Over the wire");
}

}  // namespace
