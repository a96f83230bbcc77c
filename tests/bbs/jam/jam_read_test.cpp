// Reading and changing bases: navigation, the line reader, header rewrite
// and deletion, on bases built by hand as other JAM software writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/jam/jam.h"
#include "jam_fixture.h"
#include "tests/support/tempdir.h"

using namespace jamtest;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

using JamRead = JamTest;

// Numbers of the live messages, walked forwards and backwards.
std::vector<std::uint32_t> Forward(TJamBase& b, std::uint32_t from) {
    std::vector<std::uint32_t> out;
    // The seek itself must land on a live message: from a deleted number it moves forward to the
    // next live one, and from below the base number to the first. The guard ends the walk if the
    // position stops advancing.
    b.SeekMessage(from);
    for (int guard = 0; b.MessageFound() && guard < 100000; ++guard) {
        out.push_back(static_cast<std::uint32_t>(b.CurrentMessage()));
        b.NextLiveMessage();
    }
    return out;
}
std::vector<std::uint32_t> Backward(TJamBase& b) {
    std::vector<std::uint32_t> out;
    // From past the end, the first step back must reach the last live message, whatever the base
    // number is.
    b.SeekMessage(0xFFFFFFFFu);  // beyond the end
    b.PrevLiveMessage();
    for (int guard = 0; b.MessageFound() && guard < 100000; ++guard) {
        out.push_back(static_cast<std::uint32_t>(b.CurrentMessage()));
        b.PrevLiveMessage();
    }
    return out;
}

TEST_F(JamRead, NavigationSkipsDeletedMessages) {
    struct Case {
        std::uint32_t baseMsgNum;
        std::vector<bool> live;
        std::uint32_t seek;
        std::vector<std::uint32_t> forward;  // from seek
    };
    const std::vector<Case> cases = {
        {1, {false, false, false, true, true}, 1, {4, 5}},
        {1, {true, false, true, false, true}, 2, {3, 5}},
        {100, {true, true, true, true, true}, 1, {100, 101, 102, 103, 104}},
        {100, {true, true, true, true, true}, 103, {103, 104}},
        {1, {false, false}, 1, {}},
        {1, {}, 1, {}},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        HandBase hb;
        hb.BaseMsgNum = c.baseMsgNum;
        for (bool l : c.live) hb.Add(HdrFields{}, Subfield(3, "x"), "t\r", l, RefCrc("x"));
        hb.Write(dir.Path() + "b");
        TJamBase b;
        b.SetBasePath(dir.Path() + "b");
        ASSERT_EQ(b.Open(), 0);
        // An empty base numbered from 1 gives 1 + 0 - 1 = 0.
        EXPECT_EQ(b.HighMessage(), c.baseMsgNum + c.live.size() - 1);
        EXPECT_EQ(Forward(b, c.seek), c.forward);
        // A forward walk that runs out rests one past the last record, deleted or not: five
        // records from 100 end at 105. The later check after Backward expects the mirror image,
        // one below the base number, here 99.
        EXPECT_EQ(b.CurrentMessage(), static_cast<std::int64_t>(c.baseMsgNum + c.live.size()));
        std::vector<std::uint32_t> all;
        for (std::size_t i = 0; i < c.live.size(); ++i)
            if (c.live[i]) all.insert(all.begin(), c.baseMsgNum + static_cast<std::uint32_t>(i));
        EXPECT_EQ(Backward(b), all);
        EXPECT_EQ(b.CurrentMessage(), static_cast<std::int64_t>(c.baseMsgNum) - 1);
    }
}

