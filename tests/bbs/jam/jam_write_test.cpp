// Writing: file images, kludge subfields, mail types, long texts, lastread.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbs/jam/jam.h"
#include "jam_fixture.h"
#include "lib/platform/faults.h"
#include "lib/platform/fs.h"
#include "tests/support/tempdir.h"

using namespace jamtest;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

using JamWrite = JamTest;

// JamCrc is held against RefCrc, the second implementation these tests use for expected values.
// JAM leaves out the final inversion, so the usual $CBF43926 appears as its complement, $340BC6D9.
TEST(JamCrcValue, MatchesTheBitwiseOracle) {
    // The standard CRC-32 of "123456789" is $CBF43926; JAM keeps the register.
    EXPECT_EQ(RefCrc("123456789"), 0x340BC6D9u);
    EXPECT_EQ(JamCrc("123456789"), 0x340BC6D9u);
    // With no byte fed in, the register still holds its start value of all ones. Message headers
    // carry the same value where there is no MSGID or REPLY.
    EXPECT_EQ(JamCrc(""), 0xFFFFFFFFu);
    // Letter case is folded before the CRC is taken, so a user is found however the name was
    // typed.
    EXPECT_EQ(JamCrc("John Doe"), RefCrc("john doe"));
}

// Pins the files of a base without messages: CreateBase writes the base header and leaves text,
// index and lastread empty but present. Open has to accept that state with both counts at zero.
TEST_F(JamWrite, NewBaseIsTheHeaderAndThreeEmptyFiles) {
    TJamBase base;
    base.SetBasePath(Stem());
    ASSERT_TRUE(base.CreateBase());
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), BaseHeaderImage(kNow, 0, 0, 1));
    for (const char* ext : {".jdt", ".jdx", ".jlr"}) {
        EXPECT_TRUE(FileExists(Stem() + ext)) << ext;
        EXPECT_EQ(ReadFileBytes(Stem() + ext), "") << ext;
    }
    ASSERT_EQ(base.Open(), 0);
    EXPECT_EQ(base.HighMessage(), 0u);
    EXPECT_EQ(base.ActiveMessages(), 0u);
    // Seeking in an empty base is allowed; the outcome is read from MessageFound, which callers
    // must ask before ReadHeader.
    base.SeekMessage(1);
    EXPECT_FALSE(base.MessageFound());
}

// Compares whole file images, so a change in field order, padding or line ends shows up here even
// if the reader would accept it.
TEST_F(JamWrite, OneNetmailMessageByteForByte) {
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    base.StartNewMessage();
    base.SetMailType(JamMailType::Net);
    base.SetLocal(true);
    base.SetCrash(true);
    base.SetDestAddress(Addr(1, 2, 3));
    base.SetOrigAddress(Addr(2, 5020, 1, 5));
    base.SetPrivate(true);
    base.SetDate(DateTime{2023, 11, 1, 12, 0, 0});
    base.SetFrom("Sysop");
    base.SetTo("John Doe");
    base.SetSubject("Hello");
    base.AddControlLine("\x01MSGID: 2:5020/1.5 1a2b3c4d");
    base.AddTextLine("Hi");
    base.AddText("there");  // no final CR: CR LF is added
    ASSERT_EQ(base.WriteMessage(1234), 0);

    // AddTextLine closes its line with a CR, while the open line from AddText gets CR LF at the
    // write: 3 + 5 + 2 = 10 bytes, which is also the TxtLen expected below.
    const std::string text = "Hi\rthere\r\n";
    // The order in the file is not the order of the calls: the control line comes first, then
    // receiver, sender, subject, destination and origin, although the addresses were set first and
    // the sender before the receiver.
    std::string subs = Subfield(4, "2:5020/1.5 1a2b3c4d") + Subfield(3, "John Doe") + Subfield(2, "Sysop") +
                       Subfield(6, "Hello") + Subfield(1, "1:2/3") + Subfield(0, "2:5020/1.5");
    HdrFields f;
    f.MsgIdCrc = RefCrc("2:5020/1.5 1a2b3c4d");
    f.DateWritten = 1698840000;  // 2023-11-01 12:00:00
    f.DateProcessed = 1234;
    f.MessageNumber = 1;
    // One bit each for local, crash and private plus the bit of the net mail type, together
    // 0x02000105.
    f.Attribute = 0x00000001 | 0x00000100 | 0x00000004 | 0x02000000;
    f.TxtOffset = 0;
    f.TxtLen = static_cast<std::uint32_t>(text.size());
    EXPECT_EQ(ReadFileBytes(Stem() + ".jdt"), text);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), BaseHeaderImage(kNow, 1, 1, 1) + MsgHeaderImage(f, subs));
    // The index record pairs the CRC of the receiver's lower-case name with the place of the
    // header in .jhr. The first header follows the base header directly, hence 1024.
    EXPECT_EQ(ReadFileBytes(Stem() + ".jdx"), IndexImage(RefCrc("john doe"), 1024));
    EXPECT_EQ(base.HighMessage(), 1u);
    EXPECT_EQ(base.ActiveMessages(), 1u);
}

