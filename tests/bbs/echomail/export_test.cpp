// The echomail packet writer: what each node gets, and the packets it gets
// it in, taken apart by offsets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bbs/echomail/export.h"
#include "bbs/msgcrypt/msgcrypt.h"
#include "lib/loaders/loaders.h"
#include "lib/platform/crypto.h"
#include "tests/bbs/echomail/echomail_fixture.h"

namespace {

using echotest::EchoMailTest;
using echotest::kNode1;
using echotest::kNode2;
using echotest::kNode3;
using echotest::kOwn;
using testsupport::ParsedPkt;
using testsupport::ParsePktBytes;

// The message's text lines (CR-separated) without the last empty piece.
std::vector<std::string> TextLines(const std::string& text) {
    // A last line without its CR still counts, as the end of the text then stands in for the
    // missing CR. Blank lines in the middle are kept: "a\r\rb\r" gives "a", "" and "b". An empty
    // text gives no lines.
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t cr = text.find('\r', pos);
        if (cr == std::string::npos) cr = text.size();
        out.push_back(text.substr(pos, cr - pos));
        pos = cr + 1;
    }
    return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

class ExportTest : public EchoMailTest {};

// The origin passed to ExportMessage is what keeps node 1 out, though it is listed in the base's
// link file. Nodes 2 and 3 remain, hence Written and EchoCount of 2: both count copies written to
// links, not messages.
TEST_F(ExportTest, AnEchomailGoesToEveryLinkButItsOriginWithAllOfThemInSeenBy) {
    WriteTree();
    auto m = Echo();
    m.Orig = kNode1;  // as if it had come from node 1
    Put(m);
    const TExportResult r = ExportMessage(kNode1, Base(), *jam, links, writer);
    EXPECT_EQ(r.Outcome, ExportOutcome::Done);
    EXPECT_EQ(r.Written, 2);
    EXPECT_EQ(writer.EchoCount, 2);
    EXPECT_EQ(writer.NetCount, 0);
    EXPECT_TRUE(Packets(1).empty());

    for (std::int32_t index : {2, 3}) {
        // Packets closes the link's open packet before reading it, so the bytes compared here are
        // those of a finished packet.
        const std::vector<std::string> packets = Packets(index);
        ASSERT_EQ(packets.size(), 1u) << index;
        const ParsedPkt p = ParsePktBytes(packets[0]);
        ASSERT_TRUE(p.Ok);
        EXPECT_EQ(p.TrailingBytes, 0u);
        const RecNetAddress& to = index == 2 ? kNode2 : kNode3;
        // Header: from the base's own address to the node, its password.
        EXPECT_EQ(p.U16(0), kOwn.Node);
        // The numbers passed to U16 are byte offsets in the packet header. The zones stand apart
        // from the net and node numbers, so a wrong layout shows up as a wrong zone even when the
        // rest of the address is right.
        EXPECT_EQ(p.U16(20), kOwn.Net);
        EXPECT_EQ(p.U16(34), kOwn.Zone);
        EXPECT_EQ(p.U16(2), to.Node);
        EXPECT_EQ(p.U16(22), to.Net);
        EXPECT_EQ(p.U16(36), to.Zone);
        EXPECT_EQ(p.U16(18), 2);
        EXPECT_EQ(p.U16(44), 1);
        // The 256 is the 1 checked just above with its two bytes swapped (0x0001 and 0x0100). Both
        // words have to change together.
        EXPECT_EQ(p.U16(40), 256);
        // The password field is eight bytes, filled up with zeros. The explicit length of 8 is
        // needed because a string built from the literal alone would end at the first zero and
        // compare three bytes. Node 3 has no password, so its field is all zeros.
        EXPECT_EQ(p.HeaderBytes.substr(26, 8), index == 2 ? std::string("PW2\0\0\0\0\0", 8) : std::string(8, '\0'));
        ASSERT_EQ(p.Messages.size(), 1u);
        const auto& msg = p.Messages[0];
        EXPECT_EQ(msg.OrigNode, kOwn.Node);
        EXPECT_EQ(msg.OrigNet, kOwn.Net);
        EXPECT_EQ(msg.DestNode, to.Node);
        EXPECT_EQ(msg.DestNet, to.Net);
        EXPECT_EQ(msg.Attribute, 256);  // Local
        // Nineteen characters and the closing zero make the fixed 20 bytes. The day is 18 February
        // while the fixture's clock starts on the 16th, so the date is the message's own and not
        // the time of export.
        EXPECT_EQ(msg.DateField, std::string("18 Feb 20  12:00:00\0", 20));
        EXPECT_EQ(msg.To, "All");
        EXPECT_EQ(msg.From, "Sysop");
        EXPECT_EQ(msg.Subject, "Hi");
        // Comparing the whole list pins the order of the lines as well as their content. SEEN-BY
        // names a net once and then just the nodes: "250/1 10 20 251/5" is our own node, nodes 1
        // and 2, and node 3. Node 1 is in it although it was sent nothing here, while PATH holds
        // just the system that wrote the packet.
        EXPECT_EQ(TextLines(msg.Text),
                  (std::vector<std::string>{"AREA:TEST", "\x01TID: Tavrin BBS 1.12 A45", "\x01MSGID: 2:250/1 11223344",
                                            "Hello there.", "", "Bye.", "SEEN-BY: 250/1 10 20 251/5",
                                            "\x01PATH: 250/1"}));
    }
    EXPECT_NE(FindLog("    Export TEST #1 to 2:250/20@fidonet"), nullptr);
}

// WriteLink appends without looking for duplicates, so the .lnk file really holds 2, 2, 3. Written
// stays at 2, one copy each for nodes 2 and 3. The origin is our own address, so no link is left
// out on that account.
TEST_F(ExportTest, ANodeListedTwiceGetsTheMessageOnce) {
    WriteTree({2, 2, 3});
    Put(Echo());
    const TExportResult r = ExportMessage(kOwn, Base(), *jam, links, writer);
    EXPECT_EQ(r.Written, 2);
    ASSERT_EQ(Packets(2).size(), 1u);
    EXPECT_EQ(ParsePktBytes(Packets(2)[0]).Messages.size(), 1u);
}

// An empty list makes WriteTree append no index, so the base gets no .lnk file. That is the normal
// state of a base without links and counts as Done, unlike a file that is there but cannot be
// read.
TEST_F(ExportTest, WithoutALinkFileNothingIsWrittenAndTheMessageIsDone) {
    WriteTree({});
    Put(Echo());
    const TExportResult r = ExportMessage(kOwn, Base(), *jam, links, writer);
    EXPECT_EQ(r.Outcome, ExportOutcome::Done);
    EXPECT_EQ(r.Written, 0);
}

TEST_F(ExportTest, ALinkFileThatCannotBeReadHoldsTheMessage) {
    WriteTree({});
    // A directory under the link file's name makes something exist there that cannot be read as a
    // file. It must not pass for "no links", or the message would count as exported without having
    // reached its nodes.
    std::filesystem::create_directories(NodeLinkFileName(Base()));
    Put(Echo());
    EXPECT_EQ(ReadBaseLinks(Base()).FileState, TBaseLinks::State::Unreadable);
    EXPECT_EQ(ExportMessage(kOwn, Base(), *jam, links, writer).Outcome, ExportOutcome::LinksUnreadable);
}

TEST_F(ExportTest, ANodeOfAnotherDomainIsSkippedWithALogLine) {
    // The vector counts from 0, so this is the node with index 3. Changes to the tree have to come
    // before WriteTree, which writes the records and loads the links from them.
    tree.EchoNodes[2].Domain.SetClean("othernet");
    WriteTree();
    Put(Echo());
    const TExportResult r = ExportMessage(kOwn, Base(), *jam, links, writer);
    EXPECT_EQ(r.Outcome, ExportOutcome::Done);
    EXPECT_EQ(r.Written, 2);
    EXPECT_TRUE(Packets(3).empty());
    const auto* l = FindLog("    Domain mismatch; Skipping (Base=2:250/1@fidonet)");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Level, 1);
    EXPECT_EQ(l->Marker, '!');
}

