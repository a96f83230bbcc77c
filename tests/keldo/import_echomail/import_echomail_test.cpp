// ImportEchoMail run by the built keldo: echomail tossed and passed on,
// duplicates and circular PATHs, the packet checks, auto_create, the
// unsecure inbound, netmail forwarding and routing, the inbound order.
#include <gtest/gtest.h>

#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "tests/keldo/import_echomail/toss_fixture.h"

namespace {

using namespace tosstest;
using testsupport::FileExists;

TEST_F(EchoTossTest, EchomailIsTossedAndPassedOnToTheOtherLinks) {
    Write();
    Put(In() + "0000aaaa.pkt", Packet(Header(kNode10, "PW10"), {Echo("TEST", 1), Echo("test", 2)}));
    Run();
    EXPECT_EQ(Subjects(Stored("test")), (std::vector<std::string>{"Message 1", "Message 2"}));
    const auto stored = Stored("test");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].From, "Writer 1");
    EXPECT_EQ(stored[0].Text.front(), "Text of 1.");
    EXPECT_TRUE(Files(In()).empty());
    // 2:250/20 gets both in a ZIP bundle; the sender gets nothing back.
    const auto sent = Sent(BsoHexName(kNode20) + ".flo");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Area, "TEST");
    EXPECT_EQ(sent[1].Subject, "Message 2");
    EXPECT_FALSE(FileExists(Out() + BsoHexName(kNode10) + ".flo"));
    EXPECT_EQ(Result(), "Results: 2 echo, 0 net, 0 dupes, 2 tossed in #");
    EXPECT_TRUE(Logged("    Import #1 to TEST"));
    EXPECT_TRUE(Logged("    Import #2 to TEST"));
    // No busy flag is left; the dupe database holds both keys.
    for (const auto& f : Files(Out())) EXPECT_EQ(f.find(".bsy"), std::string::npos) << f;
    EXPECT_EQ(ReadFileBytes(t.Tree.DataDir() + "echodupes.dat").size(), 16u);
    EXPECT_FALSE(FileExists(t.Tree.DataDir() + "echodupes.jnl"));
}

// The same echomail from two links is tossed once; the second copy goes
// to the dupe base with its DUPE kludge, or is only counted without one.
TEST_F(EchoTossTest, TheSameEchomailTwiceIsTossedOnce) {
    for (const bool dupeBase : {true, false}) {
        SCOPED_TRACE(dupeBase);
        testsupport::TempDir d2;
        KeldoTree fresh{d2.Path()};
        std::swap(t, fresh);
        SetUp();
        t.Tree.AddMessageBase(3, "dupes").Name.SetClean("Dupes");
        Write(dupeBase ? "dupe_msg_index=3\r\n" : "");
        Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Echo("TEST", 1)}), 0);
        Put(In() + "00000002.pkt", Packet(Header(kNode20, ""), {Echo("TEST", 1), Echo("TEST", 2)}), 10);
        Run();
        EXPECT_EQ(Subjects(Stored("test")), (std::vector<std::string>{"Message 1", "Message 2"}));
        EXPECT_EQ(Result(), "Results: 2 echo, 0 net, 1 dupes, 1 tossed in #");
        EXPECT_TRUE(Logged("  Duplicate message found in TEST"));
        const auto dupes = Stored("dupes");
        if (dupeBase) {
            ASSERT_EQ(dupes.size(), 1u);
            EXPECT_EQ(dupes[0].Subject, "Message 1");
            EXPECT_NE(std::find(dupes[0].Kludges.begin(), dupes[0].Kludges.end(), "\x01" "DUPE TEST 2:250/20 2:250/1"),
                      dupes[0].Kludges.end());
        } else {
            EXPECT_TRUE(dupes.empty());
        }
        std::swap(t, fresh);
    }
}

