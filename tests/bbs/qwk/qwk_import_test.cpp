// Importing a hub's QWK packet (network mode).
#include <gtest/gtest.h>

#include <unistd.h>

#include "bbs/data/config.h"
#include "bbs/qwk/qwknet.h"
#include "lib/platform/faults.h"
#include "tests/bbs/qwk/qwk_fixture.h"
#include "tests/support/qwkpacket.h"

namespace {

using namespace qwktest;
using testsupport::FileExists;
using testsupport::QwkMessageBytes;
using testsupport::QwkMessageFile;
using testsupport::QwkTestMessage;
using testsupport::WriteFileBytes;

QwkTestMessage HubMessage(std::uint16_t conference, const std::string& subject = "From the hub") {
    return testsupport::QwkHubMessage(conference, subject);
}

// Imports packets into the network bases. Packet puts the message file straight into the work
// directory, which Commit creates, so Commit has to run first in each test.
class QwkImportTest : public QwkTest {
protected:
    void SetUp() override {
        QwkTest::SetUp();
        AddNetworkBases();
    }
    std::string Seven() const { return BasePath(tree.MessageBases[1]); }
    void Packet(const std::vector<QwkTestMessage>& messages) {
        ASSERT_TRUE(WriteFileBytes(Work("messages.dat"), QwkMessageFile("Hub packet", messages)));
    }
};

TEST_F(QwkImportTest, HubMessagesKeepSenderAndDateAndAreMarked) {
    Commit();
    Packet({HubMessage(7)});
    auto e = NetworkEngine();
    ASSERT_TRUE(e->ProcessPacket(true));
    EXPECT_EQ(e->Imported, 1);
    EXPECT_EQ(e->Failed, 0);
    const auto stored = ReadMessages(Seven());
    ASSERT_EQ(stored.size(), 1u);
    const Stored& s = stored[0];
    EXPECT_EQ(s.From, "Carol");
    EXPECT_EQ(s.To, "All");
    EXPECT_EQ(s.Subject, "From the hub");
    EXPECT_EQ(s.Date, (DateTime{2020, 2, 16, 13, 7, 0}));
    EXPECT_EQ(s.Lines, (std::vector<std::string>{"Line one", "", "Line three"}));
    // Import records the packet id as the source of the message. Export looks for this line and
    // does not send such a message back, even after its mark was cleared.
    EXPECT_EQ(s.Kludges, (std::vector<std::string>{"QSRC HUBNET"}));
    EXPECT_TRUE(s.Sent());
    // The message came from elsewhere, so it must not count as written here, while the Sent mark
    // keeps it out of the next packet.
    EXPECT_EQ(s.Attribute & JamAttr::Local, 0u);
    EXPECT_NE(s.Attribute & JamAttr::TypeEcho, 0u);
    EXPECT_TRUE(FileExists(tree.Config.SemaphorePath.Str() + "qwkmail.out"));
    // The work directory is emptied.
    EXPECT_FALSE(FileExists(Work("messages.dat")));
    // A following export neither sends nor counts it.
    auto out = NetworkEngine();
    ASSERT_TRUE(out->CreatePacket(true));
    EXPECT_EQ(out->MsgCount, 0);
}

// A text longer than the reader's buffer (16 KB) is read over several
// refills and stored whole.
TEST_F(QwkImportTest, ALongTextIsStoredWhole) {
    Commit();
    QwkTestMessage m = HubMessage(7);
    m.Lines.clear();
    // The lines have 66 to 68 characters, 27,490 bytes in all with their line ends, so one
    // 16,384-byte buffer cannot hold them.
    for (int i = 0; i < 400; ++i) m.Lines.push_back("Line " + std::to_string(i) + std::string(60, 'x'));
    Packet({m});
    auto e = NetworkEngine();
    ASSERT_TRUE(e->ProcessPacket(true));
    EXPECT_EQ(e->Imported, 1);
    EXPECT_EQ(e->Failed, 0);
    const auto stored = ReadMessages(Seven());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Lines, m.Lines);
}

TEST_F(QwkImportTest, AnUnmatchedConferenceBetweenTwoOfTheSameFails) {
    Commit();
    // The unknown conference fails by itself. It must not make the import close the base or lose
    // its place: the third message still goes into the base opened for the first, hence one base
    // opened.
    Packet({HubMessage(7, "first"), HubMessage(99), HubMessage(7, "second")});
    auto e = NetworkEngine();
    ASSERT_TRUE(e->ProcessPacket(true));
    EXPECT_EQ(e->Imported, 2);
    EXPECT_EQ(e->Failed, 1);
    EXPECT_EQ(e->BasesOpened, 1);
    const auto stored = ReadMessages(Seven());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].Subject, "second");
}

