/*
 * Checks TPKTReader against packets built byte by byte from specs, from the header through the
 * packed messages to the status that ends reading. A test writes the bytes to a file, opens it and
 * calls ReadMessage until the status is no longer Ok; each Ok replaces the message fields, lines,
 * PATH entries and duplicate key in the reader. The fixture uses one reader for all packets of a
 * test, so values left over from an earlier packet or message would show up as failures. The last
 * group feeds cut, malformed and random packets and expects a lasting error status, not a crash or
 * an endless loop.
 */
#include "bbs/pkt/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pktbuild.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::EchoText;
using testsupport::PktBytes;
using testsupport::PktHeaderSpec;
using testsupport::PktMessageSpec;
using testsupport::TempDir;

// The point is printed even when it is 0, so expected addresses end in .0 for plain nodes.
std::string Show(const RecNetAddress& a) {
    return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node) + "." +
           std::to_string(a.Point);
}

// Returns a copy, so the result still holds after the reader goes on to another message.
std::vector<std::string> Lines(const TPKTReader& r) { return {r.Lines().begin(), r.Lines().end()}; }

// Get counts from 0 here, unlike the reader's Line, which counts from 1.
std::vector<std::string> Entries(const TZBLStringList& l) {
    std::vector<std::string> v;
    for (std::int32_t i = 0; i < l.Count(); ++i) v.push_back(l.Get(i));
    return v;
}

// CRC-32 bit by bit, reflected, from all ones, no final inversion.
std::uint32_t RefCrc32(const std::string& s, std::uint32_t crc = 0xFFFFFFFFu) {
    // Without a final inversion the result can be passed back in as crc to go on with more text:
    // the value for "ab" equals that of "b" started from the value of "a". No text at all leaves
    // 0xFFFFFFFF.
    for (unsigned char c : s) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return crc;
}

class PktReaderTest : public ::testing::Test {
protected:
    // Writes the bytes as a packet file and opens it.
    PktStatus Open(const std::string& bytes, const std::string& name = "test.pkt") {
        // The same name is overwritten by default. The check below is an EXPECT because ASSERT
        // cannot be used in a function that returns a value.
        path_ = dir_ / name;
        EXPECT_TRUE(testsupport::WriteFileBytes(path_, bytes));
        return reader_.OpenPacket(path_);
    }
    PktStatus OpenMessages(const std::vector<PktMessageSpec>& msgs, const PktHeaderSpec& h = {}) {
        return Open(PktBytes(h, msgs));
    }
    // Opens a packet of one message with this text and reads it.
    void ReadText(const std::string& text) {
        // The other fields keep the defaults of the spec, which several tests count on: 2:250/10
        // writing to 2:250/1, addressed to All.
        PktMessageSpec m;
        m.Text = text;
        ASSERT_EQ(OpenMessages({m}), PktStatus::Ok);
        ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    }

    TempDir dir_;
    std::string path_;
    TPKTReader reader_;
};

// ---- Packet header ---------------------------------------------------------------

