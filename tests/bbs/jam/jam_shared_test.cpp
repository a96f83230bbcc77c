// A base written by two objects (or two programs) at once: deletes and
// rewrites that trust only what is on disk inside the update bracket, and
// writes that fail half-way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "jam_fixture.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"
#include "tests/support/tempdir.h"

using namespace jamtest;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

using JamShared = JamTest;

// Three live messages to "a", "b", "c".
void ThreeMessages(const std::string& stem) {
    HandBase h;
    for (const char* to : {"a", "b", "c"}) h.Add(HdrFields{}, Subfield(JamSubfieldId::ReceiverName, to), "text\r");
    h.Write(stem);
}

std::uint32_t ActiveOnDisk(const std::string& stem) { return Get32(ReadFileBytes(stem + ".jhr"), 12); }

// Opens and loads message n.
void Load(TJamBase& base, const std::string& stem, std::uint32_t n) {
    base.SetBasePath(stem);
    ASSERT_EQ(base.Open(), 0);
    base.SeekMessage(n);
    ASSERT_TRUE(base.MessageFound());
    base.ReadHeader();
    ASSERT_EQ(base.IoStatus, 0);
}

TEST_F(JamShared, ASecondDeleteOfTheSameMessageCountsNothing) {
    ThreeMessages(Stem());
    TJamBase first, second;
    Load(first, Stem(), 2);
    Load(second, Stem(), 2);
    ASSERT_TRUE(first.DeleteMessage());
    EXPECT_EQ(ActiveOnDisk(Stem()), 2u);
    // The second object's index window still shows the record live.
    EXPECT_FALSE(second.DeleteMessage());
    EXPECT_EQ(ActiveOnDisk(Stem()), 2u);
    EXPECT_EQ(second.ActiveMessages(), 2u);
}

TEST_F(JamShared, ARewriteNeverUndeletesAMessageDeletedMeanwhile) {
    ThreeMessages(Stem());
    TJamBase deleter, exporter;
    Load(exporter, Stem(), 1);
    Load(deleter, Stem(), 1);
    ASSERT_TRUE(deleter.DeleteMessage());
    const std::string jhr = ReadFileBytes(Stem() + ".jhr");
    exporter.SetSent(true);
    EXPECT_FALSE(exporter.RewriteHeader());
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), jhr);
    // The header on disk keeps its Deleted bit.
    EXPECT_NE(Get32(jhr, 1024 + 52) & JamAttr::Deleted, 0u);
}

TEST_F(JamShared, AnIndexRecordPointingIntoAnotherHeaderIsNeitherReadNorWritten) {
    HandBase h;
    const std::uint32_t first = h.Add(HdrFields{}, Subfield(JamSubfieldId::ReceiverName, "a"), "one\r");
    h.Add(HdrFields{}, Subfield(JamSubfieldId::ReceiverName, "b"), "two\r");
    h.Write(Stem());
    // Message 2's record points 40 bytes into message 1's header; then
    // exactly at message 1's header (the signature is there, the number is not).
    for (std::uint32_t offset : {first + 40, first}) {
        SCOPED_TRACE(offset);
        std::string jdx = ReadFileBytes(Stem() + ".jdx");
        jdx.replace(12, 4, std::string(reinterpret_cast<const char*>(&offset), 4));
        ASSERT_TRUE(WriteFileBytes(Stem() + ".jdx", jdx));
        const std::string jhr = ReadFileBytes(Stem() + ".jhr");
        TJamBase base;
        base.SetBasePath(Stem());
        ASSERT_EQ(base.Open(), 0);
        base.SeekMessage(2);
        ASSERT_TRUE(base.MessageFound());
        base.ReadHeader();
        EXPECT_EQ(base.IoStatus, IoReadError);
        EXPECT_FALSE(base.DeleteMessage());
        EXPECT_FALSE(base.RewriteHeader());
        EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), jhr);
        EXPECT_EQ(ActiveOnDisk(Stem()), 2u);
    }
}

