/*
 * Checks the helpers that number and append base records, post messages into JAM bases and judge
 * area tags. The fixture writes a data tree into a temporary directory and copies its
 * configuration into the global Config, which the helpers work from, so a test that alters the
 * tree's configuration has to copy it again. Results are mostly checked on disk: the tests read
 * back the record files, the stored messages, the log and the flag files in the semaphore
 * directory. The clock is fixed, which makes creation times predictable.
 */
#include "keldo/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "bbs/msgid/msgid.h"
#include "keldo/program.h"
#include "lib/log/logroller.h"
#include "lib/platform/clock.h"
#include "tests/keldo/jam_fixture.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::ReadLiveMessages;
using testsupport::DataTree;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

class SupportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClockSetTimeZone("UTC");
        ClockFixNow(1582061562);  // 18 Feb 2020 21:32:42
        // Own address numbers count from 1, so slot 1 of the array is number 2, written 2:250/2.7.
        // It has to be set before the tree is written and copied to Config.
        tree.Config.NetAddress[1] = RecNetAddress{2, 250, 2, 7};
        ASSERT_TRUE(tree.Write());
        Config = tree.Config;
        ::TempDir = tree.Root + "temputil/";
        MsgId = std::make_unique<TMSGID>(999);
    }
    // Log, MsgId and the clock settings are global and would carry over into the next test.
    void TearDown() override {
        Log.reset();
        MsgId.reset();
        ClockReleaseNow();
        ClockSetTimeZone("");
    }
    std::string Sem(const std::string& name) const { return tree.Config.SemaphorePath.Str() + name; }

    // The tree is built from the path of dir, so dir must stay declared before it; members are
    // constructed in this order and destroyed in reverse.
    testsupport::TempDir dir;
    DataTree tree{dir.Path()};
};

// The search starts at the number of records, not at 0, and goes up past numbers in use. With 0,
// 1, 3 and 4 there are four records, 4 is taken and the result is 5, though 2 is free. With 9, 8
// and 7 the start, 3, is free at once.
TEST_F(SupportTest, FreeBaseIndexIsSmallestUnusedFromRecordCount) {
    struct Case {
        std::vector<std::uint16_t> used;
        std::int32_t expected;
    };
    const Case cases[] = {
        {{}, 0},
        {{0, 1, 3, 4}, 5},
        {{0, 5, 6, 9}, 4},
        {{4, 5, 4, 6}, 7},        // a duplicate number in between
        {{9, 8, 7}, 3},
        {{3, 2, 1}, 4},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (auto u : c.used) trace += std::to_string(u) + " ";
        SCOPED_TRACE(trace);
        std::vector<RecMessageBase> m;
        std::vector<RecFileBase> f;
        // The same numbers go into both record files, since message bases and file bases must
        // follow the same rule.
        for (auto u : c.used) {
            RecMessageBase mb{};
            mb.Index = u;
            m.push_back(mb);
            RecFileBase fb{};
            fb.Index = u;
            f.push_back(fb);
        }
        ASSERT_TRUE(testsupport::WriteRecords(tree.DataDir() + "mbases.dat", m));
        ASSERT_TRUE(testsupport::WriteRecords(tree.DataDir() + "fbases.dat", f));
        EXPECT_EQ(NewMessageBaseIndex(), c.expected);
        EXPECT_EQ(NewFileBaseIndex(), c.expected);
    }
}