TEST_F(PktReaderTest, HeaderAddresses) {
    struct Case {
        const char* name;
        PktHeaderSpec h;
        const char* orig;
        const char* dest;
    };
    // Each case starts from the default header, 2:250/10 to 2:250/1, and changes just the fields
    // it is about.
    std::vector<Case> cases;
    {
        Case c{"plain 2+", {}, "2:250/10.0", "2:250/1.0"};
        cases.push_back(c);
    }
    {
        Case c{"point origin with aux net", {}, "2:250/10.5", "2:250/1.0"};
        // The origin must still read as net 250 when the header is written in the form for points.
        c.h.OrigPoint = 5;
        c.h.PointNet = true;
        cases.push_back(c);
    }
    {
        Case c{"point destination", {}, "2:250/10.0", "2:250/1.7"};
        c.h.DestPoint = 7;
        cases.push_back(c);
    }
    {
        Case c{"zones from 46 and 48", {}, "3:250/10.0", "4:250/1.0"};
        // With Zone34 and Zone36 at 0 the zones come from the second pair, so 3 and 4 are
        // expected. The next case fills both places, and there the first pair decides.
        c.h.Zone34 = 0;
        c.h.Zone46 = 3;
        c.h.Zone36 = 0;
        c.h.Zone48 = 4;
        cases.push_back(c);
    }
    {
        Case c{"34 wins over 46", {}, "2:250/10.0", "2:250/1.0"};
        c.h.Zone46 = 9;
        cases.push_back(c);
    }
    {
        Case c{"no capability word: no points", {}, "2:250/10.0", "2:250/1.0"};
        // Points count when the capability word is present and its copy holds the same word with
        // the bytes swapped. Without that the point fields may hold anything, so 5 and 6 must be
        // ignored.
        c.h.CapWord = 0;
        c.h.CapWordCopy = 0;
        c.h.OrigPoint = 5;
        c.h.DestPoint = 6;
        cases.push_back(c);
    }
    {
        Case c{"copy not byte-swapped: no points", {}, "2:250/10.0", "2:250/1.0"};
        c.h.CapWordCopy = 1;
        c.h.OrigPoint = 5;
        cases.push_back(c);
    }
    {
        Case c{"point with its own net, not 65535", {}, "2:250/10.5", "2:250/1.0"};
        // The net field holds a real net here, so the 999 in AuxNet must not replace 250.
        c.h.OrigPoint = 5;
        c.h.AuxNet = 999;
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        ASSERT_EQ(Open(PktBytes(c.h, {})), PktStatus::Ok) << c.name;
        EXPECT_EQ(Show(reader_.PacketOrig), c.orig) << c.name;
        EXPECT_EQ(Show(reader_.PacketDest), c.dest) << c.name;
        // The header record and the address must agree also where the zone came from Zone46: both
        // hold 3 in that case.
        EXPECT_EQ(reader_.PacketHeader.OrigZone, reader_.PacketOrig.Zone) << c.name;
    }
}

TEST_F(PktReaderTest, PointsDoNotCarryOverToTheNextPacket) {
    PktHeaderSpec point;
    point.OrigPoint = 5;
    point.DestPoint = 6;
    point.PointNet = true;
    ASSERT_EQ(Open(PktBytes(point, {}), "a.pkt"), PktStatus::Ok);
    EXPECT_EQ(reader_.PacketOrig.Point, 5);
    PktHeaderSpec plain;
    // The second header gives no points, so a reader that just skipped the fields would still show
    // 5 and 6 from a.pkt.
    plain.CapWord = 0;
    plain.CapWordCopy = 0;
    ASSERT_EQ(Open(PktBytes(plain, {}), "b.pkt"), PktStatus::Ok);
    EXPECT_EQ(reader_.PacketOrig.Point, 0);
    EXPECT_EQ(reader_.PacketDest.Point, 0);
}

TEST_F(PktReaderTest, HeaderPassword) {
    struct Case {
        // EIGHTCHR fills the 8-byte field to its end with no zero byte after it, so reading has to
        // stop at the field's length.
        std::string stored, read;
    } cases[] = {{"", ""}, {"Secret", "Secret"}, {"EIGHTCHR", "EIGHTCHR"}};
    for (const auto& c : cases) {
        PktHeaderSpec h;
        h.Password = c.stored;
        ASSERT_EQ(Open(PktBytes(h, {})), PktStatus::Ok);
        EXPECT_EQ(reader_.HeaderPassword, c.read);
    }
}

TEST_F(PktReaderTest, RefusedPackets) {
    PktHeaderSpec type1;
    type1.Type = 1;
    std::string header = testsupport::PktHeaderBytes(PktHeaderSpec{});
    // 57 bytes is one less than a header. A refused packet leaves the reader closed, which is why
    // ReadMessage answers NotOpen further down.
    EXPECT_EQ(Open(header.substr(0, 57)), PktStatus::ShortHeader);
    EXPECT_FALSE(reader_.IsOpen());
    EXPECT_EQ(Open(""), PktStatus::ShortHeader);
    EXPECT_EQ(Open(PktBytes(type1, {})), PktStatus::NotType2);
    EXPECT_FALSE(reader_.IsOpen());
    EXPECT_EQ(reader_.ReadMessage(), PktStatus::NotOpen);
    EXPECT_EQ(reader_.OpenPacket(dir_ / "missing.pkt"), PktStatus::OpenFailed);
    EXPECT_NE(reader_.IoError(), 0);
    // A directory can exist under the given name and still has to be refused like a missing file.
    EXPECT_EQ(reader_.OpenPacket(dir_.Path()), PktStatus::OpenFailed);
}

