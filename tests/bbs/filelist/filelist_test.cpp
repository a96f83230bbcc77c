/*
 * Checks the functions that keep a file base in three files: 121-byte records in .dir, description
 * lines with a length byte in front in .des, and 8-byte name hashes in .dfx. The functions find
 * them by joining Config.DataPath, which the fixture aims at a temporary directory, with the
 * FileName of the base. AddFileEntry writes to all three, so record n of .dir belongs to hash n of
 * .dfx. FindFileEntry goes by the .dir records and passes over deleted ones, while IsDuplicateFile
 * goes by the hashes. Many checks compare raw bytes, as the layout on disk must not change.
 */
#include "bbs/filelist/filelist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "lib/platform/faults.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The global Config is borrowed for the test and restored in TearDown. Injected faults are
        // not cleared there, so a test that sets one has to clear it itself.
        saved_ = Config;
        std::memset(&Config, 0, sizeof Config);
        Config.DataPath.Set(data_.Path());
    }
    void TearDown() override { Config = saved_; }

    static RecFileBase Base(const std::string& fileName) {
        RecFileBase b;
        std::memset(&b, 0, sizeof b);
        b.FileName.Set(fileName);
        return b;
    }
    static RecFileEntry Entry(const std::string& name, std::uint8_t flags = 0) {
        RecFileEntry e;
        // Zeroing the whole record first keeps stray memory out of the bytes that the tests
        // compare on disk.
        std::memset(&e, 0, sizeof e);
        e.FileName.Set(name);
        e.Size = 1234;
        e.Uploader.Set("Sysop");
        e.Flags = flags;
        return e;
    }
    // Writes the records back to back with no header, the form in which IsDuplicateFile reads the
    // list of bases when asked to look in all of them.
    void WriteBasesDat(const std::vector<RecFileBase>& bases) {
        std::string bytes;
        for (const auto& b : bases) bytes.append(reinterpret_cast<const char*>(&b), sizeof b);
        WriteFileBytes(data_ / "fbases.dat", bytes);
    }

    TempDir data_;
    RecConfig saved_;
};

// The stored hash of "123456789" is the raw CRC-64 register.
TEST_F(FileListTest, HashIsCrc64OfUpperCasedName) {
    // Digits have no case, so this checks the CRC apart from the upper-casing.
    EXPECT_EQ(FileNameHash("123456789"), 0xCAA717168609F281ull);
    EXPECT_EQ(FileNameHash(""), ~0ull);
    EXPECT_EQ(FileNameHash("MixedCase.Zip"), FileNameHash("MIXEDCASE.ZIP"));
}

TEST_F(FileListTest, AddReadFindAndRewrite) {
    RecFileBase base = Base("games");
    RecFileEntry first = Entry("First.ZIP");
    RecFileEntry second = Entry("second.arj");
    // A short line, an empty one and one of 255 characters, the most a single length byte can
    // express. The result is the number of the new record, 0 here and 1 for the next.
    ASSERT_EQ(AddFileEntry(base, first, {"one", "", std::string(255, 'z')}), 0);
    ASSERT_EQ(AddFileEntry(base, second, {"two"}), 1);

    // The formats, byte for byte.
    std::string des = ReadFileBytes(data_ / "games.des");
    // The explicit length 6 is needed because the literal contains a zero byte, the length of the
    // empty line, at which a plain string would end.
    EXPECT_EQ(des, std::string("\x03one\x00\xff", 6) + std::string(255, 'z') + "\x03two");
    std::string dir = ReadFileBytes(data_ / "games.dir");
    ASSERT_EQ(dir.size(), 2 * sizeof(RecFileEntry));
    RecFileEntry stored;
    std::memcpy(&stored, dir.data() + sizeof(RecFileEntry), sizeof stored);
    // The second description starts after the three lines of the first, each with its length byte:
    // 3 + 1, 0 + 1 and 255 + 1, so 261.
    EXPECT_EQ(stored.DescOffset, 4 + 1 + 256);
    EXPECT_EQ(stored.DescLines, 1);
    std::string dfx = ReadFileBytes(data_ / "games.dfx");
    ASSERT_EQ(dfx.size(), 16u);
    std::uint64_t h1, h2;
    std::memcpy(&h1, dfx.data(), 8);
    std::memcpy(&h2, dfx.data() + 8, 8);
    EXPECT_EQ(h1, FileNameHash("FIRST.ZIP"));
    EXPECT_EQ(h2, FileNameHash("SECOND.ARJ"));

    RecFileEntry found;
    EXPECT_EQ(FindFileEntry("first.zip", base, found), 0);
    // The search ignores case, but the record keeps the name as it was entered.
    EXPECT_EQ(found.FileName.Str(), "First.ZIP");
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadFileDescription(base, found, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "", std::string(255, 'z')}));
    EXPECT_EQ(FindFileEntry("SECOND.ARJ", base, found), 1);
    EXPECT_EQ(FindFileEntry("third.zip", base, found), -1);

    // Deleted: not found any more, still a duplicate until the base is packed.
    found.Flags |= kFileDeleted;
    ASSERT_TRUE(WriteFileEntry(base, found, 1));
    // The flag is in the .dir record and the hash in .dfx stays, so the two lookups disagree from
    // here on.
    EXPECT_EQ(FindFileEntry("second.arj", base, found), -1);
    EXPECT_TRUE(IsDuplicateFile(base, "Second.Arj", false));
    EXPECT_FALSE(IsDuplicateFile(base, "third.zip", false));

    // Only existing records are rewritten; nothing is appended.
    EXPECT_FALSE(WriteFileEntry(base, found, 2));
    EXPECT_FALSE(WriteFileEntry(base, found, -1));
    EXPECT_EQ(ReadFileBytes(data_ / "games.dir").size(), 2 * sizeof(RecFileEntry));
}

