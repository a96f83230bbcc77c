// PurgeMessageBases run by the built keldo; the bases read back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/keldo/jam_fixture.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::FixtureMessage;
using keldotest::KeldoTree;
using keldotest::LiveNumbers;
using keldotest::LogTexts;
using keldotest::RunKeldo;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

// Users of KeldoTree: "Sysop"/"Sam Sysop", "alice"/"Alice Smith", deleted
// "Bob"/"Bob Gone". The run's today is 18 Feb 2020.
FixtureMessage Msg(const std::string& from, const std::string& to, bool priv = false,
                   DateTime date = DateTime{2020, 2, 18, 8, 0, 0}) {
    // A call without a date gets a message from the run's own day. Its age is 0 days, so an age
    // limit leaves it alone and only the other rules can remove it.
    FixtureMessage m;
    m.From = from;
    m.To = to;
    m.Subject = from + " to " + to;
    m.Private = priv;
    m.Date = date;
    return m;
}

// A test adds its bases to t.Tree, puts messages in them with Fill and then calls Run, which
// writes the tree as it stands at that moment. Settings changed after Run would not reach keldo.
class PurgeTest : public ::testing::Test {
protected:
    std::string BasePath(const std::string& name) { return t.Tree.MsgsDir() + name; }
    void Fill(const std::string& name, const std::vector<FixtureMessage>& msgs) {
        // Fill comes before Run writes the tree, so the directory may not exist yet; creating it
        // again for a second base does no harm.
        std::filesystem::create_directories(t.Tree.MsgsDir());
        ASSERT_TRUE(keldotest::WriteMessages(BasePath(name), msgs, dir.Path()));
    }
    std::vector<std::string> Run() {
        // The ASSERT macros return without a value and so need a void function, while Run returns
        // the log. The lambda supplies one; a failure leaves only the lambda, not Run.
        [&] { ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE")); }();
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        return LogTexts(ReadFileBytes(t.LogPath()));
    }

    // Declared before t because t is built from its path; in the reverse order of destruction t
    // also goes first, while the directory object still exists.
    TempDir dir;
    KeldoTree t{dir.Path()};
};

TEST_F(PurgeTest, UnknownUsersInPrivateOnlyBase) {
    RecMessageBase& b = t.Tree.AddMessageBase(1, "privonly");
    // With this bit every message in the base is tested, marked private or not: numbers 2 and 3
    // are not marked and still go. One known name, as sender or receiver, is enough to keep a
    // message.
    b.Flags = 0x10;
    Fill("privonly", {
                         Msg("alice", "Nobody Known"),          // 1 sender's handle: kept
                         Msg("Stranger", "Other Stranger"),     // 2 deleted
                         Msg("Bob", "Nobody Known"),            // 3 only a deleted user: deleted
                         Msg("Stranger", "ALICE SMITH"),        // 4 real name, other case: kept
                         Msg("Stranger", "sam sysop", true),    // 5 kept
                         Msg("Bob Gone", "Stranger", true),     // 6 deleted
                         Msg("Stranger", "aLiCe"),              // 7 handle, mixed case: kept
                     });
    auto log = Run();
    EXPECT_EQ(LiveNumbers(BasePath("privonly")), (std::vector<std::uint32_t>{1, 4, 5, 7}));
    EXPECT_EQ(keldotest::ActiveCount(BasePath("privonly")), 4);
    auto has = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) != log.end(); };
    EXPECT_TRUE(has("    Purge private messages"));
    // The log shows the names in upper case, however the message spells them.
    EXPECT_TRUE(has("    Purge #2 Unknown user(s) (From:STRANGER To:OTHER STRANGER)"));
    EXPECT_TRUE(has("    Purge #3 Unknown user(s) (From:BOB To:NOBODY KNOWN)"));
    EXPECT_TRUE(has("    Purge #6 Unknown user(s) (From:BOB GONE To:STRANGER)"));
    EXPECT_TRUE(has("    Purged 3"));
    bool result = false;
    // Only the start of the line is compared, since elapsed time follows it.
    for (const std::string& s : log) result |= s.rfind("Results: Purged 3 messages in ", 0) == 0;
    EXPECT_TRUE(result);
}

