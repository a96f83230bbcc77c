/*
 * Arms faults on file operations and checks which call fails, with what result, and that the
 * failed call changed nothing on disk. The tests drive the real Fs calls in a temporary directory,
 * mostly through one helper that opens and writes a file. Armed faults and the path watcher
 * outlast the call that sets them, so the fixture clears the faults after each test and the
 * watcher test removes its own watcher.
 */
#include "lib/platform/faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/platform/busyfile.h"
#include "lib/platform/fs.h"
#include "tests/support/tempdir.h"

using testsupport::TempDir;

namespace {

class FaultsTest : public ::testing::Test {
protected:
    void TearDown() override { FaultClearAll(); }
    TempDir Dir;
};

// Makes one write per call, so the nth call meets the nth write fault. Returns the open's error if
// there is one, otherwise the write's result.
std::uint16_t WriteOnce(const std::string& path) {
    FileHandle h;
    if (std::uint16_t r = FsOpen(h, path, 1, AccessShared, FsOpenHow::CreateKeep)) return r;
    std::size_t put = 0;
    std::uint16_t r = FsWrite(h, "ab", 2, put);
    FsClose(h);
    return r;
}

TEST_F(FaultsTest, FailsOnlyTheNthWrite) {
    const std::string f = Dir.Path() + "f";
    FaultFailNth(FaultOp::Write, 2, IoWriteError);
    EXPECT_EQ(WriteOnce(f), 0);
    EXPECT_EQ(WriteOnce(f), IoWriteError);
    EXPECT_EQ(WriteOnce(f), 0);
    EXPECT_EQ(FaultCallCount(FaultOp::Write), 3u);
}

TEST_F(FaultsTest, FailFromKeepsFailing) {
    const std::string f = Dir.Path() + "f";
    FaultFailFrom(FaultOp::Write, 1, IoWriteError);
    EXPECT_EQ(WriteOnce(f), IoWriteError);
    EXPECT_EQ(WriteOnce(f), IoWriteError);
    FaultClearAll();
    EXPECT_EQ(WriteOnce(f), 0);
}

TEST_F(FaultsTest, TextForm) {
    const std::string a = Dir.Path() + "a";
    ASSERT_EQ(WriteOnce(a), 0);
    // Each entry is operation, call number and result: the first rename fails with 5, the second
    // write with 101. Counting starts at arming, so the write above does not count.
    EXPECT_TRUE(FaultArmFromText("rename:1:5,write:2:101"));
    EXPECT_EQ(FsRename(a, Dir.Path() + "b"), IoAccessDenied);
    FsInfo info;
    EXPECT_EQ(FsStat(a, info), 0);  // not carried out
    EXPECT_EQ(WriteOnce(a), 0);
    EXPECT_EQ(WriteOnce(a), IoWriteError);
    FaultClearAll();
    for (const char* bad : {"", "rename", "rename:1", "bogus:1:5", "write:x:5", "write:1:0", "write:1:70000"})
        EXPECT_FALSE(FaultArmFromText(bad)) << bad;
}

TEST_F(FaultsTest, ExitEndsTheProcessBeforeTheCall) {
    const std::string a = Dir.Path() + "a";
    ASSERT_EQ(WriteOnce(a), 0);
    // The statement runs in a child process, so the test itself survives to look at the file.
    EXPECT_EXIT(
        {
            FaultExitAtNth(FaultOp::Rename, 1);
            FsRename(a, Dir.Path() + "b");
        },
        ::testing::ExitedWithCode(kFaultExitCode), "");
    FsInfo info;
    EXPECT_EQ(FsStat(a, info), 0);  // the rename never ran
}

std::vector<std::string> g_watched;

void Watch(const std::string& path) { g_watched.push_back(path); }

TEST_F(FaultsTest, WatcherSeesEveryChangedPath) {
    const std::string d = Dir.Path();
    g_watched.clear();
    FaultSetPathWatch(Watch);
    ASSERT_EQ(WriteOnce(d + "a"), 0);
    ASSERT_EQ(FsMakeDir(d + "sub/"), 0);
    ASSERT_EQ(FsRename(d + "a", d + "sub/b"), 0);
    ASSERT_EQ(FsRemoveFile(d + "sub/b"), 0);
    ASSERT_EQ(FsRemoveDir(d + "sub"), 0);
    ASSERT_EQ(FsCreateExclusive(d + "flag.bsy", ""), 0);
    FaultSetPathWatch(nullptr);
    ASSERT_EQ(WriteOnce(d + "after"), 0);
    // WriteOnce reports its path twice, a rename reports both names, and "sub/" appears without
    // its slash.
    const std::vector<std::string> want = {d + "a", d + "a", d + "sub", d + "a", d + "sub/b",
                                           d + "sub/b", d + "sub", d + "flag.bsy"};
    EXPECT_EQ(g_watched, want);
}

}  // namespace