TEST_F(JamRead, WalkOverAFewThousandMessagesCrossesIndexWindows) {
    HandBase hb;
    std::vector<std::uint32_t> live;
    for (std::uint32_t i = 0; i < 2300; ++i) {
        // Removes every seventh message, starting with number 4, and the 600 numbers from 901 to
        // 1500, so a single step must also cross a long gap.
        bool l = (i % 7) != 3 && !(i >= 900 && i < 1500);  // and one long deleted run
        hb.Add(HdrFields{}, Subfield(2, "from" + std::to_string(i)), "", l, 0);
        if (l) live.push_back(i + 1);
    }
    hb.Write(Stem());
    TJamBase b;
    b.SetBasePath(Stem());
    ASSERT_EQ(b.Open(), 0);
    EXPECT_EQ(Forward(b, 1), live);
    std::vector<std::uint32_t> back(live.rbegin(), live.rend());
    EXPECT_EQ(Backward(b), back);
    // The backward walk ended before message 1, so this jump needs another part of the index.
    // Names count from 0, hence "from1999" for message 2000; 1999 % 7 is 4, so it is live.
    b.SeekMessage(2000);
    b.ReadHeader();
    EXPECT_EQ(b.GetFrom(), "from1999");
}

TEST_F(JamRead, AMessageToAnEmptyNameIsLive) {
    TJamBase b;
    ASSERT_TRUE(OpenNew(b));
    for (const char* to : {"a", "", "c"}) {
        b.StartNewMessage();
        b.SetTo(to);
        b.SetSubject(std::string("to ") + to);
        ASSERT_EQ(b.WriteMessage(0), 0);
    }
    // Record 2 starts at byte 8 with its user CRC. For an empty name that equals the deleted
    // marker, so only the offset field can tell this live record from a deleted one.
    EXPECT_EQ(Get32(ReadFileBytes(Stem() + ".jdx"), 8), 0xFFFFFFFFu);
    EXPECT_EQ(Forward(b, 1), (std::vector<std::uint32_t>{1, 2, 3}));
    b.SeekMessage(2);
    b.ReadHeader();
    EXPECT_EQ(b.IoStatus, 0);
    EXPECT_EQ(b.GetSubject(), "to ");
    EXPECT_EQ(b.GetMsgUserCrc(), 0xFFFFFFFFu);
}

TEST_F(JamRead, KludgeLinesFirstThenText) {
    HandBase hb;
    // Kludge lines must follow the stored order of the subfields, while the receiver's name yields
    // no line and is reached through GetTo.
    hb.Add(HdrFields{}, Subfield(4, "1:2/3 abc") + Subfield(7, "Tool") + Subfield(3, "Bob"), "ab\r");
    hb.Write(Stem());
    TJamBase b;
    b.SetBasePath(Stem());
    ASSERT_EQ(b.Open(), 0);
    b.SeekMessage(1);
    b.ReadHeader();
    std::string line;
    b.StartText();
    b.NextTextLine(line, 79);
    EXPECT_EQ(line, "\x01MSGID: 1:2/3 abc");
    b.NextTextLine(line, 79);
    EXPECT_EQ(line, "\x01PID: Tool");
    // The kludge lines are used up, but the end may not be reported until the body has been read
    // too.
    EXPECT_FALSE(b.EndOfText());
    b.NextTextLine(line, 79);
    EXPECT_EQ(line, "ab");
    EXPECT_TRUE(b.EndOfText());
    EXPECT_EQ(b.GetTo(), "Bob");
}

