/*
 * Exercises the file layer on real files in temporary directories: result codes, sharing locks,
 * name lookup without regard to case, path checks, DOS times and reads at offsets. Calls return 0
 * or a small error number, such as 2 for a missing file, 3 for a missing directory and 5 for a
 * denial. Names pass through a lookup that finds existing case variants, and several tests rely on
 * it while checking something else. The tests that fix the clock or arm a fault undo it
 * themselves, since there is no fixture to do so.
 */
#include "lib/platform/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "lib/platform/clock.h"
#include "lib/platform/faults.h"
#include "lib/platform/ioresult.h"
#include "tests/support/tempdir.h"

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Open flags of a descriptor as the kernel reports them (octal).
long FdFlags(int fd) {
    // The kernel lists the descriptor's state here as names and values. Reading it shows what the
    // open really asked for, not what the handle remembers.
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    while (in >> key) {
        if (key == "flags:") {
            std::string v;
            in >> v;
            // The flags are printed in octal, hence base 8.
            return std::stol(v, nullptr, 8);
        }
    }
    return -1;
}

}  // namespace

// The operation matters as well as the errno: EIO gives 100 for a read and 101 for a write. Errno
// 0 stays 0.
TEST(IoResult, ErrnoTable) {
    struct Case {
        int err;
        IoOp op;
        std::uint16_t want;
    } cases[] = {
        {ENOENT, IoOp::Name, 2},   {ENOTDIR, IoOp::Name, 3},   {EMFILE, IoOp::Name, 4},
        {EACCES, IoOp::Name, 5},   {EPERM, IoOp::Name, 5},     {EROFS, IoOp::Write, 5},
        {EISDIR, IoOp::Name, 5},   {EWOULDBLOCK, IoOp::Other, 5}, {EEXIST, IoOp::Name, 80},
        {EIO, IoOp::Read, 100},    {EIO, IoOp::Write, 101},    {ENOSPC, IoOp::Write, 101},
        {EFBIG, IoOp::Write, 101}, {ENAMETOOLONG, IoOp::Name, 123}, {EINVAL, IoOp::Name, 123},
        {0, IoOp::Read, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(IoResultFromErrno(c.err, c.op), c.want) << "errno " << c.err;
}

// The system reports ENOENT for both a missing file and a missing directory on the way to it, so
// the open has to tell the two apart. Creating a file does not create its directory.
TEST(IoResult, MissingFileIsTwoMissingDirectoryIsThree) {
    TempDir t;
    FileHandle h;
    EXPECT_EQ(FsOpen(h, t / "nothere.dat", 1, AccessShared, FsOpenHow::Existing), 2);
    EXPECT_EQ(FsOpen(h, t / "nodir/nothere.dat", 1, AccessShared, FsOpenHow::Existing), 3);
    EXPECT_EQ(FsOpen(h, t / "nodir/new.dat", 1, AccessShared, FsOpenHow::CreateTruncate), 3);
    EXPECT_FALSE(h.IsOpen());
}

// Only 5 is tried again, with a pause of 100 ms after each denial, the last one included: twenty
// denials give 20 * 100 = 2000 ms. Any other result ends the attempts, so {5, 2} makes two calls
// and one pause. The list of thirty is longer than the limit of twenty, so it is the limit that
// ends that case.
TEST(IoResult, RetryPausesAfterEachDenialAndStopsOnOtherResults) {
    struct Case {
        std::vector<std::uint16_t> results;  // what the attempts give, in turn
        int wantCalls;
        std::uint16_t want;
        std::int64_t wantPausedMs;
    } cases[] = {
        {{5, 5, 0}, 3, 0, 200},
        {{2}, 1, 2, 0},
        {{5, 2}, 2, 2, 100},
        {std::vector<std::uint16_t>(30, 5), 20, 5, 2000},
    };
    for (const auto& c : cases) {
        // With the clock fixed, the ticks counted between the two readings are the pauses alone,
        // which allows exact comparison.
        ClockFixNow(1000000);
        std::uint32_t before = ClockTickMs();
        int calls = 0;
        // A value no case produces, to show that RetryIo sets LastIoError even when the result is
        // 0.
        LastIoError = 77;
        std::uint16_t r = RetryIo([&] { return c.results[static_cast<std::size_t>(calls++)]; });
        std::int64_t paused = static_cast<std::int64_t>(ClockTickMs() - before);
        ClockReleaseNow();
        EXPECT_EQ(r, c.want);
        EXPECT_EQ(LastIoError, c.want);
        EXPECT_EQ(calls, c.wantCalls);
        EXPECT_EQ(paused, c.wantPausedMs);
    }
}

TEST(FsOpen, ReadOnlyModesOpenReadOnlyAndEveryDescriptorIsCloseOnExec) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "a.dat", "abc"));
    // Octal, as the kernel prints them: the low two bits are the access mode, the other is the
    // close-on-exec flag on Linux.
    constexpr long kAccMode = 03, kCloexec = 02000000;
    struct Case {
        FileAccessMode mode;
        FsOpenHow how;
        long acc;  // O_RDONLY 0, O_WRONLY 1, O_RDWR 2
    } cases[] = {
        {AccessReadShared, FsOpenHow::Existing, 0},
        {AccessReadDenyWrite, FsOpenHow::Existing, 0},
        {AccessShared, FsOpenHow::Existing, 2},
        {AccessExclusive, FsOpenHow::CreateKeep, 2},
    };
    for (const auto& c : cases) {
        FileHandle h;
        ASSERT_EQ(FsOpen(h, t / "a.dat", 1, c.mode, c.how), 0);
        long flags = FdFlags(h.Fd);
        EXPECT_EQ(flags & kAccMode, c.acc) << int(c.mode);
        EXPECT_NE(flags & kCloexec, 0) << int(c.mode);
    }
}

