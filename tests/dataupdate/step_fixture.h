#pragma once
// One conversion step on an older data tree: the tree, the context the
// step is given, the console text it wrote, and helpers to commit its
// renames and to compare whole directory trees.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dataupdate/context.h"
#include "tests/support/oldtree.h"
#include "tests/support/tempdir.h"

namespace dutest {

// Every plain file below a directory: path relative to it -> bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir);
// The names that differ between two snapshots (added, removed, changed);
// empty when they are the same.
std::string Diff(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after);

// The records of a file (a partial last record is left out).
template <typename Rec>
std::vector<Rec> ReadRecordsOf(const std::string& path) {
    std::string bytes = testsupport::ReadFileBytes(path);
    std::vector<Rec> out(bytes.size() / sizeof(Rec));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Rec));
    return out;
}

// A file of tests/dataupdate/data.
std::string TestData(const std::string& name);

// Octal permission bits of a file.
unsigned FileMode(const std::string& path);

class StepTest : public ::testing::Test {
protected:
    explicit StepTest(const std::string& version = "1.12 A37");
    void TearDown() override;

    // Writes the tree and points the context at it.
    void WriteTree();
    // Runs the renames the steps entered, as the program's commit does.
    void Commit();
    std::string Console() const { return console.Text(); }
    std::string Data(const std::string& name) const { return tree.DataPath + name; }
    std::string Msgs(const std::string& name) const { return tree.MsgsPath + name; }

    testsupport::TempDir dir;
    testsupport::OldTree tree;
    TUpdateConsole console;
    TUpdateContext ctx;
};

}  // namespace dutest