// A dupe base that is not local only turns the saving of dupes off.
TEST_F(EchoTossTest, AnEchomailDupeBaseIsRefused) {
    t.Tree.AddMessageBase(3, "other", "OTHER", kNetTypeEchomail).Name.SetClean("|09Other");
    Write("dupe_msg_index=3\r\n");
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Echo("TEST", 1), Echo("TEST", 1)}));
    Run();
    EXPECT_TRUE(Logged("  Dupe base (Other) must be local"));
    EXPECT_EQ(Stored("test").size(), 1u);
    EXPECT_TRUE(Stored("other").empty());
    EXPECT_EQ(Result(), "Results: 1 echo, 0 net, 1 dupes, 1 tossed in #");
}

// A PATH naming this system's net/node is a loop, unless the packet came
// from or went to a point.
TEST_F(EchoTossTest, ACircularPathIsADupeUnlessAPointIsInvolved) {
    t.Tree.AddEchoNode(4, {2, 250, 10, 5});
    t.Tree.AddMessageBase(3, "dupes").Name.SetClean("Dupes");
    Write("dupe_msg_index=3\r\n", {1, 2, 4});
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Echo("TEST", 1, {"250/10 1"})}), 0);
    Put(In() + "00000002.pkt", Packet(Header({2, 250, 10, 5}, ""), {Echo("TEST", 2, {"250/10 1"})}), 10);
    Run();
    EXPECT_TRUE(Logged("  Circular PATH reference"));
    EXPECT_EQ(Subjects(Stored("test")), (std::vector<std::string>{"Message 2"}));
    EXPECT_EQ(Subjects(Stored("dupes")), (std::vector<std::string>{"Message 1"}));
    EXPECT_EQ(Result(), "Results: 1 echo, 0 net, 1 dupes, 1 tossed in #");
}

struct RefusedCase {
    const char* Name;
    RecNetAddress From;
    RecNetAddress To;
    const char* Password;
    const char* Line;  // nullptr: accepted
};

