// ExportEchoMail run by the built keldo on a tree with three linked nodes
// (one sent unpacked, one ZIP-bundled, one with MaxPacketKB 2); the
// outbound is read back as the mailer would take it: flow files, bundles
// unpacked with unzip, every packet read with the reader and compared with
// the JAM messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbs/fido/fido.h"
#include "lib/platform/process.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/archivers.h"
#include "tests/support/echomail.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using keldotest::KeldoTree;
using keldotest::LogEntries;
using keldotest::MaskSeconds;
using keldotest::RunKeldo;
using testsupport::FileExists;
using testsupport::JamMessageSpec;
using testsupport::JamStored;
using testsupport::PacketFile;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Net and node in hex name each flow file below: 250 and 10 give 00fa000a.flo, 250 and 20 give
// 00fa0014.flo, 251 and 5 give 00fb0005.flo.
const RecNetAddress kOwn{2, 250, 1, 0};
const RecNetAddress kNode1{2, 250, 10, 0};  // no archiver
const RecNetAddress kNode2{2, 250, 20, 0};  // ZIP
const RecNetAddress kNode3{2, 251, 5, 0};   // MaxPacketKB 2
// A net is written once and holds for the numbers after it: "250/1 10 20" is 250/1, 250/10 and
// 250/20. The own address is listed with the three nodes.
const std::string kSeenBy = "SEEN-BY: 250/1 10 20 251/5";
const std::string kTid = "\x01TID: Tavrin BBS 1.12 A45";

using testsupport::Le32;

// About 2 KB of text, numbered.
JamMessageSpec LocalEcho(int n, const std::string& from = "Sysop") {
    JamMessageSpec m;
    m.From = from;
    m.To = "All";
    m.Subject = "Message " + std::to_string(n);
    m.Kludges = {"\x01MSGID: 2:250/1 " + std::to_string(10000000 + n)};
    m.Lines.clear();
    // The line number, the message number and a letter that changes with each line make a lost,
    // doubled or swapped line show up when the packet is compared with the stored text.
    for (int i = 0; i < 25; ++i) m.Lines.push_back("Line " + std::to_string(i) + " of " + std::to_string(n) + " " +
                                                   std::string(60, static_cast<char>('a' + i % 26)));
    return m;
}

JamMessageSpec LocalNet(const RecNetAddress& dest, const std::string& to = "Bob") {
    JamMessageSpec m;
    m.MailType = 2;
    m.Attribute = 0x1 | 0x4;  // Local, Private
    m.To = to;
    m.Subject = "For " + to;
    m.Dest = dest;
    m.Lines = {"Netmail text."};
    return m;
}

