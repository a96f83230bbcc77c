// PackMessageBases meeting a failed write, sync, create, rename or remove
// at each call in turn (run in-process, as keldo calls it): the
// bases are as they were or packed, never half of each, nothing of the pack
// is left behind, and the next run ends with the same bases as one clean run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "bbs/data/config.h"
#include "keldo/pack_msgbases.h"
#include "keldo/program.h"
#include "lib/platform/faults.h"
#include "lib/platform/fs.h"
#include "tests/keldo/jam_raw.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;

// Packs two message bases in-process while one kind of file operation is made to fail at its first
// call, then at its second, and so on, until a run ends without reaching the fault. Each round
// writes the bases anew, arms one fault, packs, clears the fault and packs again. Results are
// compared as whole file contents with those taken before and after one clean pack. The fault,
// Config and TempDir outlive a single call, so the fixture sets them and its destructor clears the
// fault and Config.
const char* const kExts[] = {".jhr", ".jdt", ".jdx", ".jlr", ".xlr"};

keldotest::RawBase Ten(std::initializer_list<int> deleted) {
    keldotest::RawBase b;
    for (int i = 1; i <= 10; ++i) {
        b.Messages.push_back(keldotest::Raw("A", "B", "m" + std::to_string(i)));
        b.Messages.back().Deleted = std::find(deleted.begin(), deleted.end(), i) != deleted.end();
    }
    // User 1 has read up to message 6. In "area", where 2 and 5 are deleted, 6 is the fourth kept
    // message, so both values have to become 4.
    b.LastReads = {RecJamLastRead{0, 1, 6, 6}};
    return b;
}

class PackFaults : public ::testing::Test {
protected:
    PackFaults() {
        tree.AddUser(1, "Sysop");
        tree.AddMessageBase(0, "area");
        tree.AddMessageBase(1, "other");
        EXPECT_TRUE(tree.Write());
        Config = tree.Config;
        ::TempDir = dir.Path();
    }
    ~PackFaults() override {
        FaultClearAll();
        Config = RecConfig{};
    }
    void Fresh() {
        std::filesystem::remove_all(tree.MsgsDir());
        std::filesystem::create_directories(tree.MsgsDir());
        ASSERT_TRUE(Ten({2, 5}).Write(tree.MsgsDir() + "area"));
        // The length is passed because the value 6 contains zero bytes, and a plain C string would
        // end at the first. This mark too moves from 6 to 4.
        ASSERT_TRUE(testsupport::WriteFileBytes(tree.MsgsDir() + "area.xlr", std::string("\x06\0\0\0", 4)));
        ASSERT_TRUE(Ten({1}).Write(tree.MsgsDir() + "other"));
    }
    // The files of a base, its ModCounter masked (every pack raises it).
    std::string Files(const std::string& name) const {
        std::string all;
        for (const char* ext : kExts) {
            std::string bytes = ReadFileBytes(tree.MsgsDir() + name + ext);
            // The recovery run may pack a second time, which would leave a higher counter than one
            // clean run. The size check matters because replace throws when its offset lies past
            // the end.
            if (std::string(ext) == ".jhr" && bytes.size() >= 12) bytes.replace(8, 4, "####");
            all += std::string(ext) + "=" + bytes + "|";
        }
        return all;
    }
    std::vector<std::string> PackFilesLeft() const {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(tree.MsgsDir()))
            if (e.path().filename().string().rfind("$packtemp$", 0) == 0) left.push_back(e.path().filename().string());
        return left;
    }

    testsupport::TempDir dir;
    // Built from dir.Path(), so dir has to be declared before it.
    testsupport::DataTree tree{dir.Path()};
};

TEST_F(PackFaults, EachBaseIsOldOrPackedAndTheNextRunEndsTheSame) {
    Fresh();
    const std::string oldArea = Files("area"), oldOther = Files("other");
    PackMessageBases();
    const std::string cleanArea = Files("area"), cleanOther = Files("other");
    // If packing changed nothing, the "old or packed" checks below could not tell the two states
    // apart.
    ASSERT_NE(cleanArea, oldArea);
    ASSERT_EQ(keldotest::CheckBase(tree.MsgsDir() + "area"), "");

    const struct {
        FaultOp op;
        const char* name;
        std::uint16_t code;
    } ops[] = {{FaultOp::Write, "write", IoWriteError},  {FaultOp::Sync, "sync", IoWriteError},
               {FaultOp::Create, "create", IoAccessDenied}, {FaultOp::Rename, "rename", IoAccessDenied},
               {FaultOp::Remove, "remove", IoAccessDenied}};
    for (const auto& o : ops) {
        int failed = 0;
        for (std::uint64_t k = 1; k < 100; ++k) {
            SCOPED_TRACE(std::string(o.name) + ":" + std::to_string(k));
            Fresh();
            FaultFailNth(o.op, k, o.code);
            PackMessageBases();
            // Fewer than k calls means the fault was not reached, so a higher k would only repeat
            // a clean run.
            const bool hit = FaultCallCount(o.op) >= k;
            FaultClearAll();
            if (!hit) break;
            ++failed;
            // Without a swap standing, each base is whole: old or packed.
            if (!FileExists(tree.MsgsDir() + "$packtemp$.swp")) {
                // While the marker stands, a base may hold new files beside old ones, so only the
                // next run's result is checked.
                EXPECT_TRUE(Files("area") == oldArea || Files("area") == cleanArea);
                EXPECT_TRUE(Files("other") == oldOther || Files("other") == cleanOther);
                EXPECT_EQ(PackFilesLeft(), std::vector<std::string>{});
            }
            PackMessageBases();
            EXPECT_EQ(Files("area"), cleanArea);
            EXPECT_EQ(Files("other"), cleanOther);
            EXPECT_EQ(keldotest::CheckBase(tree.MsgsDir() + "area"), "");
            EXPECT_EQ(PackFilesLeft(), std::vector<std::string>{});
        }
        // Guards against a loop that ends at once because the operation is never called, which
        // would prove nothing.
        EXPECT_GT(failed, 1) << o.name;
    }
}

}  // namespace