// Both opens happen in one process, so the locks must conflict between handles and not just
// between processes. In the table 66 gets along with 66 and 64, 18 conflicts with 66 in either
// order and with 64 after it, and 34 refuses a second 34 or 66.
TEST(FsOpen, ShareModesConflictAsLocks) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "a.dat", "abc"));
    struct Case {
        FileAccessMode first, second;
        std::uint16_t want;
    } cases[] = {
        {66, 66, 0}, {66, 18, 5}, {18, 66, 5}, {34, 34, 5}, {34, 66, 5}, {64, 66, 0}, {18, 64, 5},
    };
    for (const auto& c : cases) {
        FileHandle a, b;
        ASSERT_EQ(FsOpen(a, t / "a.dat", 1, c.first, FsOpenHow::Existing), 0);
        EXPECT_EQ(FsOpen(b, t / "a.dat", 1, c.second, FsOpenHow::Existing), c.want)
            << int(c.first) << " then " << int(c.second);
    }
}

// Truncating as part of the system's own open would empty the file before the lock could refuse.
// The denied open must therefore leave "keep me" in place, and the same call empties the file once
// the holder has closed.
TEST(FsOpen, TruncatesOnlyOnceTheLockIsHeld) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "a.dat", "keep me"));
    FileHandle holder, other;
    ASSERT_EQ(FsOpen(holder, t / "a.dat", 1, AccessExclusive, FsOpenHow::Existing), 0);
    EXPECT_EQ(FsOpen(other, t / "a.dat", 1, AccessShared, FsOpenHow::CreateTruncate), 5);
    EXPECT_EQ(ReadFileBytes(t / "a.dat"), "keep me");
    FsClose(holder);
    ASSERT_EQ(FsOpen(other, t / "a.dat", 1, AccessShared, FsOpenHow::CreateTruncate), 0);
    EXPECT_EQ(ReadFileBytes(t / "a.dat"), "");
}

// Linux does open a directory for reading, so the denial has to come from a check of what was
// opened, and the handle must not stay open after it.
TEST(FsOpen, DirectoryIsNotAFile) {
    TempDir t;
    FileHandle h;
    EXPECT_EQ(FsOpen(h, t.Path(), 1, AccessReadShared, FsOpenHow::Existing), 5);
    EXPECT_FALSE(h.IsOpen());
}

