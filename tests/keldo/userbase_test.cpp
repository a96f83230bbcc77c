// PurgeUserBase and PackUserBase run by the built keldo on data trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "lib/platform/fs.h"
#include "tests/keldo/jam_fixture.h"
#include "tests/keldo/keldo_run.h"
#include "tests/keldo/records_fixture.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::FixtureMessage;
using keldotest::HasLine;
using keldotest::KeldoTree;
using keldotest::LogTexts;
using keldotest::ReadRecords;
using keldotest::ResultLine;
using keldotest::RunKeldo;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using testsupport::WriteRecords;

// The runs' today: 18 Feb 2020 21:32:42, UTC.
constexpr std::int32_t kNow = static_cast<std::int32_t>(keldotest::kFixedNow);
// Seconds in a day, the unit in which the tests move LastOn back from kNow.
constexpr std::int32_t kDay = 86400;

// ---- PurgeUserBase -----------------------------------------------------------

class PurgeUserBaseTest : public ::testing::Test {
protected:
    // With their LastOn left at 0 these users would be purged too and raise the counts, as they do
    // in the test of the seven-day limit.
    PurgeUserBaseTest() {
        for (RecUser& u : t.Tree.Users) u.LastOn = kNow;  // the tree's own users called today
    }
    RecUser& User(std::int32_t index, const std::string& handle, std::int32_t lastOn, std::int32_t flags = 0) {
        RecUser& u = t.Tree.AddUser(index, handle);
        u.LastOn = lastOn;
        u.Flags = flags;
        return u;
    }
    std::vector<std::string> Run(const std::string& section) {
        // The lambda takes the fatal assertion, which needs a void function to return from. Unlike
        // the users, the section is passed whole, with its header, so a test can also leave it
        // out.
        [&] { ASSERT_TRUE(t.Write("PurgeUserBase=TRUE", section)); }();
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        return LogTexts(ReadFileBytes(t.LogPath()));
    }
    // Reads users.dat back from disk after a run. Looking up an index that has no record gives 0,
    // the same as a user without flags.
    std::map<std::int32_t, std::int32_t> FlagsByIndex() {
        std::map<std::int32_t, std::int32_t> out;
        for (const RecUser& u : ReadRecords<RecUser>(t.Tree.DataDir() + "users.dat")) out[u.Index] = u.Flags;
        return out;
    }

    // Declared before the tree, which takes its path when it is constructed.
    TempDir dir;
    KeldoTree t{dir.Path()};
};

TEST_F(PurgeUserBaseTest, DaysSinceTheLastCallDecide) {
    struct Case {
        const char* name;
        std::int32_t lastOn;
        std::int32_t flags;
        bool purged;
    };
    // The run is at 21:32 on 18 February. The third case is 23:32 on 19 January: less than 30
    // times 24 hours ago, yet 30 dates back, so it is purged. kUserNoPurge wins even over a user
    // who never called. The last two are stored as negative numbers, 2377000000 as -1917967296,
    // and have to be read as unsigned: dates still to come, not very old ones.
    const Case cases[] = {
        {"thirty days", kNow - 30 * kDay, 0, true},
        {"twenty-nine days", kNow - 29 * kDay, 0, false},
        // Days are calendar days: late on the 19th of January is 30 days.
        {"thirty days late in the day", kNow - 30 * kDay + 2 * 3600, 0, true},
        {"never called", 0, 0, true},
        {"never purge", 0, kUserNoPurge, false},
        // Full dates: a last call in 2045 is not one of 1945.
        {"last on in 2045", 2377000000 - (1LL << 32), 0, false},
        {"last on in 2039", 2200000000 - (1LL << 32), 0, false},
    };
    // Cases get the numbers from 100 up in table order, and the checking loop counts the same way
    // again, so the two loops have to stay in step.
    std::int32_t index = 100;
    for (const Case& c : cases) User(index++, c.name, c.lastOn, c.flags);
    // Already deleted before the run: it must be neither logged nor counted as purged.
    User(index++, "gone before", 0, kUserDeleted);
    auto log = Run("[PurgeUserBase]\r\ndays=30\r\n");

    auto flags = FlagsByIndex();
    index = 100;
    int purged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((flags[index] & kUserDeleted) != 0, c.purged);
        // With the deleted bit masked out, the flags must equal those the case started with.
        EXPECT_EQ(flags[index] & ~kUserDeleted, c.flags);  // nothing else changes
        EXPECT_EQ(HasLine(log, std::string("  Purging ") + c.name), c.purged);
        purged += c.purged;
        ++index;
    }
    // After the loop the index has moved past the cases to the user who was deleted beforehand.
    EXPECT_EQ(flags[index], kUserDeleted);
    EXPECT_FALSE(HasLine(log, "  Purging gone before"));
    EXPECT_EQ(ResultLine(log), "Results: " + std::to_string(purged) + " purged in #");
    EXPECT_EQ(flags[1] | flags[2], 0);
}

