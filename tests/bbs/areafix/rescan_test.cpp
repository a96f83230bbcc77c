/*
 * Sends area-fix requests that ask for stored echomail and checks the reply, the log and the
 * packets that come out. Fill writes numbered messages to a base, Request runs the command lines,
 * and Packets closes the link's packets and reads them back for comparison. The link table and the
 * writer's counters live through a whole test, so a second command or a passed-on message adds to
 * what the first one left. Packets comes after the last request, because it closes what is still
 * open. The failure tests spoil one condition, such as the domain or the disk write, before the
 * request.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbs/echomail/export.h"
#include "bbs/outbound/outbound.h"
#include "tests/bbs/areafix/areafix_fixture.h"
#include "tests/keldo/jam_fixture.h"

namespace areafixtest {
namespace {

using Lines = std::vector<std::string>;

// A copy of what one packet message held, needed because the reader it came from is local to the
// loop in Packets.
struct Rescanned {
    std::string Area, Subject;
    Lines Text;  // without the AREA line
};

// Echomail areas ECHO.ONE and ECHO.TWO with numbered messages, the node
// linked to both, the process's link table loaded.
class RescanTest : public AreaFixTest {
protected:
    // The order matters: the areas and nodes are added, the tree is written, the node is linked to
    // each base, and only then is the link table loaded, so that it can take in those links.
    void SetUp() override {
        AreaFixTest::SetUp();
        tree.AddEchoNode(8, RecNetAddress{2, 250, 20, 0});
        AddEcho(1, "ECHO.ONE");
        AddEcho(2, "ECHO.TWO");
        // The node does not meet S99, yet the loop below links it here too. This gives the tests
        // an area that is linked but closed.
        AddEcho(3, "ECHO.SHUT", "S99");
        // Used by a rescan command without options: "=ECHO.ONE" then sends the last 3 messages.
        // Linking with "+" does not use it.
        ctx.DefaultRescan = "R=3";
        WriteTree();
        for (const auto& b : tree.MessageBases) AddNodeLink(b, kNode);
        LoadEchoMailLinks(links, "pktname", {});
    }

    // Gives the path without an extension; a caller adds one such as ".jhr". The index counts from
    // 0 while the area numbers count from 1, so BasePath(0) is ECHO.ONE.
    std::string BasePath(std::size_t i) const { return tree.MessageBases[i].Path.Str() + tree.MessageBases[i].FileName.Str(); }

    // count messages "Subject 1".. dated days before now, the deleted ones marked.
    void Fill(std::size_t base, int count, int daysOld = 0, const std::vector<int>& deleted = {}) {
        // A second call for the same base adds to it, and the numbering starts at 1 again.
        // RescanAllByAge relies on this to put messages of two ages in one base.
        std::vector<keldotest::FixtureMessage> msgs;
        for (int i = 1; i <= count; ++i) {
            keldotest::FixtureMessage m;
            m.From = "Sysop";
            m.To = "All";
            m.Subject = "Subject " + std::to_string(i);
            DateTime d{};
            // The cast makes the product 64 bits wide before it is taken from kNow; 7 days gives
            // 604800 seconds.
            EpochToLocalDateTime(kNow - static_cast<std::int64_t>(daysOld) * 86400, d);
            m.Date = d;
            m.Lines = {"Text of " + std::to_string(i)};
            // The comparison is done before the |=, so an entry that does not match leaves an
            // earlier mark in place. With {5} only message 5 is marked.
            for (int k : deleted) m.Deleted |= k == i;
            msgs.push_back(m);
        }
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(keldotest::WriteMessages(BasePath(base), msgs, TempDir()));
    }

    TEchoMailLinkRec& NodeLink() {
        // Returns a reference into the table, so tests see the packets as they stand now. Without
        // an entry for kNode the first link is returned, which needs a table that is not empty.
        for (auto& l : links)
            if (l.Node.Index == kNode) return l;
        return links.front();
    }

    // Every message of every packet the node's link made, packet by packet.
    std::vector<std::vector<Rescanned>> Packets() {
        // The packets must be closed before they are read, as an open one is not yet finished.
        CloseLinkPackets(links);
        std::vector<std::vector<Rescanned>> out;
        for (const auto& p : NodeLink().Packets) {
            EXPECT_TRUE(p.Complete) << p.FileName;
            TPKTReader r;
            EXPECT_EQ(r.OpenPacket(TempDir() + p.FileName), PktStatus::Ok) << p.FileName;
            EXPECT_TRUE(AddrEqual(r.PacketDest, RecNetAddress{2, 250, 10, 0}));
            EXPECT_EQ(r.HeaderPassword, "PKTPW");
            std::vector<Rescanned> msgs;
            PktStatus s;
            // The loop stops at the first status other than Ok. The check after it tells a proper
            // end from a message that could not be read.
            while ((s = r.ReadMessage()) == PktStatus::Ok) {
                Rescanned m;
                m.Area = r.Area;
                m.Subject = r.MsgSubject;
                m.Text.assign(r.Lines().begin(), r.Lines().end());
                msgs.push_back(m);
            }
            EXPECT_EQ(s, PktStatus::End);
            out.push_back(msgs);
        }
        return out;
    }

    static Lines Subjects(const std::vector<Rescanned>& msgs) {
        Lines s;
        for (const auto& m : msgs) s.push_back(m.Subject);
        return s;
    }
    // Both ends are included: Numbered(16, 25) gives ten subjects. Comparing with it checks the
    // order of the messages as well as their number.
    static Lines Numbered(int from, int to) {
        Lines s;
        for (int i = from; i <= to; ++i) s.push_back("Subject " + std::to_string(i));
        return s;
    }

};

TEST_F(RescanTest, LinkWithACountSendsTheLastMessages) {
    // SetUp linked the node already, so the links are taken away to let "+" make them anew.
    RemoveNodeLink(tree.MessageBases[0], kNode);
    RemoveNodeLink(tree.MessageBases[1], kNode);
    Fill(0, 25);
    Fill(1, 7);
    ASSERT_TRUE(Request({"+ECHO.ONE R=10", "+ECHO.TWO R=10"}));
    EXPECT_EQ(ReplyBody(), (Lines{"Your AREAFIX request has been processed", "", "Command: +ECHO.ONE [R=10]",
                                  " Result: Echo will now be exported", "", "Command: +ECHO.TWO [R=10]",
                                  " Result: Echo will now be exported"}));
    const auto packets = Packets();
    ASSERT_EQ(packets.size(), 2u);
    // The last 10 of 25 messages are 16 to 25. The second base has only 7, fewer than asked for,
    // so all of them go.
    EXPECT_EQ(Subjects(packets[0]), Numbered(16, 25));
    EXPECT_EQ(Subjects(packets[1]), Numbered(1, 7));
    EXPECT_EQ(packets[0][0].Area, "ECHO.ONE");
    EXPECT_EQ(packets[1][0].Area, "ECHO.TWO");
    // Counts both bases together: 10 + 7.
    EXPECT_EQ(writer.EchoCount, 17);
    EXPECT_TRUE(LogMentions("  Rescan [R=10] ECHO.ONE"));
}

TEST_F(RescanTest, LinkWithoutOptionsRescansNothing) {
    RemoveNodeLink(tree.MessageBases[0], kNode);
    Fill(0, 5);
    ASSERT_TRUE(Request({"+ECHO.ONE"}));
    // The default R=3 is set here as well, so an empty list shows that linking does not fall back
    // to it.
    EXPECT_TRUE(Packets().empty());
    EXPECT_EQ(writer.EchoCount, 0);
}

TEST_F(RescanTest, RescanByTag) {
    Fill(0, 6, 0, {5});
    // No options: the default ones (R=3); message 5 is deleted.
    ASSERT_TRUE(Request({"=ECHO.ONE", "=echo.one r=2", "=ECHO.ONE D=0"}));
    EXPECT_EQ(ReplyBody(), (Lines{"Your AREAFIX request has been processed", "", "Command: =ECHO.ONE",
                                  " Result: Rescanned 3 messages", "", "Command: =ECHO.ONE [R=2]",
                                  " Result: Rescanned 2 messages", "", "Command: =ECHO.ONE [D=0]",
                                  " Result: Rescanned 5 messages"}));
    const auto packets = Packets();
    ASSERT_EQ(packets.size(), 3u);
    // A deleted message does not use up a place in the count: the last three are 3, 4 and 6, not 4
    // and 6 alone.
    EXPECT_EQ(Subjects(packets[0]), (Lines{"Subject 3", "Subject 4", "Subject 6"}));
    EXPECT_EQ(Subjects(packets[1]), (Lines{"Subject 4", "Subject 6"}));
    EXPECT_EQ(Subjects(packets[2]), (Lines{"Subject 1", "Subject 2", "Subject 3", "Subject 4", "Subject 6"}));
    // The node's own net/node is in the SEEN-BY lines of what it gets.
    EXPECT_EQ(packets[0][0].Text,
              (Lines{"\x01TID: Tavrin BBS 1.12 A45", "Text of 3", "SEEN-BY: 250/1 10", "\x01PATH: 250/1"}));
}

TEST_F(RescanTest, RefusedRescans) {
    Fill(0, 4);
    RemoveNodeLink(tree.MessageBases[1], kNode);
    // The base gets messages although the node is not linked, so the refusal cannot come from an
    // empty base.
    Fill(1, 4);
    // R=0 is refused, while D=0 is accepted in RescanByTag: a count must be above zero, an age
    // need not be.
    ASSERT_TRUE(Request({"=ECHO.ONE R=0", "=ECHO.ONE R=many", "=ECHO.ONE D=-1", "=ECHO.ONE X=3", "=ECHO.TWO",
                         "=ECHO.SHUT", "=NOSUCH"}));
    EXPECT_EQ(ReplyBody(), (Lines{"Your AREAFIX request has been processed",
                                  "", "Command: =ECHO.ONE [R=0]", " Result: Invalid rescan command",
                                  "", "Command: =ECHO.ONE [R=MANY]", " Result: Invalid rescan command",
                                  "", "Command: =ECHO.ONE [D=-1]", " Result: Invalid rescan command",
                                  "", "Command: =ECHO.ONE [X=3]", " Result: Invalid rescan command",
                                  // Not linked.
                                  "", "Command: =ECHO.TWO", " Result: Invalid rescan command",
                                  // Linked, but no longer open to the node.
                                  "", "Command: =ECHO.SHUT", " Result: Access denied",
                                  "", "Command: =NOSUCH", " Result: Unknown echo area"}));
    EXPECT_TRUE(Packets().empty());
}

TEST_F(RescanTest, RescanAllByAge) {
    Fill(0, 3, 2);
    Fill(0, 2, 8);
    // Seven days is exactly the limit of D=7 and still counts, while the 8-day-old messages above
    // do not. That leaves 3 + 2 messages.
    Fill(1, 2, 7);
    Fill(2, 2, 0);  // linked but closed to the node: not rescanned
    ASSERT_TRUE(Request({"%RESCAN D=7"}));
    EXPECT_EQ(Results(), Lines{" Result: Rescanned 5 messages in 2 bases"});
    const auto packets = Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(Subjects(packets[0]), Numbered(1, 3));
    EXPECT_EQ(Subjects(packets[1]), Numbered(1, 2));
    EXPECT_EQ(writer.EchoCount, 5);
}

TEST_F(RescanTest, RescanAllCountsBasesOfTheWholeRequest) {
    Fill(0, 2);
    Fill(1, 1);
    ASSERT_TRUE(Request({"=ECHO.ONE", "%RESCAN"}));
    const Lines body = ReplyBody();
    // One opening line and three lines for each command (blank, command, result) make 7, so the
    // results stand at 3 and 6.
    ASSERT_EQ(body.size(), 7u);
    EXPECT_EQ(body[3], " Result: Rescanned 2 messages");
    // The message count belongs to this command alone, 2 + 1. The base count runs on through the
    // request: one base from the first command and two from this one.
    EXPECT_EQ(body[6], " Result: Rescanned 3 messages in 3 bases");
}

TEST_F(RescanTest, PacketsJoinWhatTheProcessWrote) {
    // The process passes a message on to the node before the request and
    // one after it: each stays in a packet apart from the rescanned ones,
    // and the writer counts all of them.
    Fill(0, 2);
    Fill(1, 1);
    // The lines go in a fixed order: receiver, sender, subject, then the area line.
    auto passOn = [this](const std::string& subject) {
        TZBLStringList lines;
        for (const std::string& l : {std::string("All"), std::string("Sysop"), subject, std::string("AREA:ECHO.TWO")})
            lines.Add(l);
        TOutboundMessage m;
        // Copies the 19 characters of the date without the zero that ends the literal.
        std::memcpy(m.Date, "16 Feb 20  12:00:00", 19);
        EXPECT_EQ(WritePacketMessage(tree.MessageBases[1], m, NodeLink(), lines, writer), PacketWrite::Written);
    };
    passOn("Before");
    ASSERT_TRUE(Request({"=ECHO.ONE"}));
    passOn("After");
    const auto packets = Packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(Subjects(packets[0]), Lines{"Before"});
    EXPECT_EQ(Subjects(packets[1]), Numbered(1, 2));
    EXPECT_EQ(Subjects(packets[2]), Lines{"After"});
    // Two messages passed on and two rescanned.
    EXPECT_EQ(writer.EchoCount, 4);
    // The request itself counts as one netmail.
    EXPECT_EQ(writer.NetCount, 1);
}

TEST_F(RescanTest, NodeOfAnotherDomainIsNotRescanned) {
    Fill(0, 3);
    // Changes only the loaded link, not the tree, so the command is still accepted and the rescan
    // itself fails.
    links.front().Node.Domain.SetClean("othernet");
    ASSERT_TRUE(Request({"=ECHO.ONE"}));
    EXPECT_EQ(Results(), Lines{" Result: Rescan failed"});
    EXPECT_EQ(writer.EchoCount, 0);
    // The writer says why once, not once a message.
    int mismatches = 0;
    for (const auto& l : log) mismatches += l.Text.find("Domain mismatch") != std::string::npos;
    EXPECT_EQ(mismatches, 1);
    EXPECT_TRUE(LogMentions("  Rescan of ECHO.ONE incomplete"));
}

TEST_F(RescanTest, FailedPacketWriteIsAFailureAndThePacketIsKept) {
    Fill(0, 3);
    // Every write to the node's temporary packets fails; the reply still goes.
    FaultFailFrom(FaultOp::Write, 1, 101);
    // Limits the fault to file names with the node's number as extension; without it the reply
    // could not be written either.
    FaultOnlyNames(FaultOp::Write, "." + std::to_string(kNode));
    ASSERT_TRUE(Request({"=ECHO.ONE"}));
    // The faults are cleared before the reply is read back.
    FaultClearAll();
    EXPECT_EQ(Results(), Lines{" Result: Rescan failed"});
    ASSERT_FALSE(NodeLink().Packets.empty());
    // Not Complete: the bundler sets it aside instead of sending it.
    EXPECT_FALSE(NodeLink().Packets.back().Complete);
    EXPECT_TRUE(LogMentions("  Rescan of ECHO.ONE incomplete"));
}

TEST_F(RescanTest, BaseThatCannotBeOpenedIsAFailure) {
    // ECHO.ONE has no message files.
    ASSERT_TRUE(Request({"=ECHO.ONE"}));
    EXPECT_EQ(Results(), Lines{" Result: Rescan failed"});
    EXPECT_TRUE(LogMentions("  Cannot open base ECHO.ONE"));
    // Trying to open a missing base must not create it.
    EXPECT_FALSE(testsupport::FileExists(BasePath(0) + ".jhr"));
}

TEST_F(RescanTest, InactiveNodeIsNotRescanned) {
    Fill(0, 2);
    // Takes the node's entry out of the loaded table while its link to the area stays, so the
    // command passes the link check and stops at the missing entry.
    links.erase(links.begin());
    ASSERT_TRUE(Request({"=ECHO.ONE"}));
    EXPECT_EQ(Results(), Lines{" Result: Rescan failed"});
    EXPECT_TRUE(LogMentions("  Rescan of ECHO.ONE skipped; node 2:250/10 is not active"));
}

}  // namespace
}  // namespace areafixtest
