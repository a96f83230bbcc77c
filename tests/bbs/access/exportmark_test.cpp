/*
 * Checks the four-byte mark kept in a file beside a message base: how the file is named, what a
 * read makes of missing or odd-sized files, and that a failed write leaves the earlier mark in
 * place. The fixture points base at msgs/ in a temporary directory under the name fidotest, and
 * Mark() is the path that the calls under test have to arrive at. Planted faults would outlast a
 * test that stops early, so TearDown clears them.
 */
#include "bbs/access/exportmark.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bbs/access/access.h"
#include "lib/platform/faults.h"
#include "lib/platform/ioresult.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

using testsupport::Le32;

class ExportMarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = RecMessageBase{};
        base.Path.SetClean(dir.Path() + "msgs/");
        base.FileName.SetClean("fidotest");
        // Makes the directory msgs/ exist, since writing a mark does not create it.
        ASSERT_TRUE(WriteFileBytes(dir.Path() + "msgs/keep", ""));
    }
    void TearDown() override { FaultClearAll(); }
    std::string Mark() const { return dir.Path() + "msgs/fidotest.xlr"; }

    TempDir dir;
    RecMessageBase base{};
};

TEST_F(ExportMarkTest, NamedLikeTheLinkFile) {
    EXPECT_EQ(ExportMarkFileName(base), Mark());
    // A stored path with backslashes and without a final separator.
    std::string stored = dir.Path() + "msgs";
    for (char& c : stored)
        if (c == '/') c = '\\';
    base.Path.SetClean(stored);
    EXPECT_EQ(ExportMarkFileName(base), Mark());
    std::string link = NodeLinkFileName(base);
    // Swapping the four characters .lnk for .xlr must give the mark's name, so both files share
    // directory and stem.
    EXPECT_EQ(ExportMarkFileName(base), link.substr(0, link.size() - 4) + ".xlr");
}

TEST_F(ExportMarkTest, ReadCountsMissingShortAndUnreadableAsZero) {
    struct Case {
        const char* what;
        bool write;
        std::string bytes;
        bool ok;
        std::int32_t mark;
    };
    // The value is signed, so FFFFFFFE reads as -2, and bytes after the fourth are ignored.
    const Case cases[] = {
        {"missing", false, "", false, 0},
        {"empty", true, "", false, 0},
        {"three bytes", true, std::string("\x05\x00\x00", 3), false, 0},
        {"four bytes", true, Le32(120), true, 120},
        {"negative", true, Le32(0xFFFFFFFEu), true, -2},
        {"longer", true, Le32(7) + "junk", true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(Mark().c_str());
        if (c.write) {
            ASSERT_TRUE(WriteFileBytes(Mark(), c.bytes));
        }
        // Starts at 99 so that a failed read is seen to set 0. ReadExportMark returns the value
        // alone, so its caller cannot tell a missing mark from a stored 0.
        std::int32_t mark = 99;
        EXPECT_EQ(ReadExportMarkFile(Mark(), mark), c.ok);
        EXPECT_EQ(mark, c.mark);
        EXPECT_EQ(ReadExportMark(base), c.mark);
    }
}

TEST_F(ExportMarkTest, WriteLeavesExactlyFourBytes) {
    ASSERT_EQ(WriteExportMark(base, 130), 0);
    EXPECT_EQ(ReadFileBytes(Mark()), Le32(130));
    // Twelve bytes are there before the write; overwriting only the first four would leave the
    // rest behind.
    ASSERT_TRUE(WriteFileBytes(Mark(), Le32(5) + "trailing"));
    ASSERT_EQ(WriteExportMarkFile(Mark(), -1), 0);
    EXPECT_EQ(ReadFileBytes(Mark()), Le32(0xFFFFFFFFu));
    EXPECT_EQ(ReadExportMark(base), -1);
    EXPECT_FALSE(FileExists(Mark() + ".new"));
}

TEST_F(ExportMarkTest, FailedWriteKeepsTheOldMark) {
    ASSERT_EQ(WriteExportMark(base, 120), 0);
    // Each step of the write fails in turn. The call has to return the planted error, keep 120 and
    // leave no .new file.
    for (FaultOp op : {FaultOp::Create, FaultOp::Write, FaultOp::Sync, FaultOp::Rename}) {
        SCOPED_TRACE(static_cast<int>(op));
        FaultFailNth(op, 1, IoWriteError);
        EXPECT_EQ(WriteExportMark(base, 200), IoWriteError);
        // Cleared before the checks, so that the fault cannot affect them or the next round.
        FaultClearAll();
        EXPECT_EQ(ReadFileBytes(Mark()), Le32(120));
        EXPECT_FALSE(FileExists(Mark() + ".new"));
    }
    // A directory that is not there.
    base.Path.SetClean(dir.Path() + "nowhere/");
    EXPECT_NE(WriteExportMark(base, 1), 0);
}

TEST_F(ExportMarkTest, RefusedFileNameNamesNoFile) {
    ASSERT_TRUE(WriteFileBytes(dir.Path() + "outside.xlr", Le32(9)));
    // A leading '-' is a name like any other here (named like the JAM files).
    for (const char* bad : {"../outside", "", "a/b", "..", "."}) {
        SCOPED_TRACE(bad);
        base.FileName.SetClean(bad);
        EXPECT_EQ(ExportMarkFileName(base), "");
        EXPECT_EQ(ReadExportMark(base), 0);
        // A refused name reads as 0 like a missing mark, but a write reports it as IoBadName.
        EXPECT_EQ(WriteExportMark(base, 1), IoBadName);
    }
    EXPECT_EQ(ReadFileBytes(dir.Path() + "outside.xlr"), Le32(9));
}

// The write has to reach the file behind the symbolic link: the shared mark goes from 3 to 8 while
// Mark() stays a link.
TEST_F(ExportMarkTest, AWrittenMarkKeepsTheFilesModeAndItsLink) {
    ASSERT_TRUE(WriteFileBytes(dir.Path() + "shared/fidotest.xlr", Le32(3)));
    ASSERT_EQ(chmod((dir.Path() + "shared/fidotest.xlr").c_str(), 0664), 0);
    ASSERT_EQ(symlink((dir.Path() + "shared/fidotest.xlr").c_str(), Mark().c_str()), 0);
    ASSERT_EQ(WriteExportMark(base, 8), 0);
    EXPECT_EQ(ReadExportMark(base), 8);
    struct stat st {};
    ASSERT_EQ(lstat(Mark().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((dir.Path() + "shared/fidotest.xlr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

}  // namespace
