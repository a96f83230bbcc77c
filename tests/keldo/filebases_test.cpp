// PackFileBases and FileSort run by the built keldo on file base lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/platform/fs.h"
#include "tests/keldo/filelist_fixture.h"
#include "tests/keldo/keldo_run.h"
#include "tests/keldo/records_fixture.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::HasLine;
using keldotest::IndexMatchesList;
using keldotest::KeldoTree;
using keldotest::ListedFile;
using keldotest::ListedNames;
using keldotest::LogTexts;
using keldotest::ReadFileList;
using keldotest::ResultLine;
using keldotest::RunKeldo;
using keldotest::WriteFileList;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

using Names = std::vector<std::string>;

// Runs the built keldo as a separate process on file base lists made up for each test, then judges
// it by the files and log it leaves behind. A test describes entries as ListedFile values,
// WriteFileList turns them into .dir, .des and .dfx bytes, keldo rewrites those, and ReadFileList
// reads them back for comparison. The fixture registers one base, "uploads", and keeps its tree in
// a temporary directory; settings and lists have to be on disk before the run starts. The packing
// tests come first, then the sorting ones, and both groups include runs with injected write
// failures.
class FileBaseTest : public ::testing::Test {
protected:
    FileBaseTest() { t.Tree.AddFileBase(1, "uploads"); }
    std::string Data(const std::string& name) const { return t.Tree.DataDir() + name; }
    // The listed files themselves live here, apart from the lists in DataDir(). An empty name
    // yields the base directory with its trailing slash, the form in which the log names it.
    std::string Files(const std::string& name) const { return dir.Path() + "files/uploads/" + name; }
    // Writes the tree and the list, runs, returns the log.
    std::vector<std::string> RunOn(const std::vector<ListedFile>& files, const std::string& general,
                                   const std::string& section = "", std::size_t gap = 0) {
        // Settings and list are written anew on each call, so a test that calls this in a loop
        // starts every round from the same unprocessed entries.
        EXPECT_TRUE(t.Write(general, section));
        EXPECT_TRUE(WriteFileList(t.Tree.DataDir(), "uploads", files, gap));
        std::filesystem::remove(t.LogPath());  // only this run's lines
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        return LogTexts(ReadFileBytes(t.LogPath()));
    }
    std::string Bytes(const std::string& ext) const { return ReadFileBytes(Data("uploads" + ext)); }

    // Has to stay declared before t: members are built in declaration order, and t's initializer
    // already asks dir for its path.
    TempDir dir;
    KeldoTree t{dir.Path()};
};

// An empty desc is replaced by two lines that contain the file name, so a description attached to
// the wrong entry shows up as a mismatch. An entry without any description therefore cannot be
// made through the argument; the caller has to clear Desc afterwards.
ListedFile File(const std::string& name, std::int32_t size = 100, std::uint8_t flags = 0,
                std::vector<std::string> desc = {}) {
    ListedFile f;
    f.Name = name;
    f.Size = size;
    f.Flags = flags;
    f.Desc = desc.empty() ? std::vector<std::string>{"About " + name, "Second line of " + name} : desc;
    return f;
}

// ---- PackFileBases ---------------------------------------------------------------