TEST_F(PktReaderTest, SymlinkIsNotAPacket) {
    ASSERT_TRUE(testsupport::WriteFileBytes(dir_ / "real.pkt", PktBytes({}, {})));
    // The link target is relative and resolves beside the link. Opening real.pkt afterwards shows
    // that the refusal is due to the link and not to the packet's content.
    ASSERT_EQ(std::system(("ln -s real.pkt '" + (dir_ / "link.pkt") + "'").c_str()), 0);
    EXPECT_EQ(reader_.OpenPacket(dir_ / "link.pkt"), PktStatus::OpenFailed);
    EXPECT_EQ(reader_.OpenPacket(dir_ / "real.pkt"), PktStatus::Ok);
}

TEST_F(PktReaderTest, OpeningLeavesTheFileUnchanged) {
    const std::string bytes = PktBytes({}, {PktMessageSpec{}});
    ASSERT_EQ(Open(bytes), PktStatus::Ok);
    // The loop reads up to the first status other than Ok, so the file is compared after a full
    // pass and a close.
    while (reader_.ReadMessage() == PktStatus::Ok) {
    }
    reader_.ClosePacket();
    EXPECT_EQ(testsupport::ReadFileBytes(path_), bytes);
}

// ---- Packed messages ---------------------------------------------------------------

TEST_F(PktReaderTest, MessageFieldsAndEnd) {
    // Net and node differ from those of the packet header, so a reader that took the header's
    // addresses for the message would fail. The packed message has no zone field; the 2 expected
    // below comes from the packet header.
    PktMessageSpec m;
    m.OrigNet = 5;
    m.OrigNode = 6;
    m.DestNet = 7;
    m.DestNode = 8;
    m.Attribute = 2 + 128;
    m.Cost = 9;
    m.To = "John Doe";
    m.From = "Jane Roe";
    m.Subject = "Hello there";
    m.Text = "Line one\rLine two\r";
    PktMessageSpec m2;
    m2.Text = "Second\r";
    ASSERT_EQ(OpenMessages({m, m2}), PktStatus::Ok);
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    EXPECT_EQ(reader_.MsgTo, "John Doe");
    EXPECT_EQ(reader_.MsgFrom, "Jane Roe");
    EXPECT_EQ(reader_.MsgSubject, "Hello there");
    EXPECT_EQ(reader_.MsgHeader.Attribute, 130);
    EXPECT_EQ(reader_.MsgHeader.Cost, 9);
    EXPECT_EQ(reader_.Area, "NETMAIL");
    EXPECT_EQ(Lines(reader_), (std::vector<std::string>{"Line one", "Line two"}));
    // A transit netmail is credited to its own ends, not to the last hop.
    EXPECT_EQ(Show(reader_.MsgOrig), "2:5/6.0");
    EXPECT_EQ(Show(reader_.MsgDest), "2:7/8.0");
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    EXPECT_EQ(Lines(reader_), std::vector<std::string>{"Second"});
    EXPECT_EQ(reader_.ReadMessage(), PktStatus::End);
    // End is repeated on further calls, and the position then stands at the file's end, with the
    // closing 00 00 consumed.
    EXPECT_EQ(reader_.ReadMessage(), PktStatus::End);
    EXPECT_EQ(reader_.Position(), reader_.Size());
}

TEST_F(PktReaderTest, NamesAreCut) {
    PktMessageSpec m;
    // The limits are 55, 50 and 80 characters. What is cut off must still be read past, or the
    // next field would begin with the rest: a leftover "ttt" would end up in front of the sender.
    m.To = std::string(70, 't');
    m.From = std::string(70, 'f');
    m.Subject = std::string(100, 's');
    m.Text = "x\r";
    ASSERT_EQ(OpenMessages({m}), PktStatus::Ok);
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    EXPECT_EQ(reader_.MsgTo, std::string(55, 't'));
    EXPECT_EQ(reader_.MsgFrom, std::string(50, 'f'));
    EXPECT_EQ(reader_.MsgSubject, std::string(80, 's'));
    EXPECT_EQ(Lines(reader_), std::vector<std::string>{"x"});
}