TEST_F(ExportTest, NetmailGoesToTheAddressedNodeOrByRouteAndNeverToAnOwnAddress) {
    tree.EchoNodes[2].RouteList.SetClean("3:*/* 2:999/*");
    WriteTree();
    struct Case {
        RecNetAddress dest;
        ExportOutcome outcome;
        std::int32_t index;  // the link that gets it; 0 none
    } cases[] = {
        {kNode2, ExportOutcome::Done, 2},
        {RecNetAddress{2, 999, 7, 0}, ExportOutcome::Done, 3},
        {kOwn, ExportOutcome::Done, 0},
        {RecNetAddress{1, 1, 1, 0}, ExportOutcome::NoRoute, 0},
    };
    for (const Case& c : cases) {
        Put(Net(c.dest), 1);
        // The writer lives through the whole loop and its counter keeps growing, so each case
        // compares the difference.
        const std::int32_t before = writer.NetCount;
        const TExportResult r = ExportMessage(kOwn, Base(1), *jam, links, writer);
        EXPECT_EQ(r.Outcome, c.outcome) << AddrToStr(c.dest, true);
        EXPECT_EQ(r.Written, c.index ? 1 : 0);
        EXPECT_EQ(writer.NetCount - before, c.index ? 1 : 0);
    }
    const ParsedPkt p = ParsePktBytes(Packets(3).at(0));
    ASSERT_EQ(p.Messages.size(), 1u);
    const auto& msg = p.Messages[0];
    // The message's own ends, in the packed header and the kludges.
    EXPECT_EQ(msg.DestNet, 999);
    // The packed header names the final destination 2:999/7, not node 3 (2:251/5) that carries it
    // on.
    EXPECT_EQ(msg.DestNode, 7);
    EXPECT_EQ(msg.OrigNet, 250);
    EXPECT_EQ(msg.OrigNode, 1);
    EXPECT_EQ(msg.Attribute, 256 | 1);
    EXPECT_EQ(msg.To, "Bob");
    // INTL gives the destination first, then the origin, both with their zones. Netmail gets no
    // AREA, SEEN-BY or PATH line.
    EXPECT_EQ(TextLines(msg.Text), (std::vector<std::string>{"\x01INTL 2:999/7 2:250/1", "\x01TID: Tavrin BBS 1.12 A45",
                                                             "Private words."}));
    EXPECT_TRUE(Packets(1).empty());
}

