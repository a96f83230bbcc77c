// Damaged bases: every case ends in an error result, never in a crash, a
// hang or the fields of another message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bbs/jam/jam.h"
#include "jam_fixture.h"
#include "tests/support/tempdir.h"

using namespace jamtest;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

using JamCorrupt = JamTest;

// Overwrites four bytes in place, so the length and all later offsets stay the same. The position
// must lie inside the string, or replace throws.
void SetU32(std::string& b, std::size_t at, std::uint32_t v) {
    std::string le;
    Put32(le, v);
    b.replace(at, 4, le);
}

// Two good messages; the second is the one damaged.
struct Damaged {
    std::string jhr, jdt, jdx;
    std::size_t second = 0;  // header offset of message 2

    // A failed ASSERT in here leaves only this function; the calling test goes on.
    void Write(const std::string& stem) const {
        ASSERT_TRUE(WriteFileBytes(stem + ".jhr", jhr));
        ASSERT_TRUE(WriteFileBytes(stem + ".jdt", jdt));
        ASSERT_TRUE(WriteFileBytes(stem + ".jdx", jdx));
    }
};

Damaged GoodPair() {
    HandBase hb;
    hb.Add(HdrFields{}, Subfield(2, "First Sender") + Subfield(6, "First subject"), "first text\r");
    Damaged d;
    // Add returns the offset of the new header in .jhr, which the cases use to aim their damage.
    d.second = hb.Add(HdrFields{}, Subfield(2, "Second Sender") + Subfield(4, "1:1/1 2"), "second text\r");
    std::string h = BaseHeaderImage(static_cast<std::uint32_t>(kNow), 0, 2, 1);
    // The first 1024 bytes of .jhr are the base header. Swapping them for an image of equal size
    // keeps the message headers, and so d.second, where they were.
    d.jhr = h + hb.Jhr.substr(1024);
    d.jdt = hb.Jdt;
    d.jdx = hb.Jdx;
    return d;
}

struct Case {
    const char* name;
    // Changes the strings in memory; the files are written afterwards.
    std::function<void(Damaged&)> damage;
    bool headerError;  // ReadHeader of message 2 reports an error
    bool textError;    // StartText/reading reports an error
};