TEST_F(FileBaseTest, PackDropsDeletedEntriesWithTheirDescriptions) {
    std::vector<ListedFile> files;
    for (int i = 0; i < 10; ++i) files.push_back(File("file" + std::to_string(i) + ".zip"));
    files[3].Flags = kFileDeleted;
    files[7].Flags = kFileDeleted | kFileOffline | kFileHatched;  // a bit test, not a value
    // File() has filled in its default lines, so they are emptied here to get an entry with a line
    // count of zero. Such an entry must survive packing and adds nothing to the .des.
    files[5].Desc = {};
    files[5].Desc.clear();
    // An empty line is still a line: it is stored as a lone zero length byte. This description
    // takes 1 + 0 + 1 + 19 = 21 bytes in the .des.
    files[8].Desc = {"", "after an empty line"};
    const std::size_t gap = 3;
    auto log = RunOn(files, "PackFileBases=TRUE", "", gap);

    const auto packed = ReadFileList(t.Tree.DataDir(), "uploads");
    Names want;
    std::size_t desBytes = 0;
    for (int i = 0; i < 10; ++i) {
        if (i == 3 || i == 7) continue;
        want.push_back(files[i].Name);
        // Each stored line costs one length byte plus its text, so this adds up to the exact size
        // of a .des that holds the surviving descriptions and nothing else.
        for (const std::string& line : files[i].Desc) desBytes += 1 + line.size();
    }
    EXPECT_EQ(ListedNames(packed), want);
    for (const auto& f : packed) {
        SCOPED_TRACE(f.Entry.FileName.Str());
        EXPECT_TRUE(f.DescWhole);
        // The surviving entries have moved up, so positions no longer agree with the original list
        // and the entry is found by name. Names are unique here.
        for (const ListedFile& orig : files)
            if (orig.Name == f.Entry.FileName.Str()) {
                EXPECT_EQ(f.Desc, orig.Desc);
            }
        // WriteFileList sets this field on each entry and packing has no reason to touch it, so it
        // shows that the rest of the record is carried over.
        EXPECT_EQ(f.Entry.Uploader.Str(), "Uploader");
    }
    EXPECT_EQ(Bytes(".des").size(), desBytes);  // nothing between descriptions any more
    EXPECT_TRUE(IndexMatchesList(t.Tree.DataDir(), "uploads"));
    EXPECT_TRUE(HasLine(log, "    Removing entry file3.zip"));
    EXPECT_TRUE(HasLine(log, "    Removing entry file7.zip"));
    // The size of the .des before the run, counted as WriteFileList lays it out: the gap before
    // each entry, deleted ones included, then the description lines.
    std::size_t oldDes = 0;
    for (const ListedFile& f : files) {
        oldDes += gap;
        for (const std::string& line : f.Desc) oldDes += 1 + line.size();
    }
    // The saving covers two 121-byte .dir records and the shrinkage of the .des. Here that is 242
    // + 30 bytes of gaps + 2 * 41 bytes of dropped descriptions = 354. The two 8-byte hashes that
    // leave the .dfx are not part of the figure.
    EXPECT_EQ(ResultLine(log), "Results: Removed 2 records, " + std::to_string(2 * 121 + oldDes - desBytes) +
                                   " bytes in #");
    for (const char* left : {".dirnew", ".desnew", ".dfxnew", ".desold"}) EXPECT_FALSE(FileExists(Data("uploads") + left));
}

// One list entry with what a run with check_files must make of it. The size and offline values
// apply when the entry is kept; missing decides whether remove_missing drops it.
struct CheckCase {
    ListedFile file;
    std::int32_t size;      // recorded afterwards
    bool offline;           // marked afterwards
    bool missing;           // removed with remove_missing
    // Log lines expected for the entry, looked for only in rounds where it is kept.
    std::vector<std::string> lines;
};

