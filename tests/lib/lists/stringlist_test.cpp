/*
 * Checks a string list in memory and on disk: editing, CRC-64 keys, sorting, load options,
 * locking, and saves that fail partway. The file tests write known bytes into a temporary
 * directory, load them, and compare either the entries or the exact bytes a save leaves behind.
 * Two tests start this same program again through the shell; an environment variable then makes a
 * static initialiser do the child's work and exit before main, so the child runs no tests. Locking
 * depends on call order: a load whose last argument is true holds the file until that same list
 * saves.
 */
#include "lib/lists/stringlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/platform/clock.h"
#include "tests/support/tempdir.h"

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Bit-by-bit CRC-64 (reflected $95AC9329AC4BC9B5, all ones in, no final
// xor) over the first 255 bytes, as a check on the list's keys.
std::uint64_t BitwiseCrc64(const std::string& text) {
    std::uint64_t crc = ~0ULL;
    // Bytes past the 255th are left out, so two texts that differ only there get the same value.
    const std::size_t n = text.size() < 255 ? text.size() : 255;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<unsigned char>(text[i]);
        // Reflected form: bits leave at the low end, and the polynomial is xored in when the bit
        // that left was 1.
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0x95AC9329AC4BC9B5ULL : crc >> 1;
    }
    return crc;
}

// Reads the entries through Count and Get, so comparing the result checks the order as well as the
// texts.
std::vector<std::string> Texts(const TZBLStringList& list) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
    return out;
}

// Sorted because a directory iterator gives names in no fixed order. Comparing the whole listing
// also shows up stray files a save might leave behind.
std::vector<std::string> DirEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Must match, line for line, what the child mode below adds, plus the CR LF that a save puts after
// each entry. It comes to 64890 bytes, far more than the file-size limit used in the write-error
// test.
std::string BigContent() {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "line number " + std::to_string(i) + " of a long list\r\n";
    return s;
}

// Child mode: saves a large list under a file-size limit set by the parent's
// shell, and exits with the save's result.
const int kChildMode = [] {
    // Runs during static initialisation, before main. In the parent the variable is unset, so this
    // returns 0 and the tests go ahead.
    const char* target = std::getenv("ZBL_LISTS_SAVE_CHILD");
    if (target == nullptr) return 0;
    TZBLStringList list;
    for (int i = 0; i < 2000; ++i) list.Add("line number " + std::to_string(i) + " of a long list");
    const std::uint16_t rc = list.SaveToFile(target, false);
    // An exit status has eight bits, so a result of 256 would look like success without the cap.
    // _Exit ends the process at once, before the test framework starts.
    std::_Exit(rc > 255 ? 255 : rc);
}();

// Child mode: adds `rounds` lines to a shared list, each by a locked load
// and a save, and exits 0 when every round went through.
const int kChildAppender = [] {
    const char* target = std::getenv("ZBL_LISTS_APPEND_CHILD");
    if (target == nullptr) return 0;
    const char* tag = std::getenv("ZBL_LISTS_APPEND_TAG");
    ClockFixNow(1700000000);  // waiting for the other side only spins
    for (int i = 0; i < 300; ++i) {
        // A new list each round, because a load appends to what the list already holds; reusing
        // one would write earlier lines twice.
        TZBLStringList list;
        std::uint16_t rc;
        // Result 5 means the other process holds the file, so the load is simply tried again. Once
        // it returns 0 this process holds the file until the save below.
        while ((rc = list.LoadFromFile(target, false, false, true)) == 5) {
        }
        if (rc != 0) std::_Exit(1);
        // The tag and round number make each line unique across both children, for example a0 to
        // a299 and b0 to b299.
        list.Add(std::string(tag) + std::to_string(i));
        // The save also gives the file up, which lets the other child have its turn. Exit codes 1
        // and 2 tell a failed load from a failed save.
        if (list.SaveToFile(target, false) != 0) std::_Exit(2);
    }
    std::_Exit(0);
}();

// Scope guard for the clock: the destructor releases it even when a failed ASSERT leaves the test
// early, so later tests see real time again.
struct FixedClock {
    FixedClock() { ClockFixNow(1700000000); }
    ~FixedClock() { ClockReleaseNow(); }
};

}  // namespace