// Each part of the path is looked up, so "sub/" becomes "Sub/". For "SUB/Abc" there is no exact
// match, and ABC comes first of the three variants in byte order. A last name that is not found
// keeps its spelling under the corrected directory, while a missing directory leaves the path as
// asked.
TEST(FsResolvePath, ExactSpellingFirstThenFirstInByteOrder) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "Sub/abc", "1"));
    ASSERT_TRUE(WriteFileBytes(t / "Sub/ABC", "2"));
    ASSERT_TRUE(WriteFileBytes(t / "Sub/aBc", "3"));
    struct Case {
        std::string ask, want;
        bool found;
    } cases[] = {
        {"Sub/abc", "Sub/abc", true},   // exact wins
        {"Sub/aBc", "Sub/aBc", true},
        {"SUB/Abc", "Sub/ABC", true},   // 'A' < 'a'
        {"sub/", "Sub/", true},
        {"sub/nothere", "Sub/nothere", false},
        {"nodir/abc", "nodir/abc", false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a call that does not set it fails the
        // check.
        bool found = !c.found;
        EXPECT_EQ(FsResolvePath(t / c.ask, &found), t / c.want) << c.ask;
        EXPECT_EQ(found, c.found) << c.ask;
    }
}

TEST(FsOpen, CreateReusesAnExistingCaseVariant) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "Data/users.dat", "old"));
    FileHandle h;
    ASSERT_EQ(FsOpen(h, t / "DATA/USERS.DAT", 1, AccessShared, FsOpenHow::CreateTruncate), 0);
    std::size_t put = 0;
    ASSERT_EQ(FsWrite(h, "new", 3, put), 0);
    ASSERT_EQ(FsClose(h), 0);
    std::vector<FsDirEntry> entries;
    // The listing shows that the old file was reused under its old name and no second spelling was
    // created beside it.
    ASSERT_EQ(FsListDir(t / "Data", entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "users.dat");
    EXPECT_EQ(ReadFileBytes(t / "Data/users.dat"), "new");
    // Without a variant the name is taken as given.
    ASSERT_EQ(FsOpen(h, t / "data/NewOne.Txt", 1, AccessShared, FsOpenHow::CreateTruncate), 0);
    // The new name keeps its spelling, but its directory was still matched, from "data" to "Data".
    EXPECT_TRUE(FileExists(t / "Data/NewOne.Txt"));
}

TEST(FsListDir, SortedByNameWithKinds) {
    TempDir t;
    for (const char* n : {"b.txt", "B.txt", ".hidden", "a.txt"}) ASSERT_TRUE(WriteFileBytes(t / n, n));
    ASSERT_TRUE(WriteFileBytes(t / "zdir/x", "x"));
    std::vector<FsDirEntry> entries;
    ASSERT_EQ(FsListDir(t.Path(), entries), 0);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.Name);
    // Byte order, not alphabetical order: '.' is 46, 'B' is 66 and 'a' is 97, so capitals come
    // before small letters.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B.txt", "a.txt", "b.txt", "zdir"}));
    EXPECT_TRUE(entries[0].Hidden);
    EXPECT_TRUE(entries[4].IsDir);
    EXPECT_FALSE(entries[4].IsPlainFile);
    EXPECT_TRUE(entries[1].IsPlainFile);
    // Each file contains its own name, and "a.txt" has five characters.
    EXPECT_EQ(entries[2].Size, 5);
    EXPECT_EQ(FsListDir(t / "missing/", entries), 2);
}

// The new name, looked up without regard to case, matches the old file itself. The rename must use
// the spelling it was given, or nothing would change.
TEST(FsRename, ChangesOnlyTheCaseOfAName) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "NAME.TXT", "x"));
    ASSERT_EQ(FsRename(t / "NAME.TXT", t / "name.txt"), 0);
    std::vector<FsDirEntry> entries;
    ASSERT_EQ(FsListDir(t.Path(), entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "name.txt");
}

