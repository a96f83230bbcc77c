// A BBS user's offline-reader packet and REP (user mode).
#include <gtest/gtest.h>

#include "bbs/data/config.h"
#include "bbs/qwk/qwknet.h"
#include "tests/bbs/qwk/qwk_fixture.h"
#include "tests/support/qwkpacket.h"

namespace {

using namespace qwktest;
using testsupport::ParseQwkMessageFile;
using testsupport::QwkMessageFile;
using testsupport::QwkTestMessage;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Three bases cover the cases: 5 is readable, 12 has a forced scan and 20 is closed by its read
// condition. SetUp does not call Commit, so a test does that itself before it uses the tree.
class QwkUserMode : public QwkTest {
protected:
    void SetUp() override {
        QwkTest::SetUp();
        RecMessageBase& local = tree.AddMessageBase(5, "general");
        // The colour codes must be gone when control.dat names this conference "General chat".
        local.Name.SetClean("|09General |15chat");
        local.QwkName.SetClean("");
        RecMessageBase& echo = tree.AddMessageBase(12, "echo", "ECHO", kNetTypeEchomail);
        echo.Origin.SetClean("Echo origin");
        echo.QwkScan = kScanForced;
        RecMessageBase& hidden = tree.AddMessageBase(20, "hidden");
        hidden.AcsRead.SetClean("s255");
        user.Index = 42;
        user.Handle.SetClean("Reader");
        user.RealName.SetClean("John Smith");
    }
    // Gives a new engine, with its own counters, for each call. The hook stands in for the access
    // rules: "s255" fails and other conditions pass, which closes base 20 for reading.
    std::unique_ptr<TQWKEngine> Engine() {
        auto e = std::make_unique<TQWKEngine>(work, "MYBBS", user, 7);
        e->AccessCheck = [](TQWKEngine&, const std::string& condition) { return condition != "s255"; };
        return e;
    }
    RecUser user{};
};

// Splits at CR LF and keeps empty lines, but a closing CR LF adds none: "a\r\n\r\nb" gives "a", ""
// and "b". A last line without CR LF is kept too, which lets the tests count the lines of a
// control file exactly.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t e = text.find("\r\n", pos);
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(pos, e - pos));
        pos = e + 2;
    }
    return out;
}

TEST_F(QwkUserMode, PacketWithIndexAndControlFiles) {
    Commit();
    Msg toUser;
    // The real name in other letter case still has to count as this user.
    toUser.To = "john smith";
    toUser.Private = true;
    Msg toOther;
    toOther.To = "Other";
    toOther.Private = true;  // not for this user: left out
    PostMessages(BasePath(tree.MessageBases[0]), {Msg{}, toUser, toOther});
    PostMessages(BasePath(tree.MessageBases[1]), {});
    PostMessages(BasePath(tree.MessageBases[2]), {Msg{}});  // the user may not read it
    auto e = Engine();
    e->Extended = true;
    ASSERT_TRUE(e->CreatePacket(false));
    // Of four messages posted, the private one to Other and the one in the closed base stay out.
    EXPECT_EQ(e->MsgCount, 2);

    const auto p = ParseQwkMessageFile(ReadFileBytes(Work("messages.dat")));
    ASSERT_EQ(p.Error, "");
    EXPECT_EQ(p.FirstBlock.substr(0, 34), "Produced By Tavrin BBS v1.12 A45. ");
    ASSERT_EQ(p.Messages.size(), 2u);
    EXPECT_EQ(p.Messages[0].Number, "1");
    EXPECT_EQ(p.Messages[0].Conference, 5);
    EXPECT_EQ(p.Messages[1].Status, '*');
    // Addressed to "john smith" in the base, but the packet carries the user's handle.
    EXPECT_EQ(p.Messages[1].To, "Reader");
    const std::string index = ReadFileBytes(Work("005.ndx"));
    // Two records of five bytes: a four-byte block number in Microsoft's binary float format and
    // one byte more.
    ASSERT_EQ(index.size(), 10u);
    EXPECT_EQ(index.substr(0, 4), std::string("\x00\x00\x00\x81", 4));  // block 1
    // Block 0 is the packet's first block. The first message takes block 1 for its header and
    // block 2 for its text, so the second starts at 3.
    EXPECT_EQ(index.substr(5, 4), std::string("\x00\x00\x40\x82", 4));  // block 3
    // The personal index starts with the second message, as the first is not addressed to this
    // user.
    EXPECT_EQ(ReadFileBytes(Work("personal.ndx")).substr(0, 4), std::string("\x00\x00\x40\x82", 4));
    // The pairs are keyed 1 and 2, not by the conferences 5 and 12, and the closed base has no
    // pair.
    EXPECT_EQ(testsupport::ParseQlr(ReadFileBytes(Work("qlr.dat"))),
              (std::vector<std::pair<std::uint16_t, std::int32_t>>{{1, 2}, {2, 1}}));

    const auto control = Lines(ReadFileBytes(Work("control.dat")));
    // Eleven fixed lines, two for each of the two conferences and three closing ones: 11 + 4 + 3 =
    // 18.
    ASSERT_EQ(control.size(), 18u);
    EXPECT_EQ(control[0], "Test BBS");
    EXPECT_EQ(control[4], "0,MYBBS");
    EXPECT_EQ(control[5], "02/18/20,21:32");
    // A literal date and time can match only while the fixture holds the clock still.
    EXPECT_EQ(control[6], "Reader");
    EXPECT_EQ(control[9], "2");
    // The format wants the number of conferences less one, so two conferences give 1.
    EXPECT_EQ(control[10], "1");
    EXPECT_EQ(control[11], "5");
    EXPECT_EQ(control[12], "General chat");
    EXPECT_EQ(control[13], "12");
    EXPECT_EQ(Lines(ReadFileBytes(Work("door.id"))).size(), 7u);
    EXPECT_EQ(Lines(ReadFileBytes(Work("toreader.ext"))),
              (std::vector<std::string>{"ALIAS Reader", "AREA 5 aOHL", "AREA 12 aOHEF"}));
}

