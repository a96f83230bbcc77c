/*
 * Drives TFileListAppender against real files in a temporary directory and checks the outcome
 * through the class itself, through the plain functions AddFileEntry, FindFileEntry,
 * ReadFileDescription and IsDuplicateFile, and through raw file sizes. The fixture points the
 * global Config.DataPath at that directory, so the base "games" lives there as games.dir,
 * games.des and games.dfx. An appender goes through OpenLists, ReadIndex, OpenIndex and InStep
 * before it adds or replaces entries, and Close gives the final verdict. The cases cover normal
 * adding, an index of thousands of names, torn files, files that disagree, missing files and a
 * full disk.
 */
#include "bbs/filelist/appender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "lib/platform/faults.h"
#include "lib/platform/ioresult.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

class AppenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Config is shared by the whole test program, so it is saved here and put back in
        // TearDown.
        saved_ = Config;
        std::memset(&Config, 0, sizeof Config);
        Config.DataPath.Set(data_.Path());
        std::memset(&base_, 0, sizeof base_);
        base_.FileName.Set("games");
    }
    void TearDown() override {
        // Faults are global too; AFailedWriteStopsTheAdding leaves its fault set and relies on
        // this call to keep it out of the next test.
        FaultClearAll();
        Config = saved_;
    }
    static RecFileEntry Entry(const std::string& name, std::uint8_t flags = 0) {
        RecFileEntry e;
        std::memset(&e, 0, sizeof e);
        e.FileName.Set(name);
        e.Size = 10;
        e.Flags = flags;
        return e;
    }
    // The steps run in this order and stop at the first that fails. Tests that call FindLive pass
    // live = true, which adds ReadLiveNames at the end.
    bool OpenAll(TFileListAppender& a, bool live = false) {
        return a.OpenLists() && a.ReadIndex() && a.OpenIndex() && a.InStep() && (!live || a.ReadLiveNames());
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        const std::string dir = ReadFileBytes(data_ / "games.dir");
        // Deleted entries are returned as well, as the flags are not looked at. A partial record
        // at the end is skipped: with 121-byte records and a file of 125 bytes, offset 0 is read
        // and offset 121 is not.
        for (std::size_t i = 0; i + sizeof(RecFileEntry) <= dir.size(); i += sizeof(RecFileEntry)) {
            RecFileEntry e;
            std::memcpy(&e, dir.data() + i, sizeof e);
            out.push_back(e.FileName.Str());
        }
        return out;
    }
    // Whole records only, as the division drops a partial one: 35 bytes of 8-byte records count as
    // 4.
    std::size_t Records(const char* ext, std::size_t size) { return ReadFileBytes(data_ / ("games" + std::string(ext))).size() / size; }

    TempDir data_;
    RecConfig saved_;
    RecFileBase base_;
};