TEST_F(JamWrite, DateProcessedMinusOneIsNow) {
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    base.StartNewMessage();
    base.SetTo("x");
    ASSERT_EQ(base.WriteMessage(-1), 0);
    // Offsets are taken from the first message header at 1024: DateProcessed lies 44 bytes into it
    // and the date written 36 bytes.
    EXPECT_EQ(Get32(ReadFileBytes(Stem() + ".jhr"), 1024 + 44), static_cast<std::uint32_t>(kNow));
    // StartNewMessage took "now" as the date.
    EXPECT_EQ(Get32(ReadFileBytes(Stem() + ".jhr"), 1024 + 36), static_cast<std::uint32_t>(kNow));
}

// One control line as given to AddControlLine, the subfield it must become, and what the reader
// must make of it. The value is stored without ^A, and for known names without the name as well.
struct ControlCase {
    const char* line;
    std::uint16_t id;
    const char* value;
    const char* readBack;  // the kludge line the reader gives back, without ^A
};

// The leading ^A is optional and trailing blanks go. PID is matched by exact case, so "pid:" is an
// unknown kludge and keeps its whole text under id 2000, whereas "Via" and "VIA" both become id 8.
// Via comes back in one spelling with a colon, so the round trip is not byte for byte for that
// kludge.
TEST_F(JamWrite, ControlLinesBecomeSubfieldsAndComeBackAsKludges) {
    // The ^A of the FLAGS line stands in a string literal of its own because F is a hex digit and
    // would be taken into the \x01 escape.
    const std::vector<ControlCase> cases = {
        {"\x01MSGID: 2:5020/1 abcd0001", 4, "2:5020/1 abcd0001", "MSGID: 2:5020/1 abcd0001"},
        {"MSGID: 2:5020/1 abcd0001", 4, "2:5020/1 abcd0001", "MSGID: 2:5020/1 abcd0001"},
        {"\x01REPLY: 1:2/3 00001111  ", 5, "1:2/3 00001111", "REPLY: 1:2/3 00001111"},
        {"\x01PID: Tosser 1.0", 7, "Tosser 1.0", "PID: Tosser 1.0"},
        {"\x01pid: Tosser 1.0", 2000, "pid: Tosser 1.0", "pid: Tosser 1.0"},
        {"\x01Via 2:5020/1 @20231114.221320", 8, "2:5020/1 @20231114.221320", "Via: 2:5020/1 @20231114.221320"},
        {"\x01VIA: 2:5020/1", 8, "2:5020/1", "Via: 2:5020/1"},
        {"\x01PATH: 5020/1 2/3", 2002, "5020/1 2/3", "PATH: 5020/1 2/3"},
        {"SEEN-BY: 5020/1 2/3", 2001, "5020/1 2/3", "SEEN-BY: 5020/1 2/3"},
        {"\x01" "FLAGS: DIR IMM", 2003, "DIR IMM", "FLAGS: DIR IMM"},
        {"\x01TZUTC: 0300", 2004, "0300", "TZUTC: 0300"},
        {"\x01INTL 1:2/3 2:5020/1", 2000, "INTL 1:2/3 2:5020/1", "INTL 1:2/3 2:5020/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh base for each case keeps the message at number 1 and its control line at the
        // first subfield.
        testsupport::TempDir dir;
        TJamBase base;
        base.SetBasePath(dir.Path() + "b");
        ASSERT_TRUE(base.CreateBase());
        ASSERT_EQ(base.Open(), 0);
        base.StartNewMessage();
        base.AddControlLine(c.line);
        base.AddTextLine("body");
        ASSERT_EQ(base.WriteMessage(0), 0);

        // Seek, then MessageFound, then ReadHeader: only after that do Header and Subfields
        // describe the stored message and not the one just built.
        base.SeekMessage(1);
        ASSERT_TRUE(base.MessageFound());
        base.ReadHeader();
        EXPECT_EQ(base.IoStatus, 0);
        auto subs = ParseSubfields(base.Subfields());
        ASSERT_FALSE(subs.empty());
        EXPECT_EQ(subs[0].first, c.id);
        EXPECT_EQ(subs[0].second, c.value);
        // Only MSGID and REPLY have a CRC in the header, taken over the stored value without the
        // kludge name. For other ids both fields must stay at all ones.
        std::uint32_t wantMsgId = c.id == 4 ? RefCrc(c.value) : 0xFFFFFFFFu;
        std::uint32_t wantReply = c.id == 5 ? RefCrc(c.value) : 0xFFFFFFFFu;
        // The unary plus yields a plain integer copy of the header field, since EXPECT_EQ binds
        // its arguments by reference.
        EXPECT_EQ(+base.Header().MsgIdCrc, wantMsgId);
        EXPECT_EQ(+base.Header().ReplyCrc, wantReply);
        auto lines = AllLines(base);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string("\x01") + c.readBack);
        EXPECT_EQ(lines[1], "body");
        if (c.id == 4) {
            EXPECT_EQ(base.GetMsgIdText(), c.value);
        }
        if (c.id == 5) {
            EXPECT_EQ(base.GetReplyText(), c.value);
        }
    }
}

