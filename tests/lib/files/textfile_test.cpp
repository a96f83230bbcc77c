/*
 * Checks line reading and the safe rewriting of files, using real files and injected faults. The
 * reader tests feed it texts with mixed line ends, long lines and a source that cannot be read,
 * and keep the end of the file apart from a failure. The replacer tests follow one sequence: Begin
 * opens a new file beside the old one, writes go there, and Commit, or Close with a rename by the
 * caller, puts it in place. At each stage they look at the directory, because the old contents
 * must stay until the switch and no new file may remain after a failure.
 */
#include "lib/files/textfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/files/files.h"
#include "lib/platform/faults.h"
#include "lib/platform/ioresult.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Reads a file to its end and returns its lines, each cut to max characters. The extra ReadLine
// after the loop checks that End is repeated, not followed by a line or an error.
std::vector<std::string> AllLines(const std::string& path, std::size_t max = std::string::npos) {
    TTextReader r;
    EXPECT_TRUE(r.Open(path));
    std::vector<std::string> out;
    std::string line;
    TextRead got;
    while ((got = r.ReadLine(line, max)) == TextRead::Line) out.push_back(line);
    EXPECT_EQ(got, TextRead::End);
    EXPECT_EQ(r.ReadLine(line, max), TextRead::End);
    EXPECT_FALSE(r.ReadFailed());
    return out;
}

std::vector<std::string> DirNames(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TextReader, EveryLineEndAndTheLastLineWithoutOne) {
    TempDir dir;
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // A line end finishes a line and does not start another, so "x\r" is one line. "\r\r\n\n" is
    // read as CR, CR LF, LF: three empty lines.
    const Case cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {"\r\r\n\n", {"", "", ""}},
        {"tail", {"tail"}},
        {"x\r", {"x"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileBytes(dir / "t.txt", c.text));
        EXPECT_EQ(AllLines(dir / "t.txt"), c.lines) << c.text;
    }
    // Buffers end inside a CR LF pair and inside long lines.
    std::string big;
    // Lengths cycle through 0 to 6, so the CR LF pairs fall at shifting offsets.
    for (int i = 0; i < 3000; ++i) big += std::string(static_cast<std::size_t>(i % 7), 'q') + "\r\n";
    ASSERT_TRUE(WriteFileBytes(dir / "big.txt", big));
    auto lines = AllLines(dir / "big.txt");
    // A pair torn apart at the end of a buffer and counted twice would give more than 3000 lines.
    ASSERT_EQ(lines.size(), 3000u);
    for (int i = 0; i < 3000; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].size(), static_cast<std::size_t>(i % 7));
}

TEST(TextReader, LongLinesAreCutAndTheRestSkipped) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "t.txt", std::string(20000, 'a') + "\r\nnext\r\n"));
    // The 19745 characters beyond the limit are dropped; they must not come back as further lines.
    EXPECT_EQ(AllLines(dir / "t.txt", 255), (std::vector<std::string>{std::string(255, 'a'), "next"}));
}

TEST(TextReader, MissingFileAndCaseOfTheName) {
    TempDir dir;
    TTextReader r;
    EXPECT_FALSE(r.Open(dir / "none.txt"));
    EXPECT_EQ(LastIoError, IoFileNotFound);
    ASSERT_TRUE(WriteFileBytes(dir / "FILES.BBS", "x\r\n"));
    ASSERT_TRUE(r.Open(dir / "files.bbs"));
    // OpenedPath reports the spelling found on disk, not the one asked for.
    EXPECT_EQ(r.OpenedPath(), dir / "FILES.BBS");
}

// A read error is never taken for the end of the file: this process's own
// memory, read from its start, fails with EIO.
TEST(TextReader, AReadErrorIsNoEndOfFile) {
    TTextReader r;
    ASSERT_TRUE(r.Open("/proc/self/mem"));
    // Filled beforehand to show that a failing ReadLine clears the line.
    std::string line = "stale";
    EXPECT_EQ(r.ReadLine(line), TextRead::Failed);
    EXPECT_EQ(line, "");
    EXPECT_EQ(LastIoError, IoReadError);
    EXPECT_TRUE(r.ReadFailed());
    // The failure persists: a second call must not turn it into End.
    EXPECT_EQ(r.ReadLine(line), TextRead::Failed);
}

TEST(TextReplacer, OldFileStaysUntilTheNewOneIsWhole) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "ALL.TXT", "old"));
    {
        TTextReplacer w;
        ASSERT_TRUE(w.Begin(dir / "all.txt"));
        EXPECT_EQ(w.Target(), dir / "ALL.TXT");
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(w.WriteLine("line " + std::to_string(i)));
        EXPECT_EQ(ReadFileBytes(dir / "ALL.TXT"), "old");
        // The old file and the new one that is still being written.
        EXPECT_EQ(DirNames(dir.Path()).size(), 2u);
        ASSERT_TRUE(w.Commit());
    }
    const std::string text = ReadFileBytes(dir / "ALL.TXT");
    // 15 characters: 8 for the first line with its CR LF and 7 for the second up to its CR.
    EXPECT_EQ(text.substr(0, 15), "line 0\r\nline 1\r");
    EXPECT_EQ(text.size(), 20890u);  // "line N\r\n": 8 bytes, one more per digit beyond the first
    EXPECT_EQ(DirNames(dir.Path()), (std::vector<std::string>{"ALL.TXT"}));

    // Dropped: by Abandon or by the destructor.
    {
        TTextReplacer w;
        ASSERT_TRUE(w.Begin(dir / "ALL.TXT"));
        w.WriteLine("never");
    }
    EXPECT_EQ(DirNames(dir.Path()), (std::vector<std::string>{"ALL.TXT"}));
    EXPECT_EQ(ReadFileBytes(dir / "ALL.TXT"), text);
}

