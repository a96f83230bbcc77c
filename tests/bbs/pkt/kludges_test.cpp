/*
 * Checks how address lists in SEEN-BY and PATH lines are parsed and written, and how a complete
 * set of message lines is built from them. The first tests work on plain string lists. The next
 * group writes a message to a JAM base in a temporary directory and turns it into lines, and the
 * last group does the same for a message read from a packet. Both groups depend on the global
 * Config, which their fixtures reset before and after each test.
 */
#include "bbs/pkt/kludges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/jam/jam.h"
#include "tests/support/pktbuild.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::TempDir;

// A start index lets a test skip leading lines it does not care about, such as the three for
// recipient, sender and subject.
std::vector<std::string> Entries(const TZBLStringList& l, std::int32_t from = 0) {
    std::vector<std::string> v;
    for (std::int32_t i = from; i < l.Count(); ++i) v.push_back(l.Get(i));
    return v;
}

// Returns the list so that it can be filled right inside a call's argument list.
TZBLStringList& Fill(TZBLStringList& l, const std::vector<std::string>& items) {
    l.Clear();
    for (const auto& s : items) l.Add(s);
    return l;
}

// A bare number takes the net of the entry before it, so "1/2 3" gives 1/2 and 1/3. With no net
// known yet, "7" becomes "/7". A zone stays part of the net text, as in "1:2". Repeats are dropped
// only when addIfNew is set.
TEST(AddressRun, Parses) {
    struct Case {
        std::string run;
        bool addIfNew;
        std::vector<std::string> entries;
        std::string lastNet;
    } cases[] = {
        {"1/2 3 4 2/5 6", false, {"1/2", "1/3", "1/4", "2/5", "2/6"}, "2"},
        {"  250/1   2  ", false, {"250/1", "250/2"}, "250"},
        {"7 2/3", false, {"/7", "2/3"}, "2"},
        {"1:2/3 4", false, {"1:2/3", "1:2/4"}, "1:2"},
        {"1/2 2 1/2 3", true, {"1/2", "1/3"}, "1"},
        {"1/2 2 1/2", false, {"1/2", "1/2", "1/2"}, "1"},
        {"", false, {}, ""},
    };
    for (const auto& c : cases) {
        TZBLStringList list;
        std::string net;
        ParseAddressRun(list, c.run, net, c.addIfNew);
        EXPECT_EQ(Entries(list), c.entries) << c.run;
        EXPECT_EQ(net, c.lastNet) << c.run;
    }
}

TEST(AddressRun, RememberedNetCarriesOver) {
    TZBLStringList list;
    // Both input and output: the net left by the first run completes the bare 3 of the second to
    // 250/3.
    std::string net;
    ParseAddressRun(list, "250/1 2", net, false);
    ParseAddressRun(list, "3", net, false);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"250/1", "250/2", "250/3"}));
}

TEST(AddressLines, Writes) {
    TZBLStringList list, lines;
    WriteAddressLines("SEEN-BY:", Fill(list, {"1/2", "1/3", "2/5"}), lines);
    // The net is written only where it changes, so 1/3 shrinks to 3 while 2/5 stays whole.
    EXPECT_EQ(Entries(lines), std::vector<std::string>{"SEEN-BY: 1/2 3 2/5"});
    lines.Clear();
    WriteAddressLines("\x01PATH:", Fill(list, {"250/1"}), lines);
    EXPECT_EQ(Entries(lines), std::vector<std::string>{"\x01PATH: 250/1"});
    lines.Clear();
    WriteAddressLines("SEEN-BY:", Fill(list, {"12345/123456789"}), lines);
    // An entry longer than ten characters is cut to its first ten.
    EXPECT_EQ(Entries(lines), std::vector<std::string>{"SEEN-BY: 12345/1234"});
}

