/*
 * Runs the file routines against real files in a fresh temporary directory for each test and
 * compares the bytes, names and times left on disk with literals or with a simple in-memory model.
 * Results are checked together with LastIoError, which a failing call sets, so it has to be read
 * before the next file call. The locking tests start a background shell that holds the file, wait
 * until it signals the lock, and wait again for its end before the directory goes. Tests that arm
 * a fault clear it again before they go on, since it would otherwise hit later calls.
 */
#include "lib/files/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "lib/platform/faults.h"
#include "tests/support/tempdir.h"

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 299.9 ms counts as 299, so a lower bound such as 300 is met
// only when that time has really passed.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// For the shell command in HoldElsewhere. The text must hold no single quote, which would end the
// quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Another process (flock(1)) holds `file` exclusively for `seconds`; returns
// once it holds it. `done` appears when it has let go.
void HoldElsewhere(const std::string& file, const char* seconds, const std::string& ready, const std::string& done) {
    // A failed ASSERT leaves only this helper, not the calling test, which then runs on without a
    // holder.
    ASSERT_EQ(std::system("command -v flock >/dev/null 2>&1"), 0) << "flock(1) is needed";
    // flock runs the inner sh only once it has the lock, so `ready` cannot appear too early.
    // `done` is touched after flock has exited and the lock is gone. The trailing & puts the whole
    // group in the background, so std::system returns at once.
    std::string cmd = "(flock -x " + Quote(file) + " sh -c " + Quote("touch " + ready + "; sleep " + seconds) +
                      "; touch " + Quote(done) + ") >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto start = Clock::now();
    // Without this wait the test could open the file before the other process has locked it.
    while (!FileExists(ready)) {
        ASSERT_LT(MsSince(start), 5000) << "holder did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Gives up silently after 10 s. Tests call it last, so that the background shell has made its
// final touch before the TempDir goes out of scope.
void WaitFor(const std::string& done) {
    auto start = Clock::now();
    while (!FileExists(done) && MsSince(start) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Nothing is sorted here, so comparisons with a literal list also pin the order in which FsListDir
// delivers the names.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<FsDirEntry> entries;
    FsListDir(dir, entries);
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.Name);
    return out;
}

}  // namespace

// ---- Retry rule across processes ----------------------------------------------------

TEST(ResetRetry, SucceedsOnceAnotherProcessLetsGoWithinTheRetries) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "users.dat", "data"));
    // 0.6 s is well inside the roughly 2 s of retries (20 pauses of 100 ms), so the open must
    // succeed in the end.
    HoldElsewhere(t / "users.dat", "0.6", t / "ready", t / "done");
    auto start = Clock::now();
    FileHandle h;
    EXPECT_TRUE(ResetRetry(h, t / "users.dat", 1, AccessShared));
    EXPECT_EQ(LastIoError, 0u);
    // Proves that the call really waited. The bound is half the holding time, because the clock
    // starts only after the lock was taken and noticed.
    EXPECT_GE(MsSince(start), 300);
    WaitFor(t / "done");
}

TEST(ResetRetry, FailsWithAccessDeniedWhenTheHolderKeepsIt) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "users.dat", "data"));
    // 5 s has to outlast two full retry runs, ResetRetry and then RewriteRetry, at about 2 s each.
    HoldElsewhere(t / "users.dat", "5", t / "ready", t / "done");
    auto start = Clock::now();
    FileHandle h;
    EXPECT_FALSE(ResetRetry(h, t / "users.dat", 1, AccessShared));
    EXPECT_EQ(LastIoError, 5u);
    EXPECT_GE(MsSince(start), 1900);  // 20 pauses of 100 ms
    EXPECT_FALSE(h.IsOpen());
    // A create waits the same way and leaves the contents alone.
    EXPECT_FALSE(RewriteRetry(h, t / "users.dat", 1, AccessShared));
    EXPECT_EQ(LastIoError, 5u);
    // The contents survive only if the file is not emptied before the lock is obtained.
    EXPECT_EQ(ReadFileBytes(t / "users.dat"), "data");
    WaitFor(t / "done");
}

