// How the base, list and user processes end when their work is cut short.
//
// Stopped by a terminate signal after their k-th unit of work (a base
// created, a file added, a list written, a base packed, a user purged):
// every file is whole (as it was, as a full run leaves it, or for a file
// that grows, the full run's file cut after whole units), nothing is left
// beside, the log says the stop was asked for, the result counts what
// reached the disk, the state is WARNING, the shutdown lines follow, and the next run finishes what the stopped one left, to
// the very bytes of an uninterrupted run.
//
// Meeting a failed write in one file base: that base is logged and left
// for the next run, the others are done, the result counts only what
// reached the disk, and the process ends with a warning.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "tests/keldo/base_lists_fixture.h"
#include "tests/keldo/keldo_run.h"
#include "tests/keldo/records_fixture.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::KeldoTree;
using keldotest::ListEntry;
using keldotest::LogTexts;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using testsupport::WriteRecords;

using Files = std::map<std::string, std::string>;  // path below the root -> bytes

constexpr std::int32_t kNow = static_cast<std::int32_t>(keldotest::kFixedNow);

// Every regular file below root, the run's logs and flags left out.
Files Snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    Files files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string rel = fs::relative(it->path(), root).string();
        if (rel.rfind("logs/", 0) == 0 || rel.rfind("semaphore/", 0) == 0) continue;
        files[rel] = ReadFileBytes(it->path().string());
    }
    return files;
}

std::optional<std::string> State(const Files& files, const std::string& name) {
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
}

// How a file may look after a stop.
enum class Kind {
    OldOrNew,  // as before the run or as the full run leaves it
    Old,       // as before: a stopped run never puts its new file in place
    Prefix,    // grows by whole units: the full run's bytes, cut short
    Records,   // rewritten in place: each record as before or as after a full run
};

struct StopCase {
    const char* process;  // the switch in General
    std::string sections;
    int units;  // of a full run
    std::function<void(KeldoTree&, const std::string& root)> build;
    std::map<std::string, Kind> kinds;  // files that are not OldOrNew
    std::size_t recordSize = 0;         // for Kind::Records
    // The units a stopped run did, as its files show them.
    std::function<int(const Files& before, const Files& after)> done;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.process; }

// The result line of a run stopped after unit k: what reached the disk.
// A list written whole or not at all counts nothing when stopped.
std::string StoppedResult(const std::string& process, int k) {
    const std::string n = std::to_string(k);
    if (process == "Import_FIDONET.NA" || process == "Import_MessageBase" || process == "Import_FILEBONE.NA")
        return "Created " + n + " base(s)";
    if (process == "Export_FILEBONE.NA") return "Exported 0 base(s)";
    if (process == "MassUpload") return "Uploaded " + n + " file(s)";
    if (process == "Import_FILES.BBS") return "Imported " + n + " file(s)";
    if (process == "GenerateAllFiles") return "Added 0 file(s)";
    if (process == "GenerateTopLists") return "Created " + n + " list(s)";
    if (process == "MergeNodeLists") return "Merged 0 of 3 nodelist(s)";
    // One deleted entry of 14 description bytes in each base.
    if (process == "PackFileBases")
        return "Removed " + n + " records, " + std::to_string(k * (sizeof(RecFileEntry) + 1 + 14)) + " bytes";
    if (process == "FileSort") return "Sorted " + std::to_string(2 * k) + " files in " + n + " bases";
    if (process == "PurgeUserBase") return n + " purged";
    if (process == "PackUserBase") return "0 deleted";  // the users go once every base is done
    return "?";
}

int Grown(const Files& before, const Files& after, const std::string& name, std::size_t size) {
    const std::size_t from = State(before, name).value_or("").size();
    const std::size_t to = State(after, name).value_or("").size();
    return static_cast<int>((to - from) / size);
}