TEST_F(SupportTest, AppendWritesAfterLastWholeRecordWithCreationTime) {
    RecMessageBase first{};
    first.Index = 0;
    first.Name.SetClean("First");
    // A torn record left by a crash is written over.
    std::string bytes(reinterpret_cast<const char*>(&first), sizeof first);
    // The 100 stray bytes are less than a record, so the new one must start right after the first,
    // and the file must end up exactly two records long.
    ASSERT_TRUE(WriteFileBytes(tree.DataDir() + "mbases.dat", bytes + std::string(100, 'x')));
    RecMessageBase added{};
    added.Index = 7;
    added.Name.SetClean("Added");
    ASSERT_TRUE(AppendMessageBase(added));
    // The creation time is stamped into the caller's record as well, which lets the bytes of added
    // be compared with the file below.
    EXPECT_EQ(+added.Created, 1582061562);  // packed field: compare a copy
    std::string after = ReadFileBytes(tree.DataDir() + "mbases.dat");
    ASSERT_EQ(after.size(), 2 * sizeof(RecMessageBase));
    EXPECT_EQ(after.substr(0, sizeof first), bytes);
    EXPECT_EQ(after.substr(sizeof first), std::string(reinterpret_cast<const char*>(&added), sizeof added));

    // The tree's fbases.dat holds no record yet, so this one becomes the whole file.
    RecFileBase fb{};
    fb.Index = 3;
    ASSERT_TRUE(AppendFileBase(fb));
    EXPECT_EQ(ReadFileBytes(tree.DataDir() + "fbases.dat"), std::string(reinterpret_cast<const char*>(&fb), sizeof fb));

    // No file: nothing is created.
    ASSERT_EQ(std::remove((tree.DataDir() + "fbases.dat").c_str()), 0);
    EXPECT_FALSE(AppendFileBase(fb));
    EXPECT_FALSE(FileExists(tree.DataDir() + "fbases.dat"));
}

// One kind of base with what a post to it must produce. QwkNetwork matters as well as the net
// type: an echo base with a QWK network raises a different flag and gets no kludges.
struct PostCase {
    const char* name;
    std::uint8_t netType;
    std::int32_t qwkNetwork;
    std::uint16_t qwkConference;
    const char* flagFile;  // "" none
    bool kludges;          // MSGID and TZUTC
    std::uint32_t typeBit;
};