// setBits are the attribute bits the test sets itself, typeBit is the one SetMailType must add. An
// address left at zone 0 means that no address subfield is expected.
struct MailTypeCase {
    JamMailType type;
    std::uint32_t setBits;
    std::uint32_t typeBit;
    RecNetAddress orig, dest;
};

// The messages go into one base and are read back with the same vector, so entry i must be message
// i + 1. This also shows that StartNewMessage carries nothing over from the message before.
TEST_F(JamWrite, RoundTripPerMailType) {
    const std::vector<MailTypeCase> cases = {
        {JamMailType::Local, JamAttr::Local | JamAttr::Private | JamAttr::Read, JamAttr::TypeLocal, {}, {}},
        {JamMailType::Echo, JamAttr::Local | JamAttr::Sent, JamAttr::TypeEcho, Addr(2, 5020, 1), {}},
        {JamMailType::Net,
         JamAttr::Local | JamAttr::Private | JamAttr::KillSent | JamAttr::Hold | JamAttr::Crash | JamAttr::Direct,
         JamAttr::TypeNet, Addr(2, 5020, 1, 7), Addr(1, 2, 3)},
    };
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    for (const auto& c : cases) {
        base.StartNewMessage();
        base.SetMailType(c.type);
        base.SetAttribute(c.setBits, true);
        base.SetOrigAddress(c.orig);
        base.SetDestAddress(c.dest);
        base.SetDate(DateTime{2024, 2, 29, 23, 59, 58});
        base.SetFrom("Sender Name");
        base.SetTo("Receiver");
        base.SetSubject("Subject of type");
        base.SetReplyTo(7);
        base.AddControlLine("\x01MSGID: 2:5020/1 00000001");
        base.AddControlLine("\x01PID: T");
        base.AddTextLine("line one");
        ASSERT_EQ(base.WriteMessage(99), 0);
    }
    base.SeekMessage(1);
    for (const auto& c : cases) {
        ASSERT_TRUE(base.MessageFound());
        base.ReadHeader();
        ASSERT_EQ(base.IoStatus, 0);
        // Compared for equality and not by mask, so a bit left from an earlier message or set
        // unasked fails as well.
        EXPECT_EQ(+base.Header().Attribute, c.setBits | c.typeBit);
        EXPECT_EQ(base.IsLocal(), true);
        EXPECT_EQ(base.IsPrivate(), (c.setBits & JamAttr::Private) != 0);
        EXPECT_EQ(base.IsCrash(), (c.setBits & JamAttr::Crash) != 0);
        EXPECT_EQ(base.IsKillSent(), (c.setBits & JamAttr::KillSent) != 0);
        EXPECT_EQ(base.IsSent(), (c.setBits & JamAttr::Sent) != 0);
        EXPECT_EQ(base.IsRead(), (c.setBits & JamAttr::Read) != 0);
        EXPECT_EQ(base.GetFrom(), "Sender Name");
        EXPECT_EQ(base.GetTo(), "Receiver");
        EXPECT_EQ(base.GetSubject(), "Subject of type");
        EXPECT_EQ(base.GetDate(), (DateTime{2024, 2, 29, 23, 59, 58}));
        EXPECT_EQ(base.GetDateText(), "02/29/24");
        EXPECT_EQ(base.GetReplyTo(), 7u);
        // The value comes from the receiver's name in lower case, although "Receiver" was stored
        // as typed.
        EXPECT_EQ(base.GetMsgUserCrc(), RefCrc("receiver"));
        EXPECT_EQ(+base.Header().MsgIdCrc, RefCrc("2:5020/1 00000001"));
        EXPECT_EQ(+base.Header().DateProcessed, 99u);
        EXPECT_EQ(base.GetOrigAddress().Zone, c.orig.Zone);
        EXPECT_EQ(base.GetOrigAddress().Point, c.orig.Point);
        EXPECT_EQ(base.GetDestAddress().Node, c.dest.Node);
        std::vector<std::uint16_t> order;
        for (auto& s : ParseSubfields(base.Subfields())) order.push_back(s.first);
        // Control lines come first in the order they were added (MSGID 4, PID 7), then receiver 3,
        // sender 2 and subject 6. The local message ends there, the echo adds 0 for its origin,
        // and the netmail adds 1 and then 0.
        std::vector<std::uint16_t> want = {4, 7, 3, 2, 6};
        if (c.dest.Zone) want.push_back(1);
        if (c.orig.Zone) want.push_back(0);
        EXPECT_EQ(order, want);
        // Moves the read position on; after the last entry it runs off the end, and MessageFound
        // turns false below.
        base.NextLiveMessage();
    }
    EXPECT_FALSE(base.MessageFound());
}

