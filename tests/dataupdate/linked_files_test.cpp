// dataupdate on an installation whose data files are symbolic links to
// files kept elsewhere: each conversion replaces the file a link names, its
// new file written beside that file, so the links stay; a run that ends
// before any rename and is run again gives the files of an unlinked run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/dataupdate/e2e_support.h"
#include "tests/dataupdate/step_fixture.h"

namespace {

using dutest::Diff;
using dutest::FillSampleTree;
using dutest::RunDataUpdate;
using testsupport::OldTree;
using testsupport::TempDir;

// Installation files that become links into the other directory.
const std::vector<std::string> kLinked = {"tavrin.dat", "data/users.dat", "data/mbases.dat", "data/fbases.dat",
                                          "msgs/general.jlr", "data/uploads.dir"};

bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every file below root by its name there, a link by the file it names.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec))
            files[it->path().lexically_relative(root).string()] = testsupport::ReadFileBytes(it->path().string());
    return files;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class LinkedFiles : public ::testing::Test {
protected:
    std::string Root() const { return dir.Path() + "tree/"; }
    std::string Elsewhere() const { return dir.Path() + "elsewhere/"; }

    // The sample installation of "1.10 A11"; with links, the files of
    // kLinked lie in Elsewhere() under names of their own.
    void Fresh(bool linked) {
        namespace fs = std::filesystem;
        fs::remove_all(Root());
        fs::remove_all(Elsewhere());
        fs::create_directories(Root());
        fs::create_directories(Elsewhere());
        OldTree tree(Root(), "1.10 A11");
        FillSampleTree(tree);
        ASSERT_TRUE(tree.Write());
        if (!linked) return;
        for (const std::string& name : kLinked) {
            std::string flat = name;
            std::replace(flat.begin(), flat.end(), '/', '_');
            fs::rename(Root() + name, Elsewhere() + flat);
            fs::create_symlink(Elsewhere() + flat, Root() + name);
            ASSERT_EQ(chmod((Elsewhere() + flat).c_str(), 0640), 0);
        }
    }

    void ExpectLinksKept() {
        for (const std::string& name : kLinked) {
            EXPECT_TRUE(IsLink(Root() + name)) << name << " is no link any more";
            std::string flat = name;
            std::replace(flat.begin(), flat.end(), '/', '_');
            struct stat st {};
            ASSERT_EQ(lstat((Elsewhere() + flat).c_str(), &st), 0) << flat;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << flat;
            EXPECT_EQ(st.st_mode & 07777, 0640u) << flat;
        }
        // Nothing but the linked files themselves is left there.
        EXPECT_EQ(Names(Elsewhere()), (std::vector<std::string>{"data_fbases.dat", "data_mbases.dat",
                                                                 "data_uploads.dir", "data_users.dat",
                                                                 "msgs_general.jlr", "tavrin.dat"}));
    }

    TempDir dir;
};

TEST_F(LinkedFiles, ALinkedInstallationClimbsToTheSameFilesAndKeepsItsLinks) {
    Fresh(false);
    ASSERT_EQ(RunDataUpdate(Root()).ExitCode, 0);
    const auto want = Snapshot(Root());  // links followed: the contents are compared
    int crashes = 0;
    for (int k = 0; k < 200; ++k) {
        SCOPED_TRACE("run ended before rename " + std::to_string(k));
        Fresh(true);
        if (k > 0) {
            auto stopped = RunDataUpdate(Root(), {}, "rename:" + std::to_string(k) + ":exit");
            if (stopped.ExitCode == 0) break;  // fewer renames than k
            ASSERT_EQ(stopped.ExitCode, 86) << stopped.Stdout;
            ++crashes;
        }
        auto run = RunDataUpdate(Root());
        ASSERT_EQ(run.ExitCode, 0) << run.Stdout;
        ExpectLinksKept();
        ASSERT_EQ(Diff(want, Snapshot(Root())), "") << run.Stdout;
    }
    EXPECT_GT(crashes, 20);
}

}  // namespace
