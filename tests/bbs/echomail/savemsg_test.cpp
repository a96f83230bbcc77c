/*
 * Checks what SaveMessageToBase stores, going through real files at both ends: a packet is built
 * on disk and read by TPKTReader, its message is saved into an empty base, and the base's files
 * are read back and compared. The fixture's helpers run in a fixed order: Fresh gives the base,
 * Read places the reader on a message, Save stores it and returns the result. SetUp does the first
 * Fresh, and a test that saves several times needs another before each Save, since Save expects
 * the base to hold exactly one message. The clock is fixed, so a date taken from it can be
 * compared exactly.
 */
#include "bbs/echomail/savemsg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bbs/jam/openbase.h"
#include "lib/platform/clock.h"
#include "tests/support/echomail.h"
#include "tests/support/pktbuild.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::EchoText;
using testsupport::JamStored;
using testsupport::PktBytes;
using testsupport::PktHeaderSpec;
using testsupport::PktMessageSpec;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

constexpr std::int64_t kNow = 1582061562;  // 18 Feb 2020 21:32:42 UTC

class SaveMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClockSetTimeZone("UTC");
        ClockFixNow(kNow);
        Fresh("base");
    }
    // The base is closed while the clock is still fixed, before the shared time settings are given
    // back.
    void TearDown() override {
        jam.reset();
        ClockReleaseNow();
        ClockSetTimeZone("");
    }

    // A new empty base to save into.
    void Fresh(const std::string& name) {
        base = dir / name;
        jam.reset();
        ASSERT_EQ(OpenMessageBasePath(jam, base, dir.Path(), true), 0);
    }
    // Reads the first message of a packet holding m.
    void Read(const PktMessageSpec& m, const PktHeaderSpec& h = {}) {
        ASSERT_TRUE(WriteFileBytes(dir / "in.pkt", PktBytes(h, {m})));
        ASSERT_EQ(reader.OpenPacket(dir / "in.pkt"), PktStatus::Ok);
        ASSERT_EQ(reader.ReadMessage(), PktStatus::Ok);
    }
    // Saves the message read and gives the base's only message back.
    JamStored Save(bool netmail, bool dupe = false, bool strip = false) {
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_EQ(SaveMessageToBase(jam.get(), reader, netmail, dupe, strip), 0);
        // Closed before the files are read from outside through their path, so that nothing is
        // still held back by the open base. A test that wants to save again has to call Fresh.
        jam->Close();
        auto all = testsupport::ReadJamMessages(base);
        EXPECT_EQ(all.size(), 1u);
        // With an empty base front() would be undefined, so an empty record goes back and the test
        // fails on its comparisons without crashing.
        return all.empty() ? JamStored{} : all.front();
    }
    // One message can carry several subfields with the same id, for example one for each SEEN-BY
    // line, so they come back as a list in stored order.
    static std::vector<std::string> Values(const JamStored& m, std::uint16_t id) {
        std::vector<std::string> v;
        for (const auto& [sid, value] : m.Subfields)
            if (sid == id) v.push_back(value);
        return v;
    }

    TempDir dir;
    std::string base;
    std::unique_ptr<TJamBase> jam;
    TPKTReader reader;
};