TEST_F(JamCorrupt, DamagedSecondMessage) {
    // Offsets used below: an index record has 8 bytes with the header offset in its second half,
    // so the one of message 2 is at 8 + 4 = 12. In a message header, 8 is the length of the
    // subfields, 60 the offset of the text and 64 its length. The fixed part has 76 bytes, so the
    // DatLen of the first subfield is at 76 + 4.
    const std::vector<Case> cases = {
        {"jhr cut inside the fixed header", [](Damaged& d) { d.jhr.resize(d.second + 40); }, true, false},
        {"jhr cut at the header start", [](Damaged& d) { d.jhr.resize(d.second); }, true, false},
        {"jhr cut inside the subfields", [](Damaged& d) { d.jhr.resize(d.jhr.size() - 3); }, true, false},
        {"header offset past the end", [](Damaged& d) { SetU32(d.jdx, 12, 0x7FFFFFF0u); }, true, false},
        {"header offset $FFFFFFFE", [](Damaged& d) { SetU32(d.jdx, 12, 0xFFFFFFFEu); }, true, false},
        {"header offset inside the base header", [](Damaged& d) { SetU32(d.jdx, 12, 1000); }, true, false},
        {"header offset 0", [](Damaged& d) { SetU32(d.jdx, 12, 0); }, true, false},
        {"huge subfield length", [](Damaged& d) { SetU32(d.jhr, d.second + 8, 0xFFFFFFF0u); }, true, false},
        {"huge DatLen inside the area", [](Damaged& d) { SetU32(d.jhr, d.second + 76 + 4, 0xFFFFFFFFu); }, false,
         false},
        {"DatLen runs past the area", [](Damaged& d) { SetU32(d.jhr, d.second + 76 + 4, 60); }, false, false},
        {"text past the end of jdt", [](Damaged& d) { SetU32(d.jhr, d.second + 64, 5000); }, false, true},
        {"text offset past the end", [](Damaged& d) { SetU32(d.jhr, d.second + 60, 0x10000000u); }, false, true},
        {"offset and length at the top",
         [](Damaged& d) {
             // The sum of the two does not fit in 32 bits, so a range check must not add them in
             // that width.
             SetU32(d.jhr, d.second + 60, 0xFFFFFFFFu);
             SetU32(d.jhr, d.second + 64, 0xFFFFFFFFu);
         },
         false, true},
        {"jdt cut", [](Damaged& d) { d.jdt.resize(d.jdt.size() - 4); }, false, true},
        {"jdx with a partial record", [](Damaged& d) { d.jdx += "\x01\x02"; }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case keeps files of the one before out of it.
        testsupport::TempDir dir;
        const std::string stem = dir.Path() + "b";
        Damaged d = GoodPair();
        c.damage(d);
        d.Write(stem);
        TJamBase b;
        b.SetBasePath(stem);
        // Opening succeeds in every case; the damage shows only when message 2 is read.
        ASSERT_EQ(b.Open(), 0);
        // The count comes from whole index records: with the two extra bytes, 18 / 8 is still 2.
        EXPECT_EQ(b.HighMessage(), 2u);
        b.SeekMessage(1);
        b.ReadHeader();
        // Message 1 is read first so that its fields are held by the same object and would show up
        // if a failed read left them there.
        ASSERT_EQ(b.GetFrom(), "First Sender");
        b.NextLiveMessage();
        // The index record of message 2 is enough to find it, even if the header offset in it is
        // bad.
        ASSERT_TRUE(b.MessageFound());
        b.ReadHeader();
        EXPECT_EQ(b.IoStatus != 0, c.headerError);
        // Never the first message's fields again.
        EXPECT_NE(b.GetFrom(), "First Sender");
        EXPECT_NE(b.GetSubject(), "First subject");
        // A header cut inside its subfields may still yield a sender, so the number has to be 0
        // only when no sender was read.
        if (c.headerError && b.GetFrom().empty()) {
            EXPECT_EQ(b.GetMessageNumber(), 0u);
        }
        // The text is asked for even after a header error, which must not bring back the text of
        // message 1.
        auto lines = AllLines(b);
        for (auto& l : lines) EXPECT_NE(l, "first text");
        if (c.textError) {
            EXPECT_NE(b.IoStatus, 0);
        }
        // Damage confined to a subfield leaves the text readable, as its place comes from the
        // fixed header. DatLen 60, for example, overruns a subfield area of 36 bytes: 8 + 13 for
        // the sender and 8 + 7 for the other.
        if (!c.headerError && !c.textError) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "second text");
        }
        b.NextLiveMessage();
        EXPECT_FALSE(b.MessageFound());
    }
}

TEST_F(JamCorrupt, HeaderInsideTheBaseHeaderIsNeverWrittenBack) {
    // Marking such a "message" read or deleted would write its 76 bytes over
    // the base header and the first message's header.
    Damaged d = GoodPair();
    // A header of 76 bytes at 1000 would reach to 1076, across the end of the base header at 1024
    // and 52 bytes into the first message.
    SetU32(d.jdx, 12, 1000);
    const std::string stem = Stem();
    d.Write(stem);
    TJamBase b;
    b.SetBasePath(stem);
    ASSERT_EQ(b.Open(), 0);
    b.SeekMessage(2);
    // The seek succeeds because it needs only the index; the bad offset is caught by ReadHeader.
    ASSERT_EQ(b.CurrentMessage(), 2);
    b.ReadHeader();
    EXPECT_EQ(b.IoStatus, IoReadError);
    b.SetRead(true);
    // Both ways of writing the header back have to refuse, and the comparison with the strings in
    // memory shows that no byte of either file changed.
    EXPECT_FALSE(b.RewriteHeader());
    EXPECT_FALSE(b.DeleteMessage());
    EXPECT_EQ(ReadFileBytes(stem + ".jhr"), d.jhr);
    EXPECT_EQ(ReadFileBytes(stem + ".jdx"), d.jdx);
}

