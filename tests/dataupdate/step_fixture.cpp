/*
 * Ground for tests that run a conversion step on a generated old data tree. A test adjusts the
 * tree first, then calls WriteTree, which also points the context at the written paths, runs the
 * step and calls Commit to carry out the renames the step entered. Snapshot and Diff compare whole
 * directories before and after.
 */
#include "tests/dataupdate/step_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "lib/platform/clock.h"
#include "lib/platform/faults.h"

namespace dutest {

std::map<std::string, std::string> Snapshot(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    std::error_code ec;
    // An error on opening or stepping ends the walk, so a missing directory gives an empty map.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        files[fs::relative(it->path(), dir).string()] = testsupport::ReadFileBytes(it->path().string());
    }
    return files;
}

std::string Diff(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [name, bytes] : before) {
        auto it = after.find(name);
        if (it == after.end())
            out += "removed " + name + "\n";
        else if (it->second != bytes)
            out += "changed " + name + "\n";
    }
    for (const auto& [name, bytes] : after)
        if (before.count(name) == 0) out += "added " + name + "\n";
    return out;
}

std::string TestData(const std::string& name) {
    // Beside this source file: found whatever the test's environment holds.
    std::string here = __FILE__;
    // Without a slash in the path, npos + 1 wraps to 0 and the result is just data/ plus the name.
    return here.substr(0, here.rfind('/') + 1) + "data/" + name;
}

unsigned FileMode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return static_cast<unsigned>(st.st_mode & 07777);
}

StepTest::StepTest(const std::string& version) : tree(dir.Path(), version) {}

void StepTest::TearDown() {
    FaultClearAll();
    ClockReleaseNow();
}

void StepTest::WriteTree() {
    ASSERT_TRUE(tree.Write());
    ctx.RootDir = dir.Path();
    ctx.SystemDir = tree.SystemPath;
    ctx.DataDir = tree.DataPath;
    ctx.Console = &console;
}

void StepTest::Commit() {
    for (const TRename& r : ctx.Commit.Renames())
        ASSERT_EQ(std::rename(r.From.c_str(), r.To.c_str()), 0) << r.From << " -> " << r.To;
    // Cleared so that a second Commit does not repeat renames whose sources are gone.
    ctx.Commit.Clear();
}

}  // namespace dutest