// AddIfNew returns -1 when it adds the text and the index of the existing entry otherwise.
// TotalLength is the sum of the text lengths and has to follow each edit.
TEST(StringList, EditingKeepsCountLengthAndIndexes) {
    TZBLStringList list;
    EXPECT_EQ(list.AddIfNew("x"), -1);
    EXPECT_EQ(list.AddIfNew("abc"), -1);
    EXPECT_EQ(list.AddIfNew("x"), 0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.IndexOf("abc"), 1);
    EXPECT_EQ(list.IndexOf("ABC"), -1);
    EXPECT_EQ(list.TotalLength(), 4);

    list.Insert(0, "first");
    // An index equal to Count appends; the two calls after this one lie just outside the range and
    // must change nothing.
    list.Insert(list.Count(), "last");
    list.Insert(-1, "never");
    list.Insert(list.Count() + 1, "never");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"first", "x", "abc", "last"}));
    // 5 + 1 + 3 + 4 characters for first, x, abc and last.
    EXPECT_EQ(list.TotalLength(), 13);

    list.Delete(-1);
    list.Delete(list.Count());
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Get(-1), "");
    EXPECT_EQ(list.Get(list.Count()), "");

    list.Delete(1);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"first", "abc", "last"}));
    EXPECT_EQ(list.TotalLength(), 12);
    EXPECT_EQ(list.IndexOf("last"), 2);

    // Set must replace the key along with the text, or IndexOf would still find abc. The length
    // becomes 5 + 7 + 4 = 16.
    list.Set(1, "changed");
    EXPECT_EQ(list.IndexOf("abc"), -1);
    EXPECT_EQ(list.IndexOf("changed"), 1);
    EXPECT_EQ(list.TotalLength(), 16);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.TotalLength(), 0);
}

TEST(StringList, KeysAreCrc64OfTheFirst255Characters) {
    const std::string longA = std::string(255, 'q') + "tail one";
    const std::string longB = std::string(255, 'q') + "other tail";
    TZBLStringList list;
    for (const std::string& t : {std::string("123456789"), std::string(""), std::string("\x01PATH 1/2"), longA})
        list.Add(t);
    // A literal value for the first text, so that the list and the helper above cannot agree on
    // the same mistake.
    EXPECT_EQ(list.GetCrc(0), 0xCAA717168609F281ULL);
    for (std::int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.GetCrc(i), BitwiseCrc64(list.Get(i))) << i;
    // Only the keys are compared, so a text sharing the first 255 characters counts as present.
    EXPECT_EQ(list.IndexOf(longB), 3);
    // Nothing is added here: the existing index comes back and the stored text stays longA, as the
    // next check shows.
    EXPECT_EQ(list.AddIfNew(longB), 3);
    EXPECT_EQ(list.Get(3), longA);
}

// Add keeps all 300 characters, while Insert and AddIfNew cut to 255. The Insert at 0 moves the
// whole text to index 1.
TEST(StringList, LongTextsKeptWholeByAddButShortTextsCut) {
    const std::string text(300, 'a');
    TZBLStringList list;
    list.Add(text);
    list.Insert(0, text);
    list.AddIfNew(std::string(299, 'b'));
    EXPECT_EQ(list.Get(1).size(), 300u);
    EXPECT_EQ(list.Get(0).size(), 255u);
    EXPECT_EQ(list.Get(2).size(), 255u);
    EXPECT_EQ(list.TotalLength(), 300 + 255 + 255);
}