TEST_F(QwkImportTest, ExtendedLinesSetTheFieldsAndAreDropped) {
    Commit();
    QwkTestMessage m = HubMessage(7);
    const std::string longName(40, 'N');
    // The header field holds 25 characters, so a name of 40 can arrive only through such a line,
    // which then replaces the field.
    m.Lines = {"To: " + longName, "", "Body"};
    QwkTestMessage s = HubMessage(7);
    // Blanks around the values are trimmed: two after the sender, and three before and one after
    // the subject.
    s.Lines = {"From: " + std::string(30, 'F') + "  ", "Subject:   A long subject of more than 25 characters ", "",
               "", "After"};
    Packet({m, s});
    ASSERT_TRUE(NetworkEngine()->ProcessPacket(true));
    const auto stored = ReadMessages(Seven());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].To, longName);
    EXPECT_EQ(stored[0].Lines, (std::vector<std::string>{"Body"}));
    EXPECT_EQ(stored[1].From, std::string(30, 'F'));
    EXPECT_EQ(stored[1].Subject, "A long subject of more than 25 characters");
    // Only the first empty line after them goes.
    EXPECT_EQ(stored[1].Lines, (std::vector<std::string>{"", "After"}));
}

TEST_F(QwkImportTest, HeaderOnlyMessageGetsAnEmptyText) {
    Commit();
    QwkTestMessage m = HubMessage(7);
    // Leaves the header block alone. The message is still imported, and its source line is added
    // as for any other.
    m.Lines.clear();
    Packet({m});
    auto e = NetworkEngine();
    ASSERT_TRUE(e->ProcessPacket(true));
    EXPECT_EQ(e->Imported, 1);
    const auto stored = ReadMessages(Seven());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].Lines.empty());
    EXPECT_EQ(stored[0].Kludges, (std::vector<std::string>{"QSRC HUBNET"}));
}

TEST_F(QwkImportTest, BlockCountThatIsNoNumberReadsNoText) {
    Commit();
    QwkTestMessage bad = HubMessage(7, "letters");
    bad.Lines.clear();
    bad.BlocksField = "ab";
    QwkTestMessage hex = HubMessage(7, "hex");
    hex.Lines.clear();
    // In Pascal notation "$2" is the number 2. Read that way, it would announce one text block and
    // the header of the next message would be swallowed as text; the third message arriving with
    // its three lines shows that this does not happen.
    hex.BlocksField = "$2";
    Packet({bad, hex, HubMessage(7, "next")});
    auto e = NetworkEngine();
    ASSERT_TRUE(e->ProcessPacket(true));
    EXPECT_EQ(e->Imported, 3);
    const auto stored = ReadMessages(Seven());
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_TRUE(stored[1].Lines.empty());
    EXPECT_EQ(stored[2].Subject, "next");
    EXPECT_EQ(stored[2].Lines.size(), 3u);
}

TEST_F(QwkImportTest, MessageCutShortFailsAndEndsTheRead) {
    Commit();
    QwkTestMessage cut = HubMessage(7, "cut");
    // The count includes the header, so 5 means four text blocks.
    cut.BlocksField = "5";  // announces four text blocks, one follows
    std::string bytes = QwkMessageFile("Hub packet", {HubMessage(7, "whole")}) + QwkMessageBytes(cut, 2);
    ASSERT_TRUE(WriteFileBytes(Work("messages.dat"), bytes));
    auto e = NetworkEngine();
    ASSERT_TRUE(e->ProcessPacket(true));
    EXPECT_EQ(e->Imported, 1);
    EXPECT_EQ(e->Failed, 1);
    // The cut message leaves nothing in the base, not even the part of its text that was there.
    ASSERT_EQ(ReadMessages(Seven()).size(), 1u);

    // A file ending inside a header block.
    ASSERT_TRUE(WriteFileBytes(Work("messages.dat"), QwkMessageFile("Hub", {HubMessage(7)}) + std::string(60, ' ')));
    auto f = NetworkEngine();
    ASSERT_TRUE(f->ProcessPacket(true));
    EXPECT_EQ(f->Imported, 1);
    EXPECT_EQ(f->Failed, 1);
}

TEST_F(QwkImportTest, LinesLongerThan255AreKeptWhole) {
    Commit();
    QwkTestMessage m = HubMessage(7);
    // Import does not wrap lines, unlike export, which breaks them at 79 characters.
    m.Lines = {std::string(300, 'x'), "end"};
    Packet({m});
    ASSERT_TRUE(NetworkEngine()->ProcessPacket(true));
    const auto stored = ReadMessages(Seven());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Lines, (std::vector<std::string>{std::string(300, 'x'), "end"}));
}