TEST_F(EchoTossTest, PacketChecks) {
    const RefusedCase cases[] = {
        {"to a point of this system", kNode10, {2, 250, 1, 1}, "PW10", "  00000001.pkt does not match an AKA (2:250/1.1)"},
        {"password in other letter case", kNode10, kOwn, "pw10", nullptr},
        {"wrong password", kNode10, kOwn, "PW11", "  Invalid PKT password"},
        {"no password for a node with one", kNode10, kOwn, "", "  Invalid PKT password"},
        {"unknown sender with a password", {2, 250, 99, 0}, kOwn, "SECRET",
         "  No echomail node configured for 2:250/99"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::TempDir d2;
        KeldoTree fresh{d2.Path()};
        std::swap(t, fresh);
        SetUp();
        Write();
        Put(In() + "00000001.pkt", Packet(Header(c.From, c.Password, c.To), {Echo("TEST", 1)}));
        Run();
        if (c.Line) {
            EXPECT_TRUE(Logged(c.Line));
            EXPECT_TRUE(Stored("test").empty());
            // Kept for the sysop, out of the next run's way.
            EXPECT_EQ(Files(In()), (std::vector<std::string>{"00000001.pkt.bad"}));
        } else {
            EXPECT_EQ(Stored("test").size(), 1u);
            EXPECT_TRUE(Files(In()).empty());
        }
        std::swap(t, fresh);
    }
}

// A packet without password from an address without record passes, but
// its echomail is not tossed into a base that node is not linked to.
TEST_F(EchoTossTest, EchomailFromANodeNotLinkedIsNotTossed) {
    Write();
    Put(In() + "00000001.pkt", Packet(Header({2, 250, 99, 0}, ""), {Echo("TEST", 1)}), 0);
    Put(In() + "00000002.pkt", Packet(Header(kNode30, ""), {Echo("TEST", 2), Echo("TEST", 3)}), 10);
    Run();
    EXPECT_TRUE(Logged("    Not linked: 2:250/99 in TEST"));
    EXPECT_TRUE(Logged("    Not linked: 2:250/30 in TEST"));
    EXPECT_TRUE(Stored("test").empty());
    EXPECT_TRUE(Files(In()).empty());
    EXPECT_EQ(Result(), "Results: 0 echo, 0 net, 0 dupes, 0 tossed, 3 bad in #");
}

TEST_F(EchoTossTest, AutoCreateMakesALinkedBaseForANewTag) {
    // Access keys per own address win over the plain ones.
    Write("auto_create=TRUE\r\nacs_read=s10\r\nacs_post=s20\r\n2:250/1_acs_post=s99\r\n"
          "2:250/1_use_realname=1\r\nmax_msgs=77\r\n");
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Echo("A/B", 1), Echo("A/B", 2)}), 0);
    // An unknown node gets no base made for it.
    Put(In() + "00000002.pkt", Packet(Header({2, 250, 99, 0}, ""), {Echo("NEW.ONE", 3)}), 10);
    Run();
    EXPECT_TRUE(Logged("    Area A/B does not exist"));
    EXPECT_TRUE(Logged("    Created area A/B"));
    EXPECT_EQ(Subjects(Stored("a_b")), (std::vector<std::string>{"Message 1", "Message 2"}));
    EXPECT_EQ(ReadFileBytes(Msgs() + "a_b.lnk"), Le32(1));
    EXPECT_FALSE(FileExists(Msgs() + "new.one.jhr"));

    std::vector<RecMessageBase> bases;
    auto read = [&] {
        bases.clear();
        const std::string b = ReadFileBytes(t.Tree.DataDir() + "mbases.dat");
        for (std::size_t at = 0; at + sizeof(RecMessageBase) <= b.size(); at += sizeof(RecMessageBase)) {
            RecMessageBase r;
            std::memcpy(&r, b.data() + at, sizeof r);
            bases.push_back(r);
        }
    };
    read();
    ASSERT_EQ(bases.size(), 3u);
    EXPECT_EQ(bases[2].FileName.Str(), "a_b");
    EXPECT_EQ(bases[2].EchoTag.Str(), "A/B");
    EXPECT_EQ(+bases[2].NetType, kNetTypeEchomail);
    EXPECT_EQ(+bases[2].Index, 3);
    EXPECT_EQ(bases[2].Path.Str(), Msgs());
    EXPECT_EQ(+bases[2].NetAddress, 1);
    EXPECT_EQ(bases[2].AcsRead.Str(), "s10");
    EXPECT_EQ(bases[2].AcsPost.Str(), "s99");
    EXPECT_EQ(bases[2].AcsSysop.Str(), "s255");
    EXPECT_EQ(+bases[2].MaxMsgs, 77);
    EXPECT_EQ(+bases[2].Flags, kMBaseRealNames | kMBaseAutoSig | kMBaseAnsi);

    // The next run finds the base it made: no second record.
    Put(In() + "00000003.pkt", Packet(Header(kNode10, "PW10"), {Echo("A/B", 4)}), 20);
    Run();
    read();
    EXPECT_EQ(bases.size(), 3u);
    EXPECT_EQ(Stored("a_b").size(), 3u);
}

// Data files already there (in any letter case) stop the creation.
TEST_F(EchoTossTest, AutoCreateSkipsATagWhoseFilesExist) {
    Write("auto_create=TRUE\r\n");
    ASSERT_TRUE(WriteFileBytes(Msgs() + "A_B.JHR", ""));
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Echo("A/B", 1), Echo("", 2)}));
    Run();
    EXPECT_TRUE(Logged("    Skip create area; datafiles exist: A/B"));
    EXPECT_TRUE(Logged("    Empty AREA: tag in 00000001.pkt; dropped"));
    EXPECT_EQ(ReadFileBytes(t.Tree.DataDir() + "mbases.dat").size(), 2 * sizeof(RecMessageBase));
    EXPECT_EQ(ReadFileBytes(Msgs() + "A_B.JHR"), "");
}