TEST_F(PurgeUserBaseTest, FewerThanSevenDaysIsRefused) {
    struct Case {
        const char* section;
        bool runs;
    };
    // A section that is absent counts as too few days, just like 6 or a negative number; 7 is the
    // lowest value accepted.
    const Case cases[] = {
        {"", false},
        {"[PurgeUserBase]\r\ndays=6\r\n", false},
        {"[PurgeUserBase]\r\ndays=-30\r\n", false},
        {"[PurgeUserBase]\r\ndays=7\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        // Every case gets a tree of its own, since the accepted one changes users.dat. The
        // fixture's constructor has not touched these users, so their LastOn is still 0.
        TempDir d;
        KeldoTree tree(d.Path());
        tree.Tree.AddUser(50, "Old").LastOn = kNow - 100 * kDay;
        ASSERT_TRUE(tree.Write("PurgeUserBase=TRUE", c.section));
        const std::string before = ReadFileBytes(tree.Tree.DataDir() + "users.dat");
        auto r = RunKeldo(d.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0);
        auto log = LogTexts(ReadFileBytes(tree.LogPath()));
        if (c.runs) {
            // The old user added above is the third.
            EXPECT_EQ(ResultLine(log), "Results: 3 purged in #");  // the tree's own users never called
        } else {
            EXPECT_EQ(ResultLine(log), "Results: Cannot purge less than 7 days in #");
            EXPECT_TRUE(HasLine(log, "Status: FATAL"));
            // A refusal is FATAL in the log but still exits with 0, and it must leave the file as
            // it was to the last byte.
            EXPECT_EQ(ReadFileBytes(tree.Tree.DataDir() + "users.dat"), before);
        }
    }
}

TEST_F(PurgeUserBaseTest, AUserOnlineLeavesTheUserBaseAlone) {
    User(100, "Old", 0);
    // Only the last of three nodes is online, so a check that stopped at the first idle node would
    // miss it.
    t.Tree.Config.NodeCount = 3;
    t.Tree.SetChatNode(1, false);
    t.Tree.SetChatNode(3, true, "Sysop");
    ASSERT_TRUE(t.Write("PurgeUserBase=TRUE", "[PurgeUserBase]\r\ndays=30\r\n"));
    // Taken between writing the tree and starting keldo, which is why this test does not go
    // through Run.
    const std::string before = ReadFileBytes(t.Tree.DataDir() + "users.dat");
    auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
    EXPECT_EQ(r.ExitCode, 0);
    auto log = LogTexts(ReadFileBytes(t.LogPath()));
    EXPECT_EQ(ResultLine(log), "Results: Cannot run, users online in #");
    EXPECT_TRUE(HasLine(log, "Status: WARNING"));
    EXPECT_EQ(ReadFileBytes(t.Tree.DataDir() + "users.dat"), before);
}

// Whichever write fails, every user marked is counted, every user counted
// is marked, and the marks are the first ones due.
TEST(PurgeUserBaseFaults, AFailedWriteStopsAndCountsOnlyWhatWasWritten) {
    // Each round lets a later write fail, with error 101. Because the log is not cached, its own
    // writes are counted among them, so the failure lands at different points between the user
    // records.
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        TempDir d;
        KeldoTree t(d.Path());
        for (RecUser& u : t.Tree.Users) u.LastOn = kNow;
        for (int i = 0; i < 6; ++i) t.Tree.AddUser(100 + i, "Idle " + std::to_string(i)).LastOn = 0;
        t.LogCache = false;  // the log is written as it goes, before the failing write
        ASSERT_TRUE(t.Write("PurgeUserBase=TRUE", "[PurgeUserBase]\r\ndays=30\r\n"));
        // A failed write does not change the exit code.
        EXPECT_EQ(keldotest::RunKeldoWithFault(d.Path(), "write:" + std::to_string(k) + ":101"), 0);
        int marked = 0;
        bool gap = false;
        for (const RecUser& u : ReadRecords<RecUser>(t.Tree.DataDir() + "users.dat")) {
            // The tree's own users are not due and would count as a gap.
            if (u.Index < 100) continue;
            const bool m = (u.Flags & kUserDeleted) != 0;
            EXPECT_FALSE(m && gap) << "user " << static_cast<int>(u.Index) << " marked after one that was not";
            // Once an unmarked user has been seen, a marked one behind it is an error: marks on
            // the first two of six are fine, on the first and third they are not.
            gap |= !m;
            marked += m;
        }
        auto log = LogTexts(ReadFileBytes(t.LogPath()));
        const std::string result = ResultLine(log);
        // The write that fails may be one of the log's, so a log without a result line is
        // accepted.
        if (!result.empty()) {
            EXPECT_EQ(result, "Results: " + std::to_string(marked) + " purged in #");
        }
    }
}