TEST_F(PktReaderTest, EchoTagAndFirstLine) {
    // A tag is taken from the first line if that begins with AREA: and ends in a CR. It is
    // trimmed, put in upper case and cut to 60 characters, and the line itself is left out of
    // Lines.
    struct Case {
        std::string text;
        std::string area;
        std::vector<std::string> lines;
    } cases[] = {
        {"AREA:fido.test \rHello\r", "FIDO.TEST", {"Hello"}},
        {"AREA:  SPACED  \r\rBody\r", "SPACED", {"", "Body"}},
        {"Dear sysop,\rAREA:NOTATAG\r", "NETMAIL", {"Dear sysop,", "AREA:NOTATAG"}},
        // The keyword itself is matched as written.
        {"area:lower\rText\r", "NETMAIL", {"area:lower", "Text"}},
        {"AREA:" + std::string(70, 'A') + "\r", std::string(60, 'A'), {}},
        // The text ended before its first CR.
        {"AREA:NOEND", "NETMAIL", {"AREA:NOEND"}},
        {"\r", "NETMAIL", {""}},
    };
    for (const auto& c : cases) {
        ReadText(c.text);
        EXPECT_EQ(reader_.Area, c.area) << c.text;
        EXPECT_EQ(Lines(reader_), c.lines) << c.text;
    }
}

TEST_F(PktReaderTest, EmptyTextAfterEchomail) {
    // The echomail comes first so that its area, lines and CRC would show if the empty message did
    // not reset them. A text CRC over nothing is its start value.
    PktMessageSpec echo;
    echo.Text = EchoText("TEST", {"Hello"});
    PktMessageSpec empty;
    empty.Text = "";
    ASSERT_EQ(OpenMessages({echo, empty}), PktStatus::Ok);
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    EXPECT_EQ(reader_.Area, "TEST");
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    EXPECT_EQ(reader_.Area, "NETMAIL");
    EXPECT_EQ(reader_.LineCount(), 0);
    EXPECT_EQ(reader_.DupeKey.TextCrc, 0xFFFFFFFFu);
}

TEST_F(PktReaderTest, LineFeedsAndSoftReturnsAreDropped) {
    // \x8d is the soft return. It vanishes without ending the line, and the blank after it stays,
    // giving "two three".
    ReadText("one\r\ntwo\x8d three\r\n");
    EXPECT_EQ(Lines(reader_), (std::vector<std::string>{"one", "two three"}));
}

TEST_F(PktReaderTest, LongLinesAreWrappedAtTheirLastBlank) {
    const std::string words = std::string(70, 'a') + " " + std::string(14, 'b');  // 85 characters
    const std::string solid(85, 'c');
    // In the first line the break falls on the blank after 70 characters, and the blank is
    // dropped. The 85 characters without a blank are cut hard into 79 and 6, while exactly 79 stay
    // one line.
    ReadText(words + "\r" + solid + "\r" + std::string(79, 'd') + "\r");
    EXPECT_EQ(Lines(reader_), (std::vector<std::string>{std::string(70, 'a'), std::string(14, 'b'),
                                                         std::string(79, 'c'), std::string(6, 'c'),
                                                         std::string(79, 'd')}));
    // A blank arriving at a full line starts the next one.
    ReadText(std::string(79, 'e') + " f\r");
    EXPECT_EQ(Lines(reader_), (std::vector<std::string>{std::string(79, 'e'), " f"}));
}

TEST_F(PktReaderTest, ControlLinesAreKeptWhole) {
    // The 40 entries take 271 characters, far beyond one line, so wrapping or cutting would lose
    // entries or leave pieces of them among the text.
    std::string entries;
    std::vector<std::string> want;
    for (int i = 1; i <= 40; ++i) {
        entries += " 250/" + std::to_string(i);
        want.push_back("250/" + std::to_string(i));
    }
    const std::string seenBy = "SEEN-BY:" + entries;
    const std::string path = "\x01PATH:" + entries;
    const std::string kludge = "\x01X-LONG: " + std::string(100, 'k');
    ReadText(EchoText("TEST", {"Text"}) + kludge + "\r" + seenBy + "\r" + path + "\r");
    EXPECT_EQ(Lines(reader_), (std::vector<std::string>{"Text", kludge, seenBy, path}));
    // Every PATH entry, also those past column 79.
    EXPECT_EQ(Entries(reader_.PathList), want);
}

TEST_F(PktReaderTest, NoLimitOnTheNumberOfLines) {
    std::string text;
    for (int i = 0; i < 1200; ++i) text += "line " + std::to_string(i) + "\r";
    PktMessageSpec big;
    big.Text = text;
    PktMessageSpec next;
    next.Text = "after\r";
    ASSERT_EQ(OpenMessages({big, next}), PktStatus::Ok);
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    ASSERT_EQ(reader_.LineCount(), 1200);
    EXPECT_EQ(reader_.Line(1200), "line 1199");
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    EXPECT_EQ(Lines(reader_), std::vector<std::string>{"after"});
}