TEST(AddressLines, WrapsAt79WithAFullNetNode) {
    std::vector<std::string> items;
    for (int node = 1; node <= 30; ++node) items.push_back("250/" + std::to_string(node * 100));
    TZBLStringList list, lines;
    WriteAddressLines("SEEN-BY:", Fill(list, items), lines);
    ASSERT_GE(lines.Count(), 2);
    std::vector<std::string> back;
    for (std::int32_t i = 0; i < lines.Count(); ++i) {
        const std::string line = lines.Get(i);
        EXPECT_LE(line.size(), 79u) << line;
        // Each line has to begin with a full net/node, or a reader taking the line alone could not
        // complete its bare numbers.
        ASSERT_EQ(line.rfind("SEEN-BY: 250/", 0), 0u) << line;
        TZBLStringList parsed;
        std::string net;
        // Skips the eight characters of "SEEN-BY:". The net is fresh for each line, so nothing
        // carries over from the line before.
        ParseAddressRun(parsed, line.substr(8), net, false);
        for (const auto& e : Entries(parsed)) back.push_back(e);
    }
    // Parsing the lines back gives the same entries in the same order, so wrapping loses and
    // repeats nothing.
    EXPECT_EQ(back, items);
    // The first line is as full as it can be: the next entry did not fit.
    EXPECT_GE(lines.Get(0).size() + 1 + 4, 79u);
}

TEST(KludgeAddress, Parses) {
    // A domain after @ is accepted and ignored. Refused are missing or empty parts, swapped
    // separators, a letter within a number, and 65536, which does not fit 16 bits.
    struct Case {
        const char* text;
        bool ok;
        RecNetAddress want;
    } cases[] = {
        {"1:2/3", true, {1, 2, 3, 0}},
        {"1:2/3.4", true, {1, 2, 3, 4}},
        {"2:250/7@fidonet", true, {2, 250, 7, 0}},
        {"2:250/7.1@fidonet.org", true, {2, 250, 7, 1}},
        {"2:250", false, {}},
        {"2/250:7", false, {}},
        {"2:2x0/7", false, {}},
        {"2:250/", false, {}},
        {"2:250/7.", false, {}},
        {"2:65536/7", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // The nines show that a refused text leaves the address untouched.
        RecNetAddress a{9, 9, 9, 9};
        EXPECT_EQ(ParseKludgeAddress(c.text, a), c.ok) << c.text;
        RecNetAddress want = c.ok ? c.want : RecNetAddress{9, 9, 9, 9};
        EXPECT_TRUE(a.Zone == want.Zone && a.Net == want.Net && a.Node == want.Node && a.Point == want.Point)
            << c.text;
    }
}

// ---- Message lines from a JAM base and from a reader ---------------------------------

class MessageLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Config = RecConfig{};
        Config.NetAddress[0] = RecNetAddress{1, 2, 3, 0};
        Config.NetAddress[1] = RecNetAddress{2, 250, 1, 0};
        base_ = RecMessageBase{};
        base_.NetType = kNetTypeEchomail;
        // Counts from 1, so this picks NetAddress[0], whose 2/3 the echomail tests expect on the
        // PATH.
        base_.NetAddress = 1;
        base_.EchoTag.SetClean("FIDO.TEST");
        jam_.SetBasePath(dir_ / "test");
        jam_.SetTempFile(dir_ / "jamtemp");
        ASSERT_TRUE(jam_.CreateBase());
        ASSERT_EQ(jam_.Open(), 0);
    }
    void TearDown() override {
        // The base is closed while its directory still exists.
        jam_.Close();
        Config = RecConfig{};
    }

    // Writes a message and leaves the base on it, header read.
    void Write(const std::vector<std::string>& kludges, const std::vector<std::string>& text, bool local,
               RecNetAddress orig = {}, RecNetAddress dest = {}) {
        jam_.StartNewMessage();
        // Follows base_.NetType, so a test for netmail has to change that before it calls Write.
        jam_.SetMailType(base_.NetType == kNetTypeNetmail ? JamMailType::Net : JamMailType::Echo);
        jam_.SetFrom("Jane Roe");
        jam_.SetTo("All");
        jam_.SetSubject("Subject");
        jam_.SetDate(DateTime{2024, 1, 2, 3, 4, 5});
        jam_.SetOrigAddress(orig);
        jam_.SetDestAddress(dest);
        jam_.SetLocal(local);
        for (const auto& k : kludges) jam_.AddControlLine(k);
        for (const auto& t : text) jam_.AddTextLine(t);
        ASSERT_EQ(jam_.WriteMessage(), 0);
        // BuildMessageLines works on the message the base is positioned at, so the new one is
        // selected and its header loaded.
        jam_.SeekMessage(jam_.HighMessage());
        jam_.ReadHeader();
        ASSERT_EQ(jam_.IoStatus, 0);
    }

    // Declared before jam_ and so destroyed after it, which keeps the directory in place as long
    // as the base may use it.
    TempDir dir_;
    RecMessageBase base_{};
    TJamBase jam_;
};