TEST_F(QwkUserMode, RepPostsAsTheUserAndHandlesControlMessages) {
    Commit();
    QwkTestMessage post;
    post.Conference = 12;
    post.To = "All";
    // The sender's name in a REP is not believed: the stored message is from the user's handle.
    post.From = "whatever";
    post.Subject = "My post";
    // A text line starting with "---" could pass for the tear line that the engine adds itself, so
    // it is stored with underscores.
    post.Lines = {"Text", "--- not a tear line"};
    QwkTestMessage add;
    add.Conference = 5;
    // This recipient makes the message a command for the engine. It is not stored, which is why
    // Imported stays 1 and base 5 stays empty.
    add.To = "tavrinqwk";
    add.Subject = "ADD";
    QwkTestMessage lower = add;
    lower.Conference = 12;
    lower.Subject = "drop";
    ASSERT_TRUE(WriteFileBytes(Work("MYBBS.msg"), QwkMessageFile("MYBBS", {post, add, lower})));
    // Has to be there before ProcessPacket runs. One message asks for ADD, so the second count in
    // Added comes from this file.
    ASSERT_TRUE(WriteFileBytes(Work("todoor.ext"), "AREA 12 aD\r\nAREA x a\r\nNOTAREA 5 D\r\n"));
    auto e = Engine();
    ASSERT_TRUE(e->ProcessPacket(false));
    EXPECT_EQ(e->Imported, 1);
    EXPECT_EQ(e->Failed, 0);
    EXPECT_EQ(e->Added, 2);
    EXPECT_EQ(e->Dropped, 1);
    RecMsgScan scan{};
    // A positive result is the place of the user's own record, so the ADD was stored and the value
    // is not just the default of the base.
    ASSERT_GT(GetMsgScan(42, tree.MessageBases[0], scan), 0);
    EXPECT_EQ(scan.QwkScan, kScanOn);

    const auto stored = ReadMessages(BasePath(tree.MessageBases[1]));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].From, "Reader");
    EXPECT_NE(stored[0].Attribute & JamAttr::Local, 0u);
    ASSERT_EQ(stored[0].Kludges.size(), 2u);
    // The serial after the address is left out of the comparison.
    EXPECT_EQ(stored[0].Kludges[0].substr(0, 15), "MSGID: 2:250/1 ");
    EXPECT_EQ(stored[0].Kludges[1], "TZUTC: 0000");
    EXPECT_EQ(stored[0].Lines, (std::vector<std::string>{"Text", "___ not a tear line", "",
                                                         "--- Tavrin BBS/QWK v1.12 A45 2020/02/18 (Linux/64)",
                                                         " * Origin: Echo origin (2:250/1)"}));
    EXPECT_TRUE(ReadMessages(BasePath(tree.MessageBases[0])).empty());
}

TEST_F(QwkUserMode, RepOfAnotherPacketOrWithoutPostAccess) {
    Commit();
    QwkTestMessage post;
    post.Conference = 5;
    ASSERT_TRUE(WriteFileBytes(Work("MYBBS.msg"), QwkMessageFile("OTHER", {post})));
    // The first block names another packet id, so the REP is refused as a whole.
    EXPECT_FALSE(Engine()->ProcessPacket(false));

    // The id is compared without regard to letter case, so this one is accepted.
    ASSERT_TRUE(WriteFileBytes(Work("MYBBS.msg"), QwkMessageFile("mybbs", {post})));
    auto e = Engine();
    e->AccessCheck = nullptr;  // no hook: no access
    ASSERT_TRUE(e->ProcessPacket(false));
    // Missing access fails the single message and not the packet: ProcessPacket still returns
    // true.
    EXPECT_EQ(e->Failed, 1);
    EXPECT_TRUE(ReadMessages(BasePath(tree.MessageBases[0])).empty());
}

}  // namespace