TEST(ResetRetry, MissingFileFailsAtOnce) {
    TempDir t;
    auto start = Clock::now();
    FileHandle h;
    EXPECT_FALSE(ResetRetry(h, t / "missing.dat", 1, AccessShared));
    EXPECT_EQ(LastIoError, 2u);
    // Less than one 100 ms pause, so a single retry would already fail the test: a missing file is
    // not something to wait for.
    EXPECT_LT(MsSince(start), 90);
}

// ---- Case variants --------------------------------------------------------------------

TEST(CaseVariants, OpensAndCreatesFindTheExistingSpelling) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "Data/Users.Dat", "0123456789"));
    FileHandle h;
    ASSERT_TRUE(ResetRetry(h, t / "DATA/USERS.DAT", 2, AccessShared));
    char buf[4] = {};
    std::int32_t done = 0;
    // Counts are in records of the size given at opening: 2 records of 2 bytes fill the 4 bytes of
    // buf, and done comes back as 2, not 4.
    ASSERT_TRUE(BlockReadRetry(h, buf, 2, done));
    EXPECT_EQ(done, 2);
    // buf has no terminating zero, hence the explicit length.
    EXPECT_EQ(std::string(buf, 4), "0123");
    ASSERT_TRUE(CloseFile(h));

    // Creating over an existing file empties it: the ten digits are gone and only the 3 bytes
    // written next remain.
    ASSERT_TRUE(RewriteRetry(h, t / "data/users.dat", 1, AccessShared));
    ASSERT_TRUE(BlockWriteRetry(h, "new", 3, done));
    ASSERT_TRUE(CloseFile(h));
    // A single entry in its old spelling shows that the create reused the file instead of adding a
    // users.dat beside it.
    EXPECT_EQ(Names(t / "Data/"), std::vector<std::string>{"Users.Dat"});
    EXPECT_EQ(ReadFileBytes(t / "Data/Users.Dat"), "new");

    EXPECT_TRUE(IsFile(t / "DATA/users.DAT"));
    EXPECT_TRUE(IsDirectory(t / "dAtA"));
    EXPECT_EQ(RealCaseName(t / "Data/USERS.DAT"), t / "Data/Users.Dat");
    // A name that matches nothing comes back as it was given, so callers can still use it to
    // create a file.
    EXPECT_EQ(RealCaseName(t / "Data/none.dat"), t / "Data/none.dat");
    // The name part may be a mask; it finds Users.Dat, now 3 bytes long.
    EXPECT_EQ(SizeOfFile(t / "data/USERS.*"), 3);
}

// ---- Record routines ------------------------------------------------------------------

TEST(ReadRecordRetry, ShortRecordIsAnError) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "r.dat", "abcdefg"));
    FileHandle h;
    // 7 bytes in records of 4: one whole record "abcd" and a rest "efg" of 3 bytes.
    ASSERT_TRUE(ResetRetry(h, t / "r.dat", 4, AccessShared));
    char rec[4];
    EXPECT_TRUE(ReadRecordRetry(h, rec));
    // Only 3 of 4 bytes are left. For a single record that is a failure with code 100, unlike the
    // block read below.
    EXPECT_FALSE(ReadRecordRetry(h, rec));
    EXPECT_EQ(LastIoError, 100u);
    // The failed read has moved the position, so the block read starts again from record 0.
    ASSERT_TRUE(SeekRetry(h, 0));
    std::int32_t done = -1;
    char buf[12];
    EXPECT_TRUE(BlockReadRetry(h, buf, 3, done));
    EXPECT_EQ(done, 1);  // fewer at the end is no error
    // 7 / 4 rounded down: the partial record is not counted.
    EXPECT_EQ(FileSizeRecords(h), 1);
}