TEST_F(EchoTossTest, TheUnsecureInboundGivesNetmailButNeverEchomail) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        testsupport::TempDir d2;
        KeldoTree fresh{d2.Path()};
        std::swap(t, fresh);
        SetUp();
        Write(on ? "unsecure_dir=TRUE\r\n" : "");
        const RecNetAddress stranger{2, 250, 99, 0};
        Put(Unsecure() + "00000001.pkt",
            Packet(Header(stranger, ""), {Echo("TEST", 1, {}, 99), Net("Sysop", kOwn, "Hello", stranger),
                                          Net("Bob", {2, 250, 20, 0}, "Relay me", stranger)}));
        Run();
        EXPECT_TRUE(Stored("test").empty());
        if (on) {
            EXPECT_TRUE(Logged("  Skip unsecure echomail in TEST"));
            EXPECT_TRUE(Logged("  Not routed from the unsecure inbound: Bob@2:250/20"));
            EXPECT_EQ(Subjects(Stored("netmail")), (std::vector<std::string>{"Hello"}));
            EXPECT_TRUE(Files(Unsecure()).empty());
            EXPECT_TRUE(Files(Out()).empty() || Files(Out()) == std::vector<std::string>{});
        } else {
            EXPECT_TRUE(Stored("netmail").empty());
            EXPECT_EQ(Files(Unsecure()), (std::vector<std::string>{"00000001.pkt"}));
        }
        std::swap(t, fresh);
    }
}

// forward=Sysop;John Doe@2:5/6 turns a netmail to Sysop here into one to
// John Doe at 2:5/6, routed to that node with a Via line.
TEST_F(EchoTossTest, ForwardedNetmailIsRouted) {
    const RecNetAddress far{2, 5, 6, 0};
    t.Tree.AddEchoNode(5, far).PacketPassword.SetClean("PW56");
    Write("forward=Nobody;Else\r\nforward=Sysop;John Doe@2:5/6\r\n");
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Net("Sysop", kOwn, "Forward me"),
                                                                 Net("Carol", {2, 250, 1, 0}, "Stay here")}));
    Run();
    EXPECT_TRUE(Logged("  Forward Sysop (2:250/1) to John Doe@2:5/6"));
    EXPECT_TRUE(Logged("  Route (2:250/10 to 2:5/6) via 2:5/6"));
    EXPECT_TRUE(Logged("  Netmail from Sender (2:250/10) to Carol (2:250/1)"));
    EXPECT_EQ(Subjects(Stored("netmail")), (std::vector<std::string>{"Stay here"}));
    const auto pf = testsupport::ReadPacketFile(Out() + BsoHexName(far) + ".out");
    EXPECT_EQ(pf.Status, "end of packet");
    EXPECT_EQ(pf.Orig.Node, 1);
    EXPECT_EQ(pf.Dest.Net, 5);
    EXPECT_EQ(pf.Password, "PW56");
    ASSERT_EQ(pf.Messages.size(), 1u);
    EXPECT_EQ(pf.Messages[0].To, "John Doe");
    EXPECT_EQ(pf.Messages[0].DestNet, 5);
    bool via = false, intl = false;
    for (const auto& l : pf.Messages[0].Lines) {
        via = via || l.rfind("\x01Via 2:250/1 @", 0) == 0;
        intl = intl || l == "\x01INTL 2:5/6 2:250/10";
    }
    EXPECT_TRUE(via);
    EXPECT_TRUE(intl);
    EXPECT_EQ(Result(), "Results: 0 echo, 2 net, 0 dupes, 0 tossed in #");
}

TEST_F(EchoTossTest, NetmailWithoutARouteIsDroppedWithALine) {
    Write();
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Net("Dan", {1, 2, 3, 0}, "Nowhere")}));
    Run();
    EXPECT_TRUE(Logged("  No netmail route Dan@1:2/3"));
    EXPECT_TRUE(Files(In()).empty());
}

// Without a netmail base a netmail for this system waits in its packet.
TEST_F(EchoTossTest, NetmailForThisSystemWithoutANetmailBaseKeepsThePacket) {
    t.Tree.MessageBases.pop_back();
    Write();
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Net("Sysop", kOwn, "Keep me"), Echo("TEST", 1)}));
    Run();
    EXPECT_TRUE(Logged("  No netmail base for Sysop (2:250/1)"));
    EXPECT_TRUE(Logged("  00000001.pkt stays for the next run"));
    EXPECT_EQ(Files(In()), (std::vector<std::string>{"00000001.pkt"}));
    EXPECT_EQ(Stored("test").size(), 1u);
}

