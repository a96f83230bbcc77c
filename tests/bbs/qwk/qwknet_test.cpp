/*
 * Checks how message bases are tied to QWK networks and users: finding a network or a base, the
 * scan settings kept per user beside a base, origin lines, and the semaphore files touched by a
 * post. The tests add bases to the fixture's tree, set their fields and then call Commit before
 * the functions under test run. Where a test needs a base that differs from the committed one, it
 * changes a local copy.
 */
#include "bbs/qwk/qwknet.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "bbs/data/config.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "tests/bbs/qwk/qwk_fixture.h"

namespace {

using qwktest::QwkTest;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Fields not named here stay zero.
RecQwkNet Net(std::int32_t index, const std::string& name) {
    RecQwkNet n{};
    n.Index = index;
    n.Name.SetClean(name);
    n.Transport = kQwkTransportFtp;
    n.Active = 1;
    return n;
}

class QwkNetTest : public QwkTest {};

TEST_F(QwkNetTest, NetworkByIndexTakesTheFirstMatch) {
    Commit();
    RecQwkNet out{};
    EXPECT_FALSE(GetQwkNetByIndex(1, out));  // no file
    // Index 1 stands second and third, so the result shows both that the search goes by Index and
    // not by position, and that the earlier of two equal ones wins.
    ASSERT_TRUE(testsupport::WriteRecords(QwkNetDatPath(),
                                          std::vector<RecQwkNet>{Net(3, "three"), Net(1, "one"), Net(1, "again")}));
    ASSERT_TRUE(GetQwkNetByIndex(1, out));
    EXPECT_EQ(out.Name.Str(), "one");
    EXPECT_FALSE(GetQwkNetByIndex(2, out));
    // A failed search leaves the caller's record as it was.
    EXPECT_EQ(out.Name.Str(), "one");
}

TEST_F(QwkNetTest, BaseByConferenceNeverMatchesABaseOutsideANetwork) {
    RecMessageBase& none = tree.AddMessageBase(1, "none", "", kNetTypeEchomail);
    // QwkNetwork is not set for this base, although its conference is the one asked for below.
    none.QwkConference = 7;
    RecMessageBase& other = tree.AddMessageBase(2, "other", "", kNetTypeEchomail);
    other.QwkNetwork = 2;
    other.QwkConference = 7;
    RecMessageBase& mine = tree.AddMessageBase(3, "mine", "", kNetTypeEchomail);
    mine.QwkNetwork = 1;
    mine.QwkConference = 7;
    Commit();
    RecMessageBase out{};
    ASSERT_TRUE(FindMBaseByQwkConf(1, 7, out));
    EXPECT_EQ(out.Index, 3);
    // A marker: the two failed searches must leave it in place.
    out.Index = 99;
    // 0 means no network here and may not be matched with bases that belong to none.
    EXPECT_FALSE(FindMBaseByQwkConf(0, 7, out));
    EXPECT_FALSE(FindMBaseByQwkConf(1, 8, out));
    EXPECT_EQ(out.Index, 99);
}

TEST_F(QwkNetTest, ScanRecordsReadForcedValuesAndAppendOnce) {
    RecMessageBase& on = tree.AddMessageBase(1, "on");
    on.QwkScan = kScanOn;
    RecMessageBase& forced = tree.AddMessageBase(2, "forced");
    forced.QwkScan = kScanForced;
    Commit();
    RecMessageBase onBase = tree.MessageBases[0], forcedBase = tree.MessageBases[1];
    RecMsgScan scan{};
    // User 5 has no record yet, so the base's own setting is given.
    EXPECT_EQ(GetMsgScan(5, onBase, scan), kMsgScanNone);
    EXPECT_EQ(scan.QwkScan, kScanOn);

    // The same record goes to both bases, to show that being forced is decided by the base: the
    // value reads back as plain on in the first and as forced in the second.
    const RecMsgScan stored{5, kScanForced, kScanForced};
    ASSERT_TRUE(SetMsgScan(5, onBase, stored));
    ASSERT_TRUE(SetMsgScan(5, forcedBase, stored));
    // The result is the record's place in the file, counted from 1.
    EXPECT_EQ(GetMsgScan(5, onBase, scan), 1);
    EXPECT_EQ(scan.QwkScan, kScanOn);
    EXPECT_EQ(GetMsgScan(5, forcedBase, scan), 1);
    EXPECT_EQ(scan.QwkScan, kScanForced);

    ASSERT_TRUE(SetMsgScan(6, onBase, RecMsgScan{6, 1, 0}));
    // A second write for user 6 must find the first one. Appending again would make 18 bytes of
    // the file instead of two records of 6.
    ASSERT_TRUE(SetMsgScan(6, onBase, RecMsgScan{6, 0, 1}));
    const std::string file = ReadFileBytes(qwktest::BasePath(onBase) + ".scn");
    ASSERT_EQ(file.size(), 12u);  // user 5, then user 6 rewritten in place
    EXPECT_EQ(GetMsgScan(6, onBase, scan), 2);
    EXPECT_EQ(scan.NewScan, 0);
    EXPECT_EQ(scan.QwkScan, 1);
}

TEST_F(QwkNetTest, ScanFileThatCannotBeMadeGivesTheDefaults) {
    RecMessageBase& b = tree.AddMessageBase(1, "gone");
    b.QwkScan = kScanForced;
    Commit();
    RecMessageBase base = tree.MessageBases[0];
    // The directory does not exist, so the file can be neither opened nor created.
    base.Path.SetClean(tmp.Path() + "missing/dir/");
    RecMsgScan scan{};
    EXPECT_EQ(GetMsgScan(5, base, scan), kMsgScanNoFile);
    // Even without a file the caller gets a usable value, the base's own.
    EXPECT_EQ(scan.QwkScan, kScanForced);
    EXPECT_FALSE(SetMsgScan(5, base, scan));
}

TEST_F(QwkNetTest, ScanFileOfAFileNameLeavingTheDirectoryIsNone) {
    // Joined to the base's path, this name would put the scan file one directory higher.
    tree.AddMessageBase(1, "../escape").QwkScan = kScanOn;
    Commit();
    RecMessageBase base = tree.MessageBases[0];
    RecMsgScan scan{};
    EXPECT_EQ(GetMsgScan(5, base, scan), kMsgScanNoFile);
    EXPECT_EQ(scan.QwkScan, kScanOn);
    // Writing is refused as well as reading, and the check below makes sure that no file appeared
    // outside.
    EXPECT_FALSE(SetMsgScan(5, base, RecMsgScan{5, 0, 0}));
    EXPECT_FALSE(testsupport::FileExists(tmp.Path() + "escape.scn"));
    base.FileName.SetClean("");
    EXPECT_EQ(GetMsgScan(5, base, scan), kMsgScanNoFile);
    EXPECT_FALSE(testsupport::FileExists(tree.MsgsDir() + ".scn"));
}

// Handle and real name both count. Blanks are compared as they are, so two between the names is no
// match.
TEST(QwkMembers, PersonalTestIgnoresLetterCaseOnly) {
    RecUser u{};
    u.Handle.SetClean("Reader");
    u.RealName.SetClean("John Smith");
    EXPECT_TRUE(IsMessageToUser(u, "jOHN sMITH"));
    EXPECT_TRUE(IsMessageToUser(u, "READER"));
    EXPECT_FALSE(IsMessageToUser(u, "John  Smith"));
}

// The whole file is read, not only its first buffer.
TEST_F(QwkNetTest, ARandomOriginFileLongerThanItsBufferIsReadWhole) {
    RecMessageBase& b = tree.AddMessageBase(1, "long");
    b.Origin.SetClean("@random=origins.txt");
    Commit();
    std::string text;
    // 20000 bytes of blank lines come first. They are no candidates, so the random choice has one
    // line left and the result is certain.
    for (int i = 0; i < 5000; ++i) text += "  \r\n";
    ASSERT_TRUE(WriteFileBytes(tree.DataDir() + "origins.txt", text + "The last line\r\n"));
    EXPECT_EQ(GetOriginLine(tree.MessageBases[0]), "The last line");
}

TEST_F(QwkNetTest, OriginLineFromARandomFile) {
    RecMessageBase& plain = tree.AddMessageBase(1, "plain");
    plain.Origin.SetClean("My own origin");
    RecMessageBase& bare = tree.AddMessageBase(2, "bare");
    // A name without a directory is looked up in the data directory.
    bare.Origin.SetClean("@random=origins.txt");
    tree.AddMessageBase(3, "full");
    tree.AddMessageBase(4, "empty");
    tree.AddMessageBase(5, "none");
    tree.Config.DefaultOrigin.SetClean("Default origin");
    Commit();
    ASSERT_TRUE(WriteFileBytes(tree.DataDir() + "origins.txt", "\r\n  \r\nOnly line  \r\n"));
    // Origin holds 50 characters: a short full path.
    const std::string other = "/tmp/zblo" + std::to_string(getpid()) + ".txt";
    ASSERT_TRUE(WriteFileBytes(other, "One\nTwo\n"));
    RecMessageBase b[5] = {tree.MessageBases[0], tree.MessageBases[1], tree.MessageBases[2], tree.MessageBases[3],
                           tree.MessageBases[4]};
    // The keyword is found after other words and in capitals, the blank after "=" is skipped, and
    // a full path is used as it stands.
    b[2].Origin.SetClean("words @RANDOM= " + other);
    EXPECT_EQ(GetOriginLine(b[0]), "My own origin");
    // Blank lines are not chosen, and the chosen line keeps its trailing blanks.
    EXPECT_EQ(GetOriginLine(b[1]), "Only line  ");
    // The choice is random, so each draw is checked for being one of the two lines and not for
    // which.
    for (int i = 0; i < 10; ++i) {
        const std::string o = GetOriginLine(b[2]);
        EXPECT_TRUE(o == "One" || o == "Two") << o;
    }
    // This file lies outside the fixture's temporary directory and has to be removed by hand,
    // after the last draw from it.
    unlink(other.c_str());
    b[3].Origin.SetClean("@RANDOM=blank.txt");
    ASSERT_TRUE(WriteFileBytes(tree.DataDir() + "blank.txt", "  \n\n"));
    // A file without a usable line gives no origin. The default is for a base that has none set.
    EXPECT_EQ(GetOriginLine(b[3]), "");
    EXPECT_EQ(GetOriginLine(b[4]), "Default origin");
}

TEST_F(QwkNetTest, PostingTouchesTheFlagOfTheBaseKind) {
    RecMessageBase& qwk = tree.AddMessageBase(1, "qwk", "QWK", kNetTypeEchomail);
    qwk.QwkConference = 3;
    qwk.Flags = kMBaseRealNames;
    tree.AddMessageBase(2, "echo", "ECHO", kNetTypeEchomail);
    RecMessageBase& net = tree.AddMessageBase(3, "net", "", kNetTypeNetmail);
    // Counted from 1: the value 2 picks NetAddress[1], whose net 280 is expected at the end.
    net.NetAddress = 2;
    tree.Config.NetAddress[1] = RecNetAddress{2, 280, 5, 0};
    Commit();
    RecUser u{};
    u.Handle.SetClean("Reader");
    u.RealName.SetClean("John Smith");
    const std::string sem = tree.Config.SemaphorePath.Str();

    TJamBase jam;
    StartPostMessage(u, jam, tree.MessageBases[0]);
    // A base with a QWK conference announces its mail under the QWK flag, even though its type is
    // echomail.
    EXPECT_TRUE(testsupport::FileExists(sem + "qwkmail.out"));
    EXPECT_FALSE(testsupport::FileExists(sem + "echomail.out"));
    // The base asks for real names. The netmail base below does not, and gets the handle.
    EXPECT_EQ(jam.GetFrom(), "John Smith");
    EXPECT_TRUE(jam.IsLocal());
    EXPECT_FALSE(jam.IsPrivate());

    // The same jam object is used again, so the sender and the private mark must be set anew and
    // not left from the first post.
    StartPostMessage(u, jam, tree.MessageBases[2]);
    EXPECT_TRUE(testsupport::FileExists(sem + "netmail.out"));
    EXPECT_EQ(jam.GetFrom(), "Reader");
    EXPECT_TRUE(jam.IsPrivate());
    EXPECT_EQ(jam.GetOrigAddress().Net, 280);
}

}  // namespace
