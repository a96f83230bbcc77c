// Building network packets (REP for the hub) and resetting their marks.
#include <gtest/gtest.h>

#include "bbs/data/config.h"
#include "lib/platform/faults.h"
#include "tests/bbs/qwk/qwk_fixture.h"
#include "tests/support/qwkpacket.h"

namespace {

using namespace qwktest;
using testsupport::ParseQlr;
using testsupport::ParseQwkMessageFile;
using testsupport::QwkTestPacket;
using testsupport::ReadFileBytes;

// Builds network packets against two bases that belong to the network and one that does not. Each
// test may still change the tree after SetUp, but has to do so before Commit, which writes it to
// disk and loads Config from it.
class QwkBuildTest : public QwkTest {
protected:
    void SetUp() override {
        QwkTest::SetUp();
        AddNetworkBases();
    }
    // The record index is one less than the base number: index 1 is base 2, which carries
    // conference 7, and index 2 is base 3 with conference 8.
    std::string Seven() const { return BasePath(tree.MessageBases[1]); }
    std::string Eight() const { return BasePath(tree.MessageBases[2]); }
    // Parses the message file from disk on each call, so it shows the packet built last.
    QwkTestPacket Rep() const { return ParseQwkMessageFile(ReadFileBytes(Work(std::string(kPacketId) + ".msg"))); }
    // One entry for each live message, in base order, read from the stored attribute and not from
    // the engine.
    std::vector<bool> SentMarks(const std::string& base) const {
        std::vector<bool> out;
        for (const Stored& s : ReadMessages(base)) out.push_back(s.Sent());
        return out;
    }
};

TEST_F(QwkBuildTest, RepCarriesNewMessagesAndMarksThem) {
    Commit();
    Msg reply;
    reply.From = "Bob";
    reply.To = "Alice";
    reply.Subject = "Re: Hello";
    reply.ReplyTo = 1;
    reply.Kludges = {"MSGID: 2:250/1 12345678"};
    reply.Lines = {"Thanks.", "", "-- Bob"};
    PostMessages(Seven(), {Msg{}, reply});
    PostMessages(Eight(), {Msg{}});
    PostMessages(BasePath(tree.MessageBases[0]), {Msg{}});  // first base: never in a network packet

    auto e = NetworkEngine();
    ASSERT_TRUE(e->CreatePacket(true));
    EXPECT_EQ(e->MsgCount, 3);
    EXPECT_EQ(e->ConfCount, 2);
    const QwkTestPacket p = Rep();
    ASSERT_EQ(p.Error, "");
    // The packet id has 6 characters; blanks fill the rest of the 128-byte first block.
    EXPECT_EQ(p.FirstBlock, std::string(kPacketId) + std::string(128 - 6, ' '));
    ASSERT_EQ(p.Messages.size(), 3u);
    const auto& m = p.Messages[1];
    EXPECT_EQ(m.Status, ' ');
    // In a network packet this field carries the conference number, not the number of the message
    // in its base.
    EXPECT_EQ(m.Number, "7");
    EXPECT_EQ(m.Date, "02/17/20");
    EXPECT_EQ(m.Time, "09:45");
    EXPECT_EQ(m.From, "Bob");
    EXPECT_EQ(m.To, "Alice");
    EXPECT_EQ(m.Subject, "Re: Hello");
    EXPECT_EQ(m.Reference, "1");
    EXPECT_EQ(m.Conference, 7);
    EXPECT_EQ(m.Logical, 2);
    EXPECT_EQ(m.RawHeader.substr(96, 12), std::string(12, ' '));
    EXPECT_EQ(static_cast<unsigned char>(m.RawHeader[122]), 0xFF);
    // No kludge line goes into a packet.
    EXPECT_EQ(m.Lines, (std::vector<std::string>{"Thanks.", "", "-- Bob"}));
    EXPECT_EQ(p.Messages[2].Conference, 8);
    EXPECT_EQ(p.Messages[2].Number, "8");

    EXPECT_EQ(SentMarks(Seven()), (std::vector<bool>{true, true}));
    EXPECT_EQ(SentMarks(BasePath(tree.MessageBases[0])), (std::vector<bool>{false}));
    // Each pair is a base number and the first message sent from it. Base 2 therefore has 1
    // although two messages went out; a base that sent nothing has 0.
    EXPECT_EQ(ParseQlr(ReadFileBytes(Work("qlr.dat"))),
              (std::vector<std::pair<std::uint16_t, std::int32_t>>{{2, 1}, {3, 1}}));

    // A fresh engine knows nothing of the first run, so only the marks stored in the bases keep
    // the messages from going twice. What remains is the first block alone.
    auto again = NetworkEngine();
    ASSERT_TRUE(again->CreatePacket(true));
    EXPECT_EQ(again->MsgCount, 0);
    EXPECT_EQ(ReadFileBytes(Work(std::string(kPacketId) + ".msg")).size(), 128u);
}

TEST_F(QwkBuildTest, BlockCountsOfEmptyAndExactlyOneBlockTexts) {
    Commit();
    Msg empty;
    // A default message has one line of text, which must go to get a header without text blocks.
    empty.Lines.clear();
    Msg exact;  // 63 + 1 + 63 + 1 = 128 bytes
    exact.Lines = {std::string(63, 'a'), std::string(63, 'b')};
    PostMessages(Seven(), {empty, exact});
    ASSERT_TRUE(NetworkEngine()->CreatePacket(true));
    const std::string bytes = ReadFileBytes(Work(std::string(kPacketId) + ".msg"));
    ASSERT_EQ(bytes.size(), 128u * 4);  // first block, header, header + one text block
    const QwkTestPacket p = Rep();
    ASSERT_EQ(p.Messages.size(), 2u);
    // The count includes the header block, so a message without text has 1, and 128 bytes of text
    // give 2.
    EXPECT_EQ(p.Messages[0].BlocksField, "1     ");
    EXPECT_EQ(p.Messages[1].BlocksField, "2     ");
    EXPECT_EQ(p.Messages[1].RawText.back(), static_cast<char>(0xE3));  // no blank filling
}

TEST_F(QwkBuildTest, ExtendedLinesOnlyForFieldsLongerThan25) {
    Commit();
    Msg m;
    // Exactly 25 characters still fit the header field and get no extra line; the subject, one
    // character longer, does.
    m.From = std::string(25, 'F');
    m.Subject = std::string(26, 'S');
    m.Lines = {"Body"};
    PostMessages(Seven(), {m});
    ASSERT_TRUE(NetworkEngine(true)->CreatePacket(true));
    const QwkTestPacket p = Rep();
    ASSERT_EQ(p.Messages.size(), 1u);
    EXPECT_EQ(p.Messages[0].Lines, (std::vector<std::string>{"Subject: " + m.Subject, "", "Body"}));
    // The header keeps the first 25 characters even though the whole subject stands in the text.
    EXPECT_EQ(p.Messages[0].Subject, std::string(25, 'S'));
    // 9 + 26 + 1, 1, 4 + 1 = 42 bytes: one text block.
    EXPECT_EQ(p.Messages[0].BlocksField, "2     ");
}

TEST_F(QwkBuildTest, WithoutExtendedLongFieldsAreOnlyCut) {
    Commit();
    Msg m;
    m.To = std::string(40, 'T');
    PostMessages(Seven(), {m});
    ASSERT_TRUE(NetworkEngine(false)->CreatePacket(true));
    const QwkTestPacket p = Rep();
    ASSERT_EQ(p.Messages.size(), 1u);
    EXPECT_EQ(p.Messages[0].To, std::string(25, 'T'));
    // With the option off, the 15 characters that were cut are not carried anywhere else in the
    // packet.
    EXPECT_EQ(p.Messages[0].Lines, m.Lines);
}

TEST_F(QwkBuildTest, MaxBaseLeavesTheRestUnmarked) {
    // Limits have to be set before Commit, since the engine works from the loaded Config and not
    // from the tree.
    tree.Config.QwkMaxBase = 2;
    Commit();
    PostMessages(Seven(), std::vector<Msg>(5));
    auto e = NetworkEngine();
    ASSERT_TRUE(e->CreatePacket(true));
    EXPECT_EQ(e->MsgCount, 2);
    EXPECT_EQ(SentMarks(Seven()), (std::vector<bool>{true, true, false, false, false}));
    // The next packet goes on where the first stopped and takes messages 3 and 4, leaving the
    // fifth.
    auto next = NetworkEngine();
    ASSERT_TRUE(next->CreatePacket(true));
    EXPECT_EQ(next->MsgCount, 2);
}

TEST_F(QwkBuildTest, MaxPacketStillRecordsLaterBases) {
    // The limit is used up in the second base: two messages from the first and one from the second
    // make 3. The third base sends nothing but is still recorded, with 0.
    tree.Config.QwkMaxPacket = 3;
    RecMessageBase& nine = tree.AddMessageBase(4, "qwknine", "NINE", kNetTypeEchomail);
    nine.QwkNetwork = 1;
    nine.QwkConference = 9;
    Commit();
    PostMessages(Seven(), std::vector<Msg>(2));
    PostMessages(Eight(), std::vector<Msg>(2));
    PostMessages(BasePath(tree.MessageBases[3]), std::vector<Msg>(1));
    auto e = NetworkEngine();
    ASSERT_TRUE(e->CreatePacket(true));
    EXPECT_EQ(e->MsgCount, 3);
    EXPECT_EQ(ParseQlr(ReadFileBytes(Work("qlr.dat"))),
              (std::vector<std::pair<std::uint16_t, std::int32_t>>{{2, 1}, {3, 1}, {4, 0}}));
    EXPECT_EQ(SentMarks(Eight()), (std::vector<bool>{true, false}));
}

TEST_F(QwkBuildTest, MessagesFromTheHubNeverGoBack) {
    Commit();
    Msg fromHub;
    // The packet id is "HUBNET", so the lower-case spelling shows that the comparison ignores
    // case.
    fromHub.Kludges = {"QSRC hubnet"};  // its mark was cleared by a reset
    Msg otherNet;
    otherNet.Kludges = {"QSRC OTHERNET"};
    PostMessages(Seven(), {fromHub, otherNet});
    auto e = NetworkEngine();
    ASSERT_TRUE(e->CreatePacket(true));
    EXPECT_EQ(e->MsgCount, 1);
    // The hub's message is left out of the packet but gets its mark again, so later packets pass
    // over it. A message from another network is sent as usual.
    EXPECT_EQ(SentMarks(Seven()), (std::vector<bool>{true, true}));
}

TEST_F(QwkBuildTest, PrivateMessagesGoOutLikePublicOnes) {
    Commit();
    Msg priv;
    priv.Private = true;
    priv.To = "Somebody";
    PostMessages(Seven(), {priv});
    ASSERT_TRUE(NetworkEngine()->CreatePacket(true));
    const QwkTestPacket p = Rep();
    ASSERT_EQ(p.Messages.size(), 1u);
    // The status is the same blank a public message has; nothing in it tells the hub that the
    // message was private.
    EXPECT_EQ(p.Messages[0].Status, ' ');
    EXPECT_EQ(p.Messages[0].To, "Somebody");
}

TEST_F(QwkBuildTest, OnlyBasesOfTheUsersNetwork) {
    RecMessageBase& other = tree.AddMessageBase(4, "othernet", "OTHER", kNetTypeEchomail);
    // The conference number equals that of the base for conference 7, so only the network number
    // can keep this base out.
    other.QwkNetwork = 2;
    other.QwkConference = 7;
    RecMessageBase& netmail = tree.AddMessageBase(5, "netmail", "", kNetTypeNetmail);
    netmail.QwkNetwork = 1;
    netmail.QwkConference = 20;
    Commit();
    PostMessages(BasePath(tree.MessageBases[3]), {Msg{}});
    PostMessages(BasePath(tree.MessageBases[4]), {Msg{}});
    auto e = NetworkEngine();
    ASSERT_TRUE(e->CreatePacket(true));
    EXPECT_EQ(e->MsgCount, 0);
    // Just the two echomail bases of network 1 count; the netmail base is left out although its
    // network matches.
    EXPECT_EQ(e->ConfCount, 2);

    RecUser noNet = NetworkUser();
    // A user without a network must get no conferences at all. The engine is built by hand because
    // the fixture's helper always uses network 1.
    noNet.QwkNetwork = 0;
    TQWKEngine none(work, kPacketId, noNet, 999);
    none.NetworkMode = true;
    ASSERT_TRUE(none.CreatePacket(true));
    EXPECT_EQ(none.ConfCount, 0);
}

// The first base is excluded by its position, whatever its settings: here it has the right type
// and network and still sends nothing, keeps its message unmarked and has no entry in qlr.dat.
TEST_F(QwkBuildTest, FirstBaseNeverTakesPartEvenWhenItCarriesTheNetwork) {
    tree.MessageBases[0].NetType = kNetTypeEchomail;
    tree.MessageBases[0].QwkNetwork = 1;
    tree.MessageBases[0].QwkConference = 5;
    Commit();
    PostMessages(BasePath(tree.MessageBases[0]), {Msg{}});
    PostMessages(Seven(), {Msg{}});
    auto e = NetworkEngine();
    ASSERT_TRUE(e->CreatePacket(true));
    EXPECT_EQ(e->MsgCount, 1);
    EXPECT_EQ(e->ConfCount, 2);
    ASSERT_EQ(Rep().Messages.size(), 1u);
    EXPECT_EQ(Rep().Messages[0].Conference, 7);
    EXPECT_EQ(SentMarks(BasePath(tree.MessageBases[0])), (std::vector<bool>{false}));
    EXPECT_EQ(ParseQlr(ReadFileBytes(Work("qlr.dat"))),
              (std::vector<std::pair<std::uint16_t, std::int32_t>>{{2, 1}, {3, 0}}));
}

TEST_F(QwkBuildTest, ResetMakesTheSameMessagesGoAgain) {
    Commit();
    PostMessages(Seven(), std::vector<Msg>(3));
    PostMessages(Eight(), std::vector<Msg>(1));
    ASSERT_TRUE(NetworkEngine()->CreatePacket(true));
    const std::string first = ReadFileBytes(Work(std::string(kPacketId) + ".msg"));
    // A later message of the base loses its mark too, whoever set it.
    Msg marked;
    // This message was never part of a packet. Reset clears marks from the recorded first message
    // to the end of the base, so it goes out next time and the count becomes 4 + 1 = 5.
    marked.Sent = true;
    PostMessages(Seven(), {marked});

    // A new engine reads qlr.dat, as after a failed delivery.
    auto reset = NetworkEngine();
    ASSERT_TRUE(reset->ResetExportPointers());
    EXPECT_EQ(SentMarks(Seven()), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(SentMarks(Eight()), (std::vector<bool>{false}));
    auto again = NetworkEngine();
    ASSERT_TRUE(again->CreatePacket(true));
    EXPECT_EQ(again->MsgCount, 5);
    const std::string second = ReadFileBytes(Work(std::string(kPacketId) + ".msg"));
    // Seven blocks are the first block plus three messages of two blocks each. After them the
    // packets differ, because the added message now comes before those of the other base.
    EXPECT_EQ(second.substr(0, 128 * 7), first.substr(0, 128 * 7));
}

TEST_F(QwkBuildTest, MessageFileThatCannotBeCreatedIsReported) {
    Commit();
    PostMessages(Seven(), std::vector<Msg>(2));
    // Armed after the posts, so that the first file creation counted is one made by the engine.
    FaultFailNth(FaultOp::Create, 1, IoWriteError);
    auto e = NetworkEngine();
    EXPECT_FALSE(e->CreatePacket(true));
    EXPECT_EQ(e->BuildError, IoWriteError);
    // The message file has to exist before any mark is set; otherwise messages would count as sent
    // without ever being in a packet.
    EXPECT_EQ(SentMarks(Seven()), (std::vector<bool>{false, false}));
}

TEST_F(QwkBuildTest, WriteFailureIsReportedAndTheMarksCanBeReset) {
    Commit();
    PostMessages(Seven(), std::vector<Msg>(3));
    // Two writes mark each message (its header, the base header), then
    // qlr.dat and the message file are written out at their close.
    FaultFailNth(FaultOp::Write, 8, IoWriteError);
    auto e = NetworkEngine();
    EXPECT_FALSE(e->CreatePacket(true));
    EXPECT_EQ(e->BuildError, IoWriteError);
    // The marks are already stored when the failure appears, so the caller has to reset them or
    // the three messages would be lost to later packets.
    EXPECT_EQ(SentMarks(Seven()), (std::vector<bool>{true, true, true}));
    ASSERT_TRUE(e->ResetExportPointers());
    EXPECT_EQ(SentMarks(Seven()), (std::vector<bool>{false, false, false}));
}

TEST_F(QwkBuildTest, MessageWhoseMarkCannotBeStoredWaitsForTheNextPacket) {
    Commit();
    Msg first, second;
    first.Subject = "first";
    second.Subject = "second";
    PostMessages(Seven(), {first, second});
    FaultFailNth(FaultOp::Write, 1, IoWriteError);  // the first message's header
    auto e = NetworkEngine();
    // One mark that cannot be stored does not fail the packet. The message is left out, since
    // sending it unmarked would send it again with the next one.
    ASSERT_TRUE(e->CreatePacket(true));
    EXPECT_EQ(e->MsgCount, 1);
    const QwkTestPacket p = Rep();
    ASSERT_EQ(p.Messages.size(), 1u);
    EXPECT_EQ(p.Messages[0].Subject, "second");
    EXPECT_EQ(SentMarks(Seven()), (std::vector<bool>{false, true}));
}

TEST_F(QwkBuildTest, LongLinesAreBrokenAt79) {
    Commit();
    Msg m;
    // The line has 50 + 1 + 50 = 101 characters. It is broken at the space, not in the middle of a
    // word, and the space stays at the end of the first part.
    m.Lines = {std::string(50, 'a') + " " + std::string(50, 'b')};
    PostMessages(Seven(), {m});
    ASSERT_TRUE(NetworkEngine()->CreatePacket(true));
    const QwkTestPacket p = Rep();
    ASSERT_EQ(p.Messages.size(), 1u);
    EXPECT_EQ(p.Messages[0].Lines, (std::vector<std::string>{std::string(50, 'a') + " ", std::string(50, 'b')}));
}

}  // namespace
