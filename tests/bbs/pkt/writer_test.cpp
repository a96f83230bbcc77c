/*
 * Checks the packet writer at byte level and through two parsers. Packet headers are copied out as
 * raw bytes and compared at fixed offsets, while messages are appended to one growing string:
 * header first, then head, lines and end for each message, then the packet end marker. That string
 * goes either to the test parser in memory or through a file to the real reader, so writer and
 * reader must agree on the layout. The tests share no state; each builds its own header and
 * string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbs/pkt/pkt.h"
#include "bbs/pkt/reader.h"
#include "tests/support/pktbuild.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::GetU16;
using testsupport::ParsePktBytes;
using testsupport::TempDir;

// Copies the struct's memory as it stands, so the offsets used below hold only while the struct
// has no padding and keeps its field order.
std::string HeaderBytes(const RecPktHeader& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof h); }

TEST(PktHeader, FreshHeaderByOffsets) {
    const DateTime now{2024, 3, 9, 13, 14, 15};
    struct Case {
        const char* name;
        RecNetAddress orig, dest;
        std::string password;
        // An origin with a point changes where its net is stored. Without one, offset 20 holds the
        // net (2) and offset 38 is 0; with point 4, offset 20 holds 65535 and the net moves to
        // offset 38.
        std::uint16_t at20, at38;
    } cases[] = {
        {"node to point", {1, 2, 3, 0}, {2, 5, 6, 7}, "LongPassword", 2, 0},
        {"point to node", {1, 2, 3, 4}, {2, 5, 6, 0}, "pw", 65535, 2},
    };
    for (const auto& c : cases) {
        const std::string b = HeaderBytes(MakePacketHeader(c.orig, c.dest, c.password, now));
        // Must stop the test on a mismatch, because the last field read below takes bytes 56 and
        // 57.
        ASSERT_EQ(b.size(), 58u);
        // The month is stored counting from zero, so March (3) is expected as 2 at offset 6. The
        // values 256 at offset 40 and 1 at offset 44 are the same two bytes in opposite order.
        struct Field {
            std::size_t at;
            std::uint16_t value;
        } fields[] = {{0, c.orig.Node},   {2, c.dest.Node},   {4, 2024},          {6, 2},
                      {8, 9},             {10, 13},           {12, 14},           {14, 15},
                      {16, 0},            {18, 2},            {20, c.at20},       {22, c.dest.Net},
                      {34, c.orig.Zone},  {36, c.dest.Zone},  {38, c.at38},       {40, 256},
                      {44, 1},            {46, c.orig.Zone},  {48, c.dest.Zone},  {50, c.orig.Point},
                      {52, c.dest.Point}, {54, 0},            {56, 0}};
        for (const auto& f : fields) EXPECT_EQ(GetU16(b, f.at), f.value) << c.name << " offset " << f.at;
        // Plain char may be signed, in which case byte 254 would compare as -2; hence the cast.
        EXPECT_EQ(static_cast<unsigned char>(b[24]), 254) << c.name;
        EXPECT_EQ(static_cast<unsigned char>(b[25]), 0) << c.name;
        EXPECT_EQ(static_cast<unsigned char>(b[42]), 254) << c.name;
        EXPECT_EQ(static_cast<unsigned char>(b[43]), 0) << c.name;
        // The password field has eight bytes and needs no terminator: "LongPassword" is cut to
        // "LongPass", and "pw" is followed by six zero bytes.
        std::string pw = c.password.substr(0, 8);
        pw.resize(8, '\0');
        EXPECT_EQ(b.substr(26, 8), pw) << c.name;
    }
}

TEST(PktHeader, HopKeepsTheOtherFields) {
    // The old password fills all eight bytes, so any part of it left behind by the shorter new one
    // would show.
    RecPktHeader h = MakePacketHeader({1, 2, 3, 0}, {1, 2, 4, 0}, "OLDPASSW", DateTime{2020, 5, 6, 7, 8, 9});
    h.Baud = 2400;
    h.ProductData[0] = 0x42;
    // A wrong type on purpose: setting the addresses has to put 2 back at offset 18, whereas date,
    // baud and product data must stay.
    h.PacketType = 9;
    // The origin gains a point here, so offset 20 must change from 2 to 65535 and the net 250 must
    // appear at offset 38.
    SetPacketAddresses(h, {2, 250, 1, 3}, {2, 250, 10, 0}, "new");
    const std::string b = HeaderBytes(h);
    EXPECT_EQ(GetU16(b, 4), 2020);
    EXPECT_EQ(GetU16(b, 16), 2400);
    EXPECT_EQ(static_cast<unsigned char>(b[54]), 0x42);
    EXPECT_EQ(GetU16(b, 18), 2);
    // The length is given because a string built from the bare literal would end at the first
    // zero.
    EXPECT_EQ(b.substr(26, 8), std::string("new\0\0\0\0\0", 8));
    EXPECT_EQ(GetU16(b, 20), 65535);
    EXPECT_EQ(GetU16(b, 38), 250);
    EXPECT_EQ(GetU16(b, 50), 3);
}

TEST(PktHeader, DecodeIsTheInverse) {
    // The pairs put a point on the destination, on the origin, and on both. The last origin has
    // net 0 as well as a point, so decoding must return 0 and not the 65535 stored in its place.
    const RecNetAddress pairs[][2] = {
        {{1, 2, 3, 0}, {2, 5, 6, 7}}, {{1, 2, 3, 4}, {2, 5, 6, 0}}, {{3, 0, 1, 9}, {3, 7, 7, 7}}};
    for (const auto& p : pairs) {
        RecPktHeader h = MakePacketHeader(p[0], p[1], "", DateTime{2024, 1, 1, 0, 0, 0});
        RecNetAddress o{}, d{};
        DecodePacketAddresses(h, o, d);
        EXPECT_TRUE(std::memcmp(&o, &p[0], sizeof o) == 0);
        EXPECT_TRUE(std::memcmp(&d, &p[1], sizeof d) == 0);
    }
}

TEST(PackedMessage, DateText) {
    EXPECT_EQ(PacketDateText(DateTime{2024, 1, 2, 3, 4, 5}), "02 Jan 24  03:04:05");
    EXPECT_EQ(PacketDateText(DateTime{1999, 12, 31, 23, 59, 58}), "31 Dec 99  23:59:58");
    RecPackedMsgHeader h{};
    // Filling the field first proves that the terminating zero is written too: the text takes 19
    // characters and the zero is the twentieth byte.
    std::memset(h.DateTime, 'x', sizeof h.DateTime);
    SetPackedDate(h, DateTime{2024, 1, 2, 3, 4, 5});
    EXPECT_EQ(std::string(h.DateTime, 20), std::string("02 Jan 24  03:04:05") + '\0');
}

// The date is written directly; the pattern formatter is the rule, for
// every field in range and for those out of it (month 0 or 13, a year of
// three or five digits, fields past 99).
TEST(PackedMessage, DateTextFollowsThePatternForAnyFields) {
    std::vector<DateTime> dates;
    // One value serves as day, hour, minute and second together, which keeps the grid at 12 x 14 x
    // 9 = 1512 dates. The three dates added after it mix the fields, two of them with a single
    // field past 99.
    for (std::uint16_t year : {0, 99, 100, 999, 1000, 1980, 2000, 2009, 2099, 9999, 10000, 65535})
        for (std::uint16_t month = 0; month <= 13; ++month)
            for (std::uint16_t small : {0, 1, 9, 10, 59, 99, 100, 999, 65535})
                dates.push_back(DateTime{year, month, small, small, small, small});
    dates.push_back(DateTime{2024, 2, 29, 23, 0, 7});
    dates.push_back(DateTime{2024, 7, 100, 5, 6, 7});
    dates.push_back(DateTime{2024, 7, 1, 5, 6, 123});
    for (const DateTime& dt : dates) {
        // All dates share one expectation, so a failure needs the fields printed to tell which
        // date caused it.
        SCOPED_TRACE(std::to_string(dt.Year) + "-" + std::to_string(dt.Month) + "-" + std::to_string(dt.Day) + " " +
                     std::to_string(dt.Hour) + ":" + std::to_string(dt.Min) + ":" + std::to_string(dt.Sec));
        EXPECT_EQ(PacketDateText(dt), FormatDatePattern(dt, "DD NNN YY  HH:II:SS"));
    }
}

TEST(PackedMessage, BytesByOffsets) {
    RecPackedMsgHeader h{};
    h.MsgType = 2;
    h.OrigNode = 3;
    h.DestNode = 4;
    h.OrigNet = 5;
    h.DestNet = 6;
    h.Attribute = PktAttr::Private | PktAttr::Local;
    h.Cost = 7;
    SetPackedDate(h, DateTime{2024, 1, 2, 3, 4, 5});
    std::string out = testsupport::PktHeaderBytes({});
    AppendMessageHead(out, h, "To", "From", "Subject");
    AppendMessageLine(out, "Line 1");
    // An empty line still writes its carriage return, which is why the text ends in two of them.
    AppendMessageLine(out, "");
    AppendMessageEnd(out);
    out += kPktEnd;
    auto p = ParsePktBytes(out);
    ASSERT_TRUE(p.Ok);
    ASSERT_EQ(p.Messages.size(), 1u);
    const auto& m = p.Messages[0];
    EXPECT_EQ(m.OrigNode, 3);
    EXPECT_EQ(m.DestNode, 4);
    EXPECT_EQ(m.OrigNet, 5);
    EXPECT_EQ(m.DestNet, 6);
    // Private is 1 and Local is 256, together 257.
    EXPECT_EQ(m.Attribute, 257);
    EXPECT_EQ(m.Cost, 7);
    EXPECT_EQ(m.To, "To");
    EXPECT_EQ(m.From, "From");
    EXPECT_EQ(m.Subject, "Subject");
    EXPECT_EQ(m.Text, "Line 1\r\r");
    EXPECT_EQ(p.TrailingBytes, 0u);
}

TEST(PackedMessage, ZeroBytesNeverReachThePacket) {
    RecPackedMsgHeader h{};
    h.MsgType = 2;
    std::memset(h.DateTime, 'd', sizeof h.DateTime);  // a date filling its field
    std::string out = testsupport::PktHeaderBytes({});
    AppendMessageHead(out, h, std::string("T\0o", 3), "From", std::string("Su\0b", 4));
    // A zero byte and a made-up packed message header after it.
    std::string evil = "A";
    // These 34 bytes have the size of a packed header: seven 16-bit fields and a 20-byte date. If
    // the zero before them were written, the text would end at "A" and a second message would be
    // parsed.
    evil += '\0';
    evil += '\x02';
    evil += std::string(33, '\0');
    evil += "Evil";
    AppendMessageLine(out, evil);
    AppendMessageEnd(out);
    out += kPktEnd;
    auto p = ParsePktBytes(out);
    ASSERT_TRUE(p.Ok);
    ASSERT_EQ(p.Messages.size(), 1u);
    // The last byte of the date is forced to zero, so a field without a terminator cannot run on
    // into the name after it.
    EXPECT_EQ(p.Messages[0].DateField, std::string(19, 'd') + '\0');

    EXPECT_EQ(p.Messages[0].To, "To");
    EXPECT_EQ(p.Messages[0].Subject, "Sub");
    // The literal is split because "\x02Evil" would take the E as a further hex digit.
    EXPECT_EQ(p.Messages[0].Text, "A\x02" "Evil\r");

    // Three spaces make this date 20 characters, leaving no room for a terminator. The expected
    // result drops one space; cutting the last byte instead would lose a digit of the seconds.
    std::memcpy(h.DateTime, "01 Jan 86   02:34:56", 20);
    std::string three = testsupport::PktHeaderBytes({});
    AppendMessageHead(three, h, "To", "From", "Subject");
    AppendMessageEnd(three);
    three += kPktEnd;
    p = ParsePktBytes(three);
    ASSERT_EQ(p.Messages.size(), 1u);
    EXPECT_EQ(p.Messages[0].DateField, std::string("01 Jan 86  02:34:56") + '\0');
}

TEST(PackedMessage, RoundTripThroughTheReader) {
    TempDir dir;
    RecPktHeader ph = MakePacketHeader({2, 250, 1, 0}, {2, 250, 10, 3}, "PW", DateTime{2024, 1, 2, 3, 4, 5});
    std::string bytes = HeaderBytes(ph);
    for (int i = 0; i < 3; ++i) {
        RecPackedMsgHeader h{};
        h.MsgType = 2;
        // A packed message has no point fields, so the destination point 3 can reach the reader
        // only through the packet header.
        h.OrigNet = 250;
        h.OrigNode = 1;
        h.DestNet = 250;
        h.DestNode = 10;
        SetPackedDate(h, DateTime{2024, 1, 2, 3, 4, 5});
        AppendMessageHead(bytes, h, "To " + std::to_string(i), "From", "Subj");
        AppendMessageLine(bytes, "AREA:TEST");
        AppendMessageLine(bytes, "Text " + std::to_string(i));
        AppendMessageEnd(bytes);
    }
    bytes += kPktEnd;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "rt.pkt", bytes));
    TPKTReader r;
    ASSERT_EQ(r.OpenPacket(dir / "rt.pkt"), PktStatus::Ok);
    EXPECT_EQ(r.PacketDest.Point, 3);
    EXPECT_EQ(r.HeaderPassword, "PW");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(r.ReadMessage(), PktStatus::Ok);
        EXPECT_EQ(r.MsgTo, "To " + std::to_string(i));
        // The AREA line is taken out of the text and becomes the area, leaving one line; lines are
        // numbered from 1.
        EXPECT_EQ(r.Area, "TEST");
        EXPECT_EQ(r.MsgDate, "01/02/24");
        EXPECT_EQ(r.MsgTime, "03:04:05");
        ASSERT_EQ(r.LineCount(), 1);
        EXPECT_EQ(r.Line(1), "Text " + std::to_string(i));
    }
    EXPECT_EQ(r.ReadMessage(), PktStatus::End);
}

}  // namespace