TEST(StringList, SortOrdersByByteCodes) {
    struct Case {
        std::vector<std::string> in;
        std::int32_t lo, hi;
        // In these cases 0 sorts ascending and 1 descending.
        std::uint8_t mode;
        std::vector<std::string> out;
    };
    // Both bounds are inclusive: sorting 1 to 2 of d, c, b, a gives d, b, c, a. Bounds outside the
    // list are clamped, as with -5 and 99, and a range with lo at or above hi changes nothing.
    const std::vector<Case> cases = {
        {{"b", "a", "B"}, 0, 2, 0, {"B", "a", "b"}},
        {{"b", "a", "B"}, 0, 2, 1, {"b", "a", "B"}},
        {{"abc", "ab", "", "a"}, 0, 3, 0, {"", "a", "ab", "abc"}},
        {{"\x80x", "\x7f", "zz"}, 0, 2, 0, {"zz", "\x7f", "\x80x"}},  // bytes unsigned
        {{"d", "c", "b", "a"}, 1, 2, 0, {"d", "b", "c", "a"}},
        {{"b", "a"}, 1, 0, 0, {"b", "a"}},
        {{"b", "a"}, 0, 0, 0, {"b", "a"}},
        {{"c", "a", "b"}, -5, 99, 0, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        TZBLStringList list;
        for (const auto& t : c.in) list.Add(t);
        list.Sort(c.lo, c.hi, c.mode);
        EXPECT_EQ(Texts(list), c.out) << c.in.size() << " lo " << c.lo << " hi " << c.hi;
        // The texts within a case are all different, so finding each one at its own index shows
        // that the keys moved together with the texts.
        for (std::int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.IndexOf(list.Get(i)), i);
    }
    TZBLStringList list;
    for (const char* t : {"m", "k", "z", "a"}) list.Add(t);
    list.SortAll();
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "k", "m", "z"}));
}

TEST(StringListFile, LoadSaveRoundTrip) {
    TempDir dir;
    const std::string name = dir / "list.txt";
    // CR LF, a lone LF and a lone CR each end a line. Blank lines are entries too, and the last
    // line counts without a line end.
    ASSERT_TRUE(WriteFileBytes(name, "one\r\ntwo\nthree\rfour\r\n\r\n  \r\nlast"));
    TZBLStringList list;
    list.Add("kept");
    // The load adds after the entries already present, so kept stays first. The three flags are
    // skip blank lines, expand control characters, and lock.
    ASSERT_EQ(list.LoadFromFile(name, false, false, false), 0);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"kept", "one", "two", "three", "four", "", "  ", "last"}));
    EXPECT_FALSE(list.KeptOpen());

    const std::string out = dir / "out.txt";
    ASSERT_EQ(list.SaveToFile(out, false), 0);
    // Whatever line ends were read, the save writes CR LF after each entry, including the last.
    EXPECT_EQ(ReadFileBytes(out), "kept\r\none\r\ntwo\r\nthree\r\nfour\r\n\r\n  \r\nlast\r\n");

    TZBLStringList again;
    ASSERT_EQ(again.LoadFromFile(out, false, false, false), 0);
    EXPECT_EQ(Texts(again), Texts(list));

    // A long line is one entry, whole.
    const std::string longLine(40000, 'L');
    ASSERT_TRUE(WriteFileBytes(name, longLine + "\r\nx"));
    TZBLStringList big;
    ASSERT_EQ(big.LoadFromFile(name, false, false, false), 0);
    ASSERT_EQ(big.Count(), 2);
    EXPECT_EQ(big.Get(0), longLine);

    TZBLStringList empty;
    ASSERT_TRUE(WriteFileBytes(name, ""));
    ASSERT_EQ(empty.LoadFromFile(name, false, false, false), 0);
    EXPECT_EQ(empty.Count(), 0);
    // An empty list still replaces the target, leaving it with zero bytes rather than the lines
    // saved before.
    ASSERT_EQ(empty.SaveToFile(out, false), 0);
    EXPECT_EQ(ReadFileBytes(out), "");
}

TEST(StringListFile, LoadOptions) {
    struct Case {
        bool skipBlank, expandCtrl;
        std::vector<std::string> lines;
    };
    const std::string content = "a\tb\r\n   \r\n\r\n\x0c page\r\n\x1b[1m\r\n\t\r\n";
    // Skipping blanks drops empty lines and lines of spaces, but a line holding a tab stays.
    // Expanding turns a tab into eight spaces whatever its column, and form feed and escape into a
    // caret pair.
    const std::vector<Case> cases = {
        {false, false, {"a\tb", "   ", "", "\x0c page", "\x1b[1m", "\t"}},
        {true, false, {"a\tb", "\x0c page", "\x1b[1m", "\t"}},
        {false, true, {"a        b", "   ", "", "^L page", "^[[1m", "        "}},
    };
    TempDir dir;
    const std::string name = dir / "opts.txt";
    ASSERT_TRUE(WriteFileBytes(name, content));
    for (const Case& c : cases) {
        TZBLStringList list;
        ASSERT_EQ(list.LoadFromFile(name, c.skipBlank, c.expandCtrl, false), 0);
        EXPECT_EQ(Texts(list), c.lines) << c.skipBlank << c.expandCtrl;
    }
}