TEST(DeleteRecord, AgreesWithRemovingTheBytes) {
    TempDir t;
    std::string small = "aaabbbccc";
    std::string big;
    // 90000 bytes in which neighbouring records differ, so a block moved to the wrong place shows
    // up in the comparison.
    for (int i = 0; i < 30000; ++i) big += std::string(3, static_cast<char>('A' + i % 26));
    struct Case {
        std::string content;
        std::int64_t record;
        std::int32_t size;
    } cases[] = {
        {"aaa", 1, 3},        {small, 1, 3},    {small, 2, 3}, {small, 3, 3}, {small, 0, 3},
        {small, 4, 3},        {"aaabbbcc", 2, 3},  // a partial record at the end stays
        {big, 2, 3},          {big, 30000, 3},  {big, 12345, 3},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFileBytes(t / "r.dat", c.content));
        std::string want = c.content;
        // Whole records only: "aaabbbcc" is 8 bytes, 8 / 3 = 2, so record 2 is the last one that
        // can go and the result is "aaacc".
        std::int64_t count = static_cast<std::int64_t>(c.content.size()) / c.size;
        // Records count from 1. Record 2 of size 3 is erased at byte offset 3; numbers such as 0
        // or 4 of 3 leave the expected text unchanged.
        if (c.record >= 1 && c.record <= count)
            want.erase(static_cast<std::size_t>((c.record - 1) * c.size), static_cast<std::size_t>(c.size));
        FileHandle h;
        ASSERT_TRUE(ResetRetry(h, t / "r.dat", c.size, AccessShared));
        // True is expected for record numbers out of range as well: they change nothing and are no
        // error.
        EXPECT_TRUE(DeleteRecord(h, c.record, c.size));
        ASSERT_TRUE(CloseFile(h));
        EXPECT_EQ(ReadFileBytes(t / "r.dat"), want) << c.content.size() << " " << c.record;
    }
}

TEST(WriteAtOffset, CreatesExtendsAndOverwrites) {
    TempDir t;
    // The arguments after the data are count and offset: 2 bytes at offset 3. The missing file is
    // created and the gap before them reads as zeros.
    EXPECT_EQ(WriteAtOffset(t / "w.dat", "xy", 2, 3), 0);
    // The explicit length keeps the zero bytes; from the bare literal the string would end at its
    // first zero and be empty.
    EXPECT_EQ(ReadFileBytes(t / "w.dat"), std::string("\0\0\0xy", 5));
    EXPECT_EQ(WriteAtOffset(t / "W.DAT", "Q", 1, 1), 0);
    EXPECT_EQ(ReadFileBytes(t / "w.dat"), std::string("\0Q\0xy", 5));
    // Writing nothing at offset 9 must not stretch the file, which stays at 5 bytes.
    EXPECT_EQ(WriteAtOffset(t / "w.dat", "", 0, 9), 0);
    EXPECT_EQ(ReadFileBytes(t / "w.dat").size(), 5u);
    // The next write fails with 101, and that code has to come back as the result.
    FaultFailNth(FaultOp::Write, 1, 101);
    EXPECT_EQ(WriteAtOffset(t / "w.dat", "Q", 1, 0), 101);
    FaultClearAll();
    EXPECT_EQ(ReadFileBytes(t / "w.dat"), std::string("\0Q\0xy", 5));
    // A missing directory gives 3, as opposed to 2 for a missing file.
    EXPECT_EQ(WriteAtOffset(t / "nodir/w.dat", "Q", 1, 0), 3);
}

TEST(AppendTextLine, AppendsWithCrLfAndReportsFailedWrites) {
    TempDir t;
    EXPECT_EQ(AppendTextLine(t / "log.txt", "one"), 0u);
    // An empty text still adds its CR LF, which is the blank line in the middle of the expected
    // contents. The other spelling must reach the same file.
    EXPECT_EQ(AppendTextLine(t / "LOG.TXT", ""), 0u);
    EXPECT_EQ(AppendTextLine(t / "log.txt", "two"), 0u);
    EXPECT_EQ(ReadFileBytes(t / "log.txt"), "one\r\n\r\ntwo\r\n");
    FaultFailNth(FaultOp::Write, 1, 101);
    EXPECT_EQ(AppendTextLine(t / "log.txt", "lost"), 101u);
    FaultClearAll();
    EXPECT_EQ(ReadFileBytes(t / "log.txt"), "one\r\n\r\ntwo\r\n");
    EXPECT_EQ(AppendTextLine(t / "nodir/log.txt", "x"), 3u);
}

// ---- Whole files -------------------------------------------------------------------------