TEST_F(FileBaseTest, CheckedFilesGetTheirSizeAndMissingOnesAreMarkedOrDropped) {
    ASSERT_TRUE(WriteFileBytes(Files("grown.zip"), std::string(2048, 'g')));
    ASSERT_TRUE(WriteFileBytes(Files("same.zip"), std::string(10, 's')));
    // A file that exists but holds no bytes counts as missing, just like one that is absent.
    ASSERT_TRUE(WriteFileBytes(Files("empty.zip"), ""));
    // Listed below as CaSe.ZIP, so the lookup has to find it whatever the case of its letters.
    ASSERT_TRUE(WriteFileBytes(Files("case.zip"), "abc"));
    // Lies one level above the base directory, exactly where the entry "../secret.txt" would lead.
    // Had that path been followed, the recorded size would become 99 instead of staying 5.
    ASSERT_TRUE(WriteFileBytes(dir.Path() + "files/secret.txt", std::string(99, 'x')));
    // A directory with a listed name is no listed file: its entry must end up with size 0 and
    // marked offline.
    ASSERT_TRUE(std::filesystem::create_directories(Files("subdir")));
    const std::vector<CheckCase> cases = {
        {File("grown.zip", 1000), 2048, false, false, {"    Adjust size 2,048 grown.zip"}},
        {File("same.zip", 10), 10, false, false, {}},
        {File("gone.zip", 500), 0, true, true, {"    Adjust size 0 gone.zip", "    Setting OFFLINE gone.zip"}},
        {File("offline.zip", 0, kFileOffline), 0, true, true, {}},
        {File("empty.zip", 0), 0, true, true, {"    Setting OFFLINE empty.zip"}},
        {File("CaSe.ZIP", 3), 3, false, false, {}},
        // A name is looked up as it is: no wildcard matches grown.zip.
        {File("*.zip", 7), 0, true, true, {"    Adjust size 0 *.zip", "    Setting OFFLINE *.zip"}},
        {File("../secret.txt", 5), 5, false, false, {"    Not checked, no usable file name: ../secret.txt"}},
        {File("subdir", 1), 0, true, true, {"    Setting OFFLINE subdir"}},
    };
    std::vector<ListedFile> files;
    for (const CheckCase& c : cases) files.push_back(c.file);

    // The first round marks missing files, the second drops them. The files on disk stay the same
    // in between, while RunOn restores the list.
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove);
        auto log = RunOn(files, "PackFileBases=TRUE",
                         std::string("[PackFileBases]\r\ncheck_files=TRUE\r\nremove_missing=") + (remove ? "1" : "0") +
                             "\r\n");
        const auto packed = ReadFileList(t.Tree.DataDir(), "uploads");
        std::map<std::string, RecFileEntry> byName;
        for (const auto& f : packed) byName[f.Entry.FileName.Str()] = f.Entry;
        int removed = 0;
        for (const CheckCase& c : cases) {
            SCOPED_TRACE(c.file.Name);
            // Five of the nine cases are missing ones, so the result line must report 0 removed
            // records in the first round and 5 in the second.
            if (remove && c.missing) {
                EXPECT_EQ(byName.count(c.file.Name), 0u);
                EXPECT_TRUE(HasLine(log, "    Removing missing file " + c.file.Name));
                ++removed;
                continue;
            }
            ASSERT_EQ(byName.count(c.file.Name), 1u);
            const std::int32_t size = byName[c.file.Name].Size;  // packed: copied before it is compared
            EXPECT_EQ(size, c.size);
            EXPECT_EQ((byName[c.file.Name].Flags & kFileOffline) != 0, c.offline);
            for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(log, line)) << line;
            EXPECT_FALSE(HasLine(log, "    Removing missing file " + c.file.Name));
        }
        // This entry carried the offline flag from the start, and a mark that is already there is
        // not logged again.
        EXPECT_FALSE(HasLine(log, "    Setting OFFLINE offline.zip"));
        EXPECT_TRUE(IndexMatchesList(t.Tree.DataDir(), "uploads"));
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // byte count after the prefix is left open.
        EXPECT_EQ(ResultLine(log).rfind("Results: Removed " + std::to_string(removed) + " records, ", 0), 0u);
    }
}

// Neither file exists on disk, yet remove_missing alone must not drop or mark them, as only
// check_files makes the run look for files.
TEST_F(FileBaseTest, RemoveMissingWithoutCheckFilesChangesNothing) {
    auto log = RunOn({File("gone.zip", 500), File("other.zip", 7)}, "PackFileBases=TRUE",
                     "[PackFileBases]\r\nremove_missing=TRUE\r\n");
    // These are the bytes the run left behind. The same list is then written afresh and must give
    // an identical .dir, which shows that no field was changed. With no gap and nothing deleted
    // there are also no bytes to save.
    const std::string dirBefore = ReadFileBytes(Data("uploads.dir"));
    EXPECT_TRUE(WriteFileList(t.Tree.DataDir(), "uploads", {File("gone.zip", 500), File("other.zip", 7)}));
    EXPECT_EQ(dirBefore, ReadFileBytes(Data("uploads.dir")));
    EXPECT_EQ(ResultLine(log), "Results: Removed 0 records, 0 bytes in #");
}