// Files go oldest first, equal times by name; a bundle that no link's name
// matches and that begins with "PK" is unpacked as ZIP; other files stay.
TEST_F(EchoTossTest, InboundOrderIsTimeThenName) {
    Write();
    Put(In() + "0000fff0.pkt", Packet(Header(kNode10, "PW10"), {Echo("TEST", 1)}), 36000);
    const std::string pkt = t.Root + "work/0000aaaa.pkt";
    Put(pkt, Packet(Header(kNode10, "PW10"), {Echo("TEST", 2)}));
    ASSERT_EQ(keldotest::RunScript(t.Root, "cd work && zip -q ../inbound/0000fff1.mo0 0000aaaa.pkt"), 0);
    SetTime(In() + "0000fff1.mo0", 32400);
    Put(In() + "my packet.pkt", Packet(Header(kNode10, "PW10"), {Echo("TEST", 3)}), 36000);
    Put(In() + "readme.txt", "hello", 0);
    Run();
    EXPECT_EQ(Subjects(Stored("test")), (std::vector<std::string>{"Message 2", "Message 1", "Message 3"}));
    EXPECT_TRUE(Logged("  Unknown inbound file readme.txt"));
    EXPECT_EQ(Files(In()), (std::vector<std::string>{"readme.txt"}));
    // Unpacked into a fresh directory of its own.
    EXPECT_GE(LineOf("  unzip -o -qq -C '" + In() + "0000fff1.mo0' '*.pkt' -d '" + t.Root + "temputil/unpack."), 0);
}

}  // namespace

namespace {

using namespace tosstest;

// Echomail of one area around netmail and dupes (which write to other
// bases) still goes into its base.
TEST_F(EchoTossTest, EchomailBetweenOtherBasesWritesStillArrives) {
    t.Tree.AddMessageBase(3, "dupes").Name.SetClean("Dupes");
    Write("dupe_msg_index=3\r\n");
    Put(In() + "00000001.pkt",
        Packet(Header(kNode10, "PW10"), {Echo("TEST", 1), Net("Sysop", kOwn, "Between"), Echo("TEST", 2),
                                         Echo("TEST", 1), Echo("TEST", 3)}));
    Run();
    EXPECT_EQ(Subjects(Stored("test")), (std::vector<std::string>{"Message 1", "Message 2", "Message 3"}));
    EXPECT_EQ(Subjects(Stored("netmail")), (std::vector<std::string>{"Between"}));
    EXPECT_EQ(Subjects(Stored("dupes")), (std::vector<std::string>{"Message 1"}));
    EXPECT_EQ(Result(), "Results: 3 echo, 1 net, 1 dupes, 3 tossed in #");
}

// A base that cannot be opened holds its packet (nothing of it is lost);
// the messages of other bases are tossed, and once the base is mended the
// next run tosses the rest without storing the others twice.
TEST_F(EchoTossTest, ABaseThatCannotBeOpenedKeepsThePacket) {
    t.Tree.AddMessageBase(3, "other", "OTHER", kNetTypeEchomail);
    Write();
    Link("other", {1});
    fs::create_directories(Msgs() + "test.jhr");
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Echo("OTHER", 1), Echo("TEST", 2), Echo("TEST", 3)}));
    Run();
    EXPECT_EQ(Subjects(Stored("other")), (std::vector<std::string>{"Message 1"}));
    EXPECT_TRUE(Logged("  00000001.pkt stays for the next run"));
    EXPECT_EQ(Files(In()), (std::vector<std::string>{"00000001.pkt"}));
    fs::remove(Msgs() + "test.jhr");
    Run();
    EXPECT_EQ(Subjects(Stored("test")), (std::vector<std::string>{"Message 2", "Message 3"}));
    EXPECT_EQ(Subjects(Stored("other")), (std::vector<std::string>{"Message 1"}));
    EXPECT_TRUE(Files(In()).empty());
}

}  // namespace