TEST_F(FileListTest, MissingListsReadAsEmpty) {
    RecFileBase base = Base("none");
    RecFileEntry e;
    EXPECT_EQ(FindFileEntry("a", base, e), -1);
    EXPECT_FALSE(IsDuplicateFile(base, "a", false));
    // Rewriting does not create a missing .dir either, as the next check shows.
    EXPECT_FALSE(WriteFileEntry(base, Entry("a"), 0));
    EXPECT_FALSE(FileExists(data_ / "none.dir"));

    // Description cut short by a damaged .des.
    WriteFileBytes(data_ / "cut.des", "\x05" "ab");
    // The length byte promises 5 characters and 2 follow. DescOffset is 0 from Entry, so reading
    // starts right at that byte.
    RecFileEntry cut = Entry("x");
    cut.DescLines = 1;
    // Old content shows that a failed read still empties the vector.
    std::vector<std::string> lines = {"stale"};
    EXPECT_FALSE(ReadFileDescription(Base("cut"), cut, lines));
    EXPECT_TRUE(lines.empty());
}

TEST_F(FileListTest, OpenNeedsBothFiles) {
    std::unique_ptr<TFileBuffer> dir, des;
    EXPECT_FALSE(OpenFileListFiles("", dir, des, FileOpenMode::OpenExisting));
    WriteFileBytes(data_ / "half.dir", "");
    // With .des missing, neither pointer is set, so the caller is not left holding half a pair.
    EXPECT_FALSE(OpenFileListFiles("half", dir, des, FileOpenMode::OpenExisting));
    EXPECT_EQ(dir, nullptr);
    EXPECT_EQ(des, nullptr);
    WriteFileBytes(data_ / "half.des", "");
    ASSERT_TRUE(OpenFileListFiles("half", dir, des, FileOpenMode::OpenExisting));
    // .dir is addressed by whole records and .des by single bytes, which is why DescOffset is a
    // byte position.
    EXPECT_EQ(dir->RecSize, 121);
    EXPECT_EQ(des->RecSize, 1);
}

TEST_F(FileListTest, DfxAppendCreatesAndIndexOverwrites) {
    RecFileBase base = Base("idx");
    // An index of -1 appends and creates the file if need be; 0 and up overwrites the hash at that
    // place.
    ASSERT_TRUE(WriteDfxEntry(base, -1, "a.zip"));
    EXPECT_EQ(ReadFileBytes(data_ / "idx.dfx").size(), 8u);
    ASSERT_TRUE(WriteDfxEntry(base, -1, "b.zip"));
    ASSERT_TRUE(WriteDfxEntry(base, 0, "c.zip"));
    EXPECT_EQ(ReadFileBytes(data_ / "idx.dfx").size(), 16u);
    EXPECT_TRUE(IsDuplicateFile(base, "C.ZIP", false));
    EXPECT_TRUE(IsDuplicateFile(base, "b.zip", false));
    // Its hash was overwritten by that of c.zip, and no .dir record is consulted.
    EXPECT_FALSE(IsDuplicateFile(base, "a.zip", false));
}

