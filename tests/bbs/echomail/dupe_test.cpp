/*
 * Checks a fixed-size ring of packet keys that is kept in a file between runs, both through its
 * answers and through the exact bytes it saves. Small numbers stand for keys: Key() turns one into
 * a pair of CRCs and Bytes() lays a list of them out as file content. The usual path is to
 * construct with a capacity and a path, call Load(), then Add() and IsDupe(), and finally Save().
 * The fixture gives each test its own temporary directory, so no ring file carries over.
 */
#include "bbs/echomail/dupe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/platform/faults.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Both halves depend on n, so different numbers never give the same key: Key(3) is {0x1003,
// 0x2003}.
TPktDupeKey Key(std::uint32_t n) { return TPktDupeKey{0x1000u + n, 0x2000u + n}; }

// The file's bytes for these keys: header CRC, then text CRC, little-endian.
std::string Bytes(const std::vector<std::uint32_t>& keys) {
    std::string b;
    // Each key takes 8 bytes. Key(1) becomes 01 10 00 00 for the header, then 01 20 00 00 for the
    // text.
    for (std::uint32_t n : keys)
        for (std::uint32_t v : {Key(n).HeaderCrc, Key(n).TextCrc})
            for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

class DupeTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early, so an armed fault cannot reach the next test.
    void TearDown() override { FaultClearAll(); }
    std::string File() const { return dir / "echodupes.dat"; }
    TempDir dir;
};

TEST_F(DupeTest, AWrappedRingIsSavedOldestFirstAndEvictsTheOldestNext) {
    {
        TPKTDupe db(3, File());
        ASSERT_EQ(db.Load(), 0);
        // The fourth key wraps round and replaces key 1, yet the file must list 2, 3, 4 by age,
        // not by slot.
        for (std::uint32_t n = 1; n <= 4; ++n) db.Add(Key(n));
        EXPECT_FALSE(db.IsDupe(Key(1)));
        EXPECT_TRUE(db.IsDupe(Key(4)));
        ASSERT_EQ(db.Save(), 0);
    }
    EXPECT_EQ(ReadFileBytes(File()), Bytes({2, 3, 4}));

    TPKTDupe next(3, File());
    ASSERT_EQ(next.Load(), 0);
    EXPECT_EQ(next.Used(), 3u);
    EXPECT_EQ(next.Position(), 3u);
    for (std::uint32_t n : {2u, 3u, 4u}) EXPECT_TRUE(next.IsDupe(Key(n))) << n;
    next.Add(Key(5));
    EXPECT_FALSE(next.IsDupe(Key(2)));  // the oldest went
    EXPECT_TRUE(next.IsDupe(Key(3)));
    EXPECT_TRUE(next.IsDupe(Key(5)));
    ASSERT_EQ(next.Save(), 0);
    EXPECT_EQ(ReadFileBytes(File()), Bytes({3, 4, 5}));
}

// A repeated key takes a slot of its own, so evicting one copy must not make the lookup forget the
// other. The ring goes from 1,1,2 to 3,1,2 and then 3,4,2.
TEST_F(DupeTest, AKeyStoredTwiceStaysKnownUntilBothCopiesAreGone) {
    TPKTDupe db(3, File());
    db.Add(Key(1));
    db.Add(Key(1));
    db.Add(Key(2));
    db.Add(Key(3));  // replaces the first copy of 1
    EXPECT_TRUE(db.IsDupe(Key(1)));
    db.Add(Key(4));  // replaces the second
    EXPECT_FALSE(db.IsDupe(Key(1)));
}

TEST_F(DupeTest, CapacityZeroOrBelowDoesNoFileWork) {
    for (std::int32_t capacity : {0, -5}) {
        // The pass before leaves a file holding key 7, which would spoil the check that nothing is
        // created.
        std::filesystem::remove(File());
        TPKTDupe none(capacity, File());
        EXPECT_EQ(none.Capacity(), 0);
        EXPECT_EQ(none.Load(), 0);
        none.Add(Key(1));
        EXPECT_FALSE(none.IsDupe(Key(1)));
        EXPECT_EQ(none.Save(), 0);
        EXPECT_FALSE(FileExists(File())) << capacity;

        // With a file already there, Load() still reports success but takes nothing from it, and
        // Save() must not empty it.
        ASSERT_TRUE(WriteFileBytes(File(), Bytes({7})));
        TPKTDupe kept(capacity, File());
        EXPECT_EQ(kept.Load(), 0);
        EXPECT_FALSE(kept.IsDupe(Key(7)));
        EXPECT_EQ(kept.Save(), 0);
        EXPECT_EQ(ReadFileBytes(File()), Bytes({7}));
    }
}

TEST_F(DupeTest, CapacityIsClampedTo250000) {
    EXPECT_EQ(TPKTDupe(300000, File()).Capacity(), 250000);
    EXPECT_EQ(TPKTDupe(12, File()).Capacity(), 12);
}