// An open handle stays with its file when another is renamed over the name or the name is removed.
// The test compares the file behind the handle with the one the name leads to now; a closed handle
// matches nothing.
TEST(FsHandleIsPath, FalseOnceTheNameIsReplacedOrGone) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "list.txt", "old"));
    ASSERT_TRUE(WriteFileBytes(t / "list.new", "new"));
    FileHandle h;
    ASSERT_EQ(FsOpen(h, t / "list.txt", 1, AccessShared, FsOpenHow::Existing), 0);
    EXPECT_TRUE(FsHandleIsPath(h, t / "list.txt"));
    ASSERT_EQ(FsRename(t / "list.new", t / "list.txt"), 0);
    EXPECT_FALSE(FsHandleIsPath(h, t / "list.txt"));
    FileHandle g;
    ASSERT_EQ(FsOpen(g, t / "list.txt", 1, AccessShared, FsOpenHow::Existing), 0);
    ASSERT_EQ(FsRemoveFile(t / "list.txt"), 0);
    EXPECT_FALSE(FsHandleIsPath(g, t / "list.txt"));
    FsClose(g);
    EXPECT_FALSE(FsHandleIsPath(g, t / "list.txt"));
}

TEST(FixSlashes, TurnsBackslashesIntoSlashes) {
    EXPECT_EQ(FixSlashes("c:\\bbs\\data\\"), "c:/bbs/data/");
    EXPECT_EQ(FixSlashes("a/b\\c"), "a/b/c");
    EXPECT_EQ(FixSlashes(""), "");
}

// Refused are empty names, the two dot names, separators of either kind, a colon, a leading dash
// and control characters, including an embedded zero and 0x7F. The output starts as "junk" to show
// that a refusal clears it. "...x" passes because only "." and ".." are special, bytes above 0x7F
// pass too, and a missing slash after the directory is added.
TEST(CheckedJoin, RefusesNamesThatLeaveTheDirectory) {
    const std::string bad[] = {"", ".", "..", "a/b", "../x", "a\\b", "c:x", std::string("a\0b", 3),
                               "tab\there", "cr\r", "-rf", "del\x7f"};
    for (const auto& n : bad) {
        std::string out = "junk";
        EXPECT_FALSE(CheckedJoin("/in/", n, out)) << n;
        EXPECT_TRUE(out.empty());
    }
    struct Good {
        std::string dir, name, want;
    } good[] = {
        {"/in/", "0001ABCD.PKT", "/in/0001ABCD.PKT"},
        {"/in", "a-b.zip", "/in/a-b.zip"},
        {"/in/", "...x", "/in/...x"},
        {"/in/", "caf\x82.txt", "/in/caf\x82.txt"},
    };
    for (const auto& g : good) {
        std::string out;
        EXPECT_TRUE(CheckedJoin(g.dir, g.name, out)) << g.name;
        EXPECT_EQ(out, g.want);
    }
}

TEST(DosTime, PacksLocalTime) {
    LocalClockTime lt;
    lt.year = 2021;
    lt.month = 3;
    lt.day = 4;
    lt.hour = 5;
    lt.min = 6;
    lt.sec = 8;
    std::int64_t secs = 0;
    ASSERT_TRUE(ClockFromLocal(lt, secs));
    // The date fills the high 16 bits and the time the low 16. The year counts from 1980, so 2021
    // is 41, and seconds are stored halved, so 8 becomes 4.
    std::uint32_t want = ((41u << 9 | 3u << 5 | 4u) << 16) | (5u << 11 | 6u << 5 | 4u);
    EXPECT_EQ(FsUnixToDosTime(secs), want);
    EXPECT_EQ(FsUnixToDosTime(secs + 1), want);  // two-second steps
    EXPECT_EQ(FsDosToUnixTime(want), secs);
    // A time too early for the format becomes its first day, 1 January 1980: year 0, month 1, day
    // 1.
    EXPECT_EQ(FsUnixToDosTime(0), (1u << 5 | 1u) << 16);        // before 1980
    EXPECT_EQ(FsDosToUnixTime((41u << 9 | 13u << 5 | 4u) << 16), 0);  // month 13
}