// With the file request bit set the subject names files, so it is stored under id 11 in place of
// the ordinary subject id 6.
TEST_F(JamWrite, FileRequestSubjectIsEnclosedFreq) {
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    base.StartNewMessage();
    base.SetMailType(JamMailType::Net);
    base.SetAttribute(JamAttr::FileRequest, true);
    base.SetSubject("FILES.ZIP");
    ASSERT_EQ(base.WriteMessage(0), 0);
    base.SeekMessage(1);
    base.ReadHeader();
    EXPECT_TRUE(base.IsFileRequest());
    auto subs = ParseSubfields(base.Subfields());
    // The names and addresses were never set, and unset values leave no empty subfields behind:
    // the file name stands alone.
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].first, 11);
    EXPECT_EQ(subs[0].second, "FILES.ZIP");
}

// A subfield that does not fit is left out whole and the message is still written, so a caller
// cannot see the loss from WriteMessage's result.
TEST_F(JamWrite, SubfieldAreaLimitDropsWhatDoesNotFit) {
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    base.StartNewMessage();
    // 3 x (8 + 1323) = 3993 bytes of kludges, so nothing else fits any more.
    for (int i = 0; i < 3; ++i) base.AddControlLine("\x01X" + std::string(1322, 'a' + i));
    EXPECT_EQ(+base.Header().SubfieldLen, 3993u);
    // Even the shortest subfield that follows, the subject with 8 + 1 bytes, would bring the area
    // to 4002, so all four below must be dropped.
    base.AddControlLine("\x01MSGID: 1:1/1 1");
    base.SetTo("To");
    base.SetFrom("From");
    base.SetSubject("S");
    ASSERT_EQ(base.WriteMessage(0), 0);
    base.SeekMessage(1);
    base.ReadHeader();
    EXPECT_EQ(+base.Header().SubfieldLen, 3993u);
    EXPECT_EQ(ParseSubfields(base.Subfields()).size(), 3u);
    EXPECT_EQ(base.GetTo(), "");
}