// Posts one message to a base of each kind, then checks its attributes, its lines and which flag
// file appeared.
TEST_F(SupportTest, PostByNetType) {
    const PostCase cases[] = {
        {"local", kNetTypeLocal, 0, 0, "", false, 0x00800000},
        {"echo", kNetTypeEchomail, 0, 0, "echomail.out", true, 0x01000000},
        {"echo by QWK", kNetTypeEchomail, 3, 12, "qwkmail.out", false, 0x01000000},
        {"news", kNetTypeNewsgroup, 0, 0, "newsmail.out", true, 0x01000000},
        {"netmail", kNetTypeNetmail, 0, 0, "netmail.out", true, 0x02000000},
    };
    const char* flags[] = {"echomail.out", "qwkmail.out", "newsmail.out", "netmail.out"};
    tree.Config.NetCrash = 1;
    tree.Config.NetKillSent = 1;
    tree.Config.NetHold = 0;
    tree.Config.NetDirect = 0;
    // Config is a separate copy made in SetUp, so the changed netmail options must be copied over
    // again.
    Config = tree.Config;
    int n = 0;
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : flags) std::remove(Sem(f).c_str());
        if (*c.flagFile) {
            ASSERT_TRUE(WriteFileBytes(Sem(c.flagFile), "old contents"));  // emptied, not kept
        }
        // A new number and file name per case gives an empty base, so exactly one message is
        // expected in it. The fields set below change this local record, which is what gets
        // posted.
        RecMessageBase base = tree.AddMessageBase(static_cast<std::uint16_t>(10 + n), "post" + std::to_string(n));
        ++n;
        base.NetType = c.netType;
        base.QwkNetwork = c.qwkNetwork;
        base.QwkConference = c.qwkConference;
        base.Origin.SetClean("Where it came from");
        const RecNetAddress dest{1, 104, 56, 3};
        // The PID kludge is put second on purpose: it must come out ahead of the text lines, which
        // keep their order and their empty line.
        const std::vector<std::string> body{"First line", "\x01PID: Tester 1", "", "Last line"};
        ASSERT_TRUE(PostMessageToBase(base, "Sam Sysop", "All", "Subject here", dest, body));

        const std::string path = base.Path.Str() + base.FileName.Str();
        bool ok = false;
        auto msgs = ReadLiveMessages(path, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(msgs.size(), 1u);
        const auto& m = msgs[0];
        EXPECT_EQ(m.From, "Sam Sysop");
        EXPECT_EQ(m.To, "All");
        EXPECT_EQ(m.Subject, "Subject here");
        // The mask covers the three type bits, local, echo and net, so this also proves that the
        // other two are clear.
        EXPECT_EQ(m.Attribute & 0x03800000u, c.typeBit);
        EXPECT_TRUE(m.Attribute & 0x1u);             // local
        EXPECT_FALSE(m.Attribute & 0x4u);            // not private
        const bool net = c.netType == kNetTypeNetmail;
        // Crash and kill-sent are switched on in the configuration for the whole test, but only
        // netmail may take them over.
        EXPECT_EQ((m.Attribute & 0x100u) != 0, net);  // crash
        EXPECT_EQ((m.Attribute & 0x20u) != 0, net);   // kill-sent
        EXPECT_FALSE(m.Attribute & 0x80u);           // hold off
        EXPECT_FALSE(m.Attribute & 0x400u);          // direct off

        std::vector<std::string> expected;
        std::size_t i = 0;
        if (c.kludges) {
            ASSERT_GE(m.Lines.size(), 2u);
            // The serial: eight hexadecimal digits.
            const std::string& id = m.Lines[0];
            // The control character, the word MSGID with its colon and space, and the address with
            // its space make 16 characters; the serial follows.
            EXPECT_EQ(id.substr(0, 16), "\x01MSGID: 2:250/1 ");
            EXPECT_EQ(id.size(), 16u + 8u);
            EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 16), std::string::npos) << id;
            EXPECT_EQ(m.Lines[1], "\x01TZUTC: 0000");
            i = 2;
        }
        expected = {"\x01PID: Tester 1", "First line", "", "Last line"};
        // A local base gets neither tear line nor origin line.
        if (c.netType != kNetTypeLocal) {
            expected.push_back("");
            expected.push_back("--- Tavrin BBS v1.12 A45 (Linux/64)");
            expected.push_back(" * Origin: Where it came from (2:250/1)");
        }
        EXPECT_EQ(std::vector<std::string>(m.Lines.begin() + static_cast<long>(std::min(i, m.Lines.size())), m.Lines.end()),
                  expected);

        for (const char* f : flags) {
            SCOPED_TRACE(f);
            // The local case has an empty flag name, which equals none of the four, so no flag
            // file may exist.
            const bool want = std::string(f) == c.flagFile;
            EXPECT_EQ(FileExists(Sem(f)), want);
            if (want) {
                EXPECT_EQ(ReadFileBytes(Sem(f)), "");
            }
        }
    }
}

// Flag 0x10 on the base makes the stored message private. The destination must come back with all
// four parts, and the origin is the first own address, 2:250/1.
TEST_F(SupportTest, NetmailCarriesDestinationAndPrivateBaseMarksPrivate) {
    RecMessageBase base = tree.AddMessageBase(20, "netmail", "", kNetTypeNetmail);
    base.Flags = 0x10;
    const RecNetAddress dest{1, 104, 56, 3};
    ASSERT_TRUE(PostMessageToBase(base, "Sam Sysop", "Someone", "Hi", dest, {"x"}));
    std::unique_ptr<TJamBase> jam;
    ASSERT_EQ(OpenMessageBasePath(jam, base.Path.Str() + base.FileName.Str(), ::TempDir, false), 0);
    // Seeking comes first, then the check that the message was found, and the header must be read
    // before its fields are asked for.
    jam->SeekMessage(1);
    ASSERT_TRUE(jam->MessageFound());
    jam->ReadHeader();
    EXPECT_TRUE(jam->IsPrivate());
    RecNetAddress got = jam->GetDestAddress();
    EXPECT_EQ(+got.Zone, 1);
    EXPECT_EQ(+got.Net, 104);
    EXPECT_EQ(+got.Node, 56);
    EXPECT_EQ(+got.Point, 3);
    RecNetAddress orig = jam->GetOrigAddress();
    EXPECT_EQ(+orig.Net, 250);
    EXPECT_EQ(+orig.Node, 1);
    jam->Close();
}