TEST_F(MessageLinesTest, EchomailSeenByAndPath) {
    Write({"MSGID: 1:2/3 12345678", "SEEN-BY: 2/3 5/1", "PATH: 5/1"}, {"Hello", "", "World"}, true);
    TZBLStringList extra, lines;
    Fill(extra, {"2/10", "5/7"});
    BuildMessageLines(base_, jam_, lines, &extra);
    // Stored and extra nodes are merged and sorted as text, which puts 2/10 before 2/3. Our own
    // 2/3 is already in SEEN-BY and is not repeated there, but it is added at the end of the PATH.
    // The TID line appears because the message is local.
    EXPECT_EQ(Entries(lines), (std::vector<std::string>{"All", "Jane Roe", "Subject", "AREA:FIDO.TEST",
                                                          std::string(kPktTidLine), "\x01MSGID: 1:2/3 12345678",
                                                          "Hello", "", "World", "SEEN-BY: 2/10 3 5/1 7",
                                                          "\x01PATH: 5/1 2/3"}));
}

TEST_F(MessageLinesTest, OwnNodeAlreadyOnThePath) {
    Write({"SEEN-BY: 2/3", "PATH: 2/3 5/1"}, {"Text"}, false);
    TZBLStringList lines;
    BuildMessageLines(base_, jam_, lines, nullptr);
    // 2/3 is already on the PATH, though not last, so it is not added again. The message is not
    // local and gets no TID line.
    EXPECT_EQ(Entries(lines, 3), (std::vector<std::string>{"AREA:FIDO.TEST", "Text", "SEEN-BY: 2/3",
                                                             "\x01PATH: 2/3 5/1"}));
}

TEST_F(MessageLinesTest, LongSeenByContinuesOnAFullLine) {
    TZBLStringList extra, lines;
    for (int node = 1; node <= 40; ++node) extra.Add("2/" + std::to_string(1000 + node));
    Write({}, {"Text"}, false);
    BuildMessageLines(base_, jam_, lines, &extra);
    std::vector<std::string> all = Entries(lines);
    std::vector<std::string> seen;
    for (const auto& l : all)
        if (l.rfind("SEEN-BY:", 0) == 0) seen.push_back(l);
    // A line starts with 15 characters, as in "SEEN-BY: 2/1001", and each further node takes 5.
    // Thirteen nodes make 75 and a fourteenth would make 80, so forty nodes need four lines.
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& l : seen) {
        EXPECT_LE(l.size(), 79u);
        EXPECT_EQ(l.rfind("SEEN-BY: 2/", 0), 0u) << l;
    }
}

TEST_F(MessageLinesTest, NetmailKludgesAndNoSeenBy) {
    base_.NetType = kNetTypeNetmail;
    Write({"SEEN-BY: 2/3", "PATH: 2/3"}, {"Hi"}, false, RecNetAddress{1, 2, 3, 0}, RecNetAddress{2, 5, 6, 7});
    TZBLStringList lines;
    BuildMessageLines(base_, jam_, lines, nullptr);
    // The stored SEEN-BY and PATH are left out of netmail, and there is no AREA line. INTL names
    // the destination first and carries no points; the destination point goes into TOPT, and an
    // origin without a point gets no FMPT.
    EXPECT_EQ(Entries(lines, 3), (std::vector<std::string>{"\x01INTL 2:5/6 1:2/3", "\x01TOPT 7", "Hi"}));
}

TEST_F(MessageLinesTest, NetmailFromAPoint) {
    base_.NetType = kNetTypeNetmail;
    Write({}, {"Hi"}, true, RecNetAddress{1, 2, 3, 4}, RecNetAddress{2, 5, 6, 0});
    TZBLStringList lines;
    BuildMessageLines(base_, jam_, lines, nullptr);
    // The literal is split because F is a hex digit and would otherwise become part of the \x01
    // escape.
    EXPECT_EQ(Entries(lines, 3), (std::vector<std::string>{"\x01INTL 2:5/6 1:2/3", "\x01" "FMPT 4",
                                                             std::string(kPktTidLine), "Hi"}));
}