TEST_F(JamRead, LineBreaking) {
    // With max 79 a line may reach 80 characters. The first pass takes 59 a's, the blank and 20
    // b's, then goes back to just after the blank. The next line therefore starts with the first b
    // and holds all 40.
    const std::string hundred = std::string(59, 'a') + " " + std::string(40, 'b');
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Without a blank to return to, 100 x's split into 80 and 20. The text with an embedded NUL
    // needs its explicit length of 7, or the string would end after the x.
    const std::vector<Case> cases = {
        {std::string(100, 'x') + "\r", {std::string(80, 'x'), std::string(20, 'x')}},
        {hundred + "\r", {std::string(59, 'a') + " ", std::string(40, 'b')}},
        {"last line without CR", {"last line without CR"}},
        {"a\r\nb\r\n\r", {"a", "b", ""}},
        {std::string("x\0y\x8Dz\n\r", 7), {"xyz"}},
        // The blank after a break is dropped once; the next one stays.
        {std::string(80, 'c') + "  d\r", {std::string(80, 'c'), " d"}},
        // A kludge line inside the text is never broken into text.
        {"\x01" + std::string(150, 'k') + "\rnext\r", {"\x01" + std::string(150, 'k'), "next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::TempDir dir;
        HandBase hb;
        hb.Add(HdrFields{}, "", c.text);
        hb.Write(dir.Path() + "b");
        TJamBase b;
        b.SetBasePath(dir.Path() + "b");
        ASSERT_EQ(b.Open(), 0);
        b.SeekMessage(1);
        b.ReadHeader();
        EXPECT_EQ(AllLines(b), c.lines);
        EXPECT_EQ(b.IoStatus, 0);
    }
}

TEST_F(JamRead, LongKludgesComeWholeAndTheWholeAreaIsRead) {
    // 30 SEEN-BY runs of 300 bytes: far beyond 4000 bytes of subfields.
    std::string subs;
    std::vector<std::string> want;
    for (int i = 0; i < 30; ++i) {
        std::string v = std::to_string(i) + ":" + std::string(300, static_cast<char>('a' + i % 26));
        // Each run takes 8 bytes plus 302 or 303, about 9300 in all. The MSGID and receiver come
        // after them, so they are found only if the reader goes through the whole area.
        subs += Subfield(2001, v);
        want.push_back("\x01SEEN-BY: " + v);
    }
    std::string msgid(400, 'm');
    subs += Subfield(4, msgid);
    want.push_back("\x01MSGID: " + msgid);
    subs += Subfield(3, "Receiver");
    want.push_back("body");
    HandBase hb;
    hb.Add(HdrFields{}, subs, "body\r");
    hb.Write(Stem());
    TJamBase b;
    b.SetBasePath(Stem());
    ASSERT_EQ(b.Open(), 0);
    b.SeekMessage(1);
    b.ReadHeader();
    EXPECT_EQ(b.IoStatus, 0);
    EXPECT_EQ(b.GetTo(), "Receiver");
    EXPECT_EQ(b.GetMsgIdText(), msgid);
    // Every kludge line here is far longer than the default width of 79 and must still arrive in
    // one piece.
    EXPECT_EQ(AllLines(b), want);
}

TEST_F(JamRead, EachMessageReportsOnlyItsOwnFields) {
    HandBase hb;
    hb.Add(HdrFields{}, Subfield(0, "2:5020/1.4") + Subfield(1, "1:2/3@fidonet") + Subfield(3, "Net"), "n\r");
    hb.Add(HdrFields{}, Subfield(3, "Local"), "l\r");
    hb.Write(Stem());
    TJamBase b;
    b.SetBasePath(Stem());
    ASSERT_EQ(b.Open(), 0);
    b.SeekMessage(1);
    b.ReadHeader();
    EXPECT_EQ(b.GetOrigAddress().Net, 5020);
    EXPECT_EQ(b.GetOrigAddress().Point, 4);
    EXPECT_EQ(b.GetDestAddress().Node, 3);
    // Moves the position only; the fields of message 1 stay loaded until ReadHeader. Message 2 has
    // no address subfields, so that call must also clear the addresses left from message 1.
    b.NextLiveMessage();
    b.ReadHeader();
    EXPECT_EQ(b.GetTo(), "Local");
    for (RecNetAddress a : {b.GetOrigAddress(), b.GetDestAddress()}) {
        // The parts are unsigned, so a sum of 0 means each of them is 0.
        EXPECT_EQ(a.Zone + a.Net + a.Node + a.Point, 0);
    }
    EXPECT_EQ(AllLines(b), (std::vector<std::string>{"l"}));
}

TEST_F(JamRead, RewriteHeaderChangesTheFixedPartOnly) {
    HandBase hb;
    HdrFields f;
    f.Attribute = JamAttr::Local;
    hb.Add(f, Subfield(3, "A"), "a\r");
    hb.Add(f, Subfield(3, "B") + Subfield(2, "From B"), "b\r");
    hb.Write(Stem());
    const std::string before = ReadFileBytes(Stem() + ".jhr");
    TJamBase b;
    b.SetBasePath(Stem());
    ASSERT_EQ(b.Open(), 0);
    b.SeekMessage(2);
    b.ReadHeader();
    b.SetSent(true);
    b.SetReply1st(5);
    ASSERT_TRUE(b.RewriteHeader());
    std::string after = ReadFileBytes(Stem() + ".jhr");
    ASSERT_EQ(after.size(), before.size());
    // The first message takes 76 bytes plus 9 for its one-letter name, so this is 1109.
    std::size_t at = 1024 + 76 + 9;  // second header
    std::string want = before;
    want.replace(at + 28, 4, std::string("\x05\0\0\0", 4));
    // Local was set beforehand and SetSent adds its own bit, giving 0x11 together. Comparing whole
    // files also shows that the base header and the subfields stay as they were.
    want.replace(at + 52, 4, std::string("\x11\0\0\0", 4));
    EXPECT_EQ(after, want);
    // After moving on, the loaded header belongs to another message: no write.
    b.SeekMessage(1);
    b.ReadHeader();
    // The position is now message 2 while the loaded header is still that of message 1; writing it
    // would put one message's fields over another's.
    b.NextLiveMessage();
    EXPECT_FALSE(b.RewriteHeader());
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), want);
}