// The stored texts fit one rule: a character opens the line, CR closes it, LF changes nothing, and
// a line still open at the write gets CR LF. So "abc" LF is still open and gets CR LF, while a
// lone LF never opened a line and stays as it is.
TEST_F(JamWrite, LineEndsAndCuts) {
    struct Case {
        std::vector<std::string> pieces;  // added with AddText
        std::string stored;
    };
    const std::vector<Case> cases = {
        {{"abc"}, "abc\r\n"},
        {{"abc\r"}, "abc\r"},
        {{"abc\r\n"}, "abc\r\n"},
        {{}, ""},
        // The line stays open after LF; it is closed by the last CR.
        {{"abc\n"}, "abc\n\r\n"},
        {{"abc\r\n\n"}, "abc\r\n\n"},
        {{"\n"}, "\n"},
        {{"abc", ""}, "abc\r\n"},
        {{"ab\r", "c"}, "ab\rc\r\n"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        TJamBase base;
        base.SetBasePath(dir.Path() + "b");
        ASSERT_TRUE(base.CreateBase());
        ASSERT_EQ(base.Open(), 0);
        base.StartNewMessage();
        for (auto& p : c.pieces) base.AddText(p);
        ASSERT_EQ(base.WriteMessage(0), 0);
        EXPECT_EQ(ReadFileBytes(dir.Path() + "b.jdt"), c.stored);
    }
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    base.StartNewMessage();
    base.SetFrom(std::string(70, 'f'));
    base.SetTo(std::string(70, 't'));
    base.SetSubject(std::string(120, 's'));
    ASSERT_EQ(base.WriteMessage(0), 0);
    base.SeekMessage(1);
    base.ReadHeader();
    // Names are cut to 65 characters and the subject to 100. The cut is silent: WriteMessage
    // returned 0 above.
    EXPECT_EQ(base.GetFrom().size(), 65u);
    EXPECT_EQ(base.GetTo().size(), 65u);
    EXPECT_EQ(base.GetSubject().size(), 100u);
}

// 70000 bytes are more than the memory buffer holds and more than a 16-bit length can count, so
// both the spill to disk and the width of TxtLen are tested.
TEST_F(JamWrite, SeventyThousandBytesGoThroughTheTempFileWhole) {
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    // A first small message so that the long text does not start at 0.
    base.StartNewMessage();
    base.AddTextLine("first");
    ASSERT_EQ(base.WriteMessage(0), 0);

    std::vector<std::string> lines;
    std::string want;
    for (int i = 0; want.size() < 70000; ++i) {
        std::string l = "Line " + std::to_string(i) + " " + std::string(40 + i % 30, static_cast<char>('a' + i % 26));
        // The last line is shortened so that its CR lands exactly on byte 70000. The length cannot
        // go negative, as the loop runs only while want is shorter than that.
        if (want.size() + l.size() + 1 > 70000) l = std::string(70000 - want.size() - 1, 'z');
        lines.push_back(l);
        want += l + "\r";
    }
    ASSERT_EQ(want.size(), 70000u);
    base.StartNewMessage();
    for (auto& l : lines) base.AddTextLine(l);
    // The spill happens while lines are added, not at the write. WriteMessage copies the file into
    // the base and removes it, which the check after it shows.
    EXPECT_TRUE(FileExists(Dir.Path() + "msgbuf.tmp"));
    ASSERT_EQ(base.WriteMessage(0), 0);
    EXPECT_FALSE(FileExists(Dir.Path() + "msgbuf.tmp"));
    EXPECT_EQ(ReadFileBytes(Stem() + ".jdt"), "first\r" + want);

    base.SeekMessage(2);
    base.ReadHeader();
    // "first" and its CR take bytes 0 to 5, so the long text starts at 6.
    EXPECT_EQ(+base.Header().TxtOffset, 6u);
    EXPECT_EQ(+base.Header().TxtLen, 70000u);
    EXPECT_EQ(AllLines(base, 200), lines);
}

// A spill that fails must not end in a message with half its text. AddText gives the caller no
// sign here; the failure comes out of WriteMessage, before the base has changed.
TEST_F(JamWrite, LongTextWithoutTempFileIsRefusedAndLeavesTheBase) {
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    base.StartNewMessage();
    base.AddTextLine("kept");
    ASSERT_EQ(base.WriteMessage(0), 0);
    const std::string jhr = ReadFileBytes(Stem() + ".jhr"), jdt = ReadFileBytes(Stem() + ".jdt"),
                      jdx = ReadFileBytes(Stem() + ".jdx");
    // The directories in this path do not exist, so the temporary file cannot be created once the
    // 40000 bytes overflow the buffer.
    base.SetTempFile(Dir.Path() + "missing/dir/msgbuf.tmp");
    base.StartNewMessage();
    base.AddText(std::string(40000, 'x'));
    EXPECT_NE(base.WriteMessage(0), 0);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), jhr);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jdt"), jdt);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jdx"), jdx);
    EXPECT_EQ(base.HighMessage(), 1u);
}