TEST_F(PktReaderTest, PathEntries) {
    // An entry without a net takes the net of the entry before it: "2/3 4" gives 2/3 and 2/4. The
    // net carries over from one PATH line to the next, so 250/1 followed by 2 gives 250/2. With no
    // net seen yet the entry becomes "/7". Repeated entries are kept, and SEEN-BY adds nothing.
    struct Case {
        std::string lines;
        std::vector<std::string> entries;
    } cases[] = {
        {"\x01PATH: 2/3 4 5/6\r", {"2/3", "2/4", "5/6"}},
        {"\x01PATH: 250/1\r\x01PATH: 2 251/7\r", {"250/1", "250/2", "251/7"}},
        {"\x01PATH: 7 2/3\r", {"/7", "2/3"}},
        {"\x01PATH:1/2\r", {"1/2"}},
        {"\x01PATH: 1/2 1/2\r", {"1/2", "1/2"}},
        {"SEEN-BY: 9/9\r", {}},
    };
    for (const auto& c : cases) {
        ReadText(EchoText("TEST", {"x"}) + c.lines);
        EXPECT_EQ(Entries(reader_.PathList), c.entries) << c.lines;
    }
}

TEST_F(PktReaderTest, KludgeAddresses) {
    // INTL lists the destination first: "INTL 2:5/6 1:2/3" goes to 2:5/6 and comes from 1:2/3.
    // TOPT and FMPT supply the points whether they stand before or after it. MSGID fills in the
    // origin but yields to INTL and FMPT. The halves of INTL are judged separately: 70000 does not
    // fit a net number, so the destination keeps its default while the origin 1:2/3 is still
    // taken.
    struct Case {
        const char* name;
        std::string text;
        const char* orig;
        const char* dest;
    } cases[] = {
        {"defaults", "Hi\r", "2:250/10.0", "2:250/1.0"},
        {"INTL with TOPT before", "\x01TOPT 7\r\x01INTL 2:5/6 1:2/3\r", "1:2/3.0", "2:5/6.7"},
        {"INTL with TOPT after", "\x01INTL 2:5/6 1:2/3\r\x01TOPT 7\r", "1:2/3.0", "2:5/6.7"},
        {"FMPT before and after", "\x01" "FMPT 4\r\x01INTL 2:5/6 1:2/3\r", "1:2/3.4", "2:5/6.0"},
        {"MSGID with domain", "\x01MSGID: 1:2/3.4@fidonet 1234abcd\r", "1:2/3.4", "2:250/1.0"},
        {"MSGID point, FMPT wins", "\x01MSGID: 1:2/3.4 1234abcd\r\x01" "FMPT 9\r", "1:2/3.9", "2:250/1.0"},
        {"INTL origin wins over MSGID", "\x01MSGID: 3:3/3 1\r\x01INTL 2:5/6 1:2/3\r", "1:2/3.0", "2:5/6.0"},
        {"bad INTL leaves the addresses", "\x01INTL 2:5/x 1:2/3x\r", "2:250/10.0", "2:250/1.0"},
        {"bad MSGID leaves the origin", "\x01MSGID: fidonet.org#1:2/3 1\r", "2:250/10.0", "2:250/1.0"},
        {"number out of range", "\x01INTL 2:70000/6 1:2/3\r", "1:2/3.0", "2:250/1.0"},
        {"bad TOPT leaves the point", "\x01INTL 2:5/6 1:2/3\r\x01TOPT x\r", "1:2/3.0", "2:5/6.0"},
        {"not a kludge", "INTL 2:5/6 1:2/3\r", "2:250/10.0", "2:250/1.0"},
    };
    for (const auto& c : cases) {
        ReadText(c.text);
        EXPECT_EQ(Show(reader_.MsgOrig), c.orig) << c.name;
        EXPECT_EQ(Show(reader_.MsgDest), c.dest) << c.name;
    }
}