// Each test changes the tree in memory first, then calls Write, then Put, then Run. A change made
// after Write, such as SetChatNode, reaches keldo only through another t.Tree.Write(). The checks
// then read the flow files, packets, marks and log lines from disk.
class ExportEchoMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        t.Tree.Archives.push_back(testsupport::ZipArchiver());
        t.Tree.AddEchoNode(1, kNode1);
        RecEchoNode& n2 = t.Tree.AddEchoNode(2, kNode2);
        // Matches the archiver added above, so this node's packets are bundled; the other two
        // nodes name no archive type and get bare packets.
        n2.ArchiveType.SetClean("ZIP");
        n2.PacketPassword.SetClean("PW2");
        t.Tree.AddEchoNode(3, kNode3).MaxPacketKB = 2;
        // The |09 in the name is not expected in the log, which says "10 msgs from Test echo".
        t.Tree.AddMessageBase(1, "test", "TEST", kNetTypeEchomail).Name.SetClean("|09Test echo");
        t.Tree.AddMessageBase(2, "netmail", "", kNetTypeNetmail).Name.SetClean("Netmail");
    }

    std::string Msgs() const { return t.Tree.MsgsDir(); }
    std::string Out() const { return t.Tree.Config.OutboundPath.Str(); }
    std::string Base(const std::string& name) const { return Msgs() + name; }

    // Writes the tree and keldo.ini; the echomail base linked to `linked`.
    void Write(const std::vector<std::int32_t>& linked = {1, 2, 3}, const std::string& section = "") {
        // A failing ASSERT in these helpers returns from the helper alone; the calling test goes
        // on with the failure recorded.
        ASSERT_TRUE(t.Write("ExportEchoMail=TRUE", "[ExportEchoMail]\r\n" + section));
        Link("test", linked);
    }
    void Link(const std::string& base, const std::vector<std::int32_t>& indexes) {
        // No indexes means no .lnk file at all, which leaves the base without linked nodes.
        if (indexes.empty()) return;
        std::string bytes;
        // The file is a plain row of 4-byte little-endian node indexes: {1, 2, 3} gives 12 bytes.
        for (std::int32_t i : indexes) bytes += Le32(i);
        ASSERT_TRUE(WriteFileBytes(Base(base) + ".lnk", bytes));
    }
    // Adds to what the base already holds, so calls in a row number the messages onward: 1 to 124,
    // then 125, then 126 to 130.
    void Put(const std::string& base, const std::vector<JamMessageSpec>& msgs) {
        ASSERT_TRUE(testsupport::WriteJamMessages(Base(base), msgs, t.Root + "temputil/"));
    }
    void PutEchoes(int from, int to) {
        std::vector<JamMessageSpec> msgs;
        for (int n = from; n <= to; ++n) msgs.push_back(LocalEcho(n));
        Put("test", msgs);
    }
    // The number up to which the base is done, taken from its .xlr file; -1 when the file does not
    // hold exactly 4 bytes.
    std::int32_t Mark(const std::string& base) const {
        const std::string b = ReadFileBytes(Base(base) + ".xlr");
        if (b.size() != 4) return -1;
        std::int32_t v = 0;
        // From the highest byte down: 130 is stored as 82 00 00 00, so three zero bytes are
        // shifted in before 0x82. The shift is done unsigned to keep it clear of the sign bit's
        // rules.
        for (int i = 3; i >= 0; --i) v = static_cast<std::int32_t>((static_cast<std::uint32_t>(v) << 8) |
                                                                   static_cast<unsigned char>(b[i]));
        return v;
    }

    // Runs keldo; the log's entries (marker, text with the seconds masked).
    std::vector<std::pair<char, std::string>> Run() {
        log.clear();
        auto r = RunKeldo(t.Root, {"-NOSCREEN"});
        // Holds for a process that ends FATAL as well, as with a busy node; runs expected to end
        // with another code go through RunWith.
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        auto entries = LogEntries(ReadFileBytes(t.LogPath()));
        // Only this run's lines: the log is appended to.
        std::size_t start = 0;
        // The last "Startup using" line wins. Without one, start stays 0 and the whole log is
        // taken.
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].second.rfind("Startup using", 0) == 0) start = i;
        for (std::size_t i = start; i < entries.size(); ++i)
            log.emplace_back(entries[i].first, MaskSeconds(entries[i].second));
        return log;
    }
    // The text must match in full, with its leading spaces; marker 0 accepts any marker.
    bool Logged(const std::string& text, char marker = 0) const {
        for (const auto& [m, s] : log)
            if (s == text && (marker == 0 || m == marker)) return true;
        return false;
    }
    // The run's first result line, or an empty string when the run logged none.
    std::string Result() const {
        for (const auto& [m, s] : log)
            if (s.rfind("Results: ", 0) == 0) return s;
        return {};
    }

    // The files a flow file lists (without their "^").
    std::vector<std::string> Listed(const std::string& flow) const {
        std::vector<std::string> out;
        const std::string text = ReadFileBytes(Out() + flow);
        std::size_t pos = 0;
        while (pos < text.size()) {
            // A last line without a line end is taken too. After "^a\r\n" pos becomes 4, the size
            // of the text, so no empty entry follows.
            std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(pos, end - pos);
            EXPECT_EQ(line.substr(0, 1), "^") << line;
            out.push_back(line.substr(1));
            pos = end + 2;
        }
        return out;
    }
    // Every packet a flow file lists, bundles unpacked with unzip, in order.
    std::vector<PacketFile> PacketsFor(const std::string& flow) {
        std::vector<PacketFile> out;
        for (const std::string& file : Listed(flow)) {
            // A listed .pkt is read where it lies; any other file is taken for a ZIP bundle. The
            // size is tested first because size() - 4 is unsigned and would wrap for a shorter
            // name.
            if (file.size() > 4 && file.substr(file.size() - 4) == ".pkt") {
                out.push_back(testsupport::ReadPacketFile(file));
                continue;
            }
            // A directory per bundle name keeps the packets of different bundles apart.
            const std::string dir = t.Root + "unzipped/" + fs::path(file).filename().string() + "/";
            fs::create_directories(dir);
            EXPECT_EQ(keldotest::RunScript(t.Root, "unzip -qo " + ShellQuote(file) + " -d " + ShellQuote(dir)), 0);
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().string());
            // The directory gives no fixed order, so the packets of a bundle are put in the order
            // of their names.
            std::sort(names.begin(), names.end());
            for (const auto& n : names) out.push_back(testsupport::ReadPacketFile(n));
        }
        return out;
    }
    static std::vector<testsupport::PacketMessage> AllMessages(const std::vector<PacketFile>& packets) {
        std::vector<testsupport::PacketMessage> out;
        for (const auto& p : packets) {
            // A packet that breaks off before its end mark fails here, even if the messages read
            // from it are whole.
            EXPECT_EQ(p.Status, "end of packet");
            out.insert(out.end(), p.Messages.begin(), p.Messages.end());
        }
        return out;
    }
    static std::vector<std::string> Bsy(const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".bsy") out.push_back(e.path().filename().string());
        return out;
    }

    // Must stay before t, which is built from its path: members are initialised in the order they
    // are declared and destroyed in reverse.
    testsupport::TempDir dir;
    KeldoTree t{dir.Path()};
    std::vector<std::pair<char, std::string>> log;
};