TEST_F(SaveMessageTest, AttributesFollowThePackedBits) {
    // Bits outside this mask are dropped before comparing, so a case states just the attributes
    // that matter here. Sent and Local are in the mask for the last case, which proves that they
    // stay unset.
    constexpr std::uint32_t kWatched = JamAttr::Local | JamAttr::Private | JamAttr::Read | JamAttr::Sent |
                                       JamAttr::KillSent | JamAttr::Hold | JamAttr::Crash | JamAttr::TypeEcho |
                                       JamAttr::TypeNet;
    // Packed 2 | 128 has to come out as Crash and KillSent. TypeEcho or TypeNet follows from the
    // netmail argument, not from the packed bits, and netmail gets Private even when the packed
    // word is 0.
    struct Case {
        std::uint16_t packed;
        bool netmail;
        std::uint32_t jam;
    } cases[] = {
        {0, false, JamAttr::TypeEcho},
        {0, true, JamAttr::TypeNet | JamAttr::Private},  // netmail is private
        {1, false, JamAttr::TypeEcho | JamAttr::Private},
        {2 | 128, false, JamAttr::TypeEcho | JamAttr::Crash | JamAttr::KillSent},
        {4, false, JamAttr::TypeEcho | JamAttr::Read},
        {512, true, JamAttr::TypeNet | JamAttr::Private | JamAttr::Hold},
        {8 | 16 | 256, false, JamAttr::TypeEcho},  // never Sent, never Local
    };
    int n = 0;
    for (const Case& c : cases) {
        Fresh("base" + std::to_string(++n));
        PktMessageSpec m;
        m.Attribute = c.packed;
        // Echomail needs the area named in its text, which EchoText supplies; netmail is plain
        // text.
        m.Text = c.netmail ? "Hello\r" : EchoText("TEST", {"Hello"});
        Read(m);
        EXPECT_EQ(Save(c.netmail).Attribute & kWatched, c.jam) << c.packed << " " << c.netmail;
    }
}

TEST_F(SaveMessageTest, NamesAddressesDateAndTextAreStored) {
    PktMessageSpec m;
    m.From = "Alice";
    m.To = "Bob";
    m.Subject = "Lunch";
    m.Date = "01 Jan 86  02:34:56";
    m.Text = EchoText("TEST", {"\x01MSGID: 2:250/10 12345678", "Line one", "", "Line three"});
    Read(m);
    const JamStored s = Save(false);
    EXPECT_EQ(s.From, "Alice");
    EXPECT_EQ(s.To, "Bob");
    EXPECT_EQ(s.Subject, "Lunch");
    // The packed date has two digits for the year: 86 has to become 1986. The MSGID below is
    // stored by its value alone, without the control character and the keyword.
    EXPECT_EQ(UnixToDateTime(s.DateWritten), (DateTime{1986, 1, 1, 2, 34, 56}));
    EXPECT_EQ(Values(s, JamSubfieldId::MsgId), std::vector<std::string>{"2:250/10 12345678"});
    // The blank line stays a blank line.
    EXPECT_EQ(s.Text, (std::vector<std::string>{"Line one", "", "Line three"}));
}

TEST_F(SaveMessageTest, ADateThatDoesNotReadIsTheTimeOfSaving) {
    PktMessageSpec m;
    // Neither the day nor the month can be read. The time part is fine, but it is not used on its
    // own: the whole date falls back to the clock.
    m.Date = "99 Xyz 86  02:34:56";
    m.Text = EchoText("TEST", {"Hello"});
    Read(m);
    EXPECT_EQ(Save(false).DateWritten, static_cast<std::uint32_t>(kNow));
}

TEST_F(SaveMessageTest, SeenByIsKeptOrStrippedAndPathStays) {
    for (bool strip : {false, true}) {
        Fresh(strip ? "stripped" : "kept");
        PktMessageSpec m;
        m.Text = EchoText("TEST", {"Hello"}, {"250/1 10", "251/5"}, {"250/10"});
        Read(m);
        const JamStored s = Save(false, false, strip);
        const std::vector<std::string> seen = Values(s, JamSubfieldId::SeenBy2D);
        if (strip)
            EXPECT_TRUE(seen.empty());
        else
            EXPECT_EQ(seen, (std::vector<std::string>{"250/1 10", "251/5"}));
        // Stripping touches SEEN-BY alone. PATH is stored in both rounds, and neither kind of line
        // may be left behind in the text.
        EXPECT_EQ(Values(s, JamSubfieldId::Path2D), std::vector<std::string>{"250/10"});
        EXPECT_EQ(s.Text, std::vector<std::string>{"Hello"});
    }
}

