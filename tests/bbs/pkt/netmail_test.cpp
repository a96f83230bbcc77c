/*
 * Checks WriteNetmailPacket and NetmailViaLine by writing real packet files in a temporary
 * directory and parsing the bytes that come out. For a write, a message is packed into in.pkt,
 * reader_ opens and reads it, and the writer then takes that message from reader_ and puts it into
 * the outbound packet of node_. Config, the fixed clock, the fault hooks and the crypt layer are
 * shared by the whole process, so the fixture sets them before a test and puts them back after it.
 */
#include "bbs/pkt/netmail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "lib/loaders/loaders.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"
#include "tests/support/pktbuild.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ParsePktBytes;
using testsupport::PktBytes;
using testsupport::PktHeaderSpec;
using testsupport::PktMessageSpec;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

constexpr std::int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC

// node_ is 2:250/10, in the zone of the first own address, so its packet lies directly in
// outbound/. One reader_ serves all loads of a test.
class NetmailWriterTest : public ::testing::Test {
protected:
    // Own addresses in zones 2 and 1 let the Via tests tell a zone match from the fallback to the
    // first address. The clock is fixed because the Via line carries the time.
    void SetUp() override {
        Config = RecConfig{};
        Config.OutboundPath.SetClean(dir_ / "outbound/");
        Config.DataPath.SetClean(dir_ / "data/");
        Config.NetAddress[0] = RecNetAddress{2, 250, 1, 0};
        Config.NetDomain[0].SetClean("fidonet");
        Config.NetDefaultZone[0] = 1;
        Config.NetAddress[1] = RecNetAddress{1, 2, 3, 0};
        Config.NetDomain[1].SetClean("fidonet");
        node_ = RecEchoNode{};
        node_.Active = 1;
        node_.Address = RecNetAddress{2, 250, 10, 0};
        node_.Domain.SetClean("fidonet");
        ClockFixNow(kNow);
        CryptLayerSeamReset();
    }
    // Runs after a failed assertion too, so a pending fault, the fixed time or a loaded library
    // does not reach the next test in the process.
    void TearDown() override {
        FaultClearAll();
        ClockReleaseNow();
        UnloadCryptLibrary();
        CryptLayerSeamReset();
        MsgCryptSeamFixIv(nullptr);
        Config = RecConfig{};
    }

    // Reads the only message of a packet written from these specs.
    void Load(const std::vector<PktMessageSpec>& msgs, const PktHeaderSpec& h = {}) {
        // The ASSERT macros return from the function they stand in, so this helper has to stay
        // void, and a failure here ends Load but not the test that called it.
        ASSERT_TRUE(WriteFileBytes(dir_ / "in.pkt", PktBytes(h, msgs)));
        ASSERT_EQ(reader_.OpenPacket(dir_ / "in.pkt"), PktStatus::Ok);
        ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    }
    void LoadText(const std::string& text, const std::string& to = "Bob") {
        PktMessageSpec m;
        m.To = to;
        m.Text = text;
        Load({m});
    }
    std::string Outbound() const { return dir_ / "outbound/"; }
    // Net and node as four hex digits each: 250 is 00fa and 10 is 000a. A test that changes the
    // address or flavour of node_ needs another name.
    std::string Packet() const { return Outbound() + "00fa000a.out"; }
    // The packet header is the first 58 bytes. Each load overwrites in.pkt, so this is the header
    // of the packet loaded last.
    std::string InHeader() const { return ReadFileBytes(dir_ / "in.pkt").substr(0, 58); }

    TempDir dir_;
    RecEchoNode node_{};
    TPKTReader reader_;
};

TEST_F(NetmailWriterTest, TwoMessagesMakeOnePacket) {
    LoadText("First\r", "Alice");
    TNetmailWriteResult r1 = WriteNetmailPacket(node_, reader_, false);
    ASSERT_TRUE(r1.Written);
    EXPECT_EQ(r1.PacketName, Packet());
    EXPECT_EQ(r1.Crypt, MsgCryptResult::NoPassword);
    // This load replaces in.pkt, not the outbound packet, so the second write finds a packet that
    // already holds Alice's message.
    LoadText("Second\r", "Bob");
    ASSERT_TRUE(WriteNetmailPacket(node_, reader_, false).Written);
    // Bytes 58 to 91, compared at the end, are the fixed start of the first message: 14 bytes of
    // numbers and 20 of date. By then in.pkt holds Bob's message, but the two differ just in To
    // and Text, so the 34 bytes must match.
    const std::string bytes = ReadFileBytes(Packet());
    auto p = ParsePktBytes(bytes);
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.TrailingBytes, 0u);
    EXPECT_EQ(p.HeaderBytes, InHeader());
    ASSERT_EQ(p.Messages.size(), 2u);
    EXPECT_EQ(p.Messages[0].To, "Alice");
    EXPECT_EQ(p.Messages[0].Text, "First\r");
    EXPECT_EQ(p.Messages[1].To, "Bob");
    EXPECT_EQ(p.Messages[1].Text, "Second\r");
    // The packed header as it came.
    EXPECT_EQ(bytes.substr(58, 34), ReadFileBytes(dir_ / "in.pkt").substr(58, 34));
}