TEST(StringListFile, ExpandedControlsSavedBack) {
    TempDir dir;
    const std::string name = dir / "ctl.txt";
    ASSERT_TRUE(WriteFileBytes(name, "\tx\x0cy\x1bz\r\n"));
    TZBLStringList list;
    ASSERT_EQ(list.LoadFromFile(name, false, true, false), 0);
    // Carets the user typed: in ^^L the second caret and the L form a pair and become a form feed,
    // while the first caret, ^a and the lone caret stay.
    list.Add("^^L ^a ^");
    ASSERT_EQ(list.SaveToFile(name, true), 0);
    // TAB stays expanded; form feed and escape come back; other carets stay.
    EXPECT_EQ(ReadFileBytes(name), "        x\x0cy\x1bz\r\n^\x0c ^a ^\r\n");
    ASSERT_EQ(list.SaveToFile(name, false), 0);
    EXPECT_EQ(ReadFileBytes(name), "        x^Ly^[z\r\n^^L ^a ^\r\n");
}

TEST(StringListFile, MissingOrUnreadableFile) {
    FixedClock clock;
    TempDir dir;
    const std::string name = dir / "flow.flo";
    TZBLStringList list;
    list.Add("before");
    // Without the lock a missing file gives result 2, leaves the list as it was and is not
    // created.
    EXPECT_EQ(list.LoadFromFile(name, false, false, false), 2);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"before"}));
    EXPECT_FALSE(testsupport::FileExists(name));

    EXPECT_NE(list.LoadFromFile(dir / "nodir/flow.flo", false, false, true), 0);
    EXPECT_FALSE(list.KeptOpen());
    ASSERT_TRUE(WriteFileBytes(dir / "adir/x", ""));
    EXPECT_NE(list.LoadFromFile(dir / "adir", false, false, true), 0);
    EXPECT_FALSE(list.KeptOpen());
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"before"}));
    // Removed so that the listing at the end can show flow.flo as the single entry.
    std::filesystem::remove_all(dir / "adir");

    // A locked load of a missing file creates it empty and succeeds, so there is something to
    // hold.
    ASSERT_EQ(list.LoadFromFile(name, false, false, true), 0);
    EXPECT_TRUE(testsupport::FileExists(name));
    EXPECT_TRUE(list.KeptOpen());
    list.Add("^out/0001.pkt");
    // After a locked load the held file is written; the name given is not used.
    ASSERT_EQ(list.SaveToFile(dir / "other.flo", false), 0);
    EXPECT_FALSE(list.KeptOpen());
    EXPECT_FALSE(testsupport::FileExists(dir / "other.flo"));
    EXPECT_EQ(ReadFileBytes(name), "before\r\n^out/0001.pkt\r\n");
    EXPECT_EQ(DirEntries(dir.Path()), (std::vector<std::string>{"flow.flo"}));
}

TEST(StringListFile, LockedLoadKeepsOthersOutUntilSave) {
    FixedClock clock;  // the retry pauses only move the fixed clock on
    TempDir dir;
    const std::string name = dir / "node.flo";
    ASSERT_TRUE(WriteFileBytes(name, "^a.pkt\r\n"));
    TZBLStringList holder;
    ASSERT_EQ(holder.LoadFromFile(name, false, false, true), 0);

    // With -n flock fails at once instead of waiting, so the exit status says whether a separate
    // process could get the file.
    const std::string probe = "flock -n -x '" + name + "' true";
    EXPECT_NE(std::system(probe.c_str()), 0) << "another process got the file while it was held";

    TZBLStringList other;
    const std::int64_t before = ClockNowSeconds();
    // The lock also keeps out a second list in the same process; after its retries that load gives
    // up with 5 and adds nothing.
    EXPECT_EQ(other.LoadFromFile(name, false, false, false), 5);
    EXPECT_EQ(other.Count(), 0);
    // Fourteen pauses make 2.8 seconds and fifteen make 3, so a clock of whole seconds shows at
    // least 2.
    EXPECT_GE(ClockNowSeconds() - before, 2);  // 15 tries 200 ms apart

    holder.Add("^b.pkt");
    ASSERT_EQ(holder.SaveToFile(name, false), 0);
    EXPECT_EQ(std::system(probe.c_str()), 0);
    ASSERT_EQ(other.LoadFromFile(name, false, false, false), 0);
    EXPECT_EQ(Texts(other), (std::vector<std::string>{"^a.pkt", "^b.pkt"}));
}