TEST(FsSetFileTime, ReadBackThroughStat) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "f", "x"));
    // Asked for as "F", which reaches the file "f" through the case lookup.
    ASSERT_EQ(FsSetFileTime(t / "F", 1600000000), 0);
    FsInfo info;
    ASSERT_EQ(FsStat(t / "f", info), 0);
    EXPECT_EQ(info.MTime, 1600000000);
    EXPECT_TRUE(info.IsPlainFile);
    ASSERT_EQ(FsSetReadOnly(t / "f", true), 0);
    ASSERT_EQ(FsStat(t / "f", info), 0);
    EXPECT_TRUE(info.ReadOnly);
}

// The write at 5 turns the content into "01234ab789". Reading ten bytes from 4 then finds only six
// before the end. The seek to 2 must still hold after both, so neither call may move the handle's
// position.
TEST(FsReadAt, ReadsAndWritesAtOffsetsAndLeavesThePositionAlone) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "f", "0123456789"));
    FileHandle h;
    ASSERT_EQ(FsOpen(h, t / "f", 1, AccessShared, FsOpenHow::Existing), 0);
    ASSERT_EQ(FsSeek(h, 2), 0);
    std::size_t n = 0;
    ASSERT_EQ(FsWriteAt(h, 5, "ab", 2, n), 0);
    EXPECT_EQ(n, 2u);
    char buf[16] = {};
    ASSERT_EQ(FsReadAt(h, 4, buf, 10, n), 0);
    EXPECT_EQ(std::string(buf, n), "4ab789");  // short at the end, no error
    std::int64_t at = -1;
    ASSERT_EQ(FsTell(h, at), 0);
    EXPECT_EQ(at, 2);
    EXPECT_EQ(FsReadAt(h, -1, buf, 1, n), IoInvalidParameter);
    // A write at an offset is a write for the fault seam too.
    FaultFailNth(FaultOp::Write, 1, IoWriteError);
    EXPECT_EQ(FsWriteAt(h, 0, "z", 1, n), IoWriteError);
    FaultClearAll();
    FsClose(h);
    // The "0" at the start shows that the write refused by the fault did not reach the file.
    EXPECT_EQ(ReadFileBytes(t / "f"), "01234ab789");
    EXPECT_EQ(FsReadAt(h, 0, buf, 1, n), IoFileNotOpen);
}

// "sub/Abc" has no exact match and gives the content of ABC, the first variant in byte order,
// while the exact names each open their own file. A missing name and a missing directory keep
// their separate results, and neither leaves the handle open.
TEST(FsOpen, AnExistingFileOpensByItsExactNameOrACaseVariantAndBlocks) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "Sub/abc", "1"));
    ASSERT_TRUE(WriteFileBytes(t / "Sub/ABC", "2"));
    ASSERT_TRUE(WriteFileBytes(t / "Msgs/echo.jhr", "3"));
    struct Case {
        std::string ask, content;
    } cases[] = {
        {"Sub/abc", "1"}, {"Sub/ABC", "2"}, {"sub/Abc", "2"}, {"MSGS/ECHO.JHR", "3"}, {"Msgs/echo.jhr", "3"},
    };
    for (const auto& c : cases) {
        FileHandle h;
        ASSERT_EQ(FsOpen(h, t / c.ask, 1, AccessShared, FsOpenHow::Existing), 0) << c.ask;
        // Non-blocking only while the open checks what it found.
        EXPECT_EQ(FdFlags(h.Fd) & 04000, 0) << c.ask;  // O_NONBLOCK
        char b = 0;
        std::size_t n = 0;
        ASSERT_EQ(FsRead(h, &b, 1, n), 0);
        EXPECT_EQ(std::string(1, b), c.content) << c.ask;
    }
    FileHandle h;
    EXPECT_EQ(FsOpen(h, t / "Sub/abd", 1, AccessShared, FsOpenHow::Existing), IoFileNotFound);
    EXPECT_EQ(FsOpen(h, t / "Nodir/abc", 1, AccessShared, FsOpenHow::Existing), IoPathNotFound);
    EXPECT_FALSE(h.IsOpen());
}