// The packed message as the JAM message would be written for a node.
void ExpectSameMessage(const testsupport::PacketMessage& p, const JamStored& m, const std::string& seenBy) {
    EXPECT_EQ(p.To, m.To);
    EXPECT_EQ(p.From, m.From);
    EXPECT_EQ(p.Subject, m.Subject);
    EXPECT_EQ(p.Area, "TEST");
    // The order of the lines is checked too: the TID line, which the stored message does not have,
    // then the stored kludges and text, then SEEN-BY and PATH.
    std::vector<std::string> want{kTid};
    want.insert(want.end(), m.Kludges.begin(), m.Kludges.end());
    want.insert(want.end(), m.Text.begin(), m.Text.end());
    want.push_back(seenBy);
    want.push_back("\x01PATH: 250/1");
    EXPECT_EQ(p.Lines, want) << m.Subject;
}

TEST_F(ExportEchoMailTest, NewMessagesFromTheMarkLeaveForEveryNodeAndTheMarkMovesOn) {
    Write();
    PutEchoes(1, 130);
    // With the mark at 120, only 121 to 130 of the 130 messages are due.
    ASSERT_TRUE(WriteFileBytes(Base("test") + ".xlr", Le32(120)));
    ASSERT_TRUE(WriteFileBytes(t.Tree.Config.SemaphorePath.Str() + "echomail.out", ""));
    Run();
    EXPECT_TRUE(Logged("Process: Exporting EchoMail", '+'));
    EXPECT_TRUE(Logged("  Resuming from 121 in test", '+'));
    EXPECT_TRUE(Logged("    Export TEST #121 to 2:250/10@fidonet", '+'));
    EXPECT_TRUE(Logged("  10 msgs from Test echo", '-'));
    // Echo counts one for each message and node: 10 messages to 3 nodes make 30.
    EXPECT_EQ(Result(), "Results: 30 echo, 0 net, 0 skipped in #");
    EXPECT_EQ(Mark("test"), 130);
    EXPECT_FALSE(FileExists(t.Tree.Config.SemaphorePath.Str() + "echomail.out"));

    const std::vector<JamStored> stored = testsupport::ReadJamMessages(Base("test"));
    ASSERT_EQ(stored.size(), 130u);
    // 0x10 is the Sent attribute. Messages 1 to 120 do not have it and still stay behind, because
    // the scan starts after the mark.
    for (const JamStored& m : stored) EXPECT_EQ((m.Attribute & 0x10) != 0, m.Number > 120) << m.Number;
    // The vector counts from 0, so index 120 is message 121.
    const std::vector<JamStored> sent(stored.begin() + 120, stored.end());

    // Node 1: unpacked, one packet of all ten.
    const auto one = PacketsFor("00fa000a.flo");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(AddrEqual(one[0].Orig, kOwn));
    EXPECT_TRUE(AddrEqual(one[0].Dest, kNode1));
    // Node 2: in the day's ZIP bundle (a Tuesday), its password in the header.
    EXPECT_EQ(Listed("00fa0014.flo"), std::vector<std::string>{Out() + "0000ffed.tu0"});
    const auto two = PacketsFor("00fa0014.flo");
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].Password, "PW2");
    // Node 3: a new packet each time one passed 2 KB.
    const auto three = PacketsFor("00fb0005.flo");
    // Ten messages of about 2 KB in five packets, two to a packet on average.
    EXPECT_EQ(three.size(), 5u);
    for (const auto& packets : {one, two, three}) {
        const auto msgs = AllMessages(packets);
        ASSERT_EQ(msgs.size(), 10u);
        for (std::size_t i = 0; i < msgs.size(); ++i) ExpectSameMessage(msgs[i], sent[i], kSeenBy);
    }
    // Node 3 gets bare packets, so their bytes can be checked directly: each closes with the two
    // zero bytes that end a packet.
    for (const std::string& f : Listed("00fb0005.flo")) {
        const std::string bytes = ReadFileBytes(f);
        EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
    }
    EXPECT_TRUE(Bsy(Out()).empty());
    EXPECT_TRUE(fs::is_empty(t.Root + "temputil/"));
    EXPECT_FALSE(fs::exists(t.Root + "unsent/"));

    // The next run starts after the mark and finds nothing new.
    const std::string flow1 = ReadFileBytes(Out() + "00fa000a.flo");
    Run();
    EXPECT_TRUE(Logged("  Resuming from 131 in test", '+'));
    EXPECT_EQ(Result(), "Results: 0 echo, 0 net, 0 skipped in #");
    // An unchanged flow file shows that the second run did not list the old packet again.
    EXPECT_EQ(ReadFileBytes(Out() + "00fa000a.flo"), flow1);
}