// A base directory that is not there (a disk not mounted) says nothing of
// its files: its entries are packed but neither dropped nor marked offline.
TEST_F(FileBaseTest, AMissingBaseDirectoryIsNotTakenForMissingFiles) {
    ASSERT_TRUE(t.Write("PackFileBases=TRUE", "[PackFileBases]\r\ncheck_files=TRUE\r\nremove_missing=TRUE\r\n"));
    ASSERT_TRUE(WriteFileList(t.Tree.DataDir(), "uploads", {File("kept.zip", 500), File("gone.zip", 7, kFileDeleted)}));
    // Takes away the whole base directory, not just its files. This has to happen after the setup
    // and before the run.
    std::filesystem::remove_all(Files(""));
    ASSERT_EQ(RunKeldo(dir.Path(), {"-NOSCREEN"}).ExitCode, 0);
    const auto log = LogTexts(ReadFileBytes(t.LogPath()));
    const auto packed = ReadFileList(t.Tree.DataDir(), "uploads");
    ASSERT_EQ(ListedNames(packed), (Names{"kept.zip"}));
    const std::int32_t size = packed[0].Entry.Size;  // a packed field: copied before it is compared
    EXPECT_EQ(size, 500);
    // The unary plus makes an int of the flags byte, so the comparison works on a copy and a
    // failure prints a number, not a character.
    EXPECT_EQ(+packed[0].Entry.Flags, 0);
    EXPECT_TRUE(HasLine(log, "    Base path cannot be read, files not checked: " + Files("")));
    // The one removed record is gone.zip, dropped for its deleted flag. That step does not depend
    // on the base directory being readable.
    EXPECT_EQ(ResultLine(log).rfind("Results: Removed 1 records, ", 0), 0u);
}

TEST_F(FileBaseTest, BrokenDescriptionsAndTornListsAreLoggedNotTrusted) {
    std::vector<ListedFile> files = {File("a.zip"), File("b.zip"), File("c.zip")};
    ASSERT_TRUE(t.Write("PackFileBases=TRUE"));
    ASSERT_TRUE(WriteFileList(t.Tree.DataDir(), "uploads", files));
    // b.zip's description starts beyond the .des; the .dir ends in half a record.
    auto entries = keldotest::ReadRecords<RecFileEntry>(Data("uploads.dir"));
    // 1 << 20 is 1,048,576, far beyond the few dozen bytes of this .des, so not even the first
    // length byte of the description can be read.
    entries[1].DescOffset = 1 << 20;
    std::string dirBytes(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(RecFileEntry));
    // 60 bytes are less than one 121-byte record, so a reader that rounds up or trusts the file
    // size would produce a fourth entry.
    ASSERT_TRUE(WriteFileBytes(Data("uploads.dir"), dirBytes + std::string(60, 'T')));
    auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
    EXPECT_EQ(r.ExitCode, 0);
    auto log = LogTexts(ReadFileBytes(t.LogPath()));
    const auto packed = ReadFileList(t.Tree.DataDir(), "uploads");
    ASSERT_EQ(ListedNames(packed), (Names{"a.zip", "b.zip", "c.zip"}));
    // The entry itself is kept and only its description is lost. c.zip comes after it and keeps
    // its lines, because each description is found through its own entry's offset.
    EXPECT_EQ(packed[1].Desc, Names{});
    EXPECT_EQ(packed[2].Desc, files[2].Desc);
    EXPECT_TRUE(HasLine(log, "    Description cut short: b.zip"));
    EXPECT_TRUE(HasLine(log, "    uploads.dir ends in a partial record, which is left out"));
}

// The base is registered as "uploads" while its lists are on disk as "UPLOADS". Both processes
// must find them and write the results back under the spelling already there.
TEST_F(FileBaseTest, ListsKeepTheirSpellingOnDisk) {
    ASSERT_TRUE(t.Write("PackFileBases=TRUE\r\nFileSort=TRUE"));
    ASSERT_TRUE(WriteFileList(t.Tree.DataDir(), "UPLOADS", {File("b.zip"), File("c.zip", 1, kFileDeleted), File("a.zip")}));
    auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
    EXPECT_EQ(r.ExitCode, 0);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t.Tree.DataDir()))
        if (e.path().filename().string().rfind("UPLOADS", 0) == 0 || e.path().filename().string().rfind("uploads", 0) == 0)
            names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"UPLOADS.des", "UPLOADS.dfx", "UPLOADS.dir"}));
    // Packing dropped c.zip and sorting put a.zip before b.zip, so both processes did their work
    // on these lists.
    EXPECT_EQ(ListedNames(ReadFileList(t.Tree.DataDir(), "UPLOADS")), (Names{"a.zip", "b.zip"}));
}