int Changed(const Files& before, const Files& after, const std::vector<std::string>& names) {
    int n = 0;
    for (const std::string& name : names) n += State(before, name) != State(after, name);
    return n;
}

int ChangedRecords(const Files& before, const Files& after, const std::string& name, std::size_t size) {
    const std::string a = State(before, name).value_or(""), b = State(after, name).value_or("");
    int n = 0;
    for (std::size_t at = 0; at + size <= a.size() && at + size <= b.size(); at += size)
        n += a.compare(at, size, b, at, size) != 0;
    return n;
}

ListEntry Entry(const std::string& name, std::uint8_t flags = 0) {
    ListEntry e;
    e.Name = name;
    e.Size = 100;
    e.FileDate = 0x50210000;
    e.Flags = flags;
    e.Desc = {"about " + name};
    return e;
}

// Three file bases fa, fb, fc, each listing the given entries.
void ThreeListedBases(KeldoTree& t, const std::vector<ListEntry>& entries) {
    for (std::uint16_t i = 0; i < 3; ++i) t.Tree.AddFileBase(i, std::string("f") + static_cast<char>('a' + i), "AREA" + std::to_string(i));
    ASSERT_TRUE(t.Tree.Write());
    for (const char* name : {"fa", "fb", "fc"}) keldotest::AddListed(t.Tree, name, entries);
}