TEST_F(ExportEchoMailTest, AnOnlineAuthorsMessageWaitsAndTheMarkStopsBeforeIt) {
    Write({1});
    PutEchoes(1, 124);
    Put("test", {LocalEcho(125, "Carol")});
    PutEchoes(126, 130);
    ASSERT_TRUE(WriteFileBytes(Base("test") + ".xlr", Le32(120)));
    // Spelled unlike the message's "Carol": the author is matched without regard to case.
    t.Tree.SetChatNode(1, true, "cArOl");
    ASSERT_TRUE(t.Tree.Write());
    Run();
    EXPECT_TRUE(Logged("  Skip export: Carol is online", '-'));
    // Messages 121 to 124 and 126 to 130 make nine; 125 is held.
    EXPECT_EQ(Result(), "Results: 9 echo, 0 net, 1 skipped in #");
    // The mark stops before the held message although later ones went out. Past 125 it would leave
    // that message behind for good.
    EXPECT_EQ(Mark("test"), 124);
    for (const JamStored& m : testsupport::ReadJamMessages(Base("test")))
        if (m.Number > 120) {
            EXPECT_EQ((m.Attribute & 0x10) != 0, m.Number != 125) << m.Number;
        }

    t.Tree.SetChatNode(1, false, "");
    ASSERT_TRUE(t.Tree.Write());
    Run();
    EXPECT_TRUE(Logged("  Resuming from 125 in test", '+'));
    // The scan passes 125 to 130 again, but 126 to 130 carry the Sent attribute by now and are not
    // sent twice.
    EXPECT_EQ(Result(), "Results: 1 echo, 0 net, 0 skipped in #");
    EXPECT_EQ(Mark("test"), 130);
    const auto msgs = AllMessages(PacketsFor("00fa000a.flo"));
    ASSERT_EQ(msgs.size(), 10u);
    // Last in the list although its number is lower, as it left with the second run.
    EXPECT_EQ(msgs.back().Subject, "Message 125");
}

TEST_F(ExportEchoMailTest, WithSkipOnlineOffAnOnlineAuthorsMessageGoes) {
    Write({1}, "skip_online=FALSE\r\n");
    Put("test", {LocalEcho(1, "Carol")});
    // The same state that holds a message back in the test before, so only the setting makes the
    // difference.
    t.Tree.SetChatNode(0, true, "Carol");
    ASSERT_TRUE(t.Tree.Write());
    Run();
    EXPECT_EQ(Result(), "Results: 1 echo, 0 net, 0 skipped in #");
}

