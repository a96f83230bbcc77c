/*
 * Follows a whole request from the addressee check to the reply packet: who is answered, how
 * passwords are compared, which lines are carried out, and how replies are addressed, split,
 * encrypted and logged. Each test fills the tree, writes it with WriteTree and then calls Request,
 * whose result tells whether the message was taken as a request, not whether its commands
 * succeeded. Effects are read from the link files, the stored node record, the reply packet, the
 * log and the writer's counter. The encrypted tests build their message themselves, as it has to
 * be encrypted between reading and handling.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/msgcrypt/msgcrypt.h"
#include "lib/loaders/loaders.h"
#include "tests/bbs/areafix/areafix_fixture.h"

namespace areafixtest {
namespace {

using testsupport::FileExists;
using testsupport::PktHeaderSpec;

// Adds nothing to the base fixture: unlike a fixture with a ready tree, each test adds its own
// areas and must call WriteTree before the request.
class RequestTest : public AreaFixTest {};

// The name is compared without regard to case but otherwise exactly, so a blank before, after or
// inside it makes the message ordinary mail. The table has four names that match, hence the four
// replies at the end.
TEST_F(RequestTest, AddresseeDecidesWhatIsARequest) {
    AddEcho(1, "ECHO.ONE");
    WriteTree();
    struct Case {
        std::string to;
        bool request;
    } cases[] = {
        {"AREAFIX", true}, {"areafix", true}, {"AreaFix", true}, {"filefix", true},
        {"AREAFIX ", false}, {"AREA FIX", false}, {" AREAFIX", false}, {"Sysop", false}, {"", false},
    };
    // A running total, since the writer's counter is not reset between rows. It must rise with
    // each request and stay put for other messages.
    std::int32_t requests = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(Request({"%LIST"}, "secret", c.to), c.request) << "[" << c.to << "]";
        if (c.request) ++requests;
        EXPECT_EQ(writer.NetCount, requests) << c.to;
    }
    // Each request got its reply; the other messages none.
    EXPECT_EQ(Replies().size(), 4u);
}

TEST_F(RequestTest, ReplyMessage) {
    AddEcho(1, "ECHO.ONE");
    WriteTree();
    ASSERT_TRUE(Request({"%LIST"}));
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    const ReplyMessage& m = replies[0];
    EXPECT_EQ(m.To, "John Node");
    EXPECT_EQ(m.From, "AREAFIX");
    EXPECT_EQ(m.Subject, "AREAFIX response");
    EXPECT_EQ(m.MsgHeader.Attribute, 257);
    EXPECT_EQ(m.MsgHeader.OrigNet, 250);
    EXPECT_EQ(m.MsgHeader.OrigNode, 1);
    EXPECT_EQ(m.MsgHeader.DestNode, 10);
    // The message carries the date as text, while the packet header below holds numbers and counts
    // months from 0, so February is 1 there.
    EXPECT_EQ(std::string(m.MsgHeader.DateTime), "16 Feb 20  12:00:00");
    EXPECT_EQ(m.PacketHeader.OrigNode, 1);
    EXPECT_EQ(m.PacketHeader.DestNode, 10);
    EXPECT_EQ(m.PacketHeader.OrigZone, 2);
    EXPECT_EQ(m.PacketHeader.Year, 2020);
    EXPECT_EQ(m.PacketHeader.Month, 1);
    EXPECT_EQ(m.PacketHeader.ProductLow, 254);
    EXPECT_EQ(m.PacketHeader.ProductHigh, 254);
    EXPECT_EQ(m.PacketHeader.CapWord, 1);
    // The password field has eight bytes, and the explicit length brings the padding into the
    // comparison: "PKTPW" must be followed by three zero bytes.
    EXPECT_EQ(std::string(m.PacketHeader.Password, 8), std::string("PKTPW\0\0\0", 8));
    // The full text of a one-area reply. The control lines come first, with the destination ahead
    // of the origin in INTL, and the body that ReplyBody returns in other tests starts after them.
    const std::vector<std::string> want = {
        "\x01INTL 2:250/10 2:250/1",
        "\x01TID: Tavrin BBS 1.12 A45",
        "Your AREAFIX request has been processed",
        "",
        "Command: %LIST",
        " Result: List of all areas:",
        ListLine("ECHO.ONE", "echo_one"),
    };
    EXPECT_EQ(m.Lines, want);
}

// The node is point 3 and the system itself point 7. The request goes from 3 to 7, so the reply
// must swap them: TOPT 3 and FMPT 7. INTL holds the addresses without points.
TEST_F(RequestTest, PointsGetTheirKludges) {
    Node().Address = RecNetAddress{2, 250, 10, 3};
    tree.Config.NetAddress[0].Point = 7;
    WriteTree();
    PktHeaderSpec h;
    // The packet header has to name the same points as the kludges in the message, because the
    // sender is looked up by an address that includes its point.
    h.OrigPoint = 3;
    h.PointNet = true;
    h.DestPoint = 7;
    // The message's own points come from its kludges.
    ASSERT_TRUE(Request({"\x01TOPT 7", "\x01" "FMPT 3", "%HELP"}, "secret", "AREAFIX", h));
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_GE(replies[0].Lines.size(), 5u);
    EXPECT_EQ(replies[0].Lines[0], "\x01INTL 2:250/10 2:250/1");
    // The point lines follow INTL and TID, which moves the body to index 4 here instead of 2.
    EXPECT_EQ(replies[0].Lines[2], "\x01TOPT 3");
    EXPECT_EQ(replies[0].Lines[3], "\x01" "FMPT 7");
    EXPECT_EQ(replies[0].Lines[4], "Your AREAFIX request has been processed");
}

// After a wrong password the reply has no "Command:" lines at all: the request is refused as a
// whole before its first command. The area link and the stored password are checked because the
// two commands would change one each.
TEST_F(RequestTest, WrongPasswordDoesNothing) {
    RecMessageBase& one = AddEcho(1, "ECHO.ONE");
    WriteTree();
    ASSERT_TRUE(Request({"+ECHO.ONE", "%PWD OTHER"}, "guess"));
    EXPECT_EQ(ReplyBody(),
              (std::vector<std::string>{"Your AREAFIX request has been processed", "", "Invalid password"}));
    EXPECT_TRUE(Links(one).empty());
    EXPECT_EQ(StoredNode().AreaFixPassword.Str(), "SECRET");
    // An ASSERT, so that the pointer from FindLog on the next line is not null.
    ASSERT_TRUE(LogMentions("  Invalid password"));
    EXPECT_EQ(FindLog("  Invalid password")->Marker, '!');
}

// The subject loses its outer blanks and case is ignored on both sides, but the stored password
// keeps its blanks. That is why "SECRET " fails even against the same text: the subject has become
// "SECRET" by the time they are compared.
TEST_F(RequestTest, PasswordComparison) {
    struct Case {
        std::string stored, subject;
        bool matches;
    } cases[] = {
        {"SECRET", "secret", true},
        {"SECRET", "  SeCrEt  ", true},
        {"secret", "SECRET", true},
        {"SECRET ", "SECRET ", false},  // a stored trailing blank never matches
        {"SECRET", "SECRETS", false},
        {"", "", false},                // an empty stored password opens nothing
        {"", "  ", false},
    };
    RecMessageBase& one = AddEcho(1, "ECHO.ONE");
    for (const auto& c : cases) {
        Node().AreaFixPassword.SetClean(c.stored);
        WriteTree();
        RemoveFile(ReplyPacket());
        // A matching row leaves the node linked, which would make the next row look like a match
        // as well.
        RemoveNodeLink(one, kNode);
        ASSERT_TRUE(Request({"+ECHO.ONE"}, c.subject));
        EXPECT_EQ(Links(one).count(kNode), c.matches ? 1u : 0u) << "[" << c.stored << "] [" << c.subject << "]";
        const auto body = ReplyBody();
        ASSERT_GE(body.size(), 3u);
        // An equality of two conditions: the refusal must be there when the row should not match
        // and must be absent when it should.
        EXPECT_EQ(body[2] == "Invalid password", !c.matches) << "[" << c.stored << "] [" << c.subject << "]";
    }
}

// The message still counts as a request and is used up, but there is no known node to answer. The
// outbound directory must stay empty, not merely lack a packet for this address.
TEST_F(RequestTest, UnknownSenderGetsNoReply) {
    RecMessageBase& one = AddEcho(1, "ECHO.ONE");
    WriteTree();
    PktHeaderSpec h;
    h.OrigNode = 99;
    ASSERT_TRUE(Request({"+ECHO.ONE"}, "secret", "AREAFIX", h));
    EXPECT_EQ(writer.NetCount, 1);
    EXPECT_TRUE(Links(one).empty());
    EXPECT_TRUE(ListPlainFiles(Config.OutboundPath.Str()).empty());
    const LogLine* l = FindLog("  AREAFIX received from unknown address 2:250/99");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Level, 1);
    EXPECT_EQ(l->Marker, '!');
}

// The password is right and the node known, so the Unsecure flag is the one thing that stops these
// requests. Both addressees are tried, and no reply is sent. The log has the name in upper case
// although the message was sent to "FileFix".
TEST_F(RequestTest, UnsecureInboundIsNeverCarriedOut) {
    RecMessageBase& one = AddEcho(1, "ECHO.ONE");
    WriteTree();
    ctx.Unsecure = true;
    ASSERT_TRUE(Request({"+ECHO.ONE", "%PWD NEWPASS"}, "secret", "FileFix"));
    ASSERT_TRUE(Request({"+ECHO.ONE", "%PWD NEWPASS"}));
    EXPECT_EQ(writer.NetCount, 2);
    EXPECT_TRUE(Links(one).empty());
    EXPECT_EQ(StoredNode().AreaFixPassword.Str(), "SECRET");
    EXPECT_FALSE(FileExists(ReplyPacket()));
    const LogLine* l = FindLog("AREAFIX request from 2:250/10 in the unsecure inbound");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Level, 1);
    EXPECT_TRUE(LogMentions("FILEFIX request from 2:250/10 in the unsecure inbound"));
}

// Active set to 0 does not bar a node from this service: the command is carried out and answered
// as usual.
TEST_F(RequestTest, InactiveNodeIsAnswered) {
    RecMessageBase& one = AddEcho(1, "ECHO.ONE");
    Node().Active = 0;
    WriteTree();
    ASSERT_TRUE(Request({"+ECHO.ONE"}));
    EXPECT_EQ(Links(one).count(kNode), 1u);
    EXPECT_EQ(Results(), std::vector<std::string>{" Result: Echo will now be exported"});
    EXPECT_TRUE(LogMentions("  AREAFIX received from 2:250/10"));
}

// ECHO.TWO is named twice and must stay unlinked, first because after a comma it is just the
// option text of another command, then because it stands below the tear line. ECHO.THREE is linked
// although its rescan option is invalid.
TEST_F(RequestTest, CommandLinesAndTearLine) {
    AddEcho(1, "ECHO.ONE");
    AddEcho(2, "ECHO.TWO");
    AddEcho(3, "ECHO.THREE");
    WriteTree();
    // The references are taken after the last AddEcho, as adding a base may move those already in
    // the container.
    const RecMessageBase& one = tree.MessageBases[0];
    const RecMessageBase& two = tree.MessageBases[1];
    const RecMessageBase& three = tree.MessageBases[2];
    ASSERT_TRUE(Request({"\x01MSGID: 2:250/10 12345678", "", "+ECHO.ONE,+ECHO.TWO", "echo.three R=x", "SEEN-BY: 250/1",
                         "--- tear", "+ECHO.TWO", " * Origin: somewhere (2:250/10)"}));
    EXPECT_EQ(Links(one).count(kNode), 1u);
    EXPECT_TRUE(Links(two).empty());
    EXPECT_EQ(Links(three).count(kNode), 1u);
    EXPECT_EQ(ReplyBody(), (std::vector<std::string>{
                               "Your AREAFIX request has been processed",
                               "",
                               "Command: +ECHO.ONE [+ECHO.TWO]",
                               " Result: Echo will now be exported",
                               "",
                               "Command: ECHO.THREE [R=X]",
                               " Result: Echo will now be exported",
                               " Result: Invalid rescan command",
                           }));
    // The command is logged at level 3 with word and options in separate brackets, which shows how
    // the line was split.
    const LogLine* l = FindLog("  AREAFIX command [+ECHO.ONE] [+ECHO.TWO]");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Level, 3);
    EXPECT_EQ(l->Marker, '-');
}

// Both %HELP commands are acknowledged where they stand, while the text itself comes once, after
// the last command and a blank line. Blank lines in the help file are kept. A line of 300
// characters is cut to 79 and not wrapped, so its rest is lost.
TEST_F(RequestTest, HelpIsAppendedOnceAtTheEnd) {
    AddEcho(1, "ECHO.ONE");
    WriteTree();
    const std::string longLine(300, 'x');
    ASSERT_TRUE(testsupport::WriteFileBytes(Config.DataPath.Str() + "areafixhelp.txt",
                                            "Send %LIST for areas.\r\n\r\n" + longLine + "\r\n"));
    ASSERT_TRUE(Request({"%HELP", "%LINKED", "%HELP"}));
    EXPECT_EQ(ReplyBody(), (std::vector<std::string>{
                               "Your AREAFIX request has been processed",
                               "",
                               "Command: %HELP",
                               " Result: Help included at end of message",
                               "",
                               "Command: %LINKED",
                               " Result: List of all linked areas:",
                               "",
                               "Command: %HELP",
                               " Result: Help included at end of message",
                               "",
                               "Send %LIST for areas.",
                               "",
                               std::string(79, 'x'),
                           }));
}

// No help file is written here. The result line still promises the help, and the reply must end
// there, without the blank line that would introduce the text.
TEST_F(RequestTest, MissingHelpFileLeavesTheReplyWithout) {
    WriteTree();
    ASSERT_TRUE(Request({"%HELP"}, "secret", "FILEFIX"));
    EXPECT_EQ(ReplyBody(), (std::vector<std::string>{"Your FILEFIX request has been processed", "",
                                                     "Command: %HELP", " Result: Help included at end of message"}));
}

// The body has 4 lines before the list and 1500 areas, 1504 in all. A message holds at most 1000
// lines including its two control lines, so the first takes 998 body lines and the second the
// other 506.
TEST_F(RequestTest, LongReplyContinuesInFurtherMessages) {
    constexpr int kAreas = 1500;
    for (int i = 0; i < kAreas; ++i) AddEcho(static_cast<std::uint16_t>(i + 1), "AREA." + std::to_string(i));
    WriteTree();
    ASSERT_TRUE(Request({"%LIST"}));
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].Subject, "AREAFIX response (1/2)");
    EXPECT_EQ(replies[1].Subject, "AREAFIX response (2/2)");
    for (const auto& m : replies) {
        EXPECT_LE(m.Lines.size(), 1000u);
        ASSERT_GE(m.Lines.size(), 2u);
        EXPECT_EQ(m.Lines[0], "\x01INTL 2:250/10 2:250/1");
        EXPECT_EQ(m.Lines[1], "\x01TID: Tavrin BBS 1.12 A45");
    }
    EXPECT_EQ(replies[0].Lines.size(), 1000u);
    // ReplyBody joins the parts and drops their control lines. A body of exactly 1504 lines means
    // that the heading is not repeated in the second message.
    const std::vector<std::string> body = ReplyBody();
    ASSERT_EQ(body.size(), 4u + kAreas);
    EXPECT_EQ(body[3], " Result: List of all areas:");
    // Checks the order across the break as well: with 998 body lines in the first message,
    // AREA.993 is its last area and AREA.994 opens the second. ASSERT stops at the first mismatch,
    // as one lost line would shift all those after it.
    for (int i = 0; i < kAreas; ++i) {
        const std::string tag = "AREA." + std::to_string(i);
        ASSERT_EQ(body[4 + static_cast<std::size_t>(i)], ListLine(tag, LowerName(tag))) << i;
    }
}

TEST_F(RequestTest, ReplyThatCannotBeWrittenIsLogged) {
    RecMessageBase& one = AddEcho(1, "ECHO.ONE");
    WriteTree();
    // A directory where the netmail packet should be.
    ASSERT_TRUE(CreateDirPath(ReplyPacket() + "/"));
    // The request still counts as handled when its reply cannot be written, so the caller sees
    // true and the failure appears in the log alone.
    ASSERT_TRUE(Request({"+ECHO.ONE"}));
    EXPECT_FALSE(IsPlainFile(ReplyPacket()));
    const LogLine* l = FindLog("  Cannot write AREAFIX reply to 2:250/10: Access denied (5)");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Level, 1);
    EXPECT_EQ(l->Marker, '!');
    // The command itself was carried out.
    EXPECT_EQ(Links(one).count(kNode), 1u);
}

// Needs the crypt library loaded, so it wraps the plain fixture with loading and unloading.
// TearDown undoes the steps in reverse order, the library going before the base fixture.
class EncryptedRequestTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        CryptLayerSeamReset();
        LoadCryptLibrary();
        // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without
        // the library.
        ASSERT_TRUE(CryptLibAvailable);
    }
    void TearDown() override {
        UnloadCryptLibrary();
        CryptLayerSeamReset();
        RequestTest::TearDown();
    }

    // The request encrypted with the password, as the node would send it.
    bool EncryptedRequest(const std::vector<std::string>& lines, const std::string& password) {
        // The message is written to a packet in clear and read back, then encrypted inside the
        // reader and handed to the handler from there. The reader must have a message loaded
        // before it can be encrypted. The subject carries the AreaFix password, which the handler
        // can compare only after it has decrypted the message.
        testsupport::PktMessageSpec m;
        m.To = "AREAFIX";
        m.From = "John Node";
        m.Subject = "secret";
        for (const auto& l : lines) m.Text += l + "\r";
        const std::string plain = dir.Path() + "plain.pkt";
        EXPECT_TRUE(testsupport::WriteFileBytes(plain, testsupport::PktBytes({}, {m})));
        TPKTReader reader;
        EXPECT_EQ(reader.OpenPacket(plain), PktStatus::Ok);
        EXPECT_EQ(reader.ReadMessage(), PktStatus::Ok);
        EXPECT_EQ(EncryptReaderMessage(reader, password), MsgCryptResult::Done);
        return HandleAreaFixRequest(reader, ctx);
    }
};

// The node's key serves both ways: it opens the request and encrypts the reply. The packet is read
// directly here because the text must be decrypted before it can be compared.
TEST_F(EncryptedRequestTest, RequestAndReplyAreEncrypted) {
    RecMessageBase& one = AddEcho(1, "ECHO.ONE");
    Node().CryptPassword.SetClean("Shared secret");
    WriteTree();
    ASSERT_TRUE(EncryptedRequest({"+ECHO.ONE"}, "Shared secret"));
    EXPECT_EQ(Links(one).count(kNode), 1u);
    TPKTReader back;
    ASSERT_EQ(back.OpenPacket(ReplyPacket()), PktStatus::Ok);
    ASSERT_EQ(back.ReadMessage(), PktStatus::Ok);
    // The subject must start with the marker before decryption, and the real one must be back
    // after it, so a reply sent in clear fails here.
    EXPECT_EQ(back.MsgSubject.compare(0, kCryptMarker.size(), kCryptMarker), 0);
    ASSERT_EQ(DecryptMessage(back, "Shared secret"), MsgCryptResult::Done);
    EXPECT_EQ(back.MsgSubject, "AREAFIX response");
    const std::vector<std::string> lines(back.Lines().begin(), back.Lines().end());
    EXPECT_EQ(lines, (std::vector<std::string>{"\x01INTL 2:250/10 2:250/1", "\x01TID: Tavrin BBS 1.12 A45",
                                               "Your AREAFIX request has been processed", "",
                                               "Command: +ECHO.ONE", " Result: Echo will now be exported"}));
}

// The request cannot be read with the node's key and is treated like one with a wrong password.
// The reply is encrypted with the key stored for the node, not with the one the sender used.
TEST_F(EncryptedRequestTest, WrongKeyIsAnInvalidPassword) {
    RecMessageBase& one = AddEcho(1, "ECHO.ONE");
    Node().CryptPassword.SetClean("Shared secret");
    WriteTree();
    ASSERT_TRUE(EncryptedRequest({"+ECHO.ONE"}, "Another one"));
    EXPECT_TRUE(Links(one).empty());
    EXPECT_TRUE(LogMentions("  Failed data validation"));
    TPKTReader back;
    ASSERT_EQ(back.OpenPacket(ReplyPacket()), PktStatus::Ok);
    ASSERT_EQ(back.ReadMessage(), PktStatus::Ok);
    ASSERT_EQ(DecryptMessage(back, "Shared secret"), MsgCryptResult::Done);
    ASSERT_GE(back.LineCount(), 5);
    EXPECT_EQ(back.Line(5), "Invalid password");
}

// Without a stored key the request cannot be opened, nor can the reply be encrypted. It goes out
// in clear, which is why ReplyBody can read it.
TEST_F(EncryptedRequestTest, NodeWithoutKeyCannotDecrypt) {
    RecMessageBase& one = AddEcho(1, "ECHO.ONE");
    WriteTree();
    ASSERT_TRUE(EncryptedRequest({"+ECHO.ONE"}, "Shared secret"));
    EXPECT_TRUE(Links(one).empty());
    EXPECT_TRUE(LogMentions("  No password for decrypt"));
    const auto body = ReplyBody();
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body[2], "Invalid password");
}

TEST_F(RequestTest, LinesAboveTheWritersLevelAreNotMade) {
    AddEcho(1, "ECHO.ONE");
    WriteTree();
    // Set after the tree is written and before the requests, so both run under the limit. The
    // first request would log at levels 2 and 3, and the second comes from an unknown node and
    // logs at level 1.
    writer.LogLevel = 1;
    ASSERT_TRUE(Request({"+ECHO.ONE"}));
    ASSERT_TRUE(Request({"%LIST"}, "secret", "AreaFix", [] {
        testsupport::PktHeaderSpec h;
        h.OrigNode = 99;
        return h;
    }()));
    // The level-2 "received" and level-3 command lines are left out; the
    // level-1 line about the unknown sender is there.
    EXPECT_FALSE(LogMentions("  AREAFIX received from 2:250/10"));
    EXPECT_FALSE(LogMentions("AREAFIX command"));
    EXPECT_TRUE(LogMentions("  AREAFIX received from unknown address 2:250/99"));
    // Covers lines not named above: no entry of a higher level may have reached the log from
    // either request.
    for (const auto& l : log) EXPECT_LE(l.Level, 1) << l.Text;
}

}  // namespace
}  // namespace areafixtest