TEST_F(SaveMessageTest, AFullSeenByLineIsStoredWhole) {
    std::string run = "250/1";
    // The sum is 5 characters for "250/1", ten times 6 for the five-digit nodes and 5 for " 1234",
    // so 70. With the 9 of "SEEN-BY: " the line has 79, and its value still fits into one subfield
    // of 100.
    for (int i = 0; i < 10; ++i) run += " " + std::to_string(10001 + i);
    run += " 1234";
    ASSERT_EQ(("SEEN-BY: " + run).size(), 79u);
    PktMessageSpec m;
    m.Text = EchoText("TEST", {"Hello"}, {run});
    Read(m);
    EXPECT_EQ(Values(Save(false), JamSubfieldId::SeenBy2D), std::vector<std::string>{run});
}

TEST_F(SaveMessageTest, ASeenByLineTooLongForOneSubfieldIsSplitWithoutLosingANode) {
    std::string run = "250/1";
    std::vector<std::string> nodes{"250/1"};
    // Thirty times " 1xx" makes the run 125 characters long, and " 251/7 8" takes it to 133, so it
    // cannot fit into one subfield. The change of net near the end checks that the short form "8"
    // is read as 251/8 and not as 250/8.
    for (int i = 0; i < 30; ++i) {
        run += " " + std::to_string(100 + i);
        nodes.push_back("250/" + std::to_string(100 + i));
    }
    run += " 251/7 8";
    nodes.push_back("251/7");
    nodes.push_back("251/8");
    ASSERT_GT(run.size(), 100u);
    PktMessageSpec m;
    m.Text = EchoText("TEST", {"Hello"}, {run});
    Read(m);
    const std::vector<std::string> stored = Values(Save(false), JamSubfieldId::SeenBy2D);
    ASSERT_GE(stored.size(), 2u);
    std::vector<std::string> back;
    std::string net;
    for (const std::string& value : stored) {
        EXPECT_LE(value.size(), 100u);
        // Each piece names its net first.
        EXPECT_LT(value.find('/'), value.find(' ')) << value;
        std::size_t pos = 0;
        while (pos < value.size()) {
            std::size_t end = value.find(' ', pos);
            if (end == std::string::npos) end = value.size();
            std::string word = value.substr(pos, end - pos);
            // A word with a slash sets the net for the words after it, and a bare number takes the
            // last net seen. The rebuilt list must equal the original in order and number, so a
            // node lost or doubled at a split shows up.
            if (word.find('/') != std::string::npos)
                net = word.substr(0, word.find('/'));
            else
                word = net + "/" + word;
            back.push_back(word);
            pos = end + 1;
        }
    }
    EXPECT_EQ(back, nodes);
}

TEST_F(SaveMessageTest, ADuplicateCarriesTheDupeKludge) {
    PktHeaderSpec h;
    h.OrigNet = 250;
    h.OrigNode = 10;
    h.DestNet = 250;
    h.DestNode = 1;
    PktMessageSpec m;
    m.Text = EchoText("test.echo", {"Hello"});
    Read(m, h);
    const JamStored s = Save(false, true);
    // The kludge holds the area name in upper case, then the two addresses, origin first. The
    // duplicate is still saved; the mark is what tells it apart.
    EXPECT_EQ(Values(s, JamSubfieldId::FtsKludge), std::vector<std::string>{"DUPE TEST.ECHO 2:250/10 2:250/1"});
}

TEST_F(SaveMessageTest, WithoutABaseNothingIsWritten) {
    PktMessageSpec m;
    m.Text = EchoText("TEST", {"Hello"});
    Read(m);
    // A missing base is an error code, not a crash. The fixture's own open base must stay empty as
    // well.
    EXPECT_EQ(SaveMessageToBase(nullptr, reader, false, false, false), IoFileNotOpen);
    EXPECT_EQ(jam->HighMessage(), 0u);
}

}  // namespace