TEST_F(QwkImportTest, NetmailNeedsAnAddressAfterTheName) {
    RecMessageBase& net = tree.AddMessageBase(4, "netmail", "", kNetTypeNetmail);
    net.QwkNetwork = 1;
    net.QwkConference = 30;
    // The sender's address is chosen by the zone of the destination: a message to 3:280/1 goes out
    // from 3:280/9, not from the first address in the list.
    tree.Config.NetAddress[1] = RecNetAddress{3, 280, 9, 0};
    // Makes imported netmail carry the Crash attribute checked below.
    tree.Config.NetCrash = 1;
    Commit();
    QwkTestMessage ok = HubMessage(30);
    // The part after the @ becomes the destination address and only "Bob" is stored as the name.
    // Without an address, or with one that cannot be parsed, the message has nowhere to go and
    // counts as failed.
    ok.To = "Bob@3:280/1";
    QwkTestMessage bare = HubMessage(30);
    bare.To = "Bob";
    QwkTestMessage bad = HubMessage(30);
    bad.To = "Bob@nowhere";
    Packet({ok, bare, bad});
    auto e = NetworkEngine();
    ASSERT_TRUE(e->ProcessPacket(true));
    EXPECT_EQ(e->Imported, 1);
    EXPECT_EQ(e->Failed, 2);
    const auto stored = ReadMessages(BasePath(tree.MessageBases[3]));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].To, "Bob");
    EXPECT_EQ(stored[0].Dest.Zone, 3);
    EXPECT_EQ(stored[0].Dest.Net, 280);
    EXPECT_EQ(stored[0].Dest.Node, 1);
    EXPECT_EQ(stored[0].Orig.Node, 9);  // the own address of zone 3
    EXPECT_NE(stored[0].Attribute & JamAttr::Private, 0u);
    EXPECT_NE(stored[0].Attribute & JamAttr::Crash, 0u);
    EXPECT_NE(stored[0].Attribute & JamAttr::TypeNet, 0u);
}

TEST_F(QwkImportTest, MissingOrLinkedMessageFileIsNoPacket) {
    Commit();
    auto e = NetworkEngine();
    // With no message file there is no packet, and the result is false instead of an import of
    // zero messages.
    EXPECT_FALSE(e->ProcessPacket(true));
    // A link in the packet must not post a local file into a public base.
    const std::string secret = tmp.Path() + "secret.dat";
    ASSERT_TRUE(WriteFileBytes(secret, QwkMessageFile("x", {HubMessage(7)})));
    // The link points to a well-formed message file, so only the refusal to follow links can keep
    // its message out. The target must still be there afterwards.
    ASSERT_EQ(symlink(secret.c_str(), Work("MESSAGES.DAT").c_str()), 0);
    EXPECT_FALSE(e->ProcessPacket(true));
    EXPECT_TRUE(ReadMessages(Seven()).empty());
    EXPECT_TRUE(FileExists(secret));
}

TEST_F(QwkImportTest, MessageFileFoundInAnyCase) {
    Commit();
    // Names differ by case on this file system, so the engine has to search the directory instead
    // of opening the lower-case name.
    ASSERT_TRUE(WriteFileBytes(Work("MESSAGES.DAT"), QwkMessageFile("Hub", {HubMessage(7)})));
    auto e = NetworkEngine();
    ASSERT_TRUE(e->ProcessPacket(true));
    EXPECT_EQ(e->Imported, 1);
}

TEST_F(QwkImportTest, ToDoorFromTheHubIsIgnored) {
    RecMessageBase& b = tree.AddMessageBase(12, "twelve");
    // The base is in the scan by default, so a drop command that was obeyed would have something
    // to change.
    b.QwkScan = kScanOn;
    Commit();
    Packet({HubMessage(7)});
    // From a caller this line would ask for a change to area 12. Coming from the hub it must
    // change nothing: no drop is counted and no scan record is stored.
    ASSERT_TRUE(WriteFileBytes(Work("todoor.ext"), "AREA 12 D\r\n"));
    auto e = NetworkEngine();
    ASSERT_TRUE(e->ProcessPacket(true));
    EXPECT_EQ(e->Dropped, 0);
    RecMsgScan scan{};
    EXPECT_EQ(GetMsgScan(0, tree.MessageBases[3], scan), kMsgScanNone);
}

TEST_F(QwkImportTest, FailedWriteCountsAsFailed) {
    Commit();
    PostMessages(Seven(), {});  // the base exists: its creation writes nothing now
    Packet({HubMessage(7, "lost"), HubMessage(7, "kept")});
    // The first write of the first message (its text) fails.
    FaultFailNth(FaultOp::Write, 1, IoWriteError);
    auto e = NetworkEngine();
    ASSERT_TRUE(e->ProcessPacket(true));
    // The failure costs one message and not the packet. The second goes into the same base, where
    // nothing of the first may show up as a message.
    EXPECT_EQ(e->Imported, 1);
    EXPECT_EQ(e->Failed, 1);
    const auto stored = ReadMessages(Seven());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Subject, "kept");
}

}  // namespace