TEST(TextReplacer, FailedWriteOrRenameKeepsTheOldFile) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "out.txt", "old"));
    // One round for each step that can fail: writing the data, syncing it and renaming it into
    // place.
    for (FaultOp op : {FaultOp::Write, FaultOp::Rename, FaultOp::Sync}) {
        TTextReplacer w;
        ASSERT_TRUE(w.Begin(dir / "out.txt"));
        w.WriteLine(std::string(10000, 'n'));
        FaultFailNth(op, 1, IoWriteError);
        // The result is ignored because buffering decides whether the fault shows here or later;
        // Commit has to report it in either case.
        w.WriteLine("more");
        EXPECT_FALSE(w.Commit());
        FaultClearAll();
        EXPECT_EQ(ReadFileBytes(dir / "out.txt"), "old");
        // w still exists at this point, so the new file was removed by the failed Commit and not
        // by the destructor.
        EXPECT_EQ(DirNames(dir.Path()), (std::vector<std::string>{"out.txt"}));
    }
    TTextReplacer w;
    EXPECT_FALSE(w.Begin(dir / "nodir/out.txt"));
    // After a failed Begin nothing is open, and the later calls just return false.
    EXPECT_FALSE(w.WriteLine("x"));
    EXPECT_FALSE(w.Close());
    EXPECT_FALSE(w.Commit());
}

// A data file of records under the caller's name for the new file: a
// leftover of an interrupted run is emptied; the caller may close it and
// rename it itself.
TEST(TextReplacer, RecordsUnderAGivenNameAndRenamedByTheCaller) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "users.dat", "old users"));
    // Much longer than the 12 bytes of records, so a leftover that was not emptied would show in
    // the size checked below.
    ASSERT_TRUE(WriteFileBytes(dir / "users.new", std::string(20000, 'x')));
    const std::uint32_t records[] = {1, 2, 3};
    {
        TTextReplacer w;
        ASSERT_TRUE(w.Begin(dir / "users.dat", dir / "users.new"));
        EXPECT_EQ(w.NewName(), dir / "users.new");
        EXPECT_TRUE(w.IsOpen());
        // Raw bytes without a line end, unlike WriteLine.
        for (std::uint32_t r : records) ASSERT_TRUE(w.Write(&r, sizeof r));
        ASSERT_TRUE(w.Close());
        // Closing again is harmless and still reports success.
        ASSERT_TRUE(w.Close());
        EXPECT_EQ(ReadFileBytes(dir / "users.new").size(), sizeof records);
        EXPECT_EQ(ReadFileBytes(dir / "users.dat"), "old users");
        ASSERT_EQ(RenameFileTo(w.NewName(), w.Target()), 0);
        // Called only after the rename has succeeded: it tells the object that the new file is in
        // place, and IsOpen turns false.
        w.Committed();
        EXPECT_FALSE(w.IsOpen());
    }
    EXPECT_EQ(ReadFileBytes(dir / "users.dat"), std::string(reinterpret_cast<const char*>(records), sizeof records));
    EXPECT_EQ(DirNames(dir.Path()), (std::vector<std::string>{"users.dat"}));

    // Closed but never renamed: dropped with the object, the old file kept.
    {
        TTextReplacer w;
        ASSERT_TRUE(w.Begin(dir / "users.dat", dir / "users.new"));
        ASSERT_TRUE(w.WriteLine("never"));
        ASSERT_TRUE(w.Close());
    }
    EXPECT_EQ(DirNames(dir.Path()), (std::vector<std::string>{"users.dat"}));
    EXPECT_EQ(ReadFileBytes(dir / "users.dat").size(), sizeof records);

    // A failed write is reported by Close, and the new file goes on Abandon.
    TTextReplacer w;
    ASSERT_TRUE(w.Begin(dir / "users.dat", dir / "users.new"));
    FaultFailNth(FaultOp::Write, 1, IoWriteError);
    // The short line may sit in the buffer, so the error is only certain to show in Close.
    w.WriteLine("lost");
    EXPECT_FALSE(w.Close());
    FaultClearAll();
    EXPECT_EQ(LastIoError, IoWriteError);
    // After the failed Close, Commit refuses as well, and users.new is gone while w still exists.
    EXPECT_FALSE(w.Commit());
    EXPECT_EQ(DirNames(dir.Path()), (std::vector<std::string>{"users.dat"}));
}

}  // namespace