TEST(StringListFile, SaveReplacesAnExistingCaseVariant) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "Queue.LST", "old\r\n"));
    TZBLStringList list;
    list.Add("new");
    // The existing file is found whatever its case and keeps its own spelling; a second file
    // beside it would show in the listing.
    ASSERT_EQ(list.SaveToFile(dir / "queue.lst", false), 0);
    EXPECT_EQ(DirEntries(dir.Path()), (std::vector<std::string>{"Queue.LST"}));
    EXPECT_EQ(ReadFileBytes(dir / "Queue.LST"), "new\r\n");
}

TEST(StringListFile, FailedSaveReportedAndOldFileIntact) {
    TempDir dir;
    TZBLStringList list;
    list.Add("new content");

    // Missing directory.
    EXPECT_NE(list.SaveToFile(dir / "missing/list.txt", false), 0);
    EXPECT_EQ(DirEntries(dir.Path()), std::vector<std::string>{});

    // The name is a directory.
    ASSERT_TRUE(WriteFileBytes(dir / "sub/keep.txt", "x"));
    // A directory cannot be replaced by a file. Both listings show that nothing temporary stays
    // behind, beside it or inside it.
    EXPECT_NE(list.SaveToFile(dir / "sub", false), 0);
    EXPECT_EQ(DirEntries(dir.Path()), (std::vector<std::string>{"sub"}));
    EXPECT_EQ(DirEntries(dir / "sub"), (std::vector<std::string>{"keep.txt"}));
}

TEST(StringListFile, WriteErrorLeavesOldFileIntact) {
    TempDir dir;
    const std::string name = dir / "hatch.lst";
    const std::string old = "old line 1\r\nold line 2\r\n";
    ASSERT_TRUE(WriteFileBytes(name, old));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The child's writes stop at a few kilobytes with EFBIG, as on a full disk.
    const std::string cmd = "trap '' XFSZ; ulimit -f 8; ZBL_LISTS_SAVE_CHILD='" + name + "' exec '" + self + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_NE(status, -1);
    const int code = (status >> 8) & 0xff;  // exit status of the shell's child
    // The child passes the save's result on as its exit status, and 101 fits below the cap of 255.
    EXPECT_EQ(code, 101) << "the save must report the write error";
    EXPECT_EQ(ReadFileBytes(name), old);
    EXPECT_EQ(DirEntries(dir.Path()), (std::vector<std::string>{"hatch.lst"}));

    // Without the limit the same save succeeds.
    const std::string ok = "ZBL_LISTS_SAVE_CHILD='" + name + "' '" + self + "'";
    EXPECT_EQ(std::system(ok.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(name), BigContent());
    (void)kChildMode;
}

TEST(StringListFile, LockedUpdatesFromTwoProcessesAreNeverLost) {
    TempDir dir;
    const std::string name = dir / "shared.flo";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto run = [&](const char* tag) {
        return "ZBL_LISTS_APPEND_CHILD='" + name + "' ZBL_LISTS_APPEND_TAG=" + tag + " '" + self + "'";
    };
    // One child runs in the background and one in front. The status of the front one is kept in s
    // while wait collects the other, so a failure of either makes the command fail.
    const std::string both = "(" + run("a") + ") & (" + run("b") + "); s=$?; wait $! || exit 9; exit $s";
    ASSERT_EQ(std::system(both.c_str()), 0);
    TZBLStringList list;
    ASSERT_EQ(list.LoadFromFile(name, false, false, false), 0);
    EXPECT_EQ(list.Count(), 600) << "a save built on a stale load lost lines";
    // The count alone could hide a lost line behind a doubled one, so each of the 600 lines is
    // also looked up.
    int missing = 0;
    for (const char* tag : {"a", "b"})
        for (int i = 0; i < 300; ++i) missing += list.IndexOf(tag + std::to_string(i)) == -1;
    EXPECT_EQ(missing, 0);
    (void)kChildAppender;
}