TEST_F(FileBaseTest, AListTheBbsHoldsIsLeftAlone) {
    t.Tree.AddFileBase(2, "other");
    ASSERT_TRUE(t.Write("PackFileBases=TRUE\r\nFileSort=TRUE"));
    // One deleted entry and the wrong order give both processes something to change, so an
    // untouched list cannot be mistaken for one that needed no work.
    const std::vector<ListedFile> files = {File("b.zip", 1, kFileDeleted), File("a.zip")};
    ASSERT_TRUE(WriteFileList(t.Tree.DataDir(), "uploads", files));
    ASSERT_TRUE(WriteFileList(t.Tree.DataDir(), "other", files));
    std::map<std::string, std::string> before;
    for (const char* ext : {".dir", ".des", ".dfx"}) before[ext] = Bytes(ext);
    {
        FileHandle held;
        // The exclusive handle must be held for the whole run. The enclosing block ends its
        // lifetime before the lists are read for comparison.
        ASSERT_EQ(FsOpen(held, Data("uploads.dir"), 1, AccessExclusive, FsOpenHow::Existing), IoOk);
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0);
    }
    for (const auto& [ext, bytes] : before) EXPECT_EQ(Bytes(ext), bytes) << ext;
    // A base that cannot be opened is passed over without ending the run: the second base is still
    // processed, and the exit code stays 0.
    EXPECT_EQ(ListedNames(ReadFileList(t.Tree.DataDir(), "other")), (Names{"a.zip"}));
}

// Whichever write fails, the .dir and .des are both old or both new, and
// nothing is left beside them; a run cut short at any rename is put right
// by the next one.
TEST(PackFileBasesFaults, ListsStayInStep) {
    std::vector<ListedFile> files;
    // Every third entry is deleted, which leaves 200 of 300. Together with the gaps this makes
    // both the .dir and the .des differ between old and new, so a mixed pair can be told apart.
    for (int i = 0; i < 300; ++i)
        files.push_back(File("f" + std::to_string(i) + ".zip", i, i % 3 == 0 ? kFileDeleted : 0));
    std::vector<std::string> faults;
    for (int k = 1; k <= 14; ++k) faults.push_back("write:" + std::to_string(k) + ":101");
    // More renames are asked for than a run makes, so the crash count at the end would also notice
    // an added one.
    for (int k = 1; k <= 6; ++k) faults.push_back("rename:" + std::to_string(k) + ":exit");
    std::string newDir, newDes, newDfx;
    int crashes = 0;
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        TempDir d;
        KeldoTree t(d.Path());
        t.Tree.AddFileBase(1, "uploads");
        ASSERT_TRUE(t.Write("PackFileBases=TRUE"));
        const std::string data = t.Tree.DataDir();
        ASSERT_TRUE(WriteFileList(data, "uploads", files, 2));
        const std::string oldDir = ReadFileBytes(data + "uploads.dir"), oldDes = ReadFileBytes(data + "uploads.des");
        // The first round makes one run without a fault and keeps its output as the reference for
        // all rounds. The list is then written again, because the faulted run has to start from
        // the unpacked state.
        if (newDir.empty()) {
            ASSERT_EQ(keldotest::RunKeldoWithFault(d.Path(), ""), 0);
            newDir = ReadFileBytes(data + "uploads.dir");
            newDes = ReadFileBytes(data + "uploads.des");
            newDfx = ReadFileBytes(data + "uploads.dfx");
            ASSERT_TRUE(WriteFileList(data, "uploads", files, 2));
        }
        const int rc = keldotest::RunKeldoWithFault(d.Path(), fault);
        // 0 is a run that finished, with or without a failed write; 86 is a run that was cut short
        // by the fault.
        ASSERT_TRUE(rc == 0 || rc == 86) << rc;
        if (rc == 0) {
            const std::string dirNow = ReadFileBytes(data + "uploads.dir"), desNow = ReadFileBytes(data + "uploads.des");
            // The .dir holds offsets into the .des, so a new file beside an old one would attach
            // wrong descriptions. Only the two matching pairs are accepted.
            EXPECT_TRUE((dirNow == oldDir && desNow == oldDes) || (dirNow == newDir && desNow == newDes));
            for (const char* left : {".dirnew", ".desnew", ".dfxnew", ".desold"})
                EXPECT_FALSE(FileExists(data + "uploads" + left)) << left;
        } else {
            // After a cut the lists may be in an intermediate state, so nothing is checked yet.
            // Only the flag file is cleared away before the next run.
            ++crashes;
            std::filesystem::remove(t.FlagPath());
        }
        // Whatever the fault left, one undisturbed run must arrive at the reference bytes. From
        // the old state it packs, from the new state it must change nothing, and from a state in
        // between it has to finish or undo the exchange first.
        ASSERT_EQ(keldotest::RunKeldoWithFault(d.Path(), ""), 0);
        EXPECT_EQ(ReadFileBytes(data + "uploads.dir"), newDir);
        EXPECT_EQ(ReadFileBytes(data + "uploads.des"), newDes);
        // The index is compared only here. After a failed write the check above covers just the
        // .dir and .des, so the index may lag until this run.
        EXPECT_EQ(ReadFileBytes(data + "uploads.dfx"), newDfx);
        EXPECT_FALSE(FileExists(data + "uploads.desold"));
    }
    EXPECT_EQ(crashes, 4);  // .des aside, new .des, new .dir, new .dfx
}