TEST_F(ExportEchoMailTest, AMessageFromOneOfThreeLinksGoesToTheOtherTwo) {
    Write();
    JamMessageSpec m = LocalEcho(1);
    // The message came in from node 2, which must not get it back; two copies remain, for nodes 1
    // and 3.
    m.Orig = kNode2;
    Put("test", {m});
    Run();
    EXPECT_EQ(Result(), "Results: 2 echo, 0 net, 0 skipped in #");
    EXPECT_FALSE(FileExists(Out() + "00fa0014.flo"));
    const JamStored stored = testsupport::ReadJamMessages(Base("test")).at(0);
    for (const char* flow : {"00fa000a.flo", "00fb0005.flo"}) {
        const auto msgs = AllMessages(PacketsFor(flow));
        ASSERT_EQ(msgs.size(), 1u) << flow;
        // The SEEN-BY line still names 250/20, the node the message came from.
        ExpectSameMessage(msgs[0], stored, kSeenBy);
    }
}

TEST_F(ExportEchoMailTest, NetmailGoesToItsNodeAnOwnAddressToNobodyAndWithoutARouteItWaits) {
    Write();
    // In order: one to the own address, one to node 1, one to an address without a route, one to
    // node 2.
    Put("netmail", {LocalNet(kOwn), LocalNet(kNode1, "Ann"), LocalNet(RecNetAddress{3, 1, 1, 0}, "Zed"),
                    LocalNet(kNode2, "Cy")});
    Run();
    EXPECT_TRUE(Logged("  No netmail route Zed@3:1/1", '!'));
    EXPECT_EQ(Result(), "Results: 0 echo, 2 net, 0 skipped in #");
    // Message 3 has no route, so the mark stays at 2 even though message 4 was sent.
    EXPECT_EQ(Mark("netmail"), 2);
    std::vector<bool> sent;
    for (const JamStored& m : testsupport::ReadJamMessages(Base("netmail"))) sent.push_back((m.Attribute & 0x10) != 0);
    // The message to the own address counts as done and is marked, though it is in no packet and
    // not in the count of 2 net.
    EXPECT_EQ(sent, (std::vector<bool>{true, true, false, true}));

    const auto toOne = AllMessages(PacketsFor("00fa000a.flo"));
    ASSERT_EQ(toOne.size(), 1u);
    EXPECT_EQ(toOne[0].To, "Ann");
    EXPECT_EQ(toOne[0].Area, "NETMAIL");
    // INTL gives the destination first, then the origin.
    EXPECT_EQ(toOne[0].Lines.at(0), "\x01INTL 2:250/10 2:250/1");
    // A packet uses other bit values than JAM: Local, 0x1 there, goes out as 256, and Private, 0x4
    // there, as 1.
    EXPECT_EQ(toOne[0].Attribute, 256 | 1);
    EXPECT_EQ(AllMessages(PacketsFor("00fa0014.flo")).at(0).To, "Cy");
    EXPECT_FALSE(FileExists(Out() + "00fb0005.flo"));

    Run();
    EXPECT_TRUE(Logged("  Resuming from 3 in netmail", '+'));
    EXPECT_TRUE(Logged("  No netmail route Zed@3:1/1", '!'));
    // Message 3 is tried and logged again, while message 4 is passed over by its Sent attribute.
    EXPECT_EQ(Result(), "Results: 0 echo, 0 net, 0 skipped in #");
}

TEST_F(ExportEchoMailTest, FiveEchoAndOneNetGiveTheResultText) {
    Write({1});
    PutEchoes(1, 5);
    Put("netmail", {LocalNet(kNode1)});
    const auto entries = Run();
    std::string line;
    for (const auto& [m, s] : entries)
        if (s.rfind("Results: ", 0) == 0) line = std::string(1, m) + s;
    // The marker is put in front of the text so that one comparison covers both. Five messages to
    // one linked node count as 5 echo.
    EXPECT_EQ(line, "+Results: 5 echo, 1 net, 0 skipped in #");
}