TEST_F(JamCorrupt, ShortOrMissingFilesDoNotOpen) {
    struct OpenCase {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<OpenCase> cases = {
        {"jhr shorter than the base header",
         [](const std::string& s) {
             // The signature is right, but there are only 104 of the 1024 bytes. The explicit 4
             // keeps the zero byte that is part of the signature.
             WriteFileBytes(s + ".jhr", std::string("JAM\0", 4) + std::string(100, '\0'));
             WriteFileBytes(s + ".jdt", "");
             WriteFileBytes(s + ".jdx", "");
         }},
        {"jdx missing",
         [](const std::string& s) {
             WriteFileBytes(s + ".jhr", BaseHeaderImage(0, 0, 0, 1));
             WriteFileBytes(s + ".jdt", "");
         }},
        {"nothing there", [](const std::string&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        c.make(dir.Path() + "b");
        TJamBase b;
        b.SetBasePath(dir.Path() + "b");
        EXPECT_NE(b.Open(), 0);
        EXPECT_FALSE(b.IsOpen());
        // Every call on a base that did not open has to return: nothing is found, no lines come
        // back and writing reports an error.
        b.SeekMessage(1);
        EXPECT_FALSE(b.MessageFound());
        b.ReadHeader();
        EXPECT_EQ(AllLines(b).size(), 0u);
        b.StartNewMessage();
        EXPECT_NE(b.WriteMessage(0), 0);
    }
}

TEST_F(JamCorrupt, BaseNumbersNearTheTopDoNotWrap) {
    HandBase hb;
    // Only 16 numbers are left from here to 0xFFFFFFFF, so the 17th of the 40 records already has
    // a number beyond 32 bits.
    hb.BaseMsgNum = 0xFFFFFFF0u;
    // Every second record is live, which gives the 20 messages expected below.
    for (int i = 0; i < 40; ++i) hb.Add(HdrFields{}, Subfield(3, "r"), "", i % 2 == 0, 0);
    hb.Write(Stem());
    TJamBase b;
    b.SetBasePath(Stem());
    ASSERT_EQ(b.Open(), 0);
    int seen = 0;
    b.SeekMessage(1);
    // The guard turns a walk that wraps round and starts again into a failed count instead of an
    // endless loop.
    for (int guard = 0; b.MessageFound() && guard < 1000; ++guard) {
        b.ReadHeader();
        ++seen;
        b.NextLiveMessage();
    }
    EXPECT_EQ(seen, 20);
    EXPECT_FALSE(b.MessageFound());
    // A new message would need a number beyond 32 bits: refused, base unchanged.
    const std::string jhr = ReadFileBytes(Stem() + ".jhr");
    b.StartNewMessage();
    EXPECT_NE(b.WriteMessage(0), 0);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), jhr);
}

TEST_F(JamCorrupt, SeekFarBelowTheBaseNumberIsImmediate) {
    HandBase hb;
    // Above 2147483647, so the number does not fit in a signed 32-bit integer either.
    hb.BaseMsgNum = 3000000000u;
    hb.Add(HdrFields{}, "", "", true, 0);
    hb.Write(Stem());
    TJamBase b;
    b.SetBasePath(Stem());
    ASSERT_EQ(b.Open(), 0);
    // The seek has to jump to the first live message; counting up from 0 would take three thousand
    // million steps.
    b.SeekMessage(0);
    ASSERT_TRUE(b.MessageFound());
    EXPECT_EQ(b.CurrentMessage(), 3000000000ll);
}

}  // namespace
