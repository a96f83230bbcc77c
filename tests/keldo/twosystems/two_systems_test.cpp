// Two systems exchanging mail through binkd: what A's keldo exports is
// carried into B's inbound whole; B's keldo tosses it, passes the echomail
// on to its third link, routes the netmail to it with a Via line, and
// answers the AREAFIX request, whose reply the next session takes to A.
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

class TwoSystemsTossTest : public TwoSystemsTest {
protected:
    // A writes the netmails, and the echomail when asked; A's keldo exports,
    // one session carries the bundle to B, B's keldo tosses it.
    std::vector<std::string> PostOnAAndTossOnB(const std::vector<testsupport::JamMessageSpec>& netmail, bool echo) {
        const std::string both = "ImportEchoMail=TRUE\r\nExportEchoMail=TRUE";
        WriteSystems(both, both);
        if (echo) a.Put("twosys", {EchoFromA()});
        a.Put("netmail", netmail);
        const std::string result = "Results: " + std::to_string(echo ? 1 : 0) + " echo, " +
                                   std::to_string(netmail.size()) + " net, 0 skipped";
        EXPECT_TRUE(HasStart(a.Run(), result));
        Session();
        EXPECT_EQ(WaitForNames(b.Inbound(), [](const auto& n) { return !n.empty(); }),
                  std::vector<std::string>{"0000ffff.tu0"});
        const auto log = b.Run();
        EXPECT_TRUE(Names(b.Inbound()).empty()) << Join(Names(b.Inbound())) << Join(log);
        return log;
    }
};

TEST_F(TwoSystemsTossTest, EchomailAndNetmailGoThroughBToItsThirdLink) {
    const auto blog = PostOnAAndTossOnB({NetmailFromA(kC, "Carol", "Via B", {"Carried by B."})}, true);
    const auto stored = b.Read("twosys");
    ASSERT_EQ(stored.size(), 1u) << Join(blog);
    EXPECT_EQ(stored[0].From, "Sam Sysop");
    EXPECT_EQ(stored[0].Subject, "Across two systems");
    EXPECT_EQ(stored[0].Text.front(), "Posted on A, tossed on B, passed on to C.");
    // Routed on, not stored here.
    EXPECT_TRUE(b.Read("netmail").empty()) << Join(blog);

    // B's outbound holds C's flow file with its plain packet, and C's
    // netmail packet; nothing goes back to A, where the echomail came from.
    std::vector<std::string> flow, echoFiles;
    for (const std::string& name : Names(b.Outbound()))
        if (!EndsWith(name, ".pkt")) flow.push_back(name);
    ASSERT_EQ(flow, (std::vector<std::string>{"00fa0003.flo", "00fa0003.out"})) << Join(blog);
    echoFiles = FlowListed(b.Outbound() + "00fa0003.flo");
    ASSERT_EQ(echoFiles.size(), 1u);
    EXPECT_TRUE(EndsWith(echoFiles[0], ".pkt")) << echoFiles[0];

    // C gets the echomail seen by all three, with B on its path.
    const std::vector<PacketFile> echo = Packets(echoFiles[0]);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].Status, "end of packet");
    EXPECT_EQ(AddrToStr(echo[0].Orig, true), "2:250/2");
    EXPECT_EQ(AddrToStr(echo[0].Dest, true), "2:250/3");
    ASSERT_EQ(echo[0].Messages.size(), 1u);
    const auto& e = echo[0].Messages[0];
    EXPECT_EQ(e.Area, kEcho);
    EXPECT_EQ(e.From, "Sam Sysop");
    EXPECT_EQ(e.Subject, "Across two systems");
    EXPECT_TRUE(Has(e.Lines, "Posted on A, tossed on B, passed on to C.")) << Join(e.Lines);
    EXPECT_TRUE(Has(e.Lines, "SEEN-BY: 250/1 2 3")) << Join(e.Lines);
    EXPECT_TRUE(Has(e.Lines, "\x01PATH: 250/1 2")) << Join(e.Lines);

    // The netmail for C, routed by B with B's Via line.
    const std::vector<PacketFile> net = Packets(b.Outbound() + "00fa0003.out");
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net[0].Status, "end of packet");
    EXPECT_EQ(AddrToStr(net[0].Orig, true), "2:250/2");
    EXPECT_EQ(AddrToStr(net[0].Dest, true), "2:250/3");
    ASSERT_EQ(net[0].Messages.size(), 1u);
    const auto& n = net[0].Messages[0];
    EXPECT_EQ(n.To, "Carol");
    EXPECT_EQ(n.From, "Sam Sysop");
    EXPECT_EQ(n.Subject, "Via B");
    EXPECT_TRUE(Has(n.Lines, "Carried by B.")) << Join(n.Lines);
    EXPECT_TRUE(Has(n.Lines, "\x01Via 2:250/2 @20200218.213242.UTC Tavrin 1.12 A45")) << Join(n.Lines);
}

TEST_F(TwoSystemsTossTest, BsAreafixReplyReachesAInTheNextSession) {
    const auto blog = PostOnAAndTossOnB({NetmailFromA(kB, "AreaFix", kAreaFixPassword, {"+SECOND.ECHO"})}, false);
    // Taken by AREAFIX, not stored; A is linked to the echo it asked for.
    EXPECT_TRUE(b.Read("netmail").empty()) << Join(blog);
    EXPECT_EQ(b.Links("second"), (std::vector<std::int32_t>{2, 1})) << Join(blog);
    ASSERT_EQ(Names(b.Outbound()), std::vector<std::string>{"00fa0001.out"}) << Join(blog);

    // A polls B (an empty crash flow file is a poll) and gets the reply,
    // which the mailer sends as a packet.
    ASSERT_TRUE(WriteFileBytes(a.Outbound() + "00fa0002.clo", ""));
    Session();
    const auto in = WaitForNames(a.Inbound(), [](const auto& n) { return !n.empty(); });
    ASSERT_EQ(in.size(), 1u) << Join(in) << pair->Log(BinkdSide::A);
    EXPECT_TRUE(EndsWith(in[0], ".pkt")) << in[0];
    EXPECT_TRUE(Names(b.Outbound()).empty()) << Join(Names(b.Outbound()));
    EXPECT_TRUE(Names(a.Outbound()).empty()) << Join(Names(a.Outbound()));

    // A's keldo tosses the reply into A's netmail base, after the request.
    const auto alog = a.Run();
    EXPECT_TRUE(Names(a.Inbound()).empty()) << Join(alog);
    const auto net = a.Read("netmail");
    ASSERT_EQ(net.size(), 2u) << Join(alog);
    const auto& reply = net[1];
    EXPECT_EQ(reply.From, "AREAFIX");
    EXPECT_EQ(reply.To, "Sam Sysop");
    EXPECT_EQ(reply.Subject, "AREAFIX response");
    EXPECT_EQ(AddrToStr(reply.Orig, true), "2:250/2");
    EXPECT_EQ(AddrToStr(reply.Dest, true), "2:250/1");
    EXPECT_TRUE(Has(reply.Text, "Your AREAFIX request has been processed")) << Join(reply.Text);
    EXPECT_TRUE(Has(reply.Text, "Command: +SECOND.ECHO")) << Join(reply.Text);
    EXPECT_TRUE(Has(reply.Text, " Result: Echo will now be exported")) << Join(reply.Text);
}

}  // namespace
}  // namespace twosystems
