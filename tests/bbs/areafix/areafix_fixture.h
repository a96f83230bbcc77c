/*
 * Carries a request through the area handler and gives tests ways to look at the outcome. Request
 * composes one message, and RequestBytes stores it as a packet, reads it back and passes the open
 * reader to HandleAreaFixRequest together with ctx. ctx ties in the shared writer and links
 * members, which live as long as the test. Replies then opens the node's netmail packet, and
 * ReplyBody and Results narrow that down to the text of interest. SetUp has to add the node first,
 * since Node() takes the first entry of the tree.
 */
#pragma once
// A data tree with a linked node and echomail areas, requests built as
// packets and handed to the handler, replies read back from the node's
// netmail packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/areafix/areafix.h"
#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "bbs/pkt/netmail.h"
#include "lib/files/files.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"
#include "tests/support/datatree.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/pktbuild.h"
#include "tests/support/tempdir.h"

namespace areafixtest {

// 16 Feb 2020 12:00:00 UTC.
inline constexpr std::int64_t kNow = 1581854400;
// The node's index, which is also the value stored in link files. It is not its position in the
// tree, which is 0.
inline constexpr std::int32_t kNode = 5;

using testsupport::LogLine;

// Holds copies, because the reader's fields change with each message it reads. Messages from one
// packet repeat the same packet header.
struct ReplyMessage {
    RecPktHeader PacketHeader{};
    RecPackedMsgHeader MsgHeader{};
    std::string To, From, Subject;
    std::vector<std::string> Lines;  // kludges included
};

class AreaFixTest : public testsupport::EngineTest {
protected:
    AreaFixTest() : EngineTest(kNow), writer(TempDir(), Logger()), ctx(writer, links) {}

    void SetUp() override {
        EngineTest::SetUp();
        RecEchoNode& n = tree.AddEchoNode(kNode, RecNetAddress{2, 250, 10, 0});
        // The default subject of Request is this word in lower case, so a request is accepted only
        // if letter case is ignored.
        n.AreaFixPassword.SetClean("SECRET");
        n.PacketPassword.SetClean("PKTPW");
        n.AccessLevel = 10;
    }

    RecEchoNode& Node() { return tree.EchoNodes[0]; }

    // An echomail base of own address 1 that every node may connect to.
    RecMessageBase& AddEcho(std::uint16_t index, const std::string& tag, const std::string& acs = "") {
        RecMessageBase& b = tree.AddMessageBase(index, LowerName(tag), tag, kNetTypeEchomail);
        b.AcsNode.SetClean(acs);
        return b;
    }
    RecFileBase& AddFileEcho(std::uint16_t index, const std::string& tag, const std::string& acs = "") {
        RecFileBase& b = tree.AddFileBase(index, LowerName(tag), tag);
        b.AcsNode.SetClean(acs);
        return b;
    }
    // Makes a file name from a tag: "NET.Chat" becomes "net_chat". Only A to Z are changed, by
    // adding 32. "A.B" and "A_B" give the same name, so one test should not use both.
    static std::string LowerName(const std::string& tag) {
        std::string s;
        for (char c : tag) s += c == '.' ? '_' : static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return s;
    }

    // The request as a packet from the node, read back and handed over.
    bool Request(const std::vector<std::string>& lines, const std::string& subject = "secret",
                 const std::string& to = "AreaFix", const testsupport::PktHeaderSpec& h = {}) {
        testsupport::PktMessageSpec m;
        m.To = to;
        m.From = "John Node";
        m.Subject = subject;
        for (const auto& l : lines) m.Text += l + "\r";
        // The addresses are taken from the packet header, so message and packet agree even when a
        // test passes its own.
        m.OrigNet = h.OrigNet;
        m.OrigNode = h.OrigNode;
        m.DestNet = h.DestNet;
        m.DestNode = h.DestNode;
        return RequestBytes(testsupport::PktBytes(h, {m}));
    }
    // Takes raw bytes, so a test can send a packet that Request would not build. Each call
    // overwrites the same file.
    bool RequestBytes(const std::string& bytes) {
        const std::string file = dir.Path() + "request.pkt";
        EXPECT_TRUE(testsupport::WriteFileBytes(file, bytes));
        TPKTReader reader;
        EXPECT_EQ(reader.OpenPacket(file), PktStatus::Ok);
        // The handler is given a reader already standing on a message, so the first one must be
        // read here.
        EXPECT_EQ(reader.ReadMessage(), PktStatus::Ok);
        return HandleAreaFixRequest(reader, ctx);
    }