TEST_F(AppenderTest, AddsInStepAndKnowsWhatItAdded) {
    RecFileEntry old = Entry("Old.Zip");
    ASSERT_GE(AddFileEntry(base_, old, {"old"}), 0);
    RecFileEntry gone = Entry("gone.zip", kFileDeleted);
    ASSERT_GE(AddFileEntry(base_, gone, {"gone"}), 0);
    {
        // The block ends the appender's life before the other functions read the same files.
        TFileListAppender a(base_);
        ASSERT_TRUE(OpenAll(a, true));
        EXPECT_EQ(a.IndexCount(), 2);
        EXPECT_TRUE(a.IsListed("OLD.ZIP"));
        EXPECT_TRUE(a.IsListed("Gone.zip"));   // deleted, still listed until packed
        EXPECT_EQ(a.FindLive("old.zip"), 0);
        EXPECT_EQ(a.FindLive("gone.zip"), -1);  // only live entries
        RecFileEntry e = Entry("New.arj");
        ASSERT_TRUE(a.Add(e, {"first", "second"}));
        // An added entry is known at once, before Close, and takes the next record number, 2 after
        // 0 and 1.
        EXPECT_TRUE(a.IsListed("new.ARJ"));
        EXPECT_EQ(a.FindLive("NEW.ARJ"), 2);
        RecFileEntry r;
        // The record is read first so that Replace changes only the size and the description and
        // keeps the name.
        ASSERT_TRUE(a.ReadEntry(0, r));
        r.Size = 99;
        ASSERT_TRUE(a.Replace(0, r, {"replaced"}));
        RecFileEntry e2 = Entry("last.txt");
        // Adding after a Replace of record 0 must still go to the end of the list, as record 3.
        ASSERT_TRUE(a.Add(e2, {}));
        ASSERT_TRUE(a.Close());
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"Old.Zip", "gone.zip", "New.arj", "last.txt"}));
    // Two entries from AddFileEntry and two from Add; Replace puts no further hash in the index.
    EXPECT_EQ(Records(".dfx", 8), 4u);
    RecFileEntry e;
    ASSERT_EQ(FindFileEntry("old.zip", base_, e), 0);
    // The unary plus hands the macro a plain value instead of a reference to a field of a packed
    // record.
    EXPECT_EQ(+e.Size, 99);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadFileDescription(base_, e, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"replaced"}));
    ASSERT_EQ(FindFileEntry("new.arj", base_, e), 2);
    ASSERT_TRUE(ReadFileDescription(base_, e, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
    for (const char* n : {"old.zip", "gone.zip", "new.arj", "last.txt"}) EXPECT_TRUE(IsDuplicateFile(base_, n, false)) << n;
}

// The index of a base of thousands of files is read over many refills of
// its buffer, not only the first one.
TEST_F(AppenderTest, ALargeIndexIsReadWhole) {
    // At 8 bytes a hash this makes an index of 24000 bytes.
    constexpr int kFiles = 3000;
    {
        TFileListAppender a(base_);
        ASSERT_TRUE(OpenAll(a));
        for (int i = 0; i < kFiles; ++i) {
            RecFileEntry e = Entry("file" + std::to_string(i) + ".zip");
            ASSERT_TRUE(a.Add(e, {"d"}));
        }
        a.Close();
    }
    // A second appender has no memory of the adding, so its count and names come from the file.
    TFileListAppender a(base_);
    ASSERT_TRUE(OpenAll(a));
    EXPECT_EQ(a.IndexCount(), kFiles);
    EXPECT_TRUE(a.IsListed("FILE0.ZIP"));
    EXPECT_TRUE(a.IsListed("file2999.zip"));
    // One past the last name added, so a lookup that says yes to everything fails here.
    EXPECT_FALSE(a.IsListed("file3000.zip"));
}

TEST_F(AppenderTest, TornTailsAreWrittenOver) {
    RecFileEntry old = Entry("old.zip");
    ASSERT_GE(AddFileEntry(base_, old, {"old"}), 0);
    WriteFileBytes(data_ / "games.dir", ReadFileBytes(data_ / "games.dir") + "torn");
    WriteFileBytes(data_ / "games.dfx", ReadFileBytes(data_ / "games.dfx") + "tor");
    TFileListAppender a(base_);
    // With the tails, .dir has 121 + 4 bytes and .dfx 8 + 3. Both still hold one whole record, so
    // InStep accepts them.
    ASSERT_TRUE(OpenAll(a));
    RecFileEntry e = Entry("new.zip");
    ASSERT_TRUE(a.Add(e, {"new"}));
    ASSERT_TRUE(a.Close());
    // The new record starts at byte 121, over the torn bytes, which gives 242 bytes and not 246.
    EXPECT_EQ(ReadFileBytes(data_ / "games.dir").size(), 2 * sizeof(RecFileEntry));
    EXPECT_EQ(ReadFileBytes(data_ / "games.dfx").size(), 16u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"old.zip", "new.zip"}));
}

TEST_F(AppenderTest, ListsOutOfStepTakeNothing) {
    RecFileEntry old = Entry("old.zip");
    ASSERT_GE(AddFileEntry(base_, old, {"old"}), 0);
    WriteFileBytes(data_ / "games.dfx", "");
    TFileListAppender a(base_);
    // OpenAll is of no use here because it requires InStep, the one step that has to fail: .dir
    // has one record, .dfx none.
    ASSERT_TRUE(a.OpenLists() && a.ReadIndex() && a.OpenIndex());
    EXPECT_FALSE(a.InStep());
    RecFileEntry e = Entry("new.zip");
    EXPECT_FALSE(a.Add(e, {"new"}));
    EXPECT_FALSE(a.Close());
    EXPECT_EQ(Names(), (std::vector<std::string>{"old.zip"}));
}

TEST_F(AppenderTest, MissingListsAreCreatedAndARefusedNameOpensNothing) {
    {
        TFileListAppender a(base_);
        ASSERT_TRUE(OpenAll(a));
        EXPECT_EQ(a.IndexCount(), 0);
        ASSERT_TRUE(a.Close());
    }
    EXPECT_TRUE(testsupport::FileExists(data_ / "games.dir"));
    EXPECT_TRUE(testsupport::FileExists(data_ / "games.des"));
    EXPECT_TRUE(testsupport::FileExists(data_ / "games.dfx"));

    RecFileBase refused = base_;
    // This name would lead out of the data directory.
    refused.FileName.Set("../up");
    TFileListAppender b(refused);
    EXPECT_FALSE(b.OpenLists());
    EXPECT_FALSE(b.DirOpened());
}

TEST_F(AppenderTest, AFailedWriteStopsTheAdding) {
    TFileListAppender a(base_);
    ASSERT_TRUE(OpenAll(a));
    // A full disk from the first write that reaches it.
    FaultFailFrom(FaultOp::Write, 1, IoWriteError);
    bool added = true;
    // The first calls may succeed while their bytes are still buffered. Each adds a 121-byte
    // record and 51 bytes of description, and the limit of 2000 ends the loop should no write ever
    // fail.
    for (int i = 0; i < 2000 && added; ++i) {
        RecFileEntry e = Entry("f" + std::to_string(i));
        added = a.Add(e, {"a description long enough to fill the buffers soon"});
    }
    EXPECT_FALSE(added);
    EXPECT_TRUE(a.Failed());
    RecFileEntry e = Entry("after");
    EXPECT_FALSE(a.Add(e, {}));
    EXPECT_FALSE(a.Close());
}

}  // namespace