// A message counts only once its text, header and index record are all written. If one of them
// fails, what went before is cut off again, so no file grows and the count of active messages
// stays.
TEST_F(JamWrite, AFailedWriteIsCutBackAndCountsNothing) {
    // Each case makes the write of one file fail: the text goes first,
    // then the header, then the index record.
    struct Case {
        // Only labels the case in the trace; the fault itself is chosen by nthWrite, counted from
        // the moment it is armed.
        const char* failing;
        int nthWrite;
    };
    for (auto [failing, nthWrite] : {Case{".jdt", 1}, Case{".jhr", 2}, Case{".jdx", 3}}) {
        SCOPED_TRACE(failing);
        testsupport::TempDir dir;
        const std::string stem = dir.Path() + "b";
        {
            // In a scope of its own, so the object that wrote the first message is gone before the
            // files are read and opened again.
            TJamBase base;
            base.SetBasePath(stem);
            ASSERT_TRUE(base.CreateBase());
            ASSERT_EQ(base.Open(), 0);
            base.StartNewMessage();
            base.SetTo("a");
            base.AddTextLine("one");
            ASSERT_EQ(base.WriteMessage(0), 0);
        }
        std::map<std::string, std::string> before;
        for (const char* ext : {".jdt", ".jhr", ".jdx"}) before[ext] = ReadFileBytes(stem + ext);

        TJamBase base;
        base.SetBasePath(stem);
        ASSERT_EQ(base.Open(), 0);
        const std::uint32_t active = base.ActiveMessages();
        base.StartNewMessage();
        base.SetTo("b");
        base.AddTextLine("two");
        // Armed directly before WriteMessage, so that its first write is number 1, and cleared
        // before the files are compared.
        FaultFailFrom(FaultOp::Write, static_cast<std::uint64_t>(nthWrite), 101);
        EXPECT_NE(base.WriteMessage(0), 0);
        FaultClearAll();
        EXPECT_NE(base.IoStatus, 0);
        EXPECT_EQ(base.ActiveMessages(), active);
        for (const char* ext : {".jdt", ".jhr", ".jdx"}) EXPECT_EQ(ReadFileBytes(stem + ext), before[ext]) << ext;
    }
}

// An index record has 8 bytes, so the 3 stray ones do not count as a message. The next record must
// go to offset 8, over the remains; appended at 11 it would put every later record out of step.
TEST_F(JamWrite, APartialIndexRecordIsOverwrittenNotFollowed) {
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    base.StartNewMessage();
    base.SetTo("a");
    ASSERT_EQ(base.WriteMessage(0), 0);
    // The old length of .jhr is where the second message's header must begin, so it serves below
    // as the expected offset.
    const std::string jhr = ReadFileBytes(Stem() + ".jhr"), jdx = ReadFileBytes(Stem() + ".jdx");
    // What a crash in another program may leave.
    ASSERT_TRUE(WriteFileBytes(Stem() + ".jdx", jdx + std::string("\x01\x02\x03")));
    EXPECT_EQ(base.HighMessage(), 1u);
    base.StartNewMessage();
    base.SetTo("b");
    ASSERT_EQ(base.WriteMessage(0), 0);
    const std::string idx = ReadFileBytes(Stem() + ".jdx");
    ASSERT_EQ(idx.size(), 16u);
    // The second index record starts at 8 and its second half, at 12, is the header offset.
    EXPECT_EQ(Get32(idx, 12), static_cast<std::uint32_t>(jhr.size()));
    base.SeekMessage(2);
    base.ReadHeader();
    EXPECT_EQ(base.GetTo(), "b");
    EXPECT_EQ(base.GetMessageNumber(), 2u);
}

