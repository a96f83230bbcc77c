// The hatch queue: its lines, appending under the lock, taking it whole.
#include "bbs/tic/hatchqueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

TEST(HatchQueue, Lines) {
    struct Case {
        const char* line;
        HatchLineKind kind;
        int base;
        const char* name;
        const char* replaces;
        bool force;
    };
    // Blanks around a field are dropped, so " 0 : File.Zip ::" gives base 0 and "File.Zip" with
    // its case kept. Force is set by "1" and by "10", and is off when its field is empty or
    // absent. The base has to be plain decimal: "$10" is refused, and so is 65536, one more than
    // 16 bits hold.
    const Case cases[] = {
        {"12:file.zip:old*.zip:1", HatchLineKind::Entry, 12, "file.zip", "old*.zip", true},
        {" 0 : File.Zip ::", HatchLineKind::Entry, 0, "File.Zip", "", false},
        {"3:a.zip::10", HatchLineKind::Entry, 3, "a.zip", "", true},
        {"3:a.zip", HatchLineKind::Entry, 3, "a.zip", "", false},
        {"   ", HatchLineKind::Blank, 0, "", "", false},
        {"x3:a.zip::1", HatchLineKind::BadBase, 0, "", "", false},
        {"$10:a.zip::1", HatchLineKind::BadBase, 0, "", "", false},
        {"65536:a.zip::1", HatchLineKind::BadBase, 0, "", "", false},
        {":a.zip::1", HatchLineKind::BadBase, 0, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        HatchEntry e;
        ASSERT_EQ(ParseHatchLine(c.line, e), c.kind);
        // For the other kinds just the result is compared; what the entry then holds is not
        // promised.
        if (c.kind != HatchLineKind::Entry) continue;
        EXPECT_EQ(e.BaseIndex, c.base);
        EXPECT_EQ(e.FileName, c.name);
        EXPECT_EQ(e.Replaces, c.replaces);
        EXPECT_EQ(e.Force, c.force);
    }
    // The empty pattern still gets its colons, so that the closing 1 lands in the force field.
    EXPECT_EQ(FormatHatchLine(7, "a.zip", ""), "7:a.zip::1");
}

TEST(HatchQueue, AppendKeepsWhatIsQueuedAndAddsOnlyNewLines) {
    TempDir dir;
    // The last line has no line end on purpose: the append has to close it first, or "3:c.zip::1"
    // would run on from "2:b.zip::".
    ASSERT_TRUE(WriteFileBytes(dir / "hatch.dat", "1:a.zip::1\r\n2:b.zip::"));
    std::int32_t added = -1;
    // Of the three lines one is queued already and one repeats within the call, so a single line
    // is added.
    ASSERT_EQ(AppendHatchLines(dir / "hatch.dat", {"1:a.zip::1", "3:c.zip::1", "3:c.zip::1"}, &added), 0);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(ReadFileBytes(dir / "hatch.dat"), "1:a.zip::1\r\n2:b.zip::\r\n3:c.zip::1\r\n");
    ASSERT_EQ(AppendHatchLines(dir / "new.dat", {"4:d.zip::1"}), 0);
    EXPECT_EQ(ReadFileBytes(dir / "new.dat"), "4:d.zip::1\r\n");
}

TEST(HatchQueue, TakenWholeAndALineQueuedMeanwhileWaits) {
    TempDir dir;
    std::vector<std::string> lines;
    EXPECT_EQ(TakeHatchQueue(dir.Path(), lines), HatchTake::Nothing);
    ASSERT_TRUE(WriteFileBytes(dir / "hatch.dat", "1:a.zip::1\r\n\r\n2:b.zip::\r\n"));
    ASSERT_EQ(TakeHatchQueue(dir.Path(), lines), HatchTake::Taken);
    // The empty line comes back as an empty string: taking splits the file into lines and leaves
    // judging them to the parser.
    EXPECT_EQ(lines, (std::vector<std::string>{"1:a.zip::1", "", "2:b.zip::"}));
    EXPECT_FALSE(FileExists(dir / "hatch.dat"));
    // Queued while the work file is done: a new queue, untouched.
    ASSERT_EQ(AppendHatchLines(dir / "hatch.dat", {"3:c.zip::1"}), 0);
    ASSERT_TRUE(FinishHatchQueue(dir.Path()));
    EXPECT_EQ(ReadFileBytes(dir / "hatch.dat"), "3:c.zip::1\r\n");

    // A work file left by an interrupted run comes first, then the queue.
    ASSERT_TRUE(WriteFileBytes(dir / "hatch.wrk", "9:left.zip::1\r\n"));
    // With both files there, the work file alone is handed out. The queue waits until that batch
    // is finished and the next take is made.
    ASSERT_EQ(TakeHatchQueue(dir.Path(), lines), HatchTake::Taken);
    EXPECT_EQ(lines, (std::vector<std::string>{"9:left.zip::1"}));
    EXPECT_TRUE(FileExists(dir / "hatch.dat"));
    ASSERT_TRUE(FinishHatchQueue(dir.Path()));
    ASSERT_EQ(TakeHatchQueue(dir.Path(), lines), HatchTake::Taken);
    EXPECT_EQ(lines, (std::vector<std::string>{"3:c.zip::1"}));
}

}  // namespace