TEST_F(ExportEchoMailTest, BasesOfAQwkNetworkKeepTheirSentAttributes) {
    RecMessageBase& dual = t.Tree.AddMessageBase(3, "dual", "DUAL", kNetTypeEchomail);
    dual.Name.SetClean("Dual base");
    dual.QwkNetwork = 1;
    RecMessageBase& qwk = t.Tree.AddMessageBase(4, "qwkonly", "", kNetTypeEchomail);
    qwk.Name.SetClean("QWK only");
    qwk.QwkNetwork = 1;
    t.Tree.AddMessageBase(5, "plain", "", kNetTypeEchomail).Name.SetClean("|12Plain base");
    // An empty list leaves the "test" base without links, so that only "dual" has a node to send
    // to.
    Write({});
    Link("dual", {1});
    JamMessageSpec sentByQwk = LocalEcho(2);
    // In this base the Sent attribute does not mean that the echomail export is done: message 2
    // must still go out.
    sentByQwk.Attribute |= 0x10;
    Put("dual", {LocalEcho(1), sentByQwk, LocalEcho(3, "Carol"), LocalEcho(4)});
    Put("qwkonly", {LocalEcho(1)});
    t.Tree.SetChatNode(1, true, "Carol");
    ASSERT_TRUE(t.Tree.Write());
    Run();
    EXPECT_TRUE(Logged("  WARNING: No TAG for Plain base", '!'));
    EXPECT_FALSE(Logged("  WARNING: No TAG for QWK only"));
    // The scan stops at the held message: with the mark alone to go by, the
    // next run would otherwise send the ones after it again.
    EXPECT_EQ(Result(), "Results: 2 echo, 0 net, 1 skipped in #");
    // Messages 1 and 2 went, 3 is held, 4 was not reached. In a base without a QWK network the
    // Sent attribute lets the scan go on past a held message.
    EXPECT_EQ(Mark("dual"), 2);
    // Without a tag the base is left alone, so it gets no mark; being in a QWK network, it gets no
    // warning either.
    EXPECT_FALSE(FileExists(Base("qwkonly") + ".xlr"));
    std::vector<std::uint32_t> attrs;
    for (const JamStored& m : testsupport::ReadJamMessages(Base("dual"))) attrs.push_back(m.Attribute & 0x10);
    // Only message 2 has the attribute, as it was put there; the export added none, although
    // message 1 went out.
    EXPECT_EQ(attrs, (std::vector<std::uint32_t>{0, 0x10, 0, 0}));
    EXPECT_EQ(testsupport::ReadJamMessages(Base("qwkonly")).at(0).Attribute & 0x10, 0u);

    t.Tree.SetChatNode(1, false, "");
    ASSERT_TRUE(t.Tree.Write());
    Run();
    EXPECT_EQ(Result(), "Results: 2 echo, 0 net, 0 skipped in #");
    EXPECT_EQ(Mark("dual"), 4);
    attrs.clear();
    for (const JamStored& m : testsupport::ReadJamMessages(Base("dual"))) attrs.push_back(m.Attribute & 0x10);
    EXPECT_EQ(attrs, (std::vector<std::uint32_t>{0, 0x10, 0, 0}));
    std::vector<std::string> subjects;
    for (const auto& m : AllMessages(PacketsFor("00fa000a.flo"))) subjects.push_back(m.Subject);
    // Over both runs each message went out once and in order, with the mark alone keeping count.
    EXPECT_EQ(subjects, (std::vector<std::string>{"Message 1", "Message 2", "Message 3", "Message 4"}));
}

TEST_F(ExportEchoMailTest, TheNodeFlagIsHeldWhileTheBundleIsPacked) {
    // The archiver packs only while the node's flag is there (it runs in
    // keldo's working directory, the tree's root).
    t.Tree.Archives[0] = testsupport::MakeArchiver("ZIP", "test -e outbound/00fa0014.bsy && zip -q -j %1 %2", "");
    Write({2});
    PutEchoes(1, 1);
    Run();
    // Had the flag been missing, "test -e" would have failed and zip would not have run. The name
    // is own minus node in 16 bits: 1 - 20 is -19, or ffed.
    EXPECT_EQ(Listed("00fa0014.flo"), std::vector<std::string>{Out() + "0000ffed.tu0"});
    EXPECT_EQ(AllMessages(PacketsFor("00fa0014.flo")).size(), 1u);
    EXPECT_TRUE(Bsy(Out()).empty());
}

TEST_F(ExportEchoMailTest, AMessageWhoseHeaderCannotBeReadWaitsWithALogLine) {
    Write({1});
    PutEchoes(1, 3);
    // Message 2's index record points past the end of the header file.
    std::string jdx = ReadFileBytes(Base("test") + ".jdx");
    // An index record has 8 bytes, a CRC and then the header's offset. Message 2's record starts
    // at 8, so its offset lies at 12.
    jdx.replace(12, 4, Le32(0x7FFFFF00));
    ASSERT_TRUE(WriteFileBytes(Base("test") + ".jdx", jdx));
    Run();
    EXPECT_TRUE(Logged("  Cannot read #2 in test; it waits for the next run", '!'));
    EXPECT_EQ(Result(), "Results: 2 echo, 0 net, 0 skipped in #");
    // Message 3 was sent, but the mark stays before the unreadable message 2 so that the next run
    // tries it again.
    EXPECT_EQ(Mark("test"), 1);
}