TEST(CopyFileTo, CopiesContentsAndTime) {
    TempDir t;
    std::string data;
    // 7 is odd, so the low byte runs through all 256 values before repeating; zeros, CR and LF in
    // the data would reveal any text handling.
    for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
    ASSERT_TRUE(WriteFileBytes(t / "src", data));
    ASSERT_EQ(FsSetFileTime(t / "src", 1500000000), 0);
    ASSERT_TRUE(WriteFileBytes(t / "dst", "old old old"));
    // With true as the third argument the modification time of the source arrives too, as the
    // FsStat below confirms.
    EXPECT_TRUE(CopyFileTo(t / "src", t / "dst", true));
    EXPECT_EQ(ReadFileBytes(t / "dst"), data);
    FsInfo info;
    ASSERT_EQ(FsStat(t / "dst", info), 0);
    EXPECT_EQ(info.MTime, 1500000000);

    ASSERT_TRUE(WriteFileBytes(t / "empty", ""));
    // A source without any bytes must still produce a destination file.
    EXPECT_TRUE(CopyFileTo(t / "empty", t / "e2", false));
    EXPECT_TRUE(FileExists(t / "e2"));
    EXPECT_EQ(ReadFileBytes(t / "e2"), "");

    ASSERT_TRUE(WriteFileBytes(t / "keep", "keep"));
    // The source has to be opened before the destination is emptied, or "keep" would be lost here.
    EXPECT_FALSE(CopyFileTo(t / "missing", t / "keep", false));
    EXPECT_EQ(LastIoError, 2u);
    EXPECT_EQ(ReadFileBytes(t / "keep"), "keep");
}

TEST(CopyFileTo, OntoTheSameFileFailsWithoutTouchingIt) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "Same.Dat", "precious"));
    // A hard link is the same file under an unrelated name, so comparing paths, even without
    // regard to case, cannot detect it.
    std::filesystem::create_hard_link(t / "Same.Dat", t / "link.dat");
    for (const char* other : {"Same.Dat", "SAME.DAT", "link.dat"}) {
        EXPECT_FALSE(CopyFileTo(t / "Same.Dat", t / other, false)) << other;
        EXPECT_NE(LastIoError, 0u);
        // Emptying the destination would empty the source as well, before a byte of it was read.
        EXPECT_EQ(ReadFileBytes(t / "Same.Dat"), "precious") << other;
    }
}

TEST(RenameFileTo, ReplacesAtomicallyAndKeepsTheDestinationWhenTheSourceIsMissing) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "new.tmp", "new"));
    ASSERT_TRUE(WriteFileBytes(t / "Data.Dat", "old"));
    EXPECT_EQ(RenameFileTo(t / "new.tmp", t / "DATA.DAT"), 0);
    // DATA.DAT resolves to the existing Data.Dat, so the old spelling stays, no second entry
    // appears, and new.tmp is gone.
    EXPECT_EQ(Names(t.Path()), std::vector<std::string>{"Data.Dat"});
    EXPECT_EQ(ReadFileBytes(t / "Data.Dat"), "new");

    EXPECT_NE(RenameFileTo(t / "gone.tmp", t / "Data.Dat"), 0);
    EXPECT_EQ(LastIoError, 2u);
    EXPECT_EQ(ReadFileBytes(t / "Data.Dat"), "new");
}

TEST(RenameFileTo, AcrossFileSystemsCopiesBesideAndRenames) {
    ASSERT_TRUE(IsDirectory("/dev/shm/")) << "a second file system is needed";
    TempDir t;
    // /dev/shm is shared by the whole machine; the random part keeps runs apart.
    std::string src = "/dev/shm/zbl_h3_" + RandomFileName();
    ASSERT_TRUE(WriteFileBytes(src, "moved"));
    ASSERT_EQ(FsSetFileTime(src, 1400000000), 0);
    ASSERT_TRUE(WriteFileBytes(t / "dst", "old"));
    FsInfo a, b;
    ASSERT_EQ(FsStat(src, a), 0);
    ASSERT_EQ(FsStat(t / "dst", b), 0);
    // On one file system a plain rename would succeed and the copying path would not be tested at
    // all.
    ASSERT_NE(a.Dev, b.Dev) << "/dev/shm and the temporary directory must be different file systems";
    EXPECT_EQ(RenameFileTo(src, t / "dst"), 0);
    EXPECT_FALSE(FileExists(src));
    EXPECT_EQ(ReadFileBytes(t / "dst"), "moved");
    // The destination has been replaced, so its data must be read anew. The old time set on the
    // source shows that the copy carries it over.
    ASSERT_EQ(FsStat(t / "dst", b), 0);
    EXPECT_EQ(b.MTime, 1400000000);
    // The copy made beside the destination must have been renamed, not left behind.
    EXPECT_EQ(Names(t.Path()), std::vector<std::string>{"dst"});
    // MoveFileTo goes the same way.
    ASSERT_TRUE(WriteFileBytes(src, "again"));
    EXPECT_EQ(MoveFileTo(src, t / "dst"), 0u);
    EXPECT_FALSE(FileExists(src));
    EXPECT_EQ(ReadFileBytes(t / "dst"), "again");
}