TEST_F(JamShared, AFailedIndexWriteLeavesTheMessageWhole) {
    ThreeMessages(Stem());
    const std::string jhr = ReadFileBytes(Stem() + ".jhr");
    const std::string jdx = ReadFileBytes(Stem() + ".jdx");
    // The header write is the first write of a delete, the index write the second.
    for (int nth : {1, 2, 3}) {
        SCOPED_TRACE(nth);
        TJamBase base;
        Load(base, Stem(), 2);
        FaultFailNth(FaultOp::Write, static_cast<std::uint64_t>(nth), IoWriteError);
        EXPECT_FALSE(base.DeleteMessage());
        FaultClearAll();
        EXPECT_NE(base.IoStatus, 0);
        EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), jhr);
        EXPECT_EQ(ReadFileBytes(Stem() + ".jdx"), jdx);
        EXPECT_FALSE(base.IsDeleted());
        EXPECT_EQ(base.ActiveMessages(), 3u);
        // Nothing is left half-done: the same object deletes it afterwards.
        EXPECT_TRUE(base.DeleteMessage());
        EXPECT_EQ(ActiveOnDisk(Stem()), 2u);
        ASSERT_TRUE(WriteFileBytes(Stem() + ".jhr", jhr));
        ASSERT_TRUE(WriteFileBytes(Stem() + ".jdx", jdx));
    }
}

TEST_F(JamShared, AShortHeaderFileBesideMessagesIsADamagedBaseNotANewOne) {
    ThreeMessages(Stem());
    ASSERT_TRUE(WriteFileBytes(Stem() + ".jhr", ReadFileBytes(Stem() + ".jhr").substr(0, 600)));
    const std::string jhr = ReadFileBytes(Stem() + ".jhr");
    RecMessageBase m{};
    m.Path.SetClean(Dir.Path());
    m.FileName.SetClean("area");
    std::unique_ptr<TJamBase> base;
    EXPECT_EQ(OpenMessageBase(base, m, Dir.Path(), true), IoReadError);
    EXPECT_FALSE(base);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), jhr);
    // With an empty index and text the base holds nothing and is made anew.
    ASSERT_TRUE(WriteFileBytes(Stem() + ".jdx", ""));
    ASSERT_TRUE(WriteFileBytes(Stem() + ".jdt", ""));
    EXPECT_EQ(OpenMessageBase(base, m, Dir.Path(), true), 0);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr").size(), 1024u);
}

TEST_F(JamShared, ABaseThatCannotBeWrittenFailsWithoutRetrying) {
    ThreeMessages(Stem());
    // chattr(1) +i: not even root may write the files, as on a read-only disk.
    for (const char* ext : {".jhr", ".jdt", ".jdx"})
        ASSERT_EQ(std::system(("chattr +i '" + Stem() + ext + "'").c_str()), 0) << "chattr is required";
    RecMessageBase m{};
    m.Path.SetClean(Dir.Path());
    m.FileName.SetClean("area");
    const std::uint32_t before = ClockTickMs();
    std::unique_ptr<TJamBase> base;
    const std::uint8_t r = OpenMessageBase(base, m, Dir.Path(), true);
    const std::uint32_t paused = ClockTickMs() - before;
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) std::system(("chattr -i '" + Stem() + ext + "'").c_str());
    EXPECT_EQ(r, IoAccessDenied);
    EXPECT_EQ(paused, 0u);
}

// The walk keeps the sizes it read; messages another writer appends while
// it walks are found all the same, headers and texts whole, and so is one
// appended after the walk reached the end.
TEST_F(JamShared, AWalkFindsWhatAnotherWriterAppendsMeanwhile) {
    ThreeMessages(Stem());
    TJamBase writer, reader;
    ASSERT_TRUE(OpenNew(writer));
    ASSERT_TRUE(OpenNew(reader));
    const std::string longLine(70, 'x');
    auto append = [&](const std::string& to) {
        writer.StartNewMessage();
        writer.SetTo(to);
        writer.SetSubject("Subject of " + to);
        for (int i = 0; i < 200; ++i) writer.AddTextLine(longLine);  // well past the text known so far
        ASSERT_EQ(writer.WriteMessage(0), 0);
    };
    std::vector<std::string> seen;
    std::vector<std::size_t> lineCounts;
    for (reader.SeekMessage(1); reader.MessageFound(); reader.NextLiveMessage()) {
        reader.ReadHeader();
        ASSERT_EQ(reader.IoStatus, 0) << reader.CurrentMessage();
        seen.push_back(reader.GetTo());
        lineCounts.push_back(AllLines(reader).size());
        EXPECT_EQ(reader.IoStatus, 0) << reader.CurrentMessage();
        if (reader.CurrentMessage() == 2) {
            append("d");
            append("e");
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(lineCounts, (std::vector<std::size_t>{1, 1, 1, 200, 200}));
    EXPECT_EQ(reader.CurrentMessage(), 6);

    append("f");
    ASSERT_TRUE(reader.MessageFound());
    reader.ReadHeader();
    EXPECT_EQ(reader.IoStatus, 0);
    EXPECT_EQ(reader.GetSubject(), "Subject of f");
    EXPECT_EQ(AllLines(reader).size(), 200u);
    EXPECT_EQ(reader.IoStatus, 0);
}

}  // namespace