TEST_F(NetmailWriterTest, RoundTripThroughTheReader) {
    PktHeaderSpec h;
    h.OrigPoint = 4;
    h.PointNet = true;
    PktMessageSpec m;
    m.To = "Bob";
    m.From = "Alice";
    m.Subject = "Routed";
    m.Attribute = 1 + 2;
    // The literal is split before FMPT because F is a hex digit and would be read as part of the
    // \x01 escape.
    m.Text = "\x01INTL 1:2/7 2:250/10\r\x01TOPT 3\r\x01" "FMPT 4\rHello\r\rBob\r";
    Load({m}, h);
    ASSERT_TRUE(WriteNetmailPacket(node_, reader_, true).Written);
    TPKTReader back;
    ASSERT_EQ(back.OpenPacket(Packet()), PktStatus::Ok);
    EXPECT_TRUE(AddrEqual(back.PacketOrig, reader_.PacketOrig));
    EXPECT_TRUE(AddrEqual(back.PacketDest, reader_.PacketDest));
    ASSERT_EQ(back.ReadMessage(), PktStatus::Ok);
    EXPECT_EQ(back.MsgTo, "Bob");
    EXPECT_EQ(back.MsgFrom, "Alice");
    EXPECT_EQ(back.MsgSubject, "Routed");
    EXPECT_EQ(back.MsgHeader.Attribute, 3);
    EXPECT_EQ(back.MsgDate, reader_.MsgDate);
    EXPECT_EQ(back.MsgTime, reader_.MsgTime);
    EXPECT_EQ(back.Area, "NETMAIL");
    // INTL names the destination first and the origin second, both without points. FMPT adds the
    // origin's 4 and TOPT the destination's 3.
    EXPECT_TRUE(AddrEqual(back.MsgOrig, RecNetAddress{2, 250, 10, 4}));
    EXPECT_TRUE(AddrEqual(back.MsgDest, RecNetAddress{1, 2, 7, 3}));
    std::vector<std::string> lines(back.Lines().begin(), back.Lines().end());
    std::vector<std::string> want(reader_.Lines().begin(), reader_.Lines().end());
    // Passing true to the writer asks for a Via line, which belongs after the last line of the
    // text.
    want.push_back(NetmailViaLine(reader_.MsgOrig, reader_.MsgDest, kNow));
    EXPECT_EQ(lines, want);
    // The Via line is a control line and does not count in the text CRC, so passing a message on
    // keeps this part of its key.
    EXPECT_EQ(back.DupeKey.TextCrc, reader_.DupeKey.TextCrc);
    EXPECT_EQ(back.ReadMessage(), PktStatus::End);
}

TEST_F(NetmailWriterTest, LeftoverPacketIsExtendedAfterItsLastMessage) {
    PktHeaderSpec old;
    old.Password = "OLD";
    PktMessageSpec m;
    m.To = "Earlier";
    m.Text = "Waiting\r";
    const std::string leftover = PktBytes(old, {m});
    ASSERT_TRUE(WriteFileBytes(Packet(), leftover));
    LoadText("New\r");
    ASSERT_TRUE(WriteNetmailPacket(node_, reader_, false).Written);
    const std::string bytes = ReadFileBytes(Packet());
    auto p = ParsePktBytes(bytes);
    ASSERT_TRUE(p.Ok);
    // The header already in the file stays, password included; the one from in.pkt is not used
    // when a packet is extended.
    EXPECT_EQ(p.HeaderBytes, leftover.substr(0, 58));
    ASSERT_EQ(p.Messages.size(), 2u);
    EXPECT_EQ(p.Messages[0].To, "Earlier");
    EXPECT_EQ(p.Messages[1].Text, "New\r");
    // Just the closing 00 00 may be overwritten: of a 150-byte leftover, bytes 0 to 147 must stay.
    EXPECT_EQ(bytes.substr(0, leftover.size() - 2), leftover.substr(0, leftover.size() - 2));
}

TEST_F(NetmailWriterTest, FlavourNamesThePacket) {
    struct Case {
        std::uint8_t flavour;
        const char* ext;
    } cases[] = {{0, ".out"}, {1, ".cut"}, {2, ".dut"}, {3, ".hut"}, {7, ".out"}};
    // Flavour 7 has no extension of its own and falls back to .out.
    for (const auto& c : cases) {
        node_.Flavour = c.flavour;
        EXPECT_EQ(NetmailPacketName(node_), Outbound() + "00fa000a" + c.ext) << int(c.flavour);
    }
    node_.Flavour = 1;
    LoadText("Crash\r");
    ASSERT_TRUE(WriteNetmailPacket(node_, reader_, false).Written);
    EXPECT_TRUE(FileExists(Outbound() + "00fa000a.cut"));
}