TEST_F(ExportTest, NetmailForANodeWithAPasswordIsEncrypted) {
    tree.EchoNodes[1].CryptPassword.SetClean("secret");
    WriteTree();
    // The reset comes before the load so that a library made unavailable by another test is not
    // carried over into this one.
    CryptLayerSeamReset();
    LoadCryptLibrary();
    Put(Net(kNode2), 1);
    EXPECT_EQ(ExportMessage(kOwn, Base(1), *jam, links, writer).Written, 1);
    UnloadCryptLibrary();
    const ParsedPkt p = ParsePktBytes(Packets(2).at(0));
    ASSERT_EQ(p.Messages.size(), 1u);
    // Subject and body are hidden, but the INTL line has to stay readable because it carries the
    // full addresses.
    EXPECT_EQ(p.Messages[0].Subject.substr(0, 12), "ENCRYPTED 01");
    EXPECT_EQ(p.Messages[0].Text.find("Private words."), std::string::npos);
    EXPECT_NE(p.Messages[0].Text.find("\x01INTL 2:250/20 2:250/1"), std::string::npos);
    EXPECT_NE(FindLog("  Encrypting message"), nullptr);
}

TEST_F(ExportTest, WithoutTheCryptographicLibraryNetmailGoesInClearAndSaysSo) {
    tree.EchoNodes[1].CryptPassword.SetClean("secret");
    WriteTree();
    // The order matters: a library still loaded is let go first, then it is made unavailable, and
    // then the load is tried, so that the export meets a failed load.
    UnloadCryptLibrary();
    CryptLayerSeamReset();
    CryptLayerSeamUnavailable(true);
    LoadCryptLibrary();
    Put(Net(kNode2), 1);
    EXPECT_EQ(ExportMessage(kOwn, Base(1), *jam, links, writer).Written, 1);
    UnloadCryptLibrary();
    // Undoes the forced unavailability, which would otherwise outlast this test.
    CryptLayerSeamReset();
    EXPECT_EQ(ParsePktBytes(Packets(2).at(0)).Messages.at(0).Subject, "Test");
    const auto* l = FindLog("goes in clear");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Level, 1);
}