// ---- PackUserBase --------------------------------------------------------------

// Messages whose header is not marked deleted (a deletion cut short after
// its header was written still counts as done).
std::vector<std::uint32_t> UndeletedNumbers(const std::string& basePath) {
    // The test with faults uses this in place of LiveNumbers, because a run stopped halfway
    // through a deletion may leave a message that still reads as live although its header carries
    // the deleted bit.
    std::vector<std::uint32_t> out;
    for (const keldotest::ReadMessage& m : keldotest::ReadLiveMessages(basePath))
        if ((m.Attribute & JamAttr::Deleted) == 0) out.push_back(m.Number);
    return out;
}

// Users 1 Sysop, 2 alice, 3 Bob (kept here), 10 Dora, 12 Charlie (deleted)
// and 120 Eve; a public and a private message base with lastread and scan
// records, a file base with scan records, draft and twit files.
class PackUserBaseTest : public ::testing::Test {
protected:
    PackUserBaseTest() {
        // Clears Bob's flags, which leaves Charlie as the one deleted user. Tests also reach users
        // by position, Dora at 3 and Charlie at 4, so the order of the calls below matters.
        t.Tree.Users[2].Flags = 0;
        t.Tree.AddUser(10, "Dora", "Dora Explorer");
        t.Tree.AddUser(12, "Charlie", "Charlie Brown").Flags = kUserDeleted;
        t.Tree.AddUser(120, "Eve", "Eve Online");
        t.Tree.AddMessageBase(1, "general");
        t.Tree.AddMessageBase(2, "Private").Flags = kMBasePrivateOnly;
        t.Tree.AddFileBase(1, "uploads");
    }

    // Writes the tree first and the files of its bases after it. Changes to users, bases or the
    // configuration have to be made before this call to reach the disk.
    void WriteBases(const std::vector<FixtureMessage>& privateMessages) {
        ASSERT_TRUE(t.Write("PackUserBase=TRUE"));
        std::filesystem::create_directories(t.Tree.MsgsDir());
        // Mail of the deleted user in a public base, which packing has to leave alone.
        ASSERT_TRUE(keldotest::WriteMessages(Msgs("general"), {Msg("Charlie", "All", false)}, dir.Path()));
        ASSERT_TRUE(keldotest::WriteMessages(Msgs("Private"), privateMessages, dir.Path()));
        for (const char* base : {"general", "Private"}) {
            // Number 12 stands in the middle and again at the end, so dropping just the first
            // match, or missing the last record, would show. In the scan files below it stands
            // first and in the middle.
            ASSERT_TRUE(WriteRecords<RecJamLastRead>(Msgs(base) + ".jlr", LastReads({10, 12, 120, 1, 12})));
            ASSERT_TRUE(WriteRecords<RecMsgScan>(Msgs(base) + ".scn", MsgScans({12, 10, 120})));
        }
        ASSERT_TRUE(WriteRecords<RecFileScan>(Data("uploads.scn"), FileScans({120, 12, 10})));
        // Only a whole number 12 followed by an underscore belongs to Charlie's drafts, in either
        // case. 120, 1 followed by _2, 12 without an underscore and 012 are near misses that have
        // to stay.
        for (const char* name : {"draft_12_1.txt", "draft_12_", "DRAFT_12_Y", "draft_120_1.txt", "draft_1_2",
                                 "draft_12", "draft_012_a", "twit_12.dat", "twit_120.dat", "twit_1.dat"})
            ASSERT_TRUE(WriteFileBytes(Data(name), name));
    }

