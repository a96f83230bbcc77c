// PackUserBase and PackFileBases on data files that are symbolic links to
// files elsewhere: the file a link names is the one replaced, its new file
// is written beside it, and the link, its mode and group stay, also when a
// run ends before any of its renames and the next run finishes the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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
using keldotest::ReadRecords;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteRecords;

struct Linked {
    std::string Link;    // the name the data tree uses
    std::string Target;  // the file it names
};

// Moves the file to dir and leaves a link to it in its place, with the
// given mode and group.
Linked MakeLinked(const std::string& path, const std::string& dir, mode_t mode, gid_t group) {
    namespace fs = std::filesystem;
    Linked l{path, dir + fs::path(path).filename().string()};
    fs::create_directories(dir);
    fs::rename(path, l.Target);
    fs::create_symlink(l.Target, path);
    EXPECT_EQ(chmod(l.Target.c_str(), mode), 0);
    EXPECT_EQ(chown(l.Target.c_str(), static_cast<uid_t>(-1), group), 0);
    return l;
}

// The link is still a link to its target, which is a regular file with the mode and group.
void ExpectKept(const Linked& l, mode_t mode, gid_t group) {
    struct stat st {};
    ASSERT_EQ(lstat(l.Link.c_str(), &st), 0) << l.Link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << l.Link << " is no link any more";
    std::string to(4096, '\0');
    const ssize_t n = readlink(l.Link.c_str(), to.data(), to.size());
    ASSERT_GT(n, 0);
    to.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(to, l.Target);
    ASSERT_EQ(lstat(l.Target.c_str(), &st), 0) << l.Target;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, mode) << l.Target;
    EXPECT_EQ(st.st_gid, group) << l.Target;
}

// The names of the files of a directory.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

constexpr gid_t kGroup = 12;

// keldo ended before its k-th rename; `meanwhile` looks at what that run
// left; after a crash a clean run follows. True when the run crashed
// (false: it had fewer renames and ran through).
bool CrashBeforeRename(const std::string& dir, const KeldoTree& t, int k, const std::function<void()>& meanwhile) {
    const int rc = keldotest::RunKeldoWithFault(dir, "rename:" + std::to_string(k) + ":exit");
    EXPECT_TRUE(rc == 0 || rc == 86) << rc;
    meanwhile();
    if (rc != 86) return false;
    // A crashed run's flag counts as fresh under the fixed clock.
    std::filesystem::remove(t.FlagPath());
    EXPECT_EQ(keldotest::RunKeldoWithFault(dir, ""), 0);
    return true;
}

TEST(LinkedDataFiles, PackUserBaseReplacesTheFilesTheLinksName) {
    // A run that ends before each rename in turn, then a clean run.
    int crashes = 0;
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE("crash before rename " + std::to_string(k));
        TempDir dir;
        KeldoTree t(dir.Path());
        t.Tree.AddMessageBase(1, "general");
        ASSERT_TRUE(t.Write("PackUserBase=TRUE"));
        const std::string data = t.Tree.DataDir(), msgs = t.Tree.MsgsDir(), real = dir / "real/";
        std::filesystem::create_directories(msgs);
        // User 3 (Bob) is marked deleted.
        ASSERT_TRUE(WriteRecords<RecJamLastRead>(msgs + "general.jlr",
                                                 {RecJamLastRead{1, 2, 3, 4}, RecJamLastRead{5, 3, 7, 8}}));
        const Linked users = MakeLinked(data + "users.dat", real, 0660, kGroup);
        const Linked lastreads = MakeLinked(msgs + "general.jlr", real, 0664, kGroup);
        const std::vector<std::string> dataNames = Names(data), msgsNames = Names(msgs);

        const bool crashed = CrashBeforeRename(dir.Path(), t, k, [&] {
            // Nothing new appears beside the links: a new file lies beside the file it replaces.
            EXPECT_EQ(Names(data), dataNames);
            EXPECT_EQ(Names(msgs), msgsNames);
        });
        crashes += crashed;
        ExpectKept(users, 0660, kGroup);
        ExpectKept(lastreads, 0664, kGroup);
        const auto kept = ReadRecords<RecUser>(users.Target);
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[0].Handle.Str(), "Sysop");
        EXPECT_EQ(kept[1].Handle.Str(), "alice");
        const auto reads = ReadRecords<RecJamLastRead>(lastreads.Target);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].UserID, 2u);
        EXPECT_EQ(Names(real), (std::vector<std::string>{"general.jlr", "users.dat"}));
        if (!crashed) break;
    }
    EXPECT_EQ(crashes, 2);  // general.jlr, users.dat
}

TEST(LinkedDataFiles, PackFileBasesReplacesTheListsTheLinksName) {
    std::vector<ListEntry> entries;
    for (int i = 0; i < 6; ++i) {
        ListEntry e;
        e.Name = "f" + std::to_string(i) + ".zip";
        e.Size = 100 + i;
        e.Flags = i % 2 == 0 ? kFileDeleted : 0;
        e.Desc = {"file " + std::to_string(i), "second line"};
        entries.push_back(e);
    }
    std::vector<ListEntry> packed;
    for (const ListEntry& e : entries)
        if (e.Flags == 0) packed.push_back(e);
    int crashes = 0;
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE("crash before rename " + std::to_string(k));
        TempDir dir;
        KeldoTree t(dir.Path());
        t.Tree.AddFileBase(1, "uploads");
        ASSERT_TRUE(t.Write("PackFileBases=TRUE"));
        keldotest::AddListed(t.Tree, "uploads", entries);
        const std::string data = t.Tree.DataDir(), real = dir / "real/";
        const Linked dirList = MakeLinked(data + "uploads.dir", real, 0664, kGroup);
        const Linked desList = MakeLinked(data + "uploads.des", real, 0640, kGroup);
        const Linked dfxList = MakeLinked(data + "uploads.dfx", real, 0644, kGroup);
        const std::vector<std::string> dataNames = Names(data);

        const bool crashed = CrashBeforeRename(dir.Path(), t, k, [&] { EXPECT_EQ(Names(data), dataNames); });
        crashes += crashed;
        ExpectKept(dirList, 0664, kGroup);
        ExpectKept(desList, 0640, kGroup);
        ExpectKept(dfxList, 0644, kGroup);
        EXPECT_EQ(keldotest::ReadLists(t.Tree, "uploads"), packed);
        EXPECT_EQ(Names(real), (std::vector<std::string>{"uploads.des", "uploads.dfx", "uploads.dir"}));
        if (!crashed) break;
    }
    EXPECT_EQ(crashes, 4);  // .des aside, new .des, new .dir, new .dfx
}

}  // namespace