// A message here packs to about 1.1 KB. After two the packet is still under 3 * 1024 bytes, the
// third takes it past that mark, and the next message starts a new packet, so seven messages
// spread over more than one.
TEST_F(ExportTest, ANodeWithMaxPacketKBGetsANewPacketPastTheLimit) {
    tree.EchoNodes[1].MaxPacketKB = 2;
    WriteTree({2});
    auto m = Echo();
    m.Lines.assign(20, std::string(49, 'x'));  // about 1 KB a message
    const std::int64_t before = ClockNowMs();
    for (int i = 0; i < 7; ++i) {
        Put(m);
        ExportMessage(kOwn, Base(), *jam, links, writer);
    }
    // A new packet waits for no new time serial (the fixed clock moves
    // only when something pauses).
    EXPECT_EQ(ClockNowMs(), before);
    const std::vector<std::string> packets = Packets(2);
    ASSERT_GE(packets.size(), 2u);
    std::size_t messages = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const ParsedPkt p = ParsePktBytes(packets[i]);
        EXPECT_TRUE(p.Ok) << i;
        // The last two bytes are the packet's end mark, which the size checks below take off
        // again.
        EXPECT_EQ(packets[i].substr(packets[i].size() - 2), std::string(2, '\0'));
        messages += p.Messages.size();
        // Closed once past 2 whole KB: never more than one message beyond.
        if (i + 1 < packets.size()) {
            // The limit is compared in whole KB: with a limit of 2, a packet counts as past it
            // from 3072 bytes on. Taking off 1200 bytes, a little more than one message, must
            // bring it back below.
            EXPECT_GE(packets[i].size() - 2, 3u * 1024);
            EXPECT_LT(packets[i].size() - 2 - 1200, 3u * 1024);
        }
    }
    EXPECT_EQ(messages, 7u);
    // Each packet's name sorts after the one before, so they go in order.
    for (std::size_t i = 1; i < Link(2).Packets.size(); ++i)
        EXPECT_LT(Link(2).Packets[i - 1].FileName, Link(2).Packets[i].FileName);
}

TEST_F(ExportTest, AMessageFromAnotherOwnAddressStartsAnotherPacket) {
    tree.Config.NetAddress[1] = RecNetAddress{2, 250, 100, 0};
    tree.Config.NetDomain[1].SetClean("fidonet");
    // NetAddress in a base counts from 1, so 2 picks the entry NetAddress[1] set above, 2:250/100.
    tree.AddMessageBase(3, "other", "OTHER", kNetTypeEchomail).NetAddress = 2;
    WriteTree({2});
    WriteLink(Base(2), 2);
    Put(Echo());
    ExportMessage(kOwn, Base(), *jam, links, writer);
    Put(Echo(), 2);
    ExportMessage(kOwn, Base(2), *jam, links, writer);
    Put(Echo());
    ExportMessage(kOwn, Base(), *jam, links, writer);
    const std::vector<std::string> packets = Packets(2);
    // A packet header has room for one origin, so a change of own address closes the current
    // packet. Going back to the first address opens a third packet and does not reopen the first:
    // the origin nodes run 1, 100, 1.
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(ParsePktBytes(packets[0]).U16(0), 1);
    EXPECT_EQ(ParsePktBytes(packets[1]).U16(0), 100);
    EXPECT_EQ(ParsePktBytes(packets[2]).U16(0), 1);
}

TEST_F(ExportTest, AFailedWriteIsReportedAndThePacketIsNotSentDamaged) {
    WriteTree({2});
    auto big = Echo();
    big.Lines.assign(400, std::string(70, 'y'));  // more than the packet's buffer
    Put(big);
    // Set after WriteTree and Put, which write files themselves. The message has to exceed the
    // buffer, or the failure would not show until the packet is closed, after ExportMessage has
    // returned.
    FaultFailFrom(FaultOp::Write, 1, 101);
    const TExportResult r = ExportMessage(kOwn, Base(), *jam, links, writer);
    // Has to be lifted before the next Put, whose own writes would fail too.
    FaultClearAll();
    EXPECT_EQ(r.Outcome, ExportOutcome::Failed);
    EXPECT_EQ(r.Written, 0);
    EXPECT_EQ(writer.EchoCount, 0);
    EXPECT_EQ(writer.Failures, 1);
    // The broken packet stays in the link's list, marked as not complete, so it can be told from
    // one fit to send. OutPacket is let go, which makes the next message open a new file and not
    // append to the damaged one.
    ASSERT_EQ(Link(2).Packets.size(), 1u);
    EXPECT_FALSE(Link(2).Packets[0].Complete);
    EXPECT_FALSE(Link(2).OutPacket);
    EXPECT_NE(FindLog("ERROR: Unable to write packet"), nullptr);
    // The next message starts a packet of its own.
    Put(Echo());
    EXPECT_EQ(ExportMessage(kOwn, Base(), *jam, links, writer).Written, 1);
    ASSERT_EQ(Link(2).Packets.size(), 2u);
    EXPECT_NE(Link(2).Packets[0].FileName, Link(2).Packets[1].FileName);
}