TEST_F(NetmailWriterTest, OutboundDirectoriesAreCreated) {
    // Zone 3 gets a directory of its own beside outbound/, named after domain and zone. Net 100
    // and node 5 give 00640005.pnt, and point 2 the file name 00000002 inside it.
    node_.Address = RecNetAddress{3, 100, 5, 2};
    LoadText("Far away\r");
    TNetmailWriteResult r = WriteNetmailPacket(node_, reader_, false);
    ASSERT_TRUE(r.Written);
    EXPECT_EQ(r.PacketName, dir_ / "fidonet.003/00640005.pnt/00000002.out");
    EXPECT_TRUE(FileExists(r.PacketName));
}

TEST_F(NetmailWriterTest, ViaLine) {
    // Own address 2 is in the origin's zone 1; none is in zones 3 and 4.
    EXPECT_EQ(NetmailViaLine({1, 9, 9, 0}, {5, 9, 9, 0}, kNow), "\x01Via 1:2/3 @20231114.221320.UTC Tavrin 1.12 A45");
    EXPECT_EQ(NetmailViaLine({2, 9, 9, 0}, {1, 9, 9, 0}, kNow), "\x01Via 2:250/1 @20231114.221320.UTC Tavrin 1.12 A45");
    // The point is printed when it is not zero. Neither zone 3 nor zone 4 has an own address, so
    // the first one is used.
    Config.NetAddress[0].Point = 7;
    EXPECT_EQ(NetmailViaLine({3, 9, 9, 0}, {4, 9, 9, 0}, 0), "\x01Via 2:250/1.7 @19700101.000000.UTC Tavrin 1.12 A45");

    Config.NetAddress[0].Point = 0;
    // Here the origin is 3:3/3 and the destination 1:2/7. With no own address in zone 3, the
    // destination's zone decides, which gives 1:2/3.
    LoadText("\x01INTL 1:2/7 3:3/3\rRouted\r");
    ASSERT_TRUE(WriteNetmailPacket(node_, reader_, true).Written);
    auto p = ParsePktBytes(ReadFileBytes(Packet()));
    ASSERT_EQ(p.Messages.size(), 1u);
    EXPECT_EQ(p.Messages[0].Text, "\x01INTL 1:2/7 3:3/3\rRouted\r\x01Via 1:2/3 @20231114.221320.UTC Tavrin 1.12 A45\r");
}

TEST_F(NetmailWriterTest, EveryLineWithItsCr) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += (i % 10 == 5 ? std::string() : "line " + std::to_string(i)) + "\r";
    LoadText(text);
    ASSERT_EQ(reader_.LineCount(), 1000);
    ASSERT_TRUE(WriteNetmailPacket(node_, reader_, false).Written);
    auto p = ParsePktBytes(ReadFileBytes(Packet()));
    ASSERT_EQ(p.Messages.size(), 1u);
    EXPECT_EQ(p.Messages[0].Text, text);
}

TEST_F(NetmailWriterTest, DamagedLeftoverIsSetAside) {
    // A leftover can be extended if it has the 58-byte header and the closing 00 00 and its
    // messages can be followed to that end. The last case stops at byte 100, 8 bytes past the
    // fixed part of its message (58 to 91).
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"shorter than 60 bytes", std::string(40, '\0')},
        {"not ending in 00 00", PktBytes({}, {PktMessageSpec{}}) + "xy"},
        {"cut inside a message", PktBytes({}, {PktMessageSpec{}}).substr(0, 100)},
    };
    for (const auto& c : cases) {
        // A new directory for each case, as a .bad file from the case before would change the name
        // expected below.
        TempDir fresh;
        Config.OutboundPath.SetClean(fresh / "outbound/");
        const std::string name = fresh / "outbound/00fa000a.out";
        ASSERT_TRUE(WriteFileBytes(name, c.bytes));
        LoadText("Kept\r");
        TNetmailWriteResult r = WriteNetmailPacket(node_, reader_, false);
        ASSERT_TRUE(r.Written) << c.name;
        EXPECT_EQ(r.SetAsideName, name + ".bad") << c.name;
        EXPECT_EQ(ReadFileBytes(name + ".bad"), c.bytes) << c.name;
        auto p = ParsePktBytes(ReadFileBytes(name));
        ASSERT_TRUE(p.Ok) << c.name;
        EXPECT_EQ(p.HeaderBytes, InHeader()) << c.name;
        ASSERT_EQ(p.Messages.size(), 1u) << c.name;
        EXPECT_EQ(p.Messages[0].Text, "Kept\r") << c.name;
    }
}