// Runs keldo through a script with extra environment; its exit code.
int RunWith(const KeldoTree& t, const std::string& env) {
    const std::string script =
        "export " + env + "\n" + keldotest::KeldoCommand() + " -NOSCREEN >/dev/null 2>&1\necho $? > rc.txt\n";
    // The script ends with echo, so its own 0 says nothing about keldo, whose code is read from
    // rc.txt. The log member is not filled here; callers read the log file.
    EXPECT_EQ(keldotest::RunScript(t.Root, script), 0);
    return std::stoi(ReadFileBytes(t.Root + "rc.txt"));
}

TEST_F(ExportEchoMailTest, AStopAfterAnyMessageSendsWhatWasMarkedAndNothingElse) {
    t.LogCache = false;
    t.Tree.AddMessageBase(3, "second", "SECOND", kNetTypeEchomail);
    // Two bases with three messages each: k runs over every point at which a message has just been
    // handled, the last one included.
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        // Each round starts from an empty root, as marks, packets and log lines of the round
        // before would spoil the counts. Write puts the tree back from memory.
        fs::remove_all(t.Root);
        fs::create_directories(t.Root);
        Write({1});
        Link("second", {1});
        PutEchoes(1, 3);
        Put("second", {LocalEcho(11), LocalEcho(12), LocalEcho(13)});
        ASSERT_TRUE(WriteFileBytes(t.Tree.Config.SemaphorePath.Str() + "echomail.out", ""));
        // 143 is 128 + 15, the usual code for an end by signal 15, which the log names too.
        EXPECT_EQ(RunWith(t, "ZBL_STOP_AFTER_UNITS=" + std::to_string(k)), 143);

        // Exactly the k messages handled before the stop are marked and sent.
        int sent = 0;
        for (const char* base : {"test", "second"})
            for (const JamStored& m : testsupport::ReadJamMessages(Base(base))) sent += (m.Attribute & 0x10) ? 1 : 0;
        EXPECT_EQ(sent, k);
        const auto msgs = AllMessages(PacketsFor("00fa000a.flo"));
        EXPECT_EQ(msgs.size(), static_cast<std::size_t>(k));
        // The first base is done at k = 3 and its mark stays there: k = 5 gives 3 here and two
        // messages from the second base.
        EXPECT_EQ(Mark("test"), std::min(k, 3));
        // The stop came within the first base, so the second was not started.
        if (k < 3) {
            EXPECT_FALSE(FileExists(Base("second") + ".xlr"));
        }
        // The stop came before the run was through: the flag stays for the next.
        EXPECT_EQ(FileExists(t.Tree.Config.SemaphorePath.Str() + "echomail.out"), k < 6);
        EXPECT_TRUE(Bsy(Out()).empty());
        EXPECT_TRUE(fs::is_empty(t.Root + "temputil/"));
        const auto texts = keldotest::LogTexts(ReadFileBytes(t.LogPath()));
        // The indexes below are unsigned and would wrap with fewer than four entries.
        ASSERT_GE(texts.size(), 4u);
        EXPECT_EQ(texts[texts.size() - 4], "  Stop requested by signal 15; the rest is left for the next run");
        EXPECT_EQ(texts[texts.size() - 2], "Status: WARNING");
        EXPECT_EQ(texts.back(), "Shutdown Runtime error (143)");
    }
}