TEST_F(DupeTest, APartEntryAtTheEndIsDropped) {
    // Two whole entries make 16 bytes; the last 4 are half an entry. Were they kept on saving, key
    // 3 would start at the wrong offset.
    ASSERT_TRUE(WriteFileBytes(File(), Bytes({1, 2}) + "abcd"));  // 20 bytes
    TPKTDupe db(10, File());
    ASSERT_EQ(db.Load(), 0);
    EXPECT_EQ(db.Used(), 2u);
    db.Add(Key(3));
    ASSERT_EQ(db.Save(), 0);
    EXPECT_EQ(ReadFileBytes(File()), Bytes({1, 2, 3}));
}

TEST_F(DupeTest, ASmallerRingKeepsTheNewestKeysOfTheFile) {
    ASSERT_TRUE(WriteFileBytes(File(), Bytes({1, 2, 3, 4, 5})));
    TPKTDupe db(2, File());
    ASSERT_EQ(db.Load(), 0);
    EXPECT_FALSE(db.IsDupe(Key(3)));
    EXPECT_TRUE(db.IsDupe(Key(4)));
    EXPECT_TRUE(db.IsDupe(Key(5)));
    db.Add(Key(6));  // evicts 4, the older of the two
    ASSERT_EQ(db.Save(), 0);
    EXPECT_EQ(ReadFileBytes(File()), Bytes({5, 6}));
}

TEST_F(DupeTest, AMissingFileIsAnEmptyRing) {
    TPKTDupe db(5, File());
    EXPECT_EQ(db.Load(), 0);
    EXPECT_EQ(db.Used(), 0u);
    EXPECT_FALSE(FileExists(File()));  // made by the first save
    db.Add(Key(1));
    ASSERT_EQ(db.Save(), 0);
    EXPECT_EQ(ReadFileBytes(File()), Bytes({1}));
}

TEST_F(DupeTest, AFileThatCannotBeLoadedIsNotWrittenOver) {
    // A directory under the file's name makes the load fail with an error, unlike a missing file,
    // which counts as success.
    std::filesystem::create_directories(File());  // in the way: not a file
    TPKTDupe db(5, File());
    EXPECT_NE(db.Load(), 0);
    db.Add(Key(1));
    EXPECT_TRUE(db.IsDupe(Key(1)));  // still works for this run
    // The ring now knows only key 1, so saving it would replace content that was never read.
    EXPECT_NE(db.Save(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(File()));
    EXPECT_FALSE(FileExists(File() + ".new"));
}

TEST_F(DupeTest, AFailedSaveLeavesTheOldFile) {
    ASSERT_TRUE(WriteFileBytes(File(), Bytes({1})));
    for (FaultOp op : {FaultOp::Write, FaultOp::Sync, FaultOp::Rename}) {
        TPKTDupe db(5, File());
        ASSERT_EQ(db.Load(), 0);
        db.Add(Key(2));
        // Armed after Load() so that it strikes the save, and cleared before the file is read back
        // for comparison.
        FaultFailNth(op, 1, 101);
        EXPECT_NE(db.Save(), 0);
        FaultClearAll();
        EXPECT_EQ(ReadFileBytes(File()), Bytes({1})) << static_cast<int>(op);
        // Nothing is left beside it.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
        // The one file is the ring itself; a leftover temporary file would make it two.
        EXPECT_EQ(files, 1u);
    }
}

TEST_F(DupeTest, TheSavedFileKeepsItsModeAndItsLink) {
    namespace fs = std::filesystem;
    const std::string real = dir / "real.dat";
    ASSERT_TRUE(WriteFileBytes(real, Bytes({1})));
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write);
    // The ring is opened through the link, so a save that renamed a new file onto this path would
    // replace the link and leave real.dat stale.
    fs::create_symlink(real, File());
    TPKTDupe db(5, File());
    ASSERT_EQ(db.Load(), 0);
    db.Add(Key(2));
    ASSERT_EQ(db.Save(), 0);
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(ReadFileBytes(real), Bytes({1, 2}));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
}

TEST_F(DupeTest, AFullRingOfTheLargestSizeLoadsAndAnswers) {
    const std::uint32_t n = kDupeMaxCapacity;
    std::vector<std::uint32_t> all;
    for (std::uint32_t i = 0; i < n; ++i) all.push_back(i);
    ASSERT_TRUE(WriteFileBytes(File(), Bytes(all)));
    TPKTDupe db(kDupeMaxCapacity, File());
    ASSERT_EQ(db.Load(), 0);
    EXPECT_EQ(db.Used(), n);
    std::uint32_t found = 0;
    // Counted rather than expected one by one, so a broken lookup gives one failure instead of one
    // for each key.
    for (std::uint32_t i = 0; i < n; ++i) found += db.IsDupe(Key(i)) ? 1 : 0;
    EXPECT_EQ(found, n);
    EXPECT_FALSE(db.IsDupe(Key(n)));
    db.Add(Key(n));  // overwrites slot 1, the oldest
    EXPECT_FALSE(db.IsDupe(Key(0)));
    EXPECT_TRUE(db.IsDupe(Key(1)));
}

}  // namespace