TEST(ReplaceFileByCopy, DestinationSurvivesAFailingCopy) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "dst", "old contents"));
    ASSERT_TRUE(WriteFileBytes(t / "adir/x", "x"));
    // A source that opens but cannot be read, and one that cannot be opened.
    for (std::string source : {std::string("/proc/self/mem"), t / "adir", t / "missing"}) {
        EXPECT_FALSE(ReplaceFileByCopy(source, t / "dst", false)) << source;
        EXPECT_NE(LastIoError, 0u);
        EXPECT_EQ(ReadFileBytes(t / "dst"), "old contents") << source;
        // No partly written temporary file may stay in the directory after the failure.
        EXPECT_EQ(Names(t.Path()), (std::vector<std::string>{"adir", "dst"})) << source;
    }
    EXPECT_NE(MoveFileTo(t / "missing", t / "dst"), 0u);
    EXPECT_EQ(ReadFileBytes(t / "dst"), "old contents");
}

TEST(FileDosTime, SetAndReadBack) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "f", "x"));
    // DOS layout: the high word holds year - 1980, month and day (42 is 2022), the low word hour,
    // minute and seconds / 2 (10 means 20 s). Stamps move in steps of two seconds, and the value
    // must survive the round trip unchanged.
    std::uint32_t stamp = (42u << 9 | 7u << 5 | 15u) << 16 | (13u << 11 | 45u << 5 | 10u);  // 2022-07-15 13:45:20
    ASSERT_TRUE(SetFileDosTime(t / "F", stamp));
    std::uint32_t back = 0;
    ASSERT_TRUE(GetFileDosTime(t / "f", back));
    EXPECT_EQ(back, stamp);
    EXPECT_FALSE(GetFileDosTime(t / "missing", back));
    EXPECT_EQ(LastIoError, 2u);
}

TEST(RemoveFile, MissingAndReadOnlyFilesFail) {
    TempDir t;
    EXPECT_FALSE(RemoveFile(t / "missing"));
    EXPECT_EQ(LastIoError, 2u);
    ASSERT_TRUE(WriteFileBytes(t / "ro", "x"));
    ASSERT_EQ(FsSetReadOnly(t / "ro", true), 0);
    // POSIX unlink looks at the directory's permissions, not the file's, so the refusal with code
    // 5 must come from a check in RemoveFile itself.
    EXPECT_FALSE(RemoveFile(t / "ro"));
    EXPECT_EQ(LastIoError, 5u);
    EXPECT_TRUE(FileExists(t / "ro"));
    ASSERT_TRUE(WriteFileBytes(t / "Plain", "x"));
    EXPECT_TRUE(RemoveFile(t / "PLAIN"));
    EXPECT_FALSE(FileExists(t / "Plain"));
    EXPECT_FALSE(RemoveFile(t.Path()));  // never a directory
    EXPECT_TRUE(IsDirectory(t.Path()));
}

// ---- Directories ---------------------------------------------------------------------------