TEST_F(ExportEchoMailTest, ARunKilledBeforeItsPacketWasBundledSendsItWithTheNextRun) {
    t.LogCache = false;
    Write({1});
    PutEchoes(1, 3);
    // Ends the process as the first packet is moved into the outbound: the
    // messages are marked sent, their packet still lies in temputil.
    EXPECT_EQ(RunWith(t, "ZBL_FAULT=rename:1:exit@.pkt"), 86);
    // With all three marked and no flow file written, the packet in temputil is the only thing
    // left that can still bring them to the node.
    for (const JamStored& m : testsupport::ReadJamMessages(Base("test"))) EXPECT_NE(m.Attribute & 0x10, 0u);
    EXPECT_FALSE(FileExists(Out() + "00fa000a.flo"));
    ASSERT_FALSE(fs::is_empty(t.Root + "temputil/"));
    // The killed run's flags would hold the next run off for two hours.
    for (const std::string& d : {t.Tree.Config.SemaphorePath.Str(), Out()})
        for (const std::string& f : Bsy(d)) fs::remove(d + f);

    // The scan has nothing to send, so the messages found afterwards come from the packet left
    // behind.
    Run();
    const auto msgs = AllMessages(PacketsFor("00fa000a.flo"));
    std::vector<std::string> subjects;
    for (const auto& m : msgs) subjects.push_back(m.Subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"Message 1", "Message 2", "Message 3"}));
    EXPECT_TRUE(fs::is_empty(t.Root + "temputil/"));
    // The directory exists now, unlike after an ordinary run, and must be empty again once the
    // packet is on its way.
    EXPECT_TRUE(fs::is_empty(t.Root + "unsent/"));
}

TEST_F(ExportEchoMailTest, ASentMarkThatCannotBeWrittenLeavesTheRestOfTheBaseForTheNextRun) {
    Write({1});
    PutEchoes(1, 3);
    // The first write into the header file: message 1's Sent attribute.
    EXPECT_EQ(RunWith(t, "ZBL_FAULT=write:1:101@.jhr"), 0);
    Run();  // the log of the first run is read below from its own lines
    // The log member holds the second run only, so the whole file is read to find the first run's
    // failure.
    const auto texts = keldotest::LogTexts(ReadFileBytes(t.LogPath()));
    bool failed = false;
    bool warned = false;
    for (const std::string& s : texts) {
        failed |= s.rfind("  ERROR: Unable to mark #1 in test sent: ", 0) == 0;
        // The process ends with a warning after the failure, not before it.
        warned |= failed && s == "Status: WARNING";
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(warned);
    // Run one sent message 1 and stopped there; run two took 2 and 3 only.
    const auto msgs = AllMessages(PacketsFor("00fa000a.flo"));
    std::vector<std::string> subjects;
    for (const auto& m : msgs) subjects.push_back(m.Subject);
    // Message 1 is there once: the failed write of its attribute neither lost it nor sent it
    // twice.
    EXPECT_EQ(subjects, (std::vector<std::string>{"Message 1", "Message 2", "Message 3"}));
    EXPECT_EQ(Mark("test"), 3);
}

TEST_F(ExportEchoMailTest, AMissingOutboundEndsTheProcessFatal) {
    Write();
    PutEchoes(1, 1);
    // Removed after Write, so that the rest of the tree is complete and only the outbound is
    // missing.
    fs::remove_all(Out());
    Run();
    EXPECT_EQ(Result(), "Results: Outbound directory does not exist in #");
    EXPECT_TRUE(Logged("Status: FATAL", '!'));
    // Nothing may be marked when nothing can be sent, or the next run would pass the message by.
    EXPECT_FALSE(FileExists(Base("test") + ".xlr"));
    EXPECT_EQ(testsupport::ReadJamMessages(Base("test")).at(0).Attribute & 0x10, 0u);
}

TEST_F(ExportEchoMailTest, ABusyNodeEndsTheProcessFatalAndTouchesNothing) {
    Write();
    PutEchoes(1, 1);
    // Only node 2 is busy, yet the whole export is called off, for nodes 1 and 3 as well.
    ASSERT_TRUE(WriteFileBytes(Out() + "00fa0014.bsy", "mailer"));
    Run();
    EXPECT_TRUE(Logged("  Cannot export. Some nodes are BUSY", '!'));
    EXPECT_EQ(Result(), "Results: Cannot export. Some nodes are BUSY in #");
    EXPECT_TRUE(Logged("Status: FATAL", '!'));
    // The flag that was there stays with its contents, and no flag for the other nodes is left
    // behind.
    EXPECT_EQ(Bsy(Out()), std::vector<std::string>{"00fa0014.bsy"});
    EXPECT_EQ(ReadFileBytes(Out() + "00fa0014.bsy"), "mailer");
    EXPECT_FALSE(FileExists(Base("test") + ".xlr"));
    EXPECT_EQ(testsupport::ReadJamMessages(Base("test")).at(0).Attribute & 0x10, 0u);
}

}  // namespace