    static FixtureMessage Msg(const std::string& from, const std::string& to, bool priv = true) {
        FixtureMessage m;
        m.From = from;
        m.To = to;
        m.Subject = from + " to " + to;
        m.Private = priv;
        return m;
    }
    // Every field is worked out from the id, 12 giving 84, 12, 13 and 14, so a record mixed up
    // with another one fails the comparison of bytes.
    static std::vector<RecJamLastRead> LastReads(const std::vector<std::uint32_t>& ids) {
        std::vector<RecJamLastRead> out;
        for (std::uint32_t id : ids) out.push_back(RecJamLastRead{id * 7, id, id + 1, id + 2});
        return out;
    }
    static std::vector<RecMsgScan> MsgScans(const std::vector<std::int32_t>& ids) {
        std::vector<RecMsgScan> out;
        for (std::int32_t id : ids) out.push_back(RecMsgScan{id, 1, static_cast<std::uint8_t>(id % 3)});
        return out;
    }
    static std::vector<RecFileScan> FileScans(const std::vector<std::int32_t>& ids) {
        std::vector<RecFileScan> out;
        for (std::int32_t id : ids) out.push_back(RecFileScan{id, 1, id * 1000});
        return out;
    }
    std::string Msgs(const std::string& base) const { return t.Tree.MsgsDir() + base; }
    std::string Data(const std::string& name) const { return t.Tree.DataDir() + name; }
    // Expects WriteBases to have been called; unlike its namesake in the purge fixture, it writes
    // nothing itself.
    std::vector<std::string> Run() {
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        return LogTexts(ReadFileBytes(t.LogPath()));
    }
    // The user file expected after a full pack: the undeleted users in their old order, numbers
    // unchanged.
    std::vector<RecUser> Kept() const {
        std::vector<RecUser> out;
        for (const RecUser& u : t.Tree.Users)
            if ((u.Flags & kUserDeleted) == 0) out.push_back(u);
        return out;
    }
    // The records have the same layout in memory as in the file, so their raw bytes can be
    // compared with what was read from disk.
    static std::string Bytes(const std::vector<RecUser>& users) {
        return std::string(reinterpret_cast<const char*>(users.data()), users.size() * sizeof(RecUser));
    }
    template <typename Rec>
    static std::string Bytes(const std::vector<Rec>& recs) {
        return std::string(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(Rec));
    }

    TempDir dir;
    KeldoTree t{dir.Path()};
};