TEST_F(PktReaderTest, DateNormalisation) {
    // The date is cut at fixed columns: day at 0, month at 3, year at 7, time at 11. In "1 Jan 86
    // 02:34:56" everything sits one place to the left, so the month is "AN ", the year "6" and the
    // time "2:34:56". A month name that is not known is kept in upper case.
    struct Case {
        std::string date, msgDate, msgTime;
    } cases[] = {
        {"01 Jan 86  02:34:56", "01/01/86", "02:34:56"},
        {"24 Dec 23  23:59:00", "12/24/23", "23:59:00"},
        {"05 sep 99  10:00:00", "09/05/99", "10:00:00"},
        {"01 Xyz 86  02:34:56", "XYZ/01/86", "02:34:56"},
        {"1 Jan 86  02:34:56", "AN /1 /6", "2:34:56"},  // not the layout: taken apart safely
        {"", "//", ""},
    };
    for (const auto& c : cases) {
        PktMessageSpec m;
        m.Date = c.date;
        m.Text = "x\r";
        ASSERT_EQ(OpenMessages({m}), PktStatus::Ok) << c.date;
        ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok) << c.date;
        EXPECT_EQ(reader_.MsgDate, c.msgDate) << c.date;
        EXPECT_EQ(reader_.MsgTime, c.msgTime) << c.date;
        // The recipient still reads correctly, so an odd or missing date does not shift the names
        // after it.
        EXPECT_EQ(reader_.MsgTo, "All") << c.date;
    }
}

TEST_F(PktReaderTest, DupeKey) {
    PktMessageSpec m;
    m.Date = "01 Jan 86  02:34:56";
    m.From = "Jane";
    m.To = "All";
    m.Subject = "Subj";
    m.Text = EchoText("TEST", {"Hello", "", "World"}, {"250/1 2"}, {"250/1"});
    ReadText(m.Text);
    ASSERT_EQ(OpenMessages({m}), PktStatus::Ok);
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    const TPktDupeKey key = reader_.DupeKey;
    // The header CRC runs over date, time, area, sender, recipient and subject, joined without
    // separators and in their normalised form.
    EXPECT_EQ(key.HeaderCrc, RefCrc32("01/01/8602:34:56TESTJaneAllSubj"));
    // The text CRC goes on from line to line with nothing for the line ends, so the empty line
    // between Hello and World leaves no trace.
    EXPECT_EQ(key.TextCrc, RefCrc32("World", RefCrc32("Hello")));

    // Other SEEN-BY, PATH and kludge lines: the same message.
    PktMessageSpec other = m;
    other.Text = EchoText("TEST", {"\x01MSGID: 1:2/3 1", "Hello", "", "World"}, {"999/9"}, {"1/1 2/2"});
    ASSERT_EQ(OpenMessages({other}), PktStatus::Ok);
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    EXPECT_EQ(reader_.DupeKey, key);

    PktMessageSpec changed = m;
    // Subject is part of the header CRC alone, so just one half of the key may change.
    changed.Subject = "Subj2";
    ASSERT_EQ(OpenMessages({changed}), PktStatus::Ok);
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    EXPECT_NE(reader_.DupeKey.HeaderCrc, key.HeaderCrc);
    EXPECT_EQ(reader_.DupeKey.TextCrc, key.TextCrc);
}

TEST_F(PktReaderTest, DateFillingItsField) {
    // A 20-character date whose zero byte follows the field is read.
    std::string bytes = testsupport::PktHeaderBytes({});
    PktMessageSpec m;
    // Three blanks instead of two stretch the usual 19 characters to 20, which leaves no room for
    // a zero byte inside the field.
    m.Date = "01 Jan 86   02:34:56";
    ASSERT_EQ(m.Date.size(), 20u);
    m.To = "";  // its zero byte is the date's terminator
    std::string msg = testsupport::PktMessageBytes(m);
    PktMessageSpec tail;
    tail.Date = "";
    // The zero bytes are added as characters, because a string literal would end at the first one.
    // The 34 bytes taken from msg below are 14 of numbers and the 20 of the date.
    std::string after = std::string("Real To") + '\0' + "From" + '\0' + "Subj" + '\0' + "Text\r" + '\0';
    ASSERT_EQ(Open(bytes + msg.substr(0, 34) + '\0' + after + std::string(2, '\0')), PktStatus::Ok);
    ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    EXPECT_EQ(reader_.MsgTo, "Real To");
    EXPECT_EQ(reader_.MsgSubject, "Subj");
    EXPECT_EQ(reader_.MsgTime, "02:34:56");
    EXPECT_EQ(reader_.ReadMessage(), PktStatus::End);

    // Without the zero byte after it the date has no end.
    ASSERT_EQ(Open(bytes + msg.substr(0, 34) + after + std::string(2, '\0')), PktStatus::Ok);
    // The byte after the date is now the R of "Real To". The start of the names is then uncertain,
    // so the message is refused instead of guessed at.
    EXPECT_EQ(reader_.ReadMessage(), PktStatus::BadDate);
}