TEST(Directories, IsDirectoryIsFileAndCreateDirPath) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "f", "x"));
    // Expected answers of IsDirectory and IsFile for one path. The empty path is neither, and a
    // doubled slash at the end still names the directory.
    struct Case {
        std::string path;
        bool dir, file;
    } cases[] = {
        {"", false, false}, {"/", true, false}, {t.Path(), true, false}, {t.Path() + "//", true, false},
        {t / "f", false, true}, {t / "nothing", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDirectory(c.path), c.dir) << c.path;
        EXPECT_EQ(IsFile(c.path), c.file) << c.path;
    }
    EXPECT_TRUE(CreateDirPath(t / "Outer/inner/deep"));
    EXPECT_TRUE(IsDirectory(t / "Outer/inner/deep/"));
    // Existing levels are found in any case, so only "other" is new; an "Inner" beside "inner"
    // would show up in the listings below.
    EXPECT_TRUE(CreateDirPath(t / "OUTER/Inner/other/"));
    EXPECT_EQ(Names(t / "Outer/"), std::vector<std::string>{"inner"});
    EXPECT_EQ(Names(t / "Outer/inner/"), (std::vector<std::string>{"deep", "other"}));
    // f is a plain file and cannot take a subdirectory.
    EXPECT_FALSE(CreateDirPath(t / "f/sub"));
}

TEST(EmptyDirExcept, KeepsTheNamedHiddenAndDirectories) {
    TempDir t;
    for (const char* n : {"a.pkt", "B.PKT", "keep.ME", ".hidden"}) ASSERT_TRUE(WriteFileBytes(t / n, "x"));
    ASSERT_TRUE(WriteFileBytes(t / "sub/inner", "x"));
    ASSERT_TRUE(WriteFileBytes(t / "ro", "x"));
    // Unlike RemoveFile, EmptyDirExcept deletes read-only files too: ro is absent from the list
    // expected below.
    ASSERT_EQ(FsSetReadOnly(t / "ro", true), 0);
    // The name to keep is compared without regard to case and so protects keep.ME.
    EXPECT_TRUE(EmptyDirExcept(t.Path(), "KEEP.me"));
    EXPECT_EQ(Names(t.Path()), (std::vector<std::string>{".hidden", "keep.ME", "sub"}));
    EXPECT_TRUE(FileExists(t / "sub/inner"));
}

TEST(EmptyDirExcept, RefusesTheCurrentDirectoryAndTheRoot) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "victim", "x"));
    auto before = std::filesystem::current_path();
    // With the victim's directory as the current one, an empty path understood as "here" would
    // delete the file.
    ASSERT_TRUE(ChangeDir(t.Path()));
    EXPECT_FALSE(EmptyDirExcept("", ""));
    EXPECT_FALSE(EmptyDirExcept("/", ""));
    EXPECT_FALSE(EmptyDirExcept("//", ""));
    // The current directory belongs to the whole process, so it is restored for later tests and
    // before the TempDir goes.
    std::filesystem::current_path(before);
    EXPECT_TRUE(FileExists(t / "victim"));
    EXPECT_FALSE(RemoveTree(""));
    EXPECT_FALSE(RemoveTree("/"));
}

TEST(RemoveTree, RemovesEverythingButNeverFollowsALink) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "outside/precious", "x"));
    ASSERT_TRUE(WriteFileBytes(t / "work/a/b/file", "x"));
    ASSERT_TRUE(WriteFileBytes(t / "work/.hidden", "x"));
    ASSERT_TRUE(WriteFileBytes(t / "work/plain", "x"));
    // Both links lead out of the tree. RemoveTree may delete only the links themselves; following
    // one would reach outside/precious.
    std::filesystem::create_directory_symlink(t / "outside", t / "work/link");
    std::filesystem::create_symlink(t / "outside/precious", t / "work/filelink");
    // IsFile looks through a link at its target, while IsPlainFile judges the entry itself.
    EXPECT_TRUE(IsFile(t / "work/filelink"));
    EXPECT_FALSE(IsPlainFile(t / "work/filelink"));
    EXPECT_TRUE(IsPlainFile(t / "work/plain"));
    EXPECT_FALSE(IsPlainFile(t / "work/a"));
    // Hidden files are listed; the subdirectory and both links are not.
    EXPECT_EQ(ListPlainFiles(t / "work/"), (std::vector<std::string>{".hidden", "plain"}));
    EXPECT_TRUE(RemoveTree(t / "work/"));
    EXPECT_FALSE(IsDirectory(t / "work"));
    EXPECT_TRUE(FileExists(t / "outside/precious"));
}