TEST_F(PurgeTest, PrivateBesidePublicTestsOnlyPrivateMessages) {
    RecMessageBase& b = t.Tree.AddMessageBase(1, "mixed");
    // With this bit the message's own private mark decides. Messages 1 and 2 have the same two
    // unknown names, and only the marked one is deleted.
    b.Flags = 0x20;
    Fill("mixed", {
                      Msg("Stranger", "Other Stranger"),        // 1 public: kept
                      Msg("Stranger", "Other Stranger", true),  // 2 private: deleted
                      Msg("Stranger", "Alice", true),           // 3 private, known: kept
                  });
    // Neither bit: nobody's names are looked at.
    RecMessageBase& plain = t.Tree.AddMessageBase(2, "plain");
    // Other bits are set so that the test shows the rule looks for its own two bits and not just
    // for any flag. The message is private and between strangers, so either of those bits would
    // have removed it.
    plain.Flags = 0x1 | 0x40;
    Fill("plain", {Msg("Stranger", "Other Stranger", true)});
    Run();
    EXPECT_EQ(LiveNumbers(BasePath("mixed")), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(LiveNumbers(BasePath("plain")), (std::vector<std::uint32_t>{1}));
}

TEST_F(PurgeTest, NamesAreComparedOnTheirFirstFortyCharacters) {
    RecMessageBase& b = t.Tree.AddMessageBase(1, "long");
    b.Flags = 0x10;
    const std::string forty(40, 'X');
    // The known name is thirty X's, which message 1 matches in full. Message 2 begins with the
    // same thirty characters but is still forty long after the cut, so a comparison by prefix
    // would wrongly keep it.
    t.Tree.AddUser(9, forty.substr(0, 30));
    Fill("long", {
                     Msg(forty.substr(0, 30), "Stranger"),  // 1 known
                     Msg(forty + "Y", "Stranger"),          // 2 cut to forty: not thirty: deleted
                 });
    Run();
    EXPECT_EQ(LiveNumbers(BasePath("long")), (std::vector<std::uint32_t>{1}));
}

TEST_F(PurgeTest, AgeLimitKeepsThirtyDaysAndDeletesThirtyOne) {
    RecMessageBase& b = t.Tree.AddMessageBase(1, "aged");
    // Age is counted in calendar days, not in hours. From 19 January to 18 February is 12 + 18 =
    // 30 days, which is still within the limit; message 2 is only two seconds older but belongs to
    // the day before, which makes 31.
    b.MaxMsgsAge = 30;
    Fill("aged", {
                     Msg("Stranger", "X", false, DateTime{2020, 1, 19, 0, 0, 1}),    // 1 30 days: kept
                     Msg("Stranger", "X", false, DateTime{2020, 1, 18, 23, 59, 59}), // 2 31 days: deleted
                     Msg("Stranger", "X", false, DateTime{2019, 2, 18, 12, 0, 0}),   // 3 a year: deleted
                     Msg("Stranger", "X", false, DateTime{2020, 2, 18, 23, 0, 0}),   // 4 today: kept
                     // Full dates: a message from 2045 is not from 1945.
                     Msg("Stranger", "X", false, DateTime{2045, 6, 1, 0, 0, 0}),     // 5 kept
                     Msg("Stranger", "X", false, DateTime{1985, 6, 1, 0, 0, 0}),     // 6 deleted
                 });
    auto log = Run();
    // Message 5 lies in the future, so it has no age that could exceed the limit.
    EXPECT_EQ(LiveNumbers(BasePath("aged")), (std::vector<std::uint32_t>{1, 4, 5}));
    auto has = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) != log.end(); };
    EXPECT_TRUE(has("    Purge by age: 30 days"));
    // The log prints the year with two digits, although the comparison uses all four.
    EXPECT_TRUE(has("    Purge #2 date 01/18/20 days 31"));
    EXPECT_TRUE(has("    Purge #3 date 02/18/19 days 365"));
    EXPECT_TRUE(has("    Purged 3"));
}