// ---- Lines edited by callers ---------------------------------------------------------

TEST_F(PktReaderTest, DeleteAndAddLines) {
    ReadText("a\rb\rc\r");
    // Lines count from 1, so 0 and 4 lie outside the three lines and are ignored. The call with 2
    // then removes "b".
    reader_.DeleteLine(0);
    reader_.DeleteLine(4);
    reader_.DeleteLine(2);
    EXPECT_EQ(Lines(reader_), (std::vector<std::string>{"a", "c"}));
    // AddLine cuts plain text to 79 characters but keeps a line starting with \x01 whole.
    // AddWrappedLine breaks at the last blank instead, so nothing but that blank is lost.
    reader_.AddLine(std::string(90, 'x'));
    reader_.AddLine("\x01" + std::string(90, 'k'));
    reader_.AddWrappedLine(std::string(70, 'w') + " " + std::string(20, 'v'));
    EXPECT_EQ(Lines(reader_), (std::vector<std::string>{"a", "c", std::string(79, 'x'), "\x01" + std::string(90, 'k'),
                                                         std::string(70, 'w'), std::string(20, 'v')}));
    EXPECT_EQ(reader_.Line(0), "");
    // Six lines are left, so 0 and 7 are the first numbers outside the range on either side and
    // give an empty string.
    EXPECT_EQ(reader_.Line(7), "");
    reader_.ClearLines();
    EXPECT_EQ(reader_.LineCount(), 0);
}

// ---- Hostile packets -----------------------------------------------------------------

// Reads to the end; the statuses of the calls after the first Ok ones.
std::vector<PktStatus> Drain(TPKTReader& r, int& messages) {
    messages = 0;
    std::vector<PktStatus> tail;
    // The bound makes a reader that returns Ok forever fail the test instead of hanging it.
    for (int guard = 0; guard < 10000; ++guard) {
        PktStatus s = r.ReadMessage();
        if (s == PktStatus::Ok) {
            ++messages;
            continue;
        }
        // The second call checks that a status which ended reading is given again, not followed by
        // another message. Callers expect exactly two entries in tail.
        tail.push_back(s);
        tail.push_back(r.ReadMessage());  // sticky
        return tail;
    }
    ADD_FAILURE() << "reader did not end";
    return tail;
}

TEST_F(PktReaderTest, TruncatedAtEveryOffset) {
    PktMessageSpec a;
    a.Text = EchoText("TEST", {"Hello"}, {"250/1"}, {"250/1"});
    PktMessageSpec b;
    b.To = "Bob";
    b.Text = "Netmail\r";
    const std::string whole = PktBytes({}, {a, b});
    // A message counts as read once the file reaches its end, even when nothing follows it.
    const std::size_t endOfA = 58 + testsupport::PktMessageBytes(a).size();
    const std::size_t endOfB = endOfA + testsupport::PktMessageBytes(b).size();
    // The complete packet is left out, so each cut must end in an error. After the bare header, 58
    // and 59 bytes give NoTerminator. At 60 the two type bytes of the first message are there, so
    // the same packet is Truncated.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        PktStatus open = Open(whole.substr(0, cut));
        if (cut < 58) {
            EXPECT_EQ(open, PktStatus::ShortHeader) << cut;
            continue;
        }
        ASSERT_EQ(open, PktStatus::Ok) << cut;
        int messages = 0;
        std::vector<PktStatus> tail = Drain(reader_, messages);
        ASSERT_EQ(tail.size(), 2u);
        EXPECT_EQ(tail[0], tail[1]) << cut;
        EXPECT_EQ(messages, cut >= endOfB ? 2 : cut >= endOfA ? 1 : 0) << cut;
        // Between messages the packet lacks its 00 00; inside one, the message is cut.
        auto between = [&](std::size_t end) { return cut == end || cut == end + 1; };
        const bool betweenMessages = between(58) || between(endOfA) || between(endOfB);
        EXPECT_EQ(tail[0], betweenMessages ? PktStatus::NoTerminator : PktStatus::Truncated) << cut;
    }
}