TEST(FindFiles, MatchesTheMaskCaseInsensitivelyInNameOrder) {
    TempDir t;
    // Each file holds its own name as contents, so A.pkt and b.PKT are 5 bytes each.
    for (const char* n : {"b.PKT", "A.pkt", "c.txt", "d.pktx"}) ASSERT_TRUE(WriteFileBytes(t / n, n));
    ASSERT_TRUE(WriteFileBytes(t / "e.pkt/x", "x"));
    std::vector<std::string> names;
    for (const auto& e : FindFiles(t / "*.pkt")) names.push_back(e.Name);
    // d.pktx stays out because the mask must cover the whole name, and e.pkt because it is a
    // directory.
    EXPECT_EQ(names, (std::vector<std::string>{"A.pkt", "b.PKT"}));
    // With true, directories count too, which adds e.pkt.
    EXPECT_EQ(FindFiles(t / "*.pkt", true).size(), 3u);
    // The size of one matching file, not the sum of 10 for both; without a match it is 0.
    EXPECT_EQ(SizeOfFile(t / "*.pkt"), 5);
    EXPECT_EQ(SizeOfFile(t / "*.zip"), 0);
    EXPECT_TRUE(FindFiles(t / "nodir/*").empty());
}

// ---- Path texts ----------------------------------------------------------------------------

TEST(PathTexts, Table) {
    struct Case {
        const char* path;
        const char* addDelim;
        const char* parent;
        const char* dir;
        const char* name;
        const char* noExt;
        const char* ext;
    } cases[] = {
        {"/data", "/data/", "/", "/", "data", "/data", ""},
        {"/data/", "/data/", "/", "/data/", "", "/data/", ""},
        {"/a/b/", "/a/b/", "/a/", "/a/b/", "", "/a/b/", ""},
        {"", "/", "/", "", "", "", ""},
        {"ARCHIVE.TAR.GZ", "ARCHIVE.TAR.GZ/", "/", "", "ARCHIVE.TAR.GZ", "ARCHIVE.TAR", "GZ"},
        {"/a/dir.x/file", "/a/dir.x/file/", "/a/dir.x/", "/a/dir.x/", "file", "/a/dir.x/file", ""},
        {"/a/dir.x/f.txt", "/a/dir.x/f.txt/", "/a/dir.x/", "/a/dir.x/", "f.txt", "/a/dir.x/f", "txt"},
        {"d:\\in\\x.pkt", "d:\\in\\x.pkt/", "d:\\in\\", "d:\\in\\", "x.pkt", "d:\\in\\x", "pkt"},
        {"d:\\dir.x\\file", "d:\\dir.x\\file/", "d:\\dir.x\\", "d:\\dir.x\\", "file", "d:\\dir.x\\file", ""},
        {"name.", "name./", "/", "", "name.", "name", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddPathDelim(c.path), c.addDelim) << c.path;
        EXPECT_EQ(ParentDir(c.path), c.parent) << c.path;
        EXPECT_EQ(ExtractDir(c.path), c.dir) << c.path;
        EXPECT_EQ(ExtractName(c.path), c.name) << c.path;
        EXPECT_EQ(RemoveExt(c.path), c.noExt) << c.path;
        EXPECT_EQ(ExtractExt(c.path), c.ext) << c.path;
    }
    // A trailing backslash already counts as a delimiter, so no slash is added.
    EXPECT_EQ(AddPathDelim("d:\\data\\"), "d:\\data\\");
    EXPECT_EQ(NormalizeDir("c:\\bbs\\data"), "c:/bbs/data/");
    EXPECT_EQ(NormalizeDir("/bbs/data/"), "/bbs/data/");
    EXPECT_EQ(NormalizeDir("bbs\\"), "bbs/");
    // Empty stays empty; a slash added here, as AddPathDelim does, would turn "no directory" into
    // the root.
    EXPECT_EQ(NormalizeDir(""), "");
}

TEST(RandomFileName, EightLettersFromAToY) {
    std::set<char> seen;
    for (int i = 0; i < 500; ++i) {
        std::string n = RandomFileName();
        ASSERT_EQ(n.size(), 8u);
        for (char c : n) {
            ASSERT_GE(c, 'a');
            ASSERT_LE(c, 'y');
            seen.insert(c);
        }
    }
    // 4000 letters are drawn from 25, so with an even spread a missing one is practically
    // impossible.
    EXPECT_EQ(seen.size(), 25u);
}