std::vector<StopCase> Cases() {
    std::vector<StopCase> cases;
    cases.push_back({"Import_FIDONET.NA", "", 3,
                     [](KeldoTree&, const std::string& root) {
                         ASSERT_TRUE(WriteFileBytes(root + "fidonet.na", "AREA_A First\r\nAREA_B Second\r\nAREA_C Third\r\n"));
                     },
                     {{"data/mbases.dat", Kind::Prefix}}, 0,
                     [](const Files& b, const Files& a) { return Grown(b, a, "data/mbases.dat", sizeof(RecMessageBase)); }});
    cases.push_back({"Import_MessageBase", "", 3,
                     [](KeldoTree& t, const std::string&) {
                         for (const char* name : {"alpha", "beta", "gamma"})
                             ASSERT_TRUE(WriteFileBytes(t.Tree.MsgsDir() + name + ".jhr", ""));
                     },
                     {{"data/mbases.dat", Kind::Prefix}}, 0,
                     [](const Files& b, const Files& a) { return Grown(b, a, "data/mbases.dat", sizeof(RecMessageBase)); }});
    cases.push_back({"Import_FILEBONE.NA", "[Import_FILEBONE.NA]\r\nroot_dir=areas\r\n", 3,
                     [](KeldoTree&, const std::string& root) {
                         std::filesystem::create_directories(root + "areas");
                         ASSERT_TRUE(WriteFileBytes(root + "filebone.na",
                                                    "AREA ONE 0 ! One\r\nAREA TWO 0 ! Two\r\nAREA THREE 0 ! Three\r\n"));
                     },
                     {{"data/fbases.dat", Kind::Prefix}}, 0,
                     [](const Files& b, const Files& a) { return Grown(b, a, "data/fbases.dat", sizeof(RecFileBase)); }});
    cases.push_back({"Export_FILEBONE.NA", "[Export_FILEBONE.NA]\r\nfilename=out.na\r\n", 3,
                     [](KeldoTree& t, const std::string& root) {
                         ThreeListedBases(t, {});
                         ASSERT_TRUE(WriteFileBytes(root + "out.na", "old list"));
                     },
                     {{"out.na", Kind::Old}}, 0, nullptr});
    cases.push_back({"MassUpload", "[MassUpload]\r\nimport_fileid=0\r\n", 3,
                     [](KeldoTree& t, const std::string& root) {
                         t.Tree.AddFileBase(0, "files");
                         for (const char* name : {"a.txt", "b.txt", "c.txt"})
                             ASSERT_TRUE(WriteFileBytes(root + "files/files/" + name, name));
                     },
                     {{"data/files.dir", Kind::Prefix}, {"data/files.des", Kind::Prefix}, {"data/files.dfx", Kind::Prefix}}, 0,
                     [](const Files& b, const Files& a) { return Grown(b, a, "data/files.dir", sizeof(RecFileEntry)); }});
    cases.push_back({"Import_FILES.BBS", "[Import_FILES.BBS]\r\ndelete_after=TRUE\r\n", 3,
                     [](KeldoTree& t, const std::string& root) {
                         t.Tree.AddFileBase(0, "files");
                         for (const char* name : {"a.txt", "b.txt", "c.txt"})
                             ASSERT_TRUE(WriteFileBytes(root + "files/files/" + name, name));
                         ASSERT_TRUE(WriteFileBytes(root + "files/files/files.bbs",
                                                    "a.txt First file\r\nb.txt Second file\r\n              more\r\n"
                                                    "c.txt Third file\r\n"));
                     },
                     {{"data/files.dir", Kind::Prefix}, {"data/files.des", Kind::Prefix}, {"data/files.dfx", Kind::Prefix}}, 0,
                     [](const Files& b, const Files& a) { return Grown(b, a, "data/files.dir", sizeof(RecFileEntry)); }});
    cases.push_back({"GenerateAllFiles", "", 3,
                     [](KeldoTree& t, const std::string& root) {
                         ThreeListedBases(t, {Entry("one.zip")});
                         ASSERT_TRUE(WriteFileBytes(root + "allfiles.txt", "old listing"));
                     },
                     {{"allfiles.txt", Kind::Old}}, 0, nullptr});
    cases.push_back({"GenerateTopLists",
                     "[GenerateTopLists]\r\ntop_call=1\r\ntop_call_template=top.tpl\r\ntop_call_output=calls.asc\r\n"
                     "top_post=1\r\ntop_post_template=top.tpl\r\ntop_post_output=posts.asc\r\n"
                     "top_dl=1\r\ntop_dl_template=top.tpl\r\ntop_dl_output=downloads.asc\r\n",
                     3,
                     [](KeldoTree& t, const std::string& root) {
                         for (RecUser& u : t.Tree.Users) u.Calls = u.Posts = static_cast<std::int32_t>(u.Downloads = 5);
                         ASSERT_TRUE(WriteFileBytes(root + "top.tpl", "@DE: @NA01 @DA01"));
                         for (const char* name : {"calls.asc", "posts.asc", "downloads.asc"})
                             ASSERT_TRUE(WriteFileBytes(root + name, "old list"));
                     },
                     {}, 0,
                     [](const Files& b, const Files& a) { return Changed(b, a, {"calls.asc", "posts.asc", "downloads.asc"}); }});
    cases.push_back({"MergeNodeLists", "[MergeNodeLists]\r\nnodefile=nl/ZONE1\r\nnodefile=nl/ZONE2\r\nnodefile=nl/ZONE3\r\n", 3,
                     [](KeldoTree& t, const std::string& root) {
                         for (int z = 1; z <= 3; ++z)
                             ASSERT_TRUE(WriteFileBytes(root + "nl/ZONE" + std::to_string(z) + ".04" + std::to_string(z),
                                                        ";S comment\r\nZone," + std::to_string(z) + ",Somewhere\r\n"));
                         ASSERT_TRUE(WriteFileBytes(t.Tree.DataDir() + "nodelist.txt", "old nodelist"));
                     },
                     {{"data/nodelist.txt", Kind::Old}}, 0, nullptr});
    cases.push_back({"PackFileBases", "", 3,
                     [](KeldoTree& t, const std::string&) {
                         ThreeListedBases(t, {Entry("gone.zip", kFileDeleted), Entry("kept.zip")});
                     },
                     {}, 0,
                     [](const Files& b, const Files& a) {
                         return Changed(b, a, {"data/fa.dir", "data/fb.dir", "data/fc.dir"});
                     }});
    cases.push_back({"FileSort", "", 3,
                     [](KeldoTree& t, const std::string&) { ThreeListedBases(t, {Entry("zulu.zip"), Entry("alpha.zip")}); },
                     {}, 0,
                     [](const Files& b, const Files& a) {
                         return Changed(b, a, {"data/fa.dir", "data/fb.dir", "data/fc.dir"});
                     }});
    cases.push_back({"PurgeUserBase", "[PurgeUserBase]\r\ndays=30\r\n", 3,
                     [](KeldoTree& t, const std::string&) {
                         for (RecUser& u : t.Tree.Users) u.LastOn = kNow;
                         for (std::int32_t i = 10; i < 13; ++i) t.Tree.AddUser(i, "idle" + std::to_string(i)).LastOn = 0;
                     },
                     {{"data/users.dat", Kind::Records}}, sizeof(RecUser),
                     [](const Files& b, const Files& a) { return ChangedRecords(b, a, "data/users.dat", sizeof(RecUser)); }});
    cases.push_back({"PackUserBase", "", 3,
                     [](KeldoTree& t, const std::string&) {
                         t.Tree.AddMessageBase(1, "ma");
                         t.Tree.AddMessageBase(2, "mb");
                         t.Tree.AddFileBase(1, "fa");
                         ASSERT_TRUE(t.Tree.Write());
                         // User 3 (Bob) is marked deleted.
                         for (const char* base : {"ma", "mb"})
                             ASSERT_TRUE(WriteRecords<RecJamLastRead>(t.Tree.MsgsDir() + base + ".jlr",
                                                                      {RecJamLastRead{1, 2, 3, 4}, RecJamLastRead{5, 3, 7, 8}}));
                         ASSERT_TRUE(WriteRecords<RecFileScan>(t.Tree.DataDir() + "fa.scn",
                                                               {RecFileScan{3, 1, 9}, RecFileScan{2, 1, 9}}));
                     },
                     {{"data/users.dat", Kind::Old}}, 0,
                     [](const Files& b, const Files& a) { return Changed(b, a, {"msgs/ma.jlr", "msgs/mb.jlr", "data/fa.scn"}); }});
    return cases;
}