TEST_F(PackUserBaseTest, OnlyTheDeletedUsersDataGoes) {
    // A message goes when its sender or its addressee is the deleted user, by handle or by real
    // name, without regard to case. The base accepts private mail only, so the public mark on the
    // last one does not save it.
    WriteBases({
        Msg("cHaRlIe", "Dora"),           // 1 handle, other case: deleted
        Msg("Dora", "charlie brown"),     // 2 real name: deleted
        Msg("Dora", "Eve"),               // 3 kept
        Msg("Charlie Brownie", "Eve"),    // 4 whole names only: kept
        Msg("Eve", "CHARLIE"),            // 5 deleted
        Msg("Charlie", "All", false),     // 6 public, but in a private base: deleted
    });
    // Left by an interrupted run: emptied before they are written.
    ASSERT_TRUE(WriteFileBytes(Data("users.new"), std::string(20000, 'x')));
    // Far longer than the three records that replace it: if the leftover were overwritten without
    // being emptied, its tail would end up in the new file.
    ASSERT_TRUE(WriteFileBytes(Msgs("Private") + ".jlrnew", std::string(1000, 'x')));
    auto log = Run();

    EXPECT_EQ(ReadFileBytes(Data("users.dat")), Bytes(Kept()));  // the others keep their records and numbers
    for (const char* base : {"general", "Private"}) {
        SCOPED_TRACE(base);
        // Both records of 12 are gone and the others keep their order.
        EXPECT_EQ(ReadFileBytes(Msgs(base) + ".jlr"), Bytes(LastReads({10, 120, 1})));
        EXPECT_EQ(ReadFileBytes(Msgs(base) + ".scn"), Bytes(MsgScans({10, 120})));
        EXPECT_FALSE(FileExists(Msgs(base) + ".jlrnew"));
        EXPECT_FALSE(FileExists(Msgs(base) + ".scnnew"));
    }
    EXPECT_EQ(ReadFileBytes(Data("uploads.scn")), Bytes(FileScans({120, 10})));
    EXPECT_EQ(keldotest::LiveNumbers(Msgs("Private")), (std::vector<std::uint32_t>{3, 4}));
    // The public message from Charlie is still there.
    EXPECT_EQ(keldotest::LiveNumbers(Msgs("general")), (std::vector<std::uint32_t>{1}));
    for (const char* gone : {"draft_12_1.txt", "draft_12_", "DRAFT_12_Y", "twit_12.dat", "users.new"})
        EXPECT_FALSE(FileExists(Data(gone))) << gone;
    // Each of these shares part of its name with a file that has to go.
    for (const char* kept : {"draft_120_1.txt", "draft_1_2", "draft_12", "draft_012_a", "twit_120.dat", "twit_1.dat"})
        EXPECT_TRUE(FileExists(Data(kept))) << kept;

    EXPECT_TRUE(HasLine(log, "  Deleting user: Charlie"));
    EXPECT_TRUE(HasLine(log, "  Packing msgbase: Private"));
    EXPECT_TRUE(HasLine(log, "    Deleting private messages"));
    EXPECT_TRUE(HasLine(log, "  Packing filebase: uploads"));
    for (const char* n : {"    Msg #1", "    Msg #2", "    Msg #5", "    Msg #6"}) EXPECT_TRUE(HasLine(log, n)) << n;
    EXPECT_EQ(ResultLine(log), "Results: 1 deleted in #");
}

