// PurgeMessageBases stopped by a signal at any point, and meeting a failed
// deletion: the bases stay consistent (ActiveMsgs equals the live count)
// and the kept messages stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/platform/process.h"
#include "tests/keldo/jam_fixture.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::FixtureMessage;
using keldotest::KeldoTree;
using keldotest::LiveNumbers;
using keldotest::LogTexts;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

// Runs the built keldo over two message bases, ends its work early by a unit count, an injected
// write error or a real signal, and reads the files back afterwards. SetUp describes the bases and
// writes the configuration, Fill lays down fresh messages, and Run clears the old outputs, starts
// keldo and returns its exit code. The tests then hold three things against each other: the live
// index records, the active count stored with the base, and the log. A purge changes the bases on
// disk, so Fill has to come before each Run that expects twelve messages.
std::vector<FixtureMessage> Messages(int n) {
    std::vector<FixtureMessage> msgs;
    for (int i = 0; i < n; ++i) {
        FixtureMessage m;
        m.From = "Sysop";
        m.To = "alice";
        m.Subject = "m" + std::to_string(i + 1);
        msgs.push_back(m);
    }
    return msgs;
}

bool Has(const std::vector<std::string>& log, const std::string& s) {
    return std::find(log.begin(), log.end(), s) != log.end();
}

// Meant for the result line, whose end holds the elapsed time and so differs from run to run.
// Searching backwards from position 0 can match only at the start of the string.
bool HasPrefix(const std::vector<std::string>& log, const std::string& p) {
    for (const std::string& s : log)
        if (s.rfind(p, 0) == 0) return true;
    return false;
}

class PurgeStop : public ::testing::Test {
protected:
    // Two bases of 12 messages, each to be cut to 4.
    void SetUp() override {
        // The signal test greps the log while keldo is still running, so it depends on lines
        // reaching the file during the run.
        t.LogCache = false;
        for (std::uint16_t i = 1; i <= 2; ++i) {
            RecMessageBase& b = t.Tree.AddMessageBase(i, "area" + std::to_string(i));
            b.MaxMsgs = 4;
        }
        ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
        std::filesystem::create_directories(t.Tree.MsgsDir());
    }
    // The old files go first so that the new messages are numbered from 1 again, whatever an
    // earlier run left. The loop over stop points calls this once for each k.
    void Fill() {
        for (const char* name : {"area1", "area2"}) {
            std::filesystem::remove(Base(name) + ".jhr");
            std::filesystem::remove(Base(name) + ".jdx");
            std::filesystem::remove(Base(name) + ".jdt");
            ASSERT_TRUE(keldotest::WriteMessages(Base(name), Messages(12), dir.Path()));
        }
    }
    std::string Base(const std::string& name) { return t.Tree.MsgsDir() + name; }
    // Runs keldo with extra environment; its exit code.
    int Run(const std::string& env) {
        // The script's own status is that of its last echo, so keldo's exit code travels through
        // rc.txt instead. The echo must directly follow the keldo command, because $? holds only
        // the latest status. An empty env adds no export line.
        const std::string script = (env.empty() ? std::string() : "export " + env + "\n") + keldotest::KeldoCommand() +
                                   " -NOSCREEN >/dev/null 2>&1\necho $? > rc.txt\n";
        // Results of an earlier run in the same directory are removed, so a run that writes
        // nothing cannot pass on old files.
        std::remove((dir / "rc.txt").c_str());
        std::remove(t.LogPath().c_str());
        std::remove(t.ErrorsLogPath().c_str());
        EXPECT_EQ(keldotest::RunScript(dir.Path(), script), 0);
        // The file holds the number and a newline, as in "143\n"; stoi stops at the newline.
        return std::stoi(ReadFileBytes(dir / "rc.txt"));
    }

    // Must stay declared before t, whose initialiser uses dir.Path(): members are built in the
    // order of declaration.
    TempDir dir;
    KeldoTree t{dir.Path()};
};

// The stops fall inside the first base, between the two and inside the second. With k = 10, area1
// is down to 4 and area2 to 10, which makes 14 = 24 - 10. At k = 16 the purge has nothing left to
// delete, yet the exit code is still 143.
TEST_F(PurgeStop, AStopAfterAnyDeletionLeavesConsistentBasesAndAnOrderlyEnd) {
    // 16 deletions in all: a stop after each of them in turn.
    for (int k = 1; k <= 16; ++k) {
        SCOPED_TRACE(k);
        Fill();
        EXPECT_EQ(Run("ZBL_STOP_AFTER_UNITS=" + std::to_string(k)), 143);
        int live = 0;
        for (const char* name : {"area1", "area2"}) {
            const auto numbers = LiveNumbers(Base(name));
            // Compares the stored count with the records counted from the index; a stop between
            // updating one and the other would show up here.
            EXPECT_EQ(keldotest::ActiveCount(Base(name)), static_cast<std::int64_t>(numbers.size())) << name;
            live += static_cast<int>(numbers.size());
        }
        // Exactly the k deletions done before the stop, and no more.
        EXPECT_EQ(live, 24 - k);
        const auto log = LogTexts(ReadFileBytes(t.LogPath()));
        // An assertion rather than an expectation, because back() on an empty vector is undefined.
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(HasPrefix(log, "Results: Purged " + std::to_string(k) + " messages in "));
        EXPECT_EQ(log.back(), "Shutdown Runtime error (143)");
        EXPECT_NE(ReadFileBytes(t.ErrorsLogPath()).find(" KELDO 000 Runtime error 143\r\n"), std::string::npos);
        EXPECT_FALSE(FileExists(t.FlagPath()));
    }
}