class ProcessStop : public ::testing::TestWithParam<StopCase> {
protected:
    std::string Root() const { return dir.Path(); }

    // An empty root, then the case's tree and INI file.
    void Fresh(const StopCase& c) {
        for (const auto& e : std::filesystem::directory_iterator(Root())) std::filesystem::remove_all(e.path());
        t = std::make_unique<KeldoTree>(Root());
        t->LogCache = false;
        std::filesystem::create_directories(t->Tree.MsgsDir());
        c.build(*t, Root());
        ASSERT_TRUE(t->Write(std::string(c.process) + "=TRUE", c.sections));
    }

    // keldo -NOSCREEN, stopped after the k-th unit when k > 0; its exit code.
    int Run(int k) {
        std::remove(t->LogPath().c_str());
        std::remove(t->ErrorsLogPath().c_str());
        const std::string env = k > 0 ? "export ZBL_STOP_AFTER_UNITS=" + std::to_string(k) + "\n" : "";
        return keldotest::RunScript(Root(), env + keldotest::KeldoCommand() + " -NOSCREEN >/dev/null 2>&1\n");
    }

    TempDir dir;
    std::unique_ptr<KeldoTree> t;
};

TEST_P(ProcessStop, AStopAfterAnyUnitLeavesEveryFileWholeAndTheNextRunFinishes) {
    const StopCase& c = GetParam();
    // What an uninterrupted run leaves.
    Fresh(c);
    if (HasFatalFailure()) return;
    const Files before = Snapshot(Root());
    ASSERT_EQ(Run(0), 0);
    const Files full = Snapshot(Root());
    const auto fullLog = LogTexts(ReadFileBytes(t->LogPath()));
    EXPECT_FALSE(keldotest::HasLine(fullLog, "Status: WARNING"));
    if (c.done) {
        EXPECT_EQ(c.done(before, full), c.units);
    }
    ASSERT_NE(before, full);

    for (int k = 1; k <= c.units; ++k) {
        SCOPED_TRACE("stopped after unit " + std::to_string(k));
        Fresh(c);
        ASSERT_EQ(Run(k), 143);
        const Files after = Snapshot(Root());

        // Every file is whole, and nothing was left beside.
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE(before.count(name) != 0 || full.count(name) != 0) << "left behind: " << name;
        for (const Files* names : {&before, &full}) {
            for (const auto& entry : *names) {
                const std::string& name = entry.first;
                const auto was = State(before, name), now = State(after, name), end = State(full, name);
                auto kind = c.kinds.find(name);
                switch (kind == c.kinds.end() ? Kind::OldOrNew : kind->second) {
                    case Kind::OldOrNew:
                        EXPECT_TRUE(now == was || now == end) << name;
                        break;
                    case Kind::Old:
                        EXPECT_TRUE(now == was) << name;
                        break;
                    case Kind::Prefix:
                        ASSERT_TRUE(now.has_value() && end.has_value()) << name;
                        EXPECT_GE(now->size(), was.value_or("").size()) << name;
                        EXPECT_EQ(end->compare(0, now->size(), *now), 0) << name << " is no whole part of the full run's";
                        break;
                    case Kind::Records:
                        ASSERT_TRUE(now.has_value() && was.has_value() && end.has_value()) << name;
                        ASSERT_EQ(now->size(), was->size()) << name;
                        for (std::size_t at = 0; at < now->size(); at += c.recordSize)
                            EXPECT_TRUE(now->compare(at, c.recordSize, *was, at, c.recordSize) == 0 ||
                                        now->compare(at, c.recordSize, *end, at, c.recordSize) == 0)
                                << name << " record at " << at;
                        break;
                }
            }
        }
        if (c.done) {
            EXPECT_EQ(c.done(before, after), k);
        }

        // The process says why it ends with a warning and counts what it
        // did; the run ends as a stopped run does.
        const auto log = LogTexts(ReadFileBytes(t->LogPath()));
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[log.size() - 4], "  Stop requested by signal 15; the rest is left for the next run");
        EXPECT_EQ(keldotest::MaskSeconds(log[log.size() - 3]),
                  "Results: " + StoppedResult(c.process, k) + " in #");
        EXPECT_EQ(log[log.size() - 2], "Status: WARNING");
        EXPECT_EQ(log.back(), "Shutdown Runtime error (143)");
        EXPECT_NE(ReadFileBytes(t->ErrorsLogPath()).find(" KELDO 000 Runtime error 143\r\n"), std::string::npos);
        EXPECT_FALSE(testsupport::FileExists(t->FlagPath()));

        // The next run does the rest: the files are those of a run never stopped.
        ASSERT_EQ(Run(0), 0);
        const Files rerun = Snapshot(Root());
        for (const auto& [name, bytes] : full) EXPECT_EQ(State(rerun, name), bytes) << name;
        for (const auto& [name, bytes] : rerun) EXPECT_TRUE(full.count(name) != 0) << "left behind: " << name;
    }
}