TEST_F(NetmailWriterTest, SetAsideNeverReplacesAFile) {
    ASSERT_TRUE(WriteFileBytes(Packet(), "short"));
    ASSERT_TRUE(WriteFileBytes(Packet() + ".bad", "earlier bad"));
    LoadText("Kept\r");
    TNetmailWriteResult r = WriteNetmailPacket(node_, reader_, false);
    ASSERT_TRUE(r.Written);
    // With .out.bad taken, a number goes in before the extension, starting at 1.
    EXPECT_EQ(r.SetAsideName, Outbound() + "00fa000a.out.1.bad");
    EXPECT_EQ(ReadFileBytes(Packet() + ".bad"), "earlier bad");
    EXPECT_EQ(ReadFileBytes(r.SetAsideName), "short");
}

TEST_F(NetmailWriterTest, FailedWriteLeavesThePacketAsItWas) {
    const std::string leftover = PktBytes({}, {PktMessageSpec{}});
    ASSERT_TRUE(WriteFileBytes(Packet(), leftover));
    LoadText(std::string(5000, 'x') + "\r");
    // Armed after LoadText, so the first write counted is one of the writer's. 101 is the error
    // code it must hand back in IoError.
    FaultFailNth(FaultOp::Write, 1, 101);
    TNetmailWriteResult r = WriteNetmailPacket(node_, reader_, false);
    EXPECT_FALSE(r.Written);
    EXPECT_EQ(r.IoError, 101);
    EXPECT_EQ(ReadFileBytes(Packet()), leftover);
}

TEST_F(NetmailWriterTest, FailedWriteLeavesNoNewPacket) {
    LoadText("Lost?\r");
    FaultFailNth(FaultOp::Write, 1, 101);
    TNetmailWriteResult r = WriteNetmailPacket(node_, reader_, false);
    EXPECT_FALSE(r.Written);
    EXPECT_FALSE(FileExists(Packet()));
    FaultClearAll();
    // The failed attempt leaves the message in reader_ usable, so a retry needs no new load.
    EXPECT_TRUE(WriteNetmailPacket(node_, reader_, false).Written);
}

TEST_F(NetmailWriterTest, PacketNameTakenByADirectory) {
    // Writing a file below the packet's name turns that name into a directory, which cannot be
    // opened as a packet.
    ASSERT_TRUE(WriteFileBytes(Packet() + "/x", "x"));
    LoadText("Nowhere\r");
    TNetmailWriteResult r = WriteNetmailPacket(node_, reader_, false);
    EXPECT_FALSE(r.Written);
    EXPECT_NE(r.IoError, 0);
}

TEST_F(NetmailWriterTest, EncryptedForANodeWithAPassword) {
    // The library has to be loaded before the write; the password on the node is what asks for
    // encryption.
    LoadCryptLibrary();
    ASSERT_TRUE(CryptLibAvailable);
    node_.CryptPassword.SetClean("shared secret");
    LoadText("\x01MSGID: 2:250/10 1\rSecret text\r");
    TNetmailWriteResult r = WriteNetmailPacket(node_, reader_, false);
    ASSERT_TRUE(r.Written);
    EXPECT_EQ(r.Crypt, MsgCryptResult::Done);
    auto p = ParsePktBytes(ReadFileBytes(Packet()));
    ASSERT_EQ(p.Messages.size(), 1u);
    EXPECT_EQ(p.Messages[0].Subject.substr(0, 12), "ENCRYPTED 01");
    EXPECT_EQ(p.Messages[0].Text.find("Secret text"), std::string::npos);
    // rfind with position 0 tests for a prefix: the MSGID line stays readable and first, ahead of
    // the encrypted text.
    EXPECT_EQ(p.Messages[0].Text.rfind("\x01MSGID: 2:250/10 1\r", 0), 0u);
}

TEST_F(NetmailWriterTest, InClearWithoutTheLibrary) {
    // Must come before LoadCryptLibrary, which then finds no library. The message is still
    // written, and Crypt tells the caller that it went out in clear.
    CryptLayerSeamUnavailable(true);
    LoadCryptLibrary();
    ASSERT_FALSE(CryptLibAvailable);
    node_.CryptPassword.SetClean("shared secret");
    LoadText("Plain text\r");
    TNetmailWriteResult r = WriteNetmailPacket(node_, reader_, false);
    ASSERT_TRUE(r.Written);
    EXPECT_EQ(r.Crypt, MsgCryptResult::Unavailable);
    auto p = ParsePktBytes(ReadFileBytes(Packet()));
    ASSERT_EQ(p.Messages.size(), 1u);
    EXPECT_EQ(p.Messages[0].Text, "Plain text\r");
}

}  // namespace