// A reader holding one echomail of the given text.
class ReaderLinesTest : public ::testing::Test {
protected:
    // No own address is configured here; the pass-through test hands over its address as an
    // argument.
    void SetUp() override { Config = RecConfig{}; }
    void TearDown() override { Config = RecConfig{}; }
    void Read(const std::string& text) {
        testsupport::PktMessageSpec m;
        m.Text = text;
        ASSERT_TRUE(testsupport::WriteFileBytes(dir_ / "in.pkt", testsupport::PktBytes({}, {m})));
        ASSERT_EQ(reader_.OpenPacket(dir_ / "in.pkt"), PktStatus::Ok);
        ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    }
    TempDir dir_;
    TPKTReader reader_;
};

TEST_F(ReaderLinesTest, PassThroughKeepsEverySeenBy) {
    // One SEEN-BY line far longer than 79 characters, as some tossers send.
    std::string run = "250/11";
    // Multiples of 11 from 250/11 to 250/330, thirty nodes in one line.
    for (int node = 2; node <= 30; ++node) run += " " + std::to_string(node * 11);
    Read(testsupport::EchoText("FIDO.TEST", {"Hello"}) + "SEEN-BY: " + run + "\r\x01PATH: 250/11\r");
    TZBLStringList extra, lines;
    Fill(extra, {"2/10"});
    BuildPassThroughLines(reader_, "FIDO.TEST", RecNetAddress{1, 2, 3, 0}, &extra, lines);
    std::vector<std::string> all = Entries(lines);
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[3], "AREA:FIDO.TEST");
    EXPECT_EQ(all[4], "Hello");
    TZBLStringList seen, path;
    std::string seenNet, pathNet;
    for (const auto& l : all) {
        EXPECT_LE(l.size(), 79u) << l;
        // The net carries over from line to line, and repeats would be merged, so the count below
        // is of distinct nodes.
        if (l.rfind("SEEN-BY:", 0) == 0) ParseAddressRun(seen, l.substr(8), seenNet, true);
        // Six characters are skipped: the control byte and "PATH:".
        if (l.rfind("\x01PATH:", 0) == 0) ParseAddressRun(path, l.substr(6), pathNet, false);
    }
    // Thirty nodes from the packet, the extra 2/10 and our own 2/3.
    EXPECT_EQ(seen.Count(), 32);
    for (const auto& e : {"250/11", "250/22", "250/330", "2/10", "2/3"}) EXPECT_GE(seen.IndexOf(e), 0) << e;
    EXPECT_EQ(Entries(path), (std::vector<std::string>{"250/11", "2/3"}));
}

TEST_F(ReaderLinesTest, CollectSeenBy) {
    Read(testsupport::EchoText("FIDO.TEST", {"Hello"}, {"250/1 2 3", "251/7 250/2"}));
    TZBLStringList seen;
    CollectSeenBy(reader_, seen);
    // The second SEEN-BY line repeats 250/2, which is collected once.
    EXPECT_EQ(Entries(seen), (std::vector<std::string>{"250/1", "250/2", "250/3", "251/7"}));
    // The lookup text has no zone, so 2:251/7 is found as 251/7.
    EXPECT_GE(seen.IndexOf(NetNodeText(RecNetAddress{2, 251, 7, 0})), 0);
    EXPECT_LT(seen.IndexOf(NetNodeText(RecNetAddress{2, 251, 8, 0})), 0);
}

TEST_F(ReaderLinesTest, RewriteIntlKludges) {
    Read("\x01INTL 1:2/3 3:4/5\r\x01TOPT 9\r\x01" "FMPT 2\r\rText\r");
    // The new destination is set on the reader first; the rewrite takes it from there.
    reader_.MsgDest = RecNetAddress{2, 5, 6, 7};
    RewriteIntlKludges(reader_);
    EXPECT_EQ(reader_.MsgHeader.DestNet, 5);
    EXPECT_EQ(reader_.MsgHeader.DestNode, 6);
    std::vector<std::string> lines(reader_.Lines().begin(), reader_.Lines().end());
    // INTL gets the new destination but keeps its origin 3:4/5, and TOPT changes from 9 to 7. Both
    // move to the end of the text, while FMPT stays where it was.
    EXPECT_EQ(lines, (std::vector<std::string>{"\x01" "FMPT 2", "", "Text", "\x01INTL 2:5/6 3:4/5", "\x01TOPT 7"}));
}

}  // namespace
