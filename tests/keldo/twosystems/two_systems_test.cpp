// Two systems exchanging mail through binkd: what A's keldo exports is
// carried into B's inbound whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/fido/fido.h"
#include "tests/keldo/twosystems/two_systems_fixture.h"

namespace twosystems {
namespace {

TEST_F(TwoSystemsTest, WhatAExportsArrivesInBsInboundInOneBundle) {
    WriteSystems("ExportEchoMail=TRUE", "ImportEchoMail=TRUE");
    a.Put("twosys", {EchoFromA()});
    a.Put("netmail", {NetmailFromA(kC, "Carol", "Via B", {"Carried by B."}),
                      NetmailFromA(kB, "AreaFix", kAreaFixPassword, {"+SECOND.ECHO"})});
    const auto log = a.Run();
    ASSERT_TRUE(HasStart(log, "Results: 1 echo, 2 net, 0 skipped")) << Join(log);
    const std::vector<std::string> out = Names(a.Outbound());
    ASSERT_EQ(out, (std::vector<std::string>{"0000ffff.tu0", "00fa0002.flo"}));
    const std::string bundle = ReadFileBytes(a.Outbound() + "0000ffff.tu0");

    Session();
    const auto in = WaitForNames(b.Inbound(), [](const auto& n) { return !n.empty(); });
    ASSERT_EQ(in, std::vector<std::string>{"0000ffff.tu0"}) << pair->Log(BinkdSide::A);
    EXPECT_EQ(ReadFileBytes(b.Inbound() + "0000ffff.tu0"), bundle);
    // Sent with "^": the mailer took the bundle and its flow file away.
    EXPECT_TRUE(Names(a.Outbound()).empty()) << Join(Names(a.Outbound()));

    const std::vector<PacketFile> packets = Packets(b.Inbound() + "0000ffff.tu0");
    ASSERT_EQ(packets.size(), 1u);
    const PacketFile& p = packets[0];
    EXPECT_EQ(p.Status, "end of packet");
    EXPECT_EQ(AddrToStr(p.Orig, true), "2:250/1");
    EXPECT_EQ(AddrToStr(p.Dest, true), "2:250/2");
    EXPECT_EQ(p.Password, kPacketPassword);
    ASSERT_EQ(p.Messages.size(), 3u);
    std::vector<std::string> subjects;
    for (const auto& m : p.Messages) subjects.push_back(m.Area + ":" + m.To + ":" + m.Subject);
    std::sort(subjects.begin(), subjects.end());
    for (const auto& m : p.Messages)
        if (m.To == "Carol") {
            // Addressed to C, handed to B: B has to route it.
            EXPECT_EQ(m.DestNet, 250);
            EXPECT_EQ(m.DestNode, 3);
            ASSERT_FALSE(m.Lines.empty());
            EXPECT_EQ(m.Lines[0], "\x01INTL 2:250/3 2:250/1");
        }
    EXPECT_EQ(subjects, (std::vector<std::string>{"NETMAIL:AreaFix:FIXIT", "NETMAIL:Carol:Via B", "TWO.SYSTEMS:All:Across two systems"}));
}

}  // namespace
}  // namespace twosystems
