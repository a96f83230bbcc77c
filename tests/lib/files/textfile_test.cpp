#include "lib/files/textfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/platform/faults.h"
#include "lib/platform/ioresult.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

std::vector<std::string> AllLines(const std::string& path, std::size_t max = std::string::npos) {
    TTextReader r;
    EXPECT_TRUE(r.Open(path));
    std::vector<std::string> out;
    std::string line;
    while (r.ReadLine(line, max)) out.push_back(line);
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
    for (int i = 0; i < 3000; ++i) big += std::string(static_cast<std::size_t>(i % 7), 'q') + "\r\n";
    ASSERT_TRUE(WriteFileBytes(dir / "big.txt", big));
    auto lines = AllLines(dir / "big.txt");
    ASSERT_EQ(lines.size(), 3000u);
    for (int i = 0; i < 3000; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].size(), static_cast<std::size_t>(i % 7));
}

TEST(TextReader, LongLinesAreCutAndTheRestSkipped) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "t.txt", std::string(20000, 'a') + "\r\nnext\r\n"));
    EXPECT_EQ(AllLines(dir / "t.txt", 255), (std::vector<std::string>{std::string(255, 'a'), "next"}));
}

TEST(TextReader, MissingFileAndCaseOfTheName) {
    TempDir dir;
    TTextReader r;
    EXPECT_FALSE(r.Open(dir / "none.txt"));
    EXPECT_EQ(LastIoError, IoFileNotFound);
    ASSERT_TRUE(WriteFileBytes(dir / "FILES.BBS", "x\r\n"));
    ASSERT_TRUE(r.Open(dir / "files.bbs"));
    EXPECT_EQ(r.OpenedPath(), dir / "FILES.BBS");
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
        EXPECT_EQ(DirNames(dir.Path()).size(), 2u);
        ASSERT_TRUE(w.Commit());
    }
    const std::string text = ReadFileBytes(dir / "ALL.TXT");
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
    for (FaultOp op : {FaultOp::Write, FaultOp::Rename, FaultOp::Sync}) {
        TTextReplacer w;
        ASSERT_TRUE(w.Begin(dir / "out.txt"));
        w.WriteLine(std::string(10000, 'n'));
        FaultFailNth(op, 1, IoWriteError);
        w.WriteLine("more");
        EXPECT_FALSE(w.Commit());
        FaultClearAll();
        EXPECT_EQ(ReadFileBytes(dir / "out.txt"), "old");
        EXPECT_EQ(DirNames(dir.Path()), (std::vector<std::string>{"out.txt"}));
    }
    TTextReplacer w;
    EXPECT_FALSE(w.Begin(dir / "nodir/out.txt"));
    EXPECT_FALSE(w.WriteLine("x"));
    EXPECT_FALSE(w.Commit());
}

}  // namespace