TEST_F(PurgeStop, AFailedDeletionStopsThatBaseAndCountsNothing) {
    Fill();
    // The third index write of the run fails: the third deletion, in area1.
    EXPECT_EQ(Run("ZBL_FAULT=write:3:101@.jdx"), 0);
    // Deletions go from the lowest number up: 1 and 2 succeed, 3 fails, and the six others that
    // the limit of 4 would still remove are left alone.
    EXPECT_EQ(LiveNumbers(Base("area1")), (std::vector<std::uint32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(keldotest::ActiveCount(Base("area1")), 10);
    // Message 3 is whole: not marked deleted while its index record is live.
    const auto live = keldotest::ReadLiveMessages(Base("area1"));
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live[0].Number, 3u);
    EXPECT_EQ(live[0].Attribute & 0x80000000u, 0u);
    // The next base is purged as usual.
    EXPECT_EQ(LiveNumbers(Base("area2")), (std::vector<std::uint32_t>{9, 10, 11, 12}));
    const auto log = LogTexts(ReadFileBytes(t.LogPath()));
    EXPECT_TRUE(Has(log, "    Cannot delete #3: Disk write error (101), base left as it is"));
    EXPECT_TRUE(Has(log, "    Purged 2"));
    EXPECT_TRUE(Has(log, "    Purged 8"));
    // The total adds both bases, 2 from area1 and 8 from area2; the failed deletion is not
    // counted.
    EXPECT_TRUE(HasPrefix(log, "Results: Purged 10 messages in "));
    EXPECT_TRUE(Has(log, "Status: WARNING"));
}

TEST_F(PurgeStop, AnUnwritableIndexKeepsEveryMessage) {
    Fill();
    // Here the fault holds from the first index write onwards, so each base gives up at its first
    // deletion. The exit code stays 0 and only the status line tells of the trouble.
    EXPECT_EQ(Run("ZBL_FAULT=write:1+:101@.jdx"), 0);
    for (const char* name : {"area1", "area2"}) {
        EXPECT_EQ(LiveNumbers(Base(name)).size(), 12u) << name;
        EXPECT_EQ(keldotest::ActiveCount(Base(name)), 12) << name;
        for (const auto& m : keldotest::ReadLiveMessages(Base(name))) EXPECT_EQ(m.Attribute & 0x80000000u, 0u);
    }
    const auto log = LogTexts(ReadFileBytes(t.LogPath()));
    EXPECT_TRUE(Has(log, "    Cannot delete #1: Disk write error (101), base left as it is"));
    EXPECT_TRUE(HasPrefix(log, "Results: Purged 0 messages in "));
    EXPECT_TRUE(Has(log, "Status: WARNING"));
}

TEST_F(PurgeStop, APartialUserBaseSkipsTheUnknownUserRuleWithALogLine) {
    RecMessageBase& b = t.Tree.MessageBases[0];
    b.Flags = 0x10;
    // SetUp has already written the tree, so the changed flags reach the disk only by writing it
    // again. The cut of users.dat has to come after this.
    ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
    Fill();
    // users.dat cut inside its last record.
    const std::string users = t.Tree.DataDir() + "users.dat";
    const std::string bytes = ReadFileBytes(users);
    // Also keeps the unsigned size() - 100 below from wrapping round.
    ASSERT_GT(bytes.size(), 1536u);
    ASSERT_TRUE(testsupport::WriteFileBytes(users, bytes.substr(0, bytes.size() - 100)));
    EXPECT_EQ(Run(""), 0);
    const auto log = LogTexts(ReadFileBytes(t.LogPath()));
    EXPECT_TRUE(Has(log, "    users.dat cannot be read whole: unknown users not purged"));
    EXPECT_FALSE(Has(log, "    Purge private messages"));
    // The count rule still applies.
    EXPECT_EQ(LiveNumbers(Base("area1")), (std::vector<std::uint32_t>{9, 10, 11, 12}));
}

// A real signal in the middle of a large purge.
TEST_F(PurgeStop, ATerminateSignalMidPurgeLeavesTheBaseConsistent) {
    // Of 6000 messages 5996 are due for deletion in each base, which leaves time for the signal to
    // arrive while the purge is at work.
    for (const char* name : {"area1", "area2"}) ASSERT_TRUE(keldotest::WriteMessages(Base(name), Messages(6000), dir.Path()));
    // Keldo runs in the background, and the loop waits for the log line that announces the count
    // rule before sending the signal. After 3000 waits of 10 ms, about 30 seconds, it gives up, so
    // a run that never gets there cannot hang the test.
    const std::string script = keldotest::KeldoCommand() + " -NOSCREEN >/dev/null 2>&1 &\n"
        "pid=$!\n"
        "i=0\n"
        "while ! grep -q 'Purge by max msgs' " + ShellQuote(t.LogPath()) + " 2>/dev/null; do\n"
        "  i=$((i+1)); [ $i -gt 3000 ] && break; sleep 0.01\n"
        "done\n"
        "kill -TERM $pid\n"
        "wait $pid\n"
        "echo $? > rc.txt\n";
    ASSERT_EQ(keldotest::RunScript(dir.Path(), script), 0);
    // A process killed outright by signal 15 would also give 128 + 15 = 143 here. The shutdown
    // line and the missing flag below are what show that keldo ended in order.
    EXPECT_EQ(ReadFileBytes(dir / "rc.txt"), "143\n");
    // Where the signal lands is not known, so no fixed number of messages is expected, only
    // agreement between count and index.
    for (const char* name : {"area1", "area2"})
        EXPECT_EQ(keldotest::ActiveCount(Base(name)), static_cast<std::int64_t>(LiveNumbers(Base(name)).size()))
            << name;
    const auto log = LogTexts(ReadFileBytes(t.LogPath()));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Shutdown Runtime error (143)");
    EXPECT_FALSE(FileExists(t.FlagPath()));
}

}  // namespace