// Numbers 0, 31 and 255 name no own address: the post still succeeds with the first address, and a
// log line tells the number. Numbers 1 and 2 are used as they are, without a log line.
TEST_F(SupportTest, OwnAddressNumberOutsideRangeCountsAsFirst) {
    Log = std::make_unique<TLogRoller>(dir / "t.log", 3, LogRollNone, 5, 500, false);
    ASSERT_TRUE(Log->Opened());
    Log->DateFormat = "HH:II:SS";
    struct Case {
        std::uint8_t number;
        const char* origin;
        bool logged;
    };
    const Case cases[] = {{2, "2:250/2.7", false}, {1, "2:250/1", false}, {0, "2:250/1", true}, {31, "2:250/1", true},
                          {255, "2:250/1", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.number));
        RecMessageBase base = tree.AddMessageBase(static_cast<std::uint16_t>(30 + n), "aka" + std::to_string(n),
                                                  "", kNetTypeEchomail);
        ++n;
        base.NetAddress = c.number;
        base.QwkNetwork = 1;  // no MSGID: only the origin line names the address
        ASSERT_TRUE(PostMessageToBase(base, "A", "B", "C", RecNetAddress{}, {"x"}));
        auto msgs = ReadLiveMessages(base.Path.Str() + base.FileName.Str());
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].Lines.back(), std::string(" * Origin:  (") + c.origin + ")");
        // The log is closed before it is read, then removed and reopened, so a case sees just its
        // own lines.
        Log.reset();
        std::string log = ReadFileBytes(dir / "t.log");
        EXPECT_EQ(log.find("own address number " + std::to_string(c.number)) != std::string::npos, c.logged) << log;
        std::remove((dir / "t.log").c_str());
        Log = std::make_unique<TLogRoller>(dir / "t.log", 3, LogRollNone, 5, 500, false);
    }
}

// The directory does not exist, so the post must fail, and without a stored message there must be
// no echomail flag.
TEST_F(SupportTest, BaseThatCannotBeMadeIsNotPostedAndMakesNoFlag) {
    RecMessageBase base = tree.AddMessageBase(40, "nowhere", "", kNetTypeEchomail);
    base.Path.SetClean(tree.Root + "missing/dir/");
    EXPECT_FALSE(PostMessageToBase(base, "A", "B", "C", RecNetAddress{}, {"x"}));
    EXPECT_FALSE(FileExists(Sem("echomail.out")));
}

}  // namespace

TEST(AreaTagRule, AcceptsPlainTagsOnly) {
    // Dots are fine after the first character, and bytes from 0x80 up are accepted; they are
    // negative where char is signed, so a plain comparison with a space would refuse them.
    for (const char* ok : {"FIDO_SYSOP", "A-B.C", "X", "R50.SYSOP", "\x80\xff"}) EXPECT_TRUE(IsUsableAreaTag(ok)) << ok;
    // Refused are the empty tag, a leading dot, slash, backslash, colon, space and control
    // characters, DEL included.
    for (const char* bad : {"", ".HIDDEN", "..", "A/B", "A\\B", "C:X", "TWO WORDS", "TAB\tX", "DEL\x7f"})
        EXPECT_FALSE(IsUsableAreaTag(bad)) << bad;
    // The explicit length keeps the zero byte in the tag; as a plain C string it would end after
    // the A.
    EXPECT_FALSE(IsUsableAreaTag(std::string_view("A\0B", 3)));
}