TEST_F(PktReaderTest, NameWithoutItsZeroByte) {
    std::string bytes = testsupport::PktHeaderBytes({});
    std::string msg = testsupport::PktMessageBytes(PktMessageSpec{}).substr(0, 34);
    // A name may take 256 bytes with its zero byte. 300 characters exceed that, so the reader
    // gives up instead of searching on through the packet.
    ASSERT_EQ(Open(bytes + msg + std::string(300, 'n') + '\0' + "f" + '\0' + "s" + '\0' + "t" + '\0' +
                   std::string(2, '\0')),
              PktStatus::Ok);
    EXPECT_EQ(reader_.ReadMessage(), PktStatus::BadName);
    // 255 characters and the zero byte are a name.
    ASSERT_EQ(Open(bytes + msg + std::string(255, 'n') + '\0' + "f" + '\0' + "s" + '\0' + "t" + '\0' +
                   std::string(2, '\0')),
              PktStatus::Ok);
    EXPECT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    // All 255 characters are consumed although 55 are kept; otherwise the sender would start in
    // the middle of the name.
    EXPECT_EQ(reader_.MsgTo, std::string(55, 'n'));
    EXPECT_EQ(reader_.ReadMessage(), PktStatus::End);
}

TEST_F(PktReaderTest, BytesAfterTheTerminatorAreNoMessages) {
    PktMessageSpec m;
    m.Text = "One\r";
    // The 00 00 is followed by a well-formed message, so a reader that went on to the end of the
    // file would count two.
    std::string bytes = PktBytes({}, {m}) + testsupport::PktMessageBytes(m) + "junk junk";
    ASSERT_EQ(Open(bytes), PktStatus::Ok);
    int messages = 0;
    std::vector<PktStatus> tail = Drain(reader_, messages);
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(tail[0], PktStatus::End);
}

TEST_F(PktReaderTest, OtherMessageTypeStopsReading) {
    PktMessageSpec good;
    good.Text = "Good\r";
    PktMessageSpec odd = good;
    odd.Type = 3;
    // A packed message has no length field, so past a message of unknown type the start of the
    // next one cannot be found. The third message, though good, must not be returned.
    ASSERT_EQ(OpenMessages({good, odd, good}), PktStatus::Ok);
    int messages = 0;
    std::vector<PktStatus> tail = Drain(reader_, messages);
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(tail[0], PktStatus::BadMessageType);
}

TEST_F(PktReaderTest, RandomBytesNeverCrash) {
    const std::string header = testsupport::PktHeaderBytes({});
    for (unsigned seed = 1; seed <= 200; ++seed) {
        // The bodies grow from 71 to 1464 bytes. They depend on the seed, so the number in a
        // failure message is enough to repeat the case.
        std::string body = testsupport::RandomBytes(64 + seed * 7, seed);
        // Often a message type 2 at the start, so the fields get parsed.
        if (seed % 2 == 0) body[0] = 2, body[1] = 0;
        // The header is valid, so opening must succeed and the random bytes reach the message
        // parser.
        ASSERT_EQ(Open(header + body), PktStatus::Ok);
        int messages = 0;
        std::vector<PktStatus> tail = Drain(reader_, messages);
        ASSERT_EQ(tail.size(), 2u) << seed;
        EXPECT_NE(tail[0], PktStatus::Ok);
        // Lengths and zero bytes found in random data must not carry the reader past the end of
        // the file.
        EXPECT_LE(reader_.Position(), reader_.Size());
    }
}

TEST_F(PktReaderTest, MessagesAcrossTheReadBuffer) {
    // Messages larger than the read buffer and names that straddle it.
    std::vector<PktMessageSpec> msgs;
    for (int i = 0; i < 6; ++i) {
        PktMessageSpec m;
        m.To = "To" + std::to_string(i);
        std::string text;
        // Each message is 333 lines longer than the one before, from 1500 up to 3165, so the names
        // after it start at different places in the buffer.
        for (int l = 0; l < 1500 + i * 333; ++l)
            text += "Line " + std::to_string(l) + " of message " + std::to_string(i) + "\r";
        m.Text = text;
        msgs.push_back(m);
    }
    ASSERT_EQ(OpenMessages(msgs), PktStatus::Ok);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok) << i;
        EXPECT_EQ(reader_.MsgTo, "To" + std::to_string(i));
        // A line split between two fills of the buffer would show as a wrong count or as a damaged
        // last line.
        ASSERT_EQ(reader_.LineCount(), 1500 + i * 333);
        EXPECT_EQ(reader_.Line(reader_.LineCount()),
                  "Line " + std::to_string(1499 + i * 333) + " of message " + std::to_string(i));
    }
    EXPECT_EQ(reader_.ReadMessage(), PktStatus::End);
}

}  // namespace