namespace {

using namespace tosstest;

TEST_F(EchoTossTest, TwitEntriesDropMessagesByNameOrAddress) {
    Write("twit=  spammer \r\ntwit=2:250/30\r\n", {1, 2, 3});
    auto spam = Echo("TEST", 1);
    spam.From = "Spammer";
    auto fromNode30 = Net("Sysop", kOwn, "Twit", kNode30);
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {spam, Echo("TEST", 2), fromNode30}));
    Run();
    EXPECT_TRUE(Logged("    Twit filter SPAMMER in TEST (From:Spammer To:All)"));
    EXPECT_TRUE(Logged("    Twit filter 2:250/30 in NETMAIL (From:Sender To:Sysop)"));
    EXPECT_EQ(Subjects(Stored("test")), (std::vector<std::string>{"Message 2"}));
    EXPECT_TRUE(Stored("netmail").empty());
}

// forward entries are read up to the first empty one, at most 50.
TEST_F(EchoTossTest, ForwardEntriesEndAtAnEmptyOneAndAtFifty) {
    struct Case {
        int Before;      // entries that match nothing
        bool EmptyGap;   // an empty entry before the one for Sysop
        bool Forwarded;
    };
    for (const Case c : {Case{0, false, true}, Case{49, false, true}, Case{50, false, false}, Case{3, true, false}}) {
        SCOPED_TRACE(c.Before);
        testsupport::TempDir d2;
        KeldoTree fresh{d2.Path()};
        std::swap(t, fresh);
        SetUp();
        std::string keys;
        for (int i = 0; i < c.Before; ++i) keys += "forward=Name " + std::to_string(i) + ";Other\r\n";
        if (c.EmptyGap) keys += "forward=\r\n";
        keys += "forward=Sysop;Sam Sysop\r\n";
        Write(keys);
        Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Net("Sysop", kOwn, "Hi")}));
        Run();
        const auto net = Stored("netmail");
        ASSERT_EQ(net.size(), 1u);
        EXPECT_EQ(net[0].To, c.Forwarded ? "Sam Sysop" : "Sysop");
        EXPECT_EQ(Logged("  Forward Sysop (2:250/1) to Sam Sysop"), c.Forwarded);
        std::swap(t, fresh);
    }
}

}  // namespace

#include "bbs/msgcrypt/msgcrypt.h"
#include "lib/lists/stringlist.h"
#include "lib/loaders/loaders.h"

namespace {

using namespace tosstest;

// An encrypted netmail from a node with an encryption password: stored here
// in clear; routed on to a node without one, it goes in clear with a line
// that says so.
TEST_F(EchoTossTest, EncryptedNetmailIsDecryptedAndSaysWhenItGoesOnInClear) {
    LoadCryptLibrary();
    t.Tree.EchoNodes[0].CryptPassword.SetClean("CRYPTPW");
    Write();
    auto encrypted = [](const std::string& to, const RecNetAddress& dest, const std::string& subject) {
        TZBLStringList list;
        for (const std::string& s : {to, std::string("Sender"), subject}) list.Add(s);
        list.Add("\x01INTL " + AddrToStr(dest, false) + " 2:250/10");
        list.Add("The secret text.");
        EXPECT_EQ(EncryptMessageLines(list, "CRYPTPW"), MsgCryptResult::Done);
        auto m = Net(to, dest, list.Get(2));
        m.Text.clear();
        for (std::int32_t i = 3; i < list.Count(); ++i) m.Text += list.Get(i) + "\r";
        return m;
    };
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {encrypted("Sysop", kOwn, "For us"),
                                                                 encrypted("Bob", kNode20, "For Bob")}));
    Run();
    const auto net = Stored("netmail");
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net[0].Subject, "For us");
    EXPECT_NE(std::find(net[0].Text.begin(), net[0].Text.end(), "The secret text."), net[0].Text.end());
    EXPECT_TRUE(Logged("  Decrypting msg from 2:250/10"));
    EXPECT_TRUE(Logged("  Encrypted netmail goes on in clear to 2:250/20"));
    const auto pf = testsupport::ReadPacketFile(Out() + BsoHexName(kNode20) + ".out");
    ASSERT_EQ(pf.Messages.size(), 1u);
    EXPECT_EQ(pf.Messages[0].Subject, "For Bob");
}

}  // namespace