TEST_F(PackUserBaseTest, EmptyAndSharedNamesNeverMatchOtherUsersMail) {
    // Charlie has no real name; Ghost shares his with Dora, who stays.
    t.Tree.Users[4].RealName.SetClean("");
    // Dora's real name. As she stays, it no longer identifies Ghost, and mail under it must not be
    // deleted.
    t.Tree.Users[3].RealName.SetClean("Sam Shared");
    t.Tree.AddUser(13, "Ghost", "Sam Shared").Flags = kUserDeleted;
    WriteBases({
        Msg("", "Dora"),            // 1 kept
        Msg("Dora", ""),            // 2 kept
        Msg("Sam Shared", "Eve"),   // 3 Dora's name too: kept
        Msg("ghost", "Eve"),        // 4 deleted
        Msg("Eve", "Charlie"),      // 5 deleted
    });
    auto log = Run();
    // Charlie's empty real name must not match the empty sender of 1 or the empty addressee of 2.
    // Message 3 bears the shared name; 4 and 5 go by the handles of the two deleted users.
    EXPECT_EQ(keldotest::LiveNumbers(Msgs("Private")), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(ReadFileBytes(Data("users.dat")), Bytes(Kept()));
    EXPECT_EQ(ResultLine(log), "Results: 2 deleted in #");
}

TEST_F(PackUserBaseTest, WithoutDeletedUsersNothingChanges) {
    // Charlie is no longer deleted, so the same records and messages now belong to a user who
    // stays.
    t.Tree.Users[4].Flags = 0;
    WriteBases({Msg("Charlie", "Dora")});
    ASSERT_TRUE(WriteFileBytes(Data("users.new"), std::string(5000, 'x')));  // left by an interrupted run
    const std::string users = ReadFileBytes(Data("users.dat"));
    const std::string jlr = ReadFileBytes(Msgs("Private") + ".jlr");
    auto log = Run();
    EXPECT_EQ(ReadFileBytes(Data("users.dat")), users);
    EXPECT_EQ(ReadFileBytes(Msgs("Private") + ".jlr"), jlr);
    // The leftover is removed even when there is nobody to pack.
    EXPECT_FALSE(FileExists(Data("users.new")));
    EXPECT_EQ(ResultLine(log), "Results: 0 deleted in #");
}

TEST_F(PackUserBaseTest, AUserOnlineLeavesEverythingAlone) {
    t.Tree.Config.NodeCount = 2;
    // The online node is the second and last one; the first is given no status.
    t.Tree.SetChatNode(2, true, "Dora");
    WriteBases({Msg("Charlie", "Dora")});
    const std::string users = ReadFileBytes(Data("users.dat"));
    const std::string jlr = ReadFileBytes(Msgs("general") + ".jlr");
    auto log = Run();
    EXPECT_EQ(ReadFileBytes(Data("users.dat")), users);
    EXPECT_EQ(ReadFileBytes(Msgs("general") + ".jlr"), jlr);
    // The check comes before any work: not even the private mail or the twit file of the deleted
    // user is touched.
    EXPECT_EQ(keldotest::LiveNumbers(Msgs("Private")), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(FileExists(Data("twit_12.dat")));
    EXPECT_EQ(ResultLine(log), "Results: Cannot run, users online in #");
    EXPECT_TRUE(HasLine(log, "Status: WARNING"));
}

TEST_F(PackUserBaseTest, MissingFilesAreLoggedAndTheRestIsPacked) {
    // WriteBases creates no files for this base, and it has to be added before that call to be
    // part of the tree on disk.
    t.Tree.AddMessageBase(3, "nolr");
    WriteBases({Msg("Charlie", "Dora")});
    auto log = Run();
    EXPECT_TRUE(HasLine(log, "  Packing msgbase: nolr"));
    EXPECT_TRUE(HasLine(log, "    Cannot open LR file"));
    // Packing must not create the files it failed to find.
    for (const char* ext : {".jhr", ".jlr", ".scn", ".jlrnew", ".scnnew"}) EXPECT_FALSE(FileExists(Msgs("nolr") + ext));
    // A missing file holds no records of the user, so he can go all the same. A file that exists
    // but cannot be opened keeps him, as a later test shows.
    EXPECT_EQ(ReadFileBytes(Data("users.dat")), Bytes(Kept()));
    EXPECT_EQ(ResultLine(log), "Results: 1 deleted in #");
}

TEST_F(PackUserBaseTest, ANodeComingOnlineBeforeTheReplaceKeepsTheOldUserBase) {
    // Node 1's status file follows users.new: missing at the first check,
    // it reads as active (the first kept user's number) once the new user
    // base is written, so a user "logs on" while the pack runs.
    t.Tree.Config.NodeCount = 1;
    WriteBases({Msg("Charlie", "Dora")});
    // The link dangles until users.new exists, so the first check finds no status file and lets
    // the pack begin.
    std::filesystem::create_symlink(Data("users.new"), Data("chat1.dat"));
    const std::string users = ReadFileBytes(Data("users.dat"));
    auto log = Run();
    EXPECT_EQ(ResultLine(log), "Results: Cannot run, users online in #");
    // Stopped after work has begun, the run is FATAL; when the first check already finds a user
    // online it is only a WARNING.
    EXPECT_TRUE(HasLine(log, "Status: FATAL"));
    EXPECT_EQ(ReadFileBytes(Data("users.dat")), users);
    // The new user base is thrown away, not left for a later run to pick up.
    EXPECT_FALSE(FileExists(Data("users.new")));
}

TEST_F(PackUserBaseTest, ARecordFileHeldElsewhereKeepsTheUsersForTheNextRun) {
    WriteBases({Msg("Charlie", "Dora")});
    const std::string users = ReadFileBytes(Data("users.dat"));
    std::vector<std::string> log;
    {
        FileHandle held;
        // Held for the whole run, so keldo cannot open this one file. The block ends before the
        // second run, which needs it free.
        ASSERT_EQ(FsOpen(held, Msgs("general") + ".jlr", 1, AccessExclusive, FsOpenHow::Existing), IoOk);
        log = Run();
    }
    EXPECT_TRUE(HasLine(log, "    Cannot open LR file"));
    EXPECT_TRUE(HasLine(log, "  Deleted users stay in users.dat until all their records are gone"));
    EXPECT_TRUE(HasLine(log, "Status: WARNING"));
    EXPECT_EQ(ResultLine(log), "Results: 0 deleted in #");
    // Dropping the user now would free his number while a record in the held file still carries
    // it.
    EXPECT_EQ(ReadFileBytes(Data("users.dat")), users);
    // One blocked file does not stop the others from being packed.
    EXPECT_EQ(ReadFileBytes(Msgs("Private") + ".jlr"), Bytes(LastReads({10, 120, 1})));
    // Once the file is free, the next run finishes.
    std::filesystem::remove(t.LogPath());
    // The log of the first run was removed, so the lines checked from here on belong to this run.
    log = Run();
    EXPECT_EQ(ReadFileBytes(Msgs("general") + ".jlr"), Bytes(LastReads({10, 120, 1})));
    EXPECT_EQ(ReadFileBytes(Data("users.dat")), Bytes(Kept()));
    EXPECT_EQ(ResultLine(log), "Results: 1 deleted in #");
}

// A draft or twit file that cannot be deleted would go to whoever later
// gets the number: the user stays marked until it is gone.
TEST_F(PackUserBaseTest, AFileThatCannotBeDeletedKeepsTheUserForTheNextRun) {
    // Both rounds share one directory. WriteBases puts back the user file, the records and the
    // draft and twit files, so the second round starts from the same state as the first.
    for (const char* held : {"draft_12_1.txt", "twit_12.dat"}) {
        SCOPED_TRACE(held);
        WriteBases({Msg("Charlie", "Dora")});
        const std::string users = ReadFileBytes(Data("users.dat"));
        // On a POSIX system the directory decides whether a file can be deleted, so a plain unlink
        // would still succeed here. It is keldo that has to respect the read-only mark.
        std::filesystem::permissions(Data(held), std::filesystem::perms::owner_read);  // read-only: kept
        std::filesystem::remove(t.LogPath());
        auto log = Run();
        EXPECT_TRUE(FileExists(Data(held)));
        EXPECT_TRUE(HasLine(log, "  Cannot delete " + Data(held) + " (5)"));
        EXPECT_TRUE(HasLine(log, "  Deleted users stay in users.dat until all their records are gone"));
        EXPECT_TRUE(HasLine(log, "Status: WARNING"));
        // The user file must be unchanged although the rest of his data could be removed.
        EXPECT_EQ(ReadFileBytes(Data("users.dat")), users);
        // Once it can go, the next run finishes.
        std::filesystem::permissions(Data(held), std::filesystem::perms::owner_all);
        std::filesystem::remove(t.LogPath());
        log = Run();
        EXPECT_FALSE(FileExists(Data(held)));
        EXPECT_EQ(ReadFileBytes(Data("users.dat")), Bytes(Kept()));
        EXPECT_EQ(ResultLine(log), "Results: 1 deleted in #");
    }
}

// Whichever write fails, and wherever a run is cut short, every file is
// either as it was or as a whole run leaves it, nothing is left beside it,
// and the next run finishes the job.
TEST_F(PackUserBaseTest, FaultsLeaveEachFileOldOrNew) {
    // Message 1 goes with Charlie, message 2 stays.
    const std::vector<FixtureMessage> messages = {Msg("Charlie", "Dora"), Msg("Dora", "Eve")};
    struct Fault {
        std::string spec;
        bool crash;
    };
    std::vector<Fault> faults;
    // A failing write returns an error and the run goes on to its end, whereas a crash ends the
    // process just before the chosen rename.
    for (int k = 1; k <= 16; ++k) faults.push_back({"write:" + std::to_string(k) + ":101", false});
    // Two more than the renames a run makes: the fifth and sixth are not reached, and those runs
    // end normally.
    for (int k = 1; k <= 6; ++k) faults.push_back({"rename:" + std::to_string(k) + ":exit", true});
    int crashes = 0;  // runs that reached their crash: one before each of the four renames
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.spec);
        TempDir d;
        KeldoTree tree(d.Path());
        // The copy still points into the fixture's directory. Root, the configuration and the path
        // of every base are set anew below; any one left out would make keldo work on files
        // outside this round's directory.
        tree.Tree = t.Tree;
        tree.Tree.Root = d.Path();
        testsupport::DataTree fresh(d.Path());
        tree.Tree.Config = fresh.Config;
        for (RecMessageBase& b : tree.Tree.MessageBases) b.Path.SetClean(fresh.MsgsDir());
        for (RecFileBase& b : tree.Tree.FileBases) b.Path.SetClean(d.Path() + "files/" + b.FileName.Str() + "/");
        ASSERT_TRUE(tree.Write("PackUserBase=TRUE"));
        const std::string msgs = tree.Tree.MsgsDir(), data = tree.Tree.DataDir();
        std::filesystem::create_directories(msgs);
        // Only the private base gets files. That leaves four to be replaced by a rename: its
        // lastread and scan files, the scan file of the file base and users.dat.
        ASSERT_TRUE(keldotest::WriteMessages(msgs + "Private", messages, d.Path()));
        ASSERT_TRUE(WriteRecords<RecJamLastRead>(msgs + "Private.jlr", LastReads({10, 12, 120})));
        ASSERT_TRUE(WriteRecords<RecMsgScan>(msgs + "Private.scn", MsgScans({12, 10})));
        ASSERT_TRUE(WriteRecords<RecFileScan>(data + "uploads.scn", FileScans({120, 12})));
        ASSERT_TRUE(WriteFileBytes(data + "twit_12.dat", "x"));

        // For each path, the bytes before the run and the bytes after a complete one; a mixture of
        // the two, or a shortened file, matches neither.
        const std::map<std::string, std::pair<std::string, std::string>> files = {
            {data + "users.dat", {ReadFileBytes(data + "users.dat"), Bytes(Kept())}},
            {msgs + "Private.jlr", {Bytes(LastReads({10, 12, 120})), Bytes(LastReads({10, 120}))}},
            {msgs + "Private.scn", {Bytes(MsgScans({12, 10})), Bytes(MsgScans({10}))}},
            {data + "uploads.scn", {Bytes(FileScans({120, 12})), Bytes(FileScans({120}))}},
        };
        const int rc = keldotest::RunKeldoWithFault(d.Path(), f.spec);
        // 86 is the exit code of a run ended by its fault and is accepted only for the rename
        // faults.
        EXPECT_TRUE(rc == 0 || (f.crash && rc == 86)) << rc;
        crashes += rc == 86;
        for (const auto& [path, states] : files) {
            const std::string now = ReadFileBytes(path);
            EXPECT_TRUE(now == states.first || now == states.second) << path;
        }
        // A crashed run had no chance to clean up, so leftovers are ruled out only after a run
        // that ended by itself.
        if (rc == 0) {
            EXPECT_FALSE(FileExists(data + "users.new"));
            EXPECT_FALSE(FileExists(msgs + "Private.jlrnew"));
            EXPECT_FALSE(FileExists(msgs + "Private.scnnew"));
            EXPECT_FALSE(FileExists(data + "uploads.scnnew"));
        }
        // The next run, without faults, finishes what this one left (a
        // crashed run's busy flag is taken for stale by then).
        if (rc == 86) std::filesystem::remove(tree.FlagPath());
        // An empty fault description lets everything succeed. This run starts from whatever the
        // first one left, leftover new files included.
        ASSERT_EQ(keldotest::RunKeldoWithFault(d.Path(), ""), 0);
        // Now only the finished state is accepted.
        for (const auto& [path, states] : files) EXPECT_EQ(ReadFileBytes(path), states.second) << path;
        EXPECT_EQ(UndeletedNumbers(msgs + "Private"), (std::vector<std::uint32_t>{2}));
        EXPECT_FALSE(FileExists(data + "twit_12.dat"));
    }
    // Guards the test itself: with fewer crashes, some replacement would no longer be tested.
    EXPECT_EQ(crashes, 4);
}

}  // namespace