// A test name from a process switch: its letters and digits.
template <typename Case>
std::string ProcessName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.process; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Processes, ProcessStop, ::testing::ValuesIn(Cases()), ProcessName<StopCase>);

// ---- A failed write in one base ------------------------------------------------

ListEntry Listed(const std::string& name, std::uint8_t flags = 0) {
    ListEntry e;
    e.Name = name;
    e.Size = 10;
    e.Flags = flags;
    e.Desc = {"about " + name};
    return e;
}

struct FailureCase {
    const char* process;
    std::string sections;
    // Lists or files of the bases fa and fb.
    std::function<void(KeldoTree&, const std::string& root)> build;
    std::string fault;      // fails a write of base fa
    std::string logLine;    // what the log says of fa (the data directory as "<data>")
    std::string result;     // counting fb only
    bool rewrites = false;  // fa's lists are rewritten, not added to
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.process; }

void TwoBasesOnDisk(KeldoTree&, const std::string& root) {
    ASSERT_TRUE(WriteFileBytes(root + "files/fa/x.txt", "x"));
    ASSERT_TRUE(WriteFileBytes(root + "files/fb/y.txt", "y"));
    ASSERT_TRUE(WriteFileBytes(root + "files/fa/files.bbs", "x.txt The x file\r\n"));
    ASSERT_TRUE(WriteFileBytes(root + "files/fb/files.bbs", "y.txt The y file\r\n"));
}