TEST_F(PurgeTest, CountLimitRemovesTheLowestNumbers) {
    // One limit and the numbers expected to survive it. Limit 3 with six live messages removes
    // three, 1, 3 and 4, and leaves 5, 6 and 7. A limit equal to or above the live count removes
    // nothing, and zero or a negative value means no limit.
    struct Case {
        std::int32_t maxMsgs;
        std::vector<std::uint32_t> live;
    };
    // Messages 1..7, number 2 already deleted: six live.
    const Case cases[] = {
        {3, {5, 6, 7}},
        {6, {1, 3, 4, 5, 6, 7}},
        {10, {1, 3, 4, 5, 6, 7}},
        {1, {7}},
        {0, {1, 3, 4, 5, 6, 7}},
        {-5, {1, 3, 4, 5, 6, 7}},
    };
    // Serves as the base's number and as part of its name, so the six cases get six bases and a
    // single run purges them all.
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "count" + std::to_string(n);
        RecMessageBase& b = t.Tree.AddMessageBase(static_cast<std::uint16_t>(n), name);
        b.MaxMsgs = c.maxMsgs;
        std::vector<FixtureMessage> msgs;
        for (int i = 1; i <= 7; ++i) {
            msgs.push_back(Msg("Stranger", "Stranger"));
            // Number 2 is deleted from the start. If it were counted, limit 6 would see seven
            // messages and remove number 1.
            msgs.back().Deleted = i == 2;
        }
        Fill(name, msgs);
        ++n;
    }
    auto log = Run();
    // Starts again from 0 so that each case meets the base it was written to.
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxMsgs);
        EXPECT_EQ(LiveNumbers(BasePath("count" + std::to_string(n))), c.live);
        ++n;
    }
    auto has = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) != log.end(); };
    // The current count leaves out the message that was deleted beforehand.
    EXPECT_TRUE(has("    Purge by max msgs: 3 (6 current)"));
    EXPECT_TRUE(has("    Purge #1"));
}

// Five messages meet three rules: number 1 falls to the unknown user rule and number 2 to the age
// limit, which leaves three for the count limit of 2, so number 3 goes. A count taken before the
// other rules would ask for three more deletions and empty the base.
TEST_F(PurgeTest, RulesRunInTurnAndMissingBasesAreNotCreated) {
    RecMessageBase& b = t.Tree.AddMessageBase(1, "all3");
    b.Flags = 0x10;
    b.MaxMsgsAge = 30;
    b.MaxMsgs = 2;
    Fill("all3", {
                     Msg("Stranger", "Stranger"),                                   // 1 unknown
                     Msg("alice", "X", false, DateTime{2019, 1, 1, 0, 0, 0}),       // 2 old
                     Msg("alice", "X"),                                             // 3 count
                     Msg("alice", "X"),                                             // 4
                     Msg("alice", "X"),                                             // 5
                 });
    RecMessageBase& gone = t.Tree.AddMessageBase(2, "notthere");
    // The absent base has rules switched on, so keldo has a reason to try opening it. Nothing may
    // be created by that attempt.
    gone.MaxMsgs = 1;
    gone.Flags = 0x10;
    auto log = Run();
    EXPECT_EQ(LiveNumbers(BasePath("all3")), (std::vector<std::uint32_t>{4, 5}));
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr", ".JHR"})
        EXPECT_FALSE(FileExists(BasePath("notthere") + ext)) << ext;
    std::vector<std::string> purged;
    for (const std::string& s : log)
        if (s.rfind("    Purged ", 0) == 0) purged.push_back(s);
    // One line per base that could be opened.
    EXPECT_EQ(purged, (std::vector<std::string>{"    Purged 3"}));
}

TEST_F(PurgeTest, WithoutUsersTheUnknownUserRuleIsSkipped) {
    // Keeps the file out of the tree that Run writes.
    t.Tree.Skip.insert("users.dat");
    RecMessageBase& b = t.Tree.AddMessageBase(1, "privonly");
    b.Flags = 0x10;
    // Tells a skipped rule from a skipped base: all three messages are between strangers and would
    // go under the user rule, but only number 1 goes, by the count limit.
    b.MaxMsgs = 2;
    Fill("privonly", {Msg("Stranger", "Other"), Msg("Stranger", "Other"), Msg("Stranger", "Other")});
    auto log = Run();
    EXPECT_EQ(LiveNumbers(BasePath("privonly")), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(std::find(log.begin(), log.end(), "    Purge private messages"), log.end());
}

TEST_F(PurgeTest, WithoutBaseListNothingIsPurged) {
    // Without the list keldo has no bases to visit. Run still expects exit code 0, and the result
    // line must appear with a count of zero.
    t.Tree.Skip.insert("mbases.dat");
    auto log = Run();
    bool result = false;
    for (const std::string& s : log) result |= s.rfind("Results: Purged 0 messages in ", 0) == 0;
    EXPECT_TRUE(result);
}

}  // namespace