TEST_F(FileListTest, FailedDfxWriteIsReported) {
    // Every write to the .dfx fails as on a full disk.
    FaultFailFrom(FaultOp::Write, 1, 101);
    // Limits the fault to the index, so writes to .dir and .des still work.
    FaultOnlyNames(FaultOp::Write, ".dfx");
    EXPECT_FALSE(WriteDfxEntry(Base("blocked"), -1, "a.zip"));
    RecFileEntry e = Entry("a.zip");
    WriteFileBytes(data_ / "blocked.dir", "");
    WriteFileBytes(data_ / "blocked.des", "");
    // A failure in the index alone is enough to make the whole call report -1.
    EXPECT_EQ(AddFileEntry(Base("blocked"), e, {"x"}), -1);
    // TearDown does not do this. The checks above are EXPECT and not ASSERT, so this line is
    // reached even when one fails.
    FaultClearAll();
}

TEST_F(FileListTest, NamesFromListsGoThroughCheckedJoin) {
    // The target exists one level above the data directory, so a write that followed the name
    // would leave bytes in it.
    WriteFileBytes(data_.Path() + "../outside.dfx", "");
    // A leading '-' is a name like any other here (the same rule as the
    // base's JAM and link files).
    for (const std::string name : {"../outside", "sub/x", "..", ""}) {
        EXPECT_FALSE(WriteDfxEntry(Base(name), -1, "a.zip")) << name;
        RecFileEntry e = Entry("a.zip");
        EXPECT_EQ(AddFileEntry(Base(name), e, {}), -1) << name;
    }
    EXPECT_EQ(ReadFileBytes(data_.Path() + "../outside.dfx"), "");
    // It lies outside the temporary directory and has to be removed by hand.
    fs::remove(data_.Path() + "../outside.dfx");
}

TEST_F(FileListTest, DuplicateAcrossBases) {
    RecFileBase a = Base("a"), b = Base("b"), c = Base("c");
    WriteBasesDat({a, b, c});
    ASSERT_TRUE(WriteDfxEntry(b, -1, "shared.zip"));
    ASSERT_TRUE(WriteDfxEntry(c, -1, "shared.zip"));
    // With false only base a is searched, and its missing .dfx counts as empty.
    EXPECT_FALSE(IsDuplicateFile(a, "shared.zip", false));
    // With true the search goes on through the bases in fbases.dat and finds the hash in b.
    EXPECT_TRUE(IsDuplicateFile(a, "SHARED.ZIP", true));
    EXPECT_FALSE(IsDuplicateFile(a, "other.zip", true));
}

TEST_F(FileListTest, BytesOneHundredElevenToOneHundredFifteenOnDisk) {
    // A .dir record built byte by byte at the stored offsets.
    std::string rec(121, '\0');
    // Names are stored with a length byte in front: 5, then the five characters.
    rec[0] = 5;
    rec.replace(1, 5, "A.ZIP");
    rec[110] = 0x20;
    // Lowest byte first, so these four read as 0x12345678.
    const unsigned char value[4] = {0x78, 0x56, 0x34, 0x12};
    rec.replace(111, 4, reinterpret_cast<const char*>(value), 4);
    rec[115] = 0x5A;
    rec[120] = 0;
    ASSERT_TRUE(WriteFileBytes(data_ / "raw.dir", rec));
    ASSERT_TRUE(WriteFileBytes(data_ / "raw.des", ""));
    RecFileEntry e;
    ASSERT_EQ(FindFileEntry("a.zip", Base("raw"), e), 0);
    const std::int32_t stored = e.Value;  // a copy: the field is packed
    EXPECT_EQ(stored, 0x12345678);
    EXPECT_EQ(e.Reserved, 0x5A);
    EXPECT_EQ(e.Flags, 0x20);
    // Written back, the bytes stay where they were.
    ASSERT_TRUE(WriteFileEntry(Base("raw"), e, 0));
    EXPECT_EQ(ReadFileBytes(data_ / "raw.dir"), rec);
    // A new entry has them 0.
    RecFileEntry fresh = Entry("b.zip");
    ASSERT_EQ(AddFileEntry(Base("raw"), fresh, {"x"}), 1);
    const std::string after = ReadFileBytes(data_ / "raw.dir");
    ASSERT_EQ(after.size(), 242u);
    // The second record starts at 121, so bytes 232 to 236 are its Value and Reserved.
    EXPECT_EQ(after.substr(121 + 111, 5), std::string(5, '\0'));
}

}  // namespace