    std::string ReplyPacket() { return NetmailPacketName(Node()); }

    // Every message of the node's netmail packet.
    std::vector<ReplyMessage> Replies() {
        std::vector<ReplyMessage> out;
        TPKTReader r;
        // A packet that cannot be opened gives an empty list and not a failure, so a test can
        // check that no reply was written.
        if (r.OpenPacket(ReplyPacket()) != PktStatus::Ok) return out;
        while (r.ReadMessage() == PktStatus::Ok) {
            ReplyMessage m;
            m.PacketHeader = r.PacketHeader;
            m.MsgHeader = r.MsgHeader;
            m.To = r.MsgTo;
            m.From = r.MsgFrom;
            m.Subject = r.MsgSubject;
            m.Lines.assign(r.Lines().begin(), r.Lines().end());
            out.push_back(std::move(m));
        }
        return out;
    }
    // The body lines of every reply message, in order, kludges left out.
    std::vector<std::string> ReplyBody() {
        // A kludge line starts with the byte 1. The test for an empty line comes first, so that
        // empty body lines are kept.
        std::vector<std::string> body;
        for (const auto& m : Replies())
            for (const auto& l : m.Lines)
                if (l.empty() || l[0] != '\x01') body.push_back(l);
        return body;
    }
    // The reply after "Your ... processed", the empty line and the
    // "Command: " line of a one-command request.
    std::vector<std::string> Results() {
        std::vector<std::string> body = ReplyBody();
        // Shorter replies have nothing left after the three fixed lines, and begin() + 3 would
        // pass their end. A body of five lines returns the last two.
        if (body.size() < 3) return {};
        return {body.begin() + 3, body.end()};
    }

    // The link file is a plain row of 4-byte integers: 8 bytes give two entries, and leftover
    // bytes short of four are ignored. The set hides order and repeats, so a doubled entry cannot
    // be seen here.
    template <typename Rec>
    std::set<std::int32_t> Links(const Rec& base) {
        std::set<std::int32_t> out;
        const std::string bytes = testsupport::ReadFileBytes(NodeLinkFileName(base));
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            std::int32_t v = 0;
            std::memcpy(&v, bytes.data() + i, 4);
            out.insert(v);
        }
        return out;
    }
    // Sets a link directly, without a request, as the starting point of a test.
    template <typename Rec>
    void Link(const Rec& base, std::int32_t index) {
        AddNodeLink(base, index);
    }

    // Looks the record up by its index instead of taking the tree's own entry. A failed lookup
    // fails the test.
    RecEchoNode StoredNode() {
        RecEchoNode n{};
        EXPECT_TRUE(GetEchoNodeByIndex(kNode, n));
        return n;
    }

    bool LogMentions(const std::string& part) const { return FindLog(part) != nullptr; }

    // Declared ahead of ctx, which is constructed from both this and writer.
    TEchoMailLinks links;
    TEchoMailWriter writer;
    TAreaFixContext ctx;
};

// The list line of an area.
inline std::string ListLine(const std::string& tag, const std::string& name) {
    std::string t = tag, n = name;
    // resize pads a short text with spaces and cuts a long one, so the line is always 2 + 40 + 1 +
    // 36 = 79 characters.
    t.resize(40, ' ');
    n.resize(36, ' ');
    return "  " + t + " " + n;
}

}  // namespace areafixtest