// ---- FileSort ------------------------------------------------------------------

ListedFile Sortable(const std::string& name, std::int32_t size, std::int32_t date, std::int32_t value) {
    ListedFile f = File(name, size);
    f.Date = date;
    f.Value = value;
    return f;
}

TEST_F(FileBaseTest, SortOrdersByAttributeAndDirection) {
    // The four attributes give different orders, so sorting by the wrong field is noticed. The
    // negative date and values must sort below zero, as signed numbers, unlike the size of
    // delta.zip.
    const std::vector<ListedFile> files = {
        Sortable("beta.zip", 20, 300, -5),  Sortable("Alpha.zip", 100, 100, 7),
        Sortable("gamma.zip", 3, 200, 0),   Sortable("delta.zip", -1, -50, 30),
        Sortable("gone.zip", 1, 1, 1),
    };
    struct Case {
        const char* keys;
        Names order;
    };
    // Each case is the body of the [FileSort] section. Where direction is left out, ascending
    // order is expected.
    const Case cases[] = {
        {"attribute=0\r\ndirection=0\r\n", {"Alpha.zip", "beta.zip", "delta.zip", "gamma.zip"}},
        {"attribute=0\r\ndirection=1\r\n", {"gamma.zip", "delta.zip", "beta.zip", "Alpha.zip"}},
        // Sizes are unsigned numbers, not texts: 3, 20, 100, then 4294967295.
        {"attribute=1\r\n", {"gamma.zip", "beta.zip", "Alpha.zip", "delta.zip"}},
        {"attribute=1\r\ndirection=1\r\n", {"delta.zip", "Alpha.zip", "beta.zip", "gamma.zip"}},
        {"attribute=2\r\n", {"delta.zip", "Alpha.zip", "gamma.zip", "beta.zip"}},
        {"attribute=3\r\ndirection=1\r\n", {"delta.zip", "Alpha.zip", "gamma.zip", "beta.zip"}},
        {"attribute=3\r\n", {"beta.zip", "gamma.zip", "Alpha.zip", "delta.zip"}},
        // Out of range: by name, ascending.
        {"attribute=7\r\ndirection=5\r\n", {"Alpha.zip", "beta.zip", "delta.zip", "gamma.zip"}},
        // Only the low eight bits count: 257 is 1, by size.
        {"attribute=257\r\ndirection=1\r\n", {"delta.zip", "Alpha.zip", "beta.zip", "gamma.zip"}},
    };
    std::vector<ListedFile> listed = files;
    // Marks gone.zip as deleted. It is absent from all expected orders and from the count of 4, so
    // sorting drops deleted entries even though PackFileBases is not switched on.
    listed[4].Flags = kFileDeleted | kFileOffline;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        auto log = RunOn(listed, "FileSort=TRUE", std::string("[FileSort]\r\n") + c.keys);
        const auto sorted = ReadFileList(t.Tree.DataDir(), "uploads");
        EXPECT_EQ(ListedNames(sorted), c.order);
        // Entries keep their descriptions; the index follows the new order.
        for (const auto& f : sorted) {
            EXPECT_TRUE(f.DescWhole);
            // The texts are rebuilt from the entry's own name, so an offset that did not move
            // along with its record would bring up another file's lines.
            EXPECT_EQ(f.Desc, Names({"About " + f.Entry.FileName.Str(), "Second line of " + f.Entry.FileName.Str()}));
        }
        EXPECT_TRUE(IndexMatchesList(t.Tree.DataDir(), "uploads"));
        EXPECT_EQ(ResultLine(log), "Results: Sorted 4 files in 1 bases in #");
        for (const char* left : {".dirsort", ".dfxsort", ".bak"}) EXPECT_FALSE(FileExists(Data("uploads") + left));
    }
}