// A record is 16 bytes: name CRC, user number, and the message number twice. Records are found by
// user number and rewritten in place, so setting user 7 again changes its numbers to 25 but keeps
// the CRC of "John Doe" and adds no record.
TEST_F(JamWrite, LastReadSetTwiceThenRead) {
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    // GetLastRead answers 0 for a user without a record; FindLastRead has a value of its own for
    // that, since 0 is a valid record position there.
    EXPECT_EQ(base.GetLastRead(7), 0u);
    EXPECT_EQ(base.FindLastRead(7), kLastReadNone);
    ASSERT_TRUE(base.SetLastRead(7, "John Doe", 10));
    ASSERT_TRUE(base.SetLastRead(9, "Other", 3));
    ASSERT_TRUE(base.SetLastRead(7, "Ignored Now", 25));
    std::string want;
    for (std::uint32_t v : {RefCrc("john doe"), 7u, 25u, 25u, RefCrc("other"), 9u, 3u, 3u}) Put32(want, v);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jlr"), want);
    EXPECT_EQ(base.GetLastRead(7), 25u);
    EXPECT_EQ(base.GetLastRead(9), 3u);
    EXPECT_EQ(base.FindLastRead(9), 1);
    EXPECT_EQ(base.GetLastRead(8), 0u);
}

TEST_F(JamWrite, LastReadPastManyRecordsAndInAMissingFile) {
    // 600 records of 16 bytes in which user i stands at position i with message i + 1000, so user
    // 599 must give 1599. The first free user number, 600, is then appended as record 601.
    std::string many;
    for (std::uint32_t i = 0; i < 600; ++i)
        for (std::uint32_t v : {0u, i, i + 1000, i + 1000}) Put32(many, v);
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    ASSERT_TRUE(WriteFileBytes(Stem() + ".jlr", many));
    EXPECT_EQ(base.FindLastRead(555), 555);
    EXPECT_EQ(base.GetLastRead(599), 1599u);
    ASSERT_TRUE(base.SetLastRead(600, "new", 1));
    EXPECT_EQ(ReadFileBytes(Stem() + ".jlr").size(), 601u * 16);

    // A missing lastread file means that nobody has a record yet: reading gives 0 without an
    // error, and setting creates the file.
    FsRemoveFile(Stem() + ".jlr");
    EXPECT_EQ(base.GetLastRead(1), 0u);
    EXPECT_EQ(base.IoStatus, 0);
    ASSERT_TRUE(base.SetLastRead(1, "u", 5));
    EXPECT_EQ(base.GetLastRead(1), 5u);
}

// If a failed read were taken for "no record", SetLastRead would append a second record for a user
// who has one. So the two outcomes have different values, and SetLastRead gives up on the error.
TEST_F(JamWrite, LastReadErrorIsNotNoRecord) {
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    FsRemoveFile(Stem() + ".jlr");
    // A directory under the file's name makes the access fail for a reason other than a missing
    // file.
    ASSERT_EQ(FsMakeDir(Stem() + ".jlr"), 0);  // cannot be read as a file
    EXPECT_EQ(base.FindLastRead(1), kLastReadError);
    EXPECT_NE(base.IoStatus, 0);
    EXPECT_FALSE(base.SetLastRead(1, "u", 5));
    EXPECT_NE(base.IoStatus, 0);
}

}  // namespace

// One AddText larger than the memory buffer spills in the middle of the
// text and keeps every byte in order.
TEST_F(JamWrite, OneTextLargerThanTheBufferIsKeptWhole) {
    TJamBase base;
    ASSERT_TRUE(OpenNew(base));
    std::string text;
    // Every third line ends in CR LF and the others in CR. The text thus ends closed, so nothing
    // is added at the write and the file must equal it exactly.
    for (int i = 0; text.size() < 70001; ++i) text += "Line " + std::to_string(i) + (i % 3 ? "\r" : "\r\n");
    base.StartNewMessage();
    base.AddText(text.substr(0, 10));
    base.AddText(text.substr(10));
    ASSERT_EQ(base.WriteMessage(0), 0);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jdt"), text);
}