// ---- Passing on while tossing ---------------------------------------------------

class PassThroughTest : public EchoMailTest {
protected:
    // Builds a packet from node 1 to us with one message, and leaves the reader standing on that
    // message, ready for ExportMessage. An assertion that fails here ends this helper, not the
    // test that called it.
    void Read(const std::vector<std::string>& seenBy) {
        testsupport::PktHeaderSpec h;
        h.OrigNet = kNode1.Net;
        h.OrigNode = kNode1.Node;
        h.DestNet = kOwn.Net;
        h.DestNode = kOwn.Node;
        testsupport::PktMessageSpec m;
        m.OrigNet = kNode1.Net;
        m.OrigNode = kNode1.Node;
        m.Attribute = 1 | 256;
        m.Date = "05 Mar 19  10:11:12";
        m.Text = testsupport::EchoText("test", {"\x01MSGID: 2:250/10 abcdef01", "From afar."}, seenBy,
                                       {"250/10"});
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / "in.pkt", testsupport::PktBytes(h, {m})));
        ASSERT_EQ(reader.OpenPacket(dir / "in.pkt"), PktStatus::Ok);
        ASSERT_EQ(reader.ReadMessage(), PktStatus::Ok);
    }
    TPKTReader reader;
};

// SEEN-BY has no place for points, so 250/1 in it stands for our node and says nothing about point
// 2:250/1.5. Judged by SEEN-BY alone the point would never get mail. The 42 is the message number
// shown in the log.
TEST_F(PassThroughTest, GoesToTheLinksThatHaveNotSeenItButAlwaysToPoints) {
    tree.AddEchoNode(4, RecNetAddress{2, 250, 1, 5});  // our point: 250/1 is us in SEEN-BY
    WriteTree({1, 2, 3, 4});
    Read({"250/1 10 20"});
    const TExportResult r = ExportMessage(reader.PacketOrig, Base(), reader, 42, links, writer);
    EXPECT_EQ(r.Outcome, ExportOutcome::Done);
    EXPECT_EQ(r.Written, 2);
    EXPECT_TRUE(Packets(1).empty());  // it came from there
    EXPECT_TRUE(Packets(2).empty());  // in its SEEN-BY
    ASSERT_EQ(Packets(3).size(), 1u);
    ASSERT_EQ(Packets(4).size(), 1u);
    const ParsedPkt p = ParsePktBytes(Packets(3)[0]);
    ASSERT_EQ(p.Messages.size(), 1u);
    const auto& msg = p.Messages[0];
    // The date field as received, so the next system's dupe key is the same.
    EXPECT_EQ(msg.DateField, std::string("05 Mar 19  10:11:12\0", 20));
    EXPECT_EQ(msg.Attribute, 1);  // private; the sender's Local bit stays behind
    const std::vector<std::string> lines = TextLines(msg.Text);
    EXPECT_EQ(lines.front(), "AREA:TEST");
    EXPECT_TRUE(Has(lines, "\x01MSGID: 2:250/10 abcdef01"));
    EXPECT_FALSE(Has(lines, "\x01TID: Tavrin BBS 1.12 A45"));
    // Node 3's 251/5 is added to the nodes already there, and our node joins PATH after 250/10,
    // shortened to "1" as the net is the same. TID is not added to a message written elsewhere.
    EXPECT_TRUE(Has(lines, "SEEN-BY: 250/1 10 20 251/5"));
    EXPECT_TRUE(Has(lines, "\x01PATH: 250/10 1"));
    EXPECT_NE(FindLog("    Export TEST #42 to 2:251/5@fidonet"), nullptr);
}

TEST_F(PassThroughTest, ANetmailBaseIsRefused) {
    WriteTree();
    Read({});
    EXPECT_EQ(ExportMessage(reader.PacketOrig, Base(1), reader, 1, links, writer).Outcome,
              ExportOutcome::NotEchomail);
}

}  // namespace