// Tests both sides of the limit: 250,000 entries are sorted and 250,001 are refused, with the
// refused base left exactly as it was.
TEST_F(FileBaseTest, SortLimitIsTwoHundredFiftyThousandEntries) {
    t.Tree.AddFileBase(2, "huge");
    t.Tree.AddFileBase(3, "full");
    ASSERT_TRUE(t.Write("FileSort=TRUE"));
    ASSERT_TRUE(WriteFileList(t.Tree.DataDir(), "uploads", {File("b.zip"), File("a.zip")}));
    // All-zero entries: sparse files, quick to make.
    for (const auto& [name, count] : {std::pair<const char*, std::int64_t>{"huge", 250001}, {"full", 250000}}) {
        ASSERT_TRUE(WriteFileBytes(Data(std::string(name) + ".des"), ""));
        ASSERT_TRUE(WriteFileBytes(Data(std::string(name) + ".dir"), ""));
        // Growing a file this way fills it with zero bytes. For "full" that is 250,000 * 121 =
        // 30,250,000 bytes, a whole number of records, none of which has the deleted flag set.
        std::filesystem::resize_file(Data(std::string(name) + ".dir"), count * 121);
    }
    const std::string huge = ReadFileBytes(Data("huge.dir"));
    auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
    EXPECT_EQ(r.ExitCode, 0);
    auto log = LogTexts(ReadFileBytes(t.LogPath()));
    EXPECT_TRUE(HasLine(log, "    Too many files to sort"));
    EXPECT_EQ(ReadFileBytes(Data("huge.dir")), huge);
    // Neither large base was given a .dfx. The refused one must not get one, while the sorted one
    // must end up with an index entry for each record.
    EXPECT_FALSE(FileExists(Data("huge.dfx")));
    EXPECT_EQ(keldotest::ReadRecords<RecFileIndex>(Data("full.dfx")).size(), 250000u);
    EXPECT_EQ(ListedNames(ReadFileList(t.Tree.DataDir(), "uploads")), (Names{"a.zip", "b.zip"}));
    // 250,000 from "full" and 2 from "uploads" make 250,002. The refused base adds no files but is
    // still counted among the 3 bases.
    EXPECT_EQ(ResultLine(log), "Results: Sorted 250002 files in 3 bases in #");
}

TEST_F(FileBaseTest, SortKeepsTheOldListWhenAWriteFails) {
    std::vector<ListedFile> files;
    // The names run from f999.zip down to f500.zip, the exact reverse of the sorted order, so a
    // finished sort always changes the .dir and must begin with f500.zip.
    for (int i = 0; i < 500; ++i) files.push_back(File("f" + std::to_string(999 - i) + ".zip"));
    ASSERT_TRUE(t.Write("FileSort=TRUE"));
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(WriteFileList(t.Tree.DataDir(), "uploads", files));
        const std::string oldDir = Bytes(".dir"), oldDfx = Bytes(".dfx");
        EXPECT_EQ(keldotest::RunKeldoWithFault(dir.Path(), "write:" + std::to_string(k) + ":101"), 0);
        const std::string dirNow = Bytes(".dir");
        // The .dir shows which outcome the run had. If it is the old one, the index must be the
        // old one too; if it is new, all 500 entries must be there and the index must follow the
        // new order.
        if (dirNow == oldDir) {
            EXPECT_EQ(Bytes(".dfx"), oldDfx);
        } else {
            const auto sorted = ReadFileList(t.Tree.DataDir(), "uploads");
            ASSERT_EQ(sorted.size(), 500u);
            EXPECT_EQ(sorted.front().Entry.FileName.Str(), "f500.zip");
            EXPECT_TRUE(IndexMatchesList(t.Tree.DataDir(), "uploads"));
        }
        // The work files must be gone in either case, whether the sort went through or was given
        // up.
        EXPECT_FALSE(FileExists(Data("uploads.dirsort")));
        EXPECT_FALSE(FileExists(Data("uploads.dfxsort")));
    }
}

}  // namespace