TEST_F(JamRead, DeleteTwiceCountsOnceAndTouchesOneIndexRecord) {
    TJamBase b;
    ASSERT_TRUE(OpenNew(b));
    for (const char* to : {"one", "two", "three"}) {
        b.StartNewMessage();
        b.SetTo(to);
        ASSERT_EQ(b.WriteMessage(0), 0);
    }
    b.SeekMessage(1);
    b.ReadHeader();  // loads the index window: all three records
    // Meanwhile another program deletes message 3.
    std::string jdx = ReadFileBytes(Stem() + ".jdx");
    jdx.replace(16, 8, std::string(8, '\xFF'));
    ASSERT_TRUE(WriteFileBytes(Stem() + ".jdx", jdx));

    // The object's index window still shows message 3 as live. Writing the whole window back would
    // revive it, so the delete may write only record 1. Repeating the delete with the same header
    // loaded succeeds without counting again.
    ASSERT_TRUE(b.DeleteMessage());
    EXPECT_TRUE(b.DeleteMessage());
    b.ReadHeader();  // the index record is gone now: nothing to load
    EXPECT_FALSE(b.DeleteMessage());
    const std::string jhr = ReadFileBytes(Stem() + ".jhr");
    EXPECT_EQ(Get32(jhr, 8), 4u);    // ModCounter: 3 writes + 1 delete
    // The outside delete changed only the index, so the stored count was still 3 and falls to 2,
    // although just one message remains live.
    EXPECT_EQ(Get32(jhr, 12), 2u);   // ActiveMsgs
    EXPECT_EQ(Get32(jhr, 1024 + 52) & JamAttr::Deleted, JamAttr::Deleted);
    // Message 2's header follows message 1's 76 bytes and its "one" subfield.
    std::string wantIdx = std::string(8, '\xFF') + IndexImage(RefCrc("two"), 1024 + 76 + 11) + std::string(8, '\xFF');
    EXPECT_EQ(ReadFileBytes(Stem() + ".jdx"), wantIdx);
    EXPECT_EQ(Forward(b, 1), (std::vector<std::uint32_t>{2}));
}

TEST_F(JamRead, DeleteOfAMessageAlreadyMarkedDeletedChangesNothing) {
    HandBase hb;
    HdrFields f;
    // Set directly rather than through live = false, which would blank the index record as well.
    // The message still counts as active.
    f.Attribute = JamAttr::Deleted;  // header says deleted, index still live
    hb.Add(f, "", "");
    hb.Write(Stem());
    const std::string jhr = ReadFileBytes(Stem() + ".jhr"), jdx = ReadFileBytes(Stem() + ".jdx");
    TJamBase b;
    b.SetBasePath(Stem());
    ASSERT_EQ(b.Open(), 0);
    b.SeekMessage(1);
    b.ReadHeader();
    // The bit in the header decides: the call reports success but leaves the active count, the
    // modification counter and the index record alone.
    EXPECT_TRUE(b.DeleteMessage());
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), jhr);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jdx"), jdx);
}

}  // namespace