void TwoListedBases(KeldoTree& t, const std::string&) {
    ASSERT_TRUE(t.Tree.Write());
    for (const char* name : {"fa", "fb"})
        keldotest::AddListed(t.Tree, name, {Listed("zulu.zip"), Listed("gone.zip", kFileDeleted), Listed("alpha.zip")});
}

std::vector<FailureCase> FailureCases() {
    return {
        {"MassUpload", "[MassUpload]\r\nimport_fileid=0\r\nignore=files.bbs\r\n", TwoBasesOnDisk, "write:1:101@fa.dir",
         "  Cannot write the file lists of fa", "Uploaded 1 file(s)"},
        {"Import_FILES.BBS", "", TwoBasesOnDisk, "write:1:101@fa.dir", "  Cannot write the file lists of fa",
         "Imported 1 file(s)"},
        {"PackFileBases", "", TwoListedBases, "write:1:101@fa.dirnew", "    Cannot write the new lists (101)",
         "Removed 1 records, " + std::to_string(sizeof(RecFileEntry) + 1 + 14) + " bytes", true},
        {"FileSort", "", TwoListedBases, "write:1:101@fa.dirsort", "    Cannot sort <data>fa.dir (101)",
         "Sorted 2 files in 2 bases", true},
    };
}

class BaseFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BaseFailure, TheOtherBasesAreDoneAndTheProcessEndsWithAWarning) {
    const FailureCase& c = GetParam();
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a write of fa fails" : "no failure");
        TempDir dir;
        KeldoTree t(dir.Path());
        t.Tree.AddFileBase(1, "fa");
        t.Tree.AddFileBase(2, "fb");
        c.build(t, dir.Path());
        ASSERT_TRUE(t.Write(std::string(c.process) + "=TRUE", c.sections));
        const std::string data = t.Tree.DataDir();
        const std::string faBefore = keldotest::ListBytes(t.Tree, "fa"), fbBefore = keldotest::ListBytes(t.Tree, "fb");

        ASSERT_EQ(keldotest::RunKeldoWithFault(dir.Path(), failing ? c.fault : ""), 0);
        const auto log = LogTexts(ReadFileBytes(t.LogPath()));
        std::string line = c.logLine;
        if (const auto at = line.find("<data>"); at != std::string::npos) line.replace(at, 6, data);
        EXPECT_EQ(keldotest::HasLine(log, line), failing);
        EXPECT_EQ(keldotest::HasLine(log, "Status: WARNING"), failing);
        // The other base is done either way.
        EXPECT_NE(keldotest::ListBytes(t.Tree, "fb"), fbBefore);
        keldotest::ReadLists(t.Tree, "fb");
        if (failing) {
            EXPECT_EQ(keldotest::ResultLine(log), "Results: " + c.result + " in #");
            // Lists that are rewritten stay as they were.
            if (c.rewrites) {
                EXPECT_EQ(keldotest::ListBytes(t.Tree, "fa"), faBefore);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Processes, BaseFailure, ::testing::ValuesIn(FailureCases()), ProcessName<FailureCase>);

}  // namespace
