#include "lib/files/busyflag.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

constexpr std::int64_t kNow = 1700000000;

class BusyFlagTest : public ::testing::Test {
protected:
    void SetUp() override { ClockFixNow(kNow); }
    void TearDown() override { ClockReleaseNow(); }

    std::int64_t MTime(const std::string& path) {
        FsInfo info;
        EXPECT_EQ(FsStat(path, info, false), IoOk);
        return info.MTime;
    }

    TempDir dir;
};

TEST_F(BusyFlagTest, NoFlagIsTakenWithAnEmptyLine) {
    ASSERT_TRUE(AcquireBusyFlag(dir / "keldo"));
    EXPECT_EQ(ReadFileBytes(dir / "keldo.bsy"), "\r\n");
    // Our own flag is as fresh as anyone's: a second take fails.
    EXPECT_FALSE(AcquireBusyFlag(dir / "keldo"));
    EXPECT_TRUE(ReleaseBusyFlag(dir / "keldo"));
    EXPECT_FALSE(FileExists(dir / "keldo.bsy"));
    EXPECT_TRUE(AcquireBusyFlag(dir / "keldo"));
}

TEST_F(BusyFlagTest, ReleaseRemovesOnlyTheFlagThisRunCreated) {
    BusyFlagId ours;
    ASSERT_TRUE(AcquireBusyFlag(dir / "keldo", ours));
    // Another run took it over as stale and made its own.
    ASSERT_EQ(FsRemoveFile(dir / "keldo.bsy"), IoOk);
    BusyFlagId theirs;
    ASSERT_TRUE(AcquireBusyFlag(dir / "keldo", theirs));
    EXPECT_FALSE(ReleaseBusyFlag(dir / "keldo", ours));
    EXPECT_TRUE(FileExists(dir / "keldo.bsy"));
    // Released once only.
    EXPECT_TRUE(ReleaseBusyFlag(dir / "keldo", theirs));
    ASSERT_TRUE(AcquireBusyFlag(dir / "keldo", ours));
    BusyFlagId copy = theirs;
    EXPECT_FALSE(ReleaseBusyFlag(dir / "keldo", copy));
    EXPECT_TRUE(FileExists(dir / "keldo.bsy"));
}

TEST_F(BusyFlagTest, AgeDecidesBetweenBusyAndStale) {
    struct Case {
        std::int64_t age;
        bool taken;
    };
    const Case cases[] = {{0, false}, {1, false}, {7199, false}, {7200, false},
                          {7201, true}, {86400 * 30, true}, {-3600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("age " + std::to_string(c.age));
        const std::string flag = dir / "node.bsy";
        ASSERT_TRUE(WriteFileBytes(flag, "someone else\r\n"));
        ASSERT_EQ(FsSetFileTime(flag, kNow - c.age), IoOk);
        EXPECT_EQ(AcquireBusyFlag(dir / "node"), c.taken);
        if (c.taken) {
            // Replaced by a flag of our own, stamped now.
            EXPECT_EQ(ReadFileBytes(flag), "\r\n");
        } else {
            EXPECT_EQ(ReadFileBytes(flag), "someone else\r\n");
            EXPECT_EQ(MTime(flag), kNow - c.age);
        }
        FsRemoveFile(flag);
    }
}

TEST_F(BusyFlagTest, FlagInAnotherLetterCaseCounts) {
    const std::string flag = dir / "KELDO.BSY";
    ASSERT_TRUE(WriteFileBytes(flag, "\r\n"));
    ASSERT_EQ(FsSetFileTime(flag, kNow - 10), IoOk);
    EXPECT_FALSE(AcquireBusyFlag(dir / "keldo"));
    EXPECT_FALSE(FileExists(dir / "keldo.bsy"));
}

TEST_F(BusyFlagTest, StaleFlagThatCannotBeRemovedIsBusy) {
    // A directory under the flag's name cannot be removed as a file, not
    // even by root.
    const std::string flag = dir / "keldo.bsy";
    ASSERT_EQ(FsMakeDir(flag), IoOk);
    ASSERT_TRUE(WriteFileBytes(flag + "/inside", "x"));
    ASSERT_EQ(FsSetFileTime(flag, kNow - 7201), IoOk);
    EXPECT_FALSE(AcquireBusyFlag(dir / "keldo"));
    FsInfo info;
    ASSERT_EQ(FsStat(flag, info, false), IoOk);
    EXPECT_TRUE(info.IsDir);
    EXPECT_TRUE(FileExists(flag + "/inside"));
}

TEST_F(BusyFlagTest, FlagThatCannotBeCreatedIsBusy) {
    EXPECT_FALSE(AcquireBusyFlag(dir / "missing/keldo"));
    EXPECT_FALSE(FileExists(dir / "missing"));
}

TEST_F(BusyFlagTest, OfThreeRunsTheThirdFindsTheSecondsFlag) {
    // Run A holds the flag beyond the staleness limit; run B takes it over;
    // A then ends. Its flag is gone, and B's must stay for run C to see.
    BusyFlagId a, b, c;
    ASSERT_TRUE(AcquireBusyFlag(dir / "keldo", a));
    ASSERT_EQ(FsSetFileTime(dir / "keldo.bsy", kNow - 7201), IoOk);
    ASSERT_TRUE(AcquireBusyFlag(dir / "keldo", b));
    EXPECT_FALSE(ReleaseBusyFlag(dir / "keldo", a));
    EXPECT_FALSE(AcquireBusyFlag(dir / "keldo", c));
    EXPECT_EQ(LastIoError, IoFileExists);
    EXPECT_TRUE(ReleaseBusyFlag(dir / "keldo", b));
    EXPECT_FALSE(FileExists(dir / "keldo.bsy"));
}

TEST_F(BusyFlagTest, TheLastResortRemovesOnlyFlagsStillOurs) {
    BusyFlagId ours, gone;
    ASSERT_TRUE(AcquireBusyFlag(dir / "mine", ours));
    ASSERT_TRUE(AcquireBusyFlag(dir / "taken", gone));
    // Another program removed "taken" and made its own under the name.
    ASSERT_EQ(FsRemoveFile(dir / "taken.bsy"), IoOk);
    ASSERT_TRUE(WriteFileBytes(dir / "taken.bsy", "\r\n"));
    RemoveOwnedFlagsFromSignal();
    EXPECT_FALSE(FileExists(dir / "mine.bsy"));
    EXPECT_TRUE(FileExists(dir / "taken.bsy"));
    // Forgotten once done: a later flag of the same name is not touched.
    ASSERT_TRUE(WriteFileBytes(dir / "mine.bsy", "\r\n"));
    RemoveOwnedFlagsFromSignal();
    EXPECT_TRUE(FileExists(dir / "mine.bsy"));
}

TEST_F(BusyFlagTest, AFlagThatCannotBeMadeIsToldApartFromAHeldOne) {
    EXPECT_FALSE(AcquireBusyFlag(dir / "missing/keldo"));
    EXPECT_EQ(LastIoError, IoPathNotFound);
    EXPECT_EQ(LastIoSystemText(), "No such file or directory");
    ASSERT_TRUE(AcquireBusyFlag(dir / "keldo"));
    EXPECT_FALSE(AcquireBusyFlag(dir / "keldo"));
    EXPECT_EQ(LastIoError, IoFileExists);
}

}  // namespace
