/*
 * Checks where LoadConfig looks for tavrin.dat, which records it accepts and what it leaves in the
 * caller's record. Each test writes one or more trees whose BBSName tells them apart, so the
 * loaded name shows which directory was used. The expected results are 0 for a loaded record, 1
 * when no whole record could be read, and 2 when the record was read but its version differs. The
 * current directory and the environment variable belong to the whole process, so the fixture sets
 * both before each test and puts the directory back afterwards. The last test covers the path
 * conversion that loading applies.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bbs/data/config.h"
#include "lib/platform/ioresult.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::DataTree;
using testsupport::TempDir;

// Runs each test in its own current directory with `tavrinbbs` unset.
class LoadConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old directory must be noted before the change, since TearDown returns to it.
        saved_ = std::filesystem::current_path();
        std::filesystem::create_directories(cwd_ / "");
        std::filesystem::current_path(cwd_.Path());
        unsetenv("tavrinbbs");
        // A pattern other than zero makes any write visible, even one that only clears the record.
        // The copy in sentinel_ is what CfgUnchanged compares with.
        std::memset(&cfg_, 0xA5, sizeof cfg_);
        std::memcpy(&sentinel_, &cfg_, sizeof cfg_);
    }
    void TearDown() override {
        // Leaves the temporary directory before cwd_ is destroyed with the fixture, which happens
        // after TearDown.
        std::filesystem::current_path(saved_);
        unsetenv("tavrinbbs");
    }

    // A tree whose record names its own directory in BBSName.
    static void WriteTree(const std::string& dir, const std::string& label, const std::string& version = "1.12 A44") {
        DataTree t(dir);
        t.Config.Version.SetClean(version);
        t.Config.BBSName.SetClean(label);
        ASSERT_TRUE(t.WriteConfig(dir));
    }
    bool CfgUnchanged() const { return std::memcmp(&cfg_, &sentinel_, sizeof cfg_) == 0; }

    std::filesystem::path saved_;
    TempDir cwd_;
    TempDir env_;
    RecConfig cfg_;
    RecConfig sentinel_;
};

TEST_F(LoadConfigTest, CurrentDirectoryBeatsEnvironment) {
    WriteTree(cwd_.Path(), "here");
    WriteTree(env_.Path(), "there");
    setenv("tavrinbbs", env_.Path().c_str(), 1);
    EXPECT_EQ(LoadConfig(true, cfg_, false), 0);
    EXPECT_EQ(cfg_.BBSName.Str(), "here");
    EXPECT_EQ(ConfigDir(), std::filesystem::current_path().string() + "/");
}

TEST_F(LoadConfigTest, EnvironmentDirectoryWithOrWithoutSeparator) {
    WriteTree(env_.Path(), "there");
    // Path() ends in a separator; cutting it off gives the bare form, and the loop then adds each
    // kind of separator. All three must come out as the same ConfigDir.
    std::string bare = env_.Path().substr(0, env_.Path().size() - 1);
    for (const std::string& value : {bare, bare + "/", bare + "\\"}) {
        SCOPED_TRACE(value);
        setenv("tavrinbbs", value.c_str(), 1);
        RecConfig cfg{};
        EXPECT_EQ(LoadConfig(true, cfg, false), 0);
        EXPECT_EQ(cfg.BBSName.Str(), "there");
        EXPECT_EQ(ConfigDir(), env_.Path());
    }
}

TEST_F(LoadConfigTest, EnvironmentIgnoredWhenNotAsked) {
    WriteTree(env_.Path(), "there");
    setenv("tavrinbbs", env_.Path().c_str(), 1);
    // The first argument decides whether the variable is looked at. The current directory is empty
    // here, so nothing is found although the variable names a valid tree.
    EXPECT_EQ(LoadConfig(false, cfg_, false), 1);
    EXPECT_TRUE(CfgUnchanged());
}

TEST_F(LoadConfigTest, NoFileAnywhere) {
    setenv("tavrinbbs", env_.Path().c_str(), 1);
    EXPECT_EQ(LoadConfig(true, cfg_, false), 1);
    EXPECT_NE(LastIoError, 0u);
    EXPECT_TRUE(CfgUnchanged());
}

TEST_F(LoadConfigTest, ReusedSystemPathIsUsedEvenWithFileHere) {
    WriteTree(cwd_.Path(), "here");
    WriteTree(env_.Path(), "there");
    RecConfig cfg{};
    // The third argument makes LoadConfig take the directory from the record it is given. The path
    // is stored without its last separator, so that must be supplied while loading.
    cfg.SystemPath.SetClean(env_.Path().substr(0, env_.Path().size() - 1));
    EXPECT_EQ(LoadConfig(true, cfg, true), 0);
    EXPECT_EQ(cfg.BBSName.Str(), "there");
}

TEST_F(LoadConfigTest, VersionMustMatchExactly) {
    // Each entry is a near miss of "1.12 A44": another number, a small letter, no blank, one
    // character short, and empty.
    for (const char* version : {"1.12 A43", "1.12 a44", "1.12A44", "1.12 A4", ""}) {
        SCOPED_TRACE(version);
        WriteTree(cwd_.Path(), "old", version);
        RecConfig cfg{};
        EXPECT_EQ(LoadConfig(true, cfg, false), 2);
        // the record is there for the caller to show
        EXPECT_EQ(cfg.Version.Str(), version);
        EXPECT_EQ(cfg.BBSName.Str(), "old");
    }
}

TEST_F(LoadConfigTest, TheVersionIsTheWholeFieldWithItsLengthByte) {
    // "1.12 A44" in the eight bytes, but a length byte of 9 or 200.
    for (std::uint8_t len : {9, 200, 7}) {
        SCOPED_TRACE(static_cast<int>(len));
        WriteTree(cwd_.Path(), "odd");
        std::string bytes = testsupport::ReadFileBytes(cwd_ / "tavrin.dat");
        // The literal is split in two because a hex escape takes in every hex digit that follows;
        // "\x081" would be read as one character.
        ASSERT_EQ(bytes.substr(0, 9), std::string("\x08" "1.12 A44"));
        bytes[0] = static_cast<char>(len);
        ASSERT_TRUE(testsupport::WriteFileBytes(cwd_ / "tavrin.dat", bytes));
        RecConfig cfg{};
        EXPECT_EQ(LoadConfig(true, cfg, false), 2);
    }
}

TEST_F(LoadConfigTest, ALinkToTheFileCountsAndAFifoDoesNot) {
    WriteTree(env_.Path(), "there");
    setenv("tavrinbbs", env_.Path().c_str(), 1);
    WriteTree(cwd_.Path() + "real/", "linked");
    // The link here is preferred to the tree named by the variable, just as a plain file would be.
    std::filesystem::create_symlink(cwd_.Path() + "real/tavrin.dat", cwd_ / "tavrin.dat");
    RecConfig cfg{};
    EXPECT_EQ(LoadConfig(true, cfg, false), 0);
    EXPECT_EQ(cfg.BBSName.Str(), "linked");
    // A FIFO is passed over (and never opened, which would block).
    std::filesystem::remove(cwd_ / "tavrin.dat");
    // With a FIFO under the name, the search goes on to the environment's directory, hence "there"
    // below.
    ASSERT_EQ(std::system(("mkfifo '" + cwd_.Path() + "tavrin.dat'").c_str()), 0);
    EXPECT_EQ(LoadConfig(true, cfg, false), 0);
    EXPECT_EQ(cfg.BBSName.Str(), "there");
}

TEST_F(LoadConfigTest, ShortFileFailsAndLeavesRecordAlone) {
    WriteTree(cwd_.Path(), "whole");
    std::string whole = testsupport::ReadFileBytes(cwd_ / "tavrin.dat");
    ASSERT_EQ(whole.size(), 5282u);
    // An empty file, one that ends after the version field, and one a single byte short of 5282.
    // The record must not be filled in part, even when the version could be read.
    for (std::size_t size : {std::size_t(0), std::size_t(9), std::size_t(5281)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(testsupport::WriteFileBytes(cwd_ / "tavrin.dat", whole.substr(0, size)));
        EXPECT_EQ(LoadConfig(true, cfg_, false), 1);
        EXPECT_TRUE(CfgUnchanged());
    }
}

TEST_F(LoadConfigTest, LongerFileReadsFirstRecord) {
    WriteTree(cwd_.Path(), "first");
    std::string bytes = testsupport::ReadFileBytes(cwd_ / "tavrin.dat");
    // Bytes after the first 5282 are not an error.
    ASSERT_TRUE(testsupport::WriteFileBytes(cwd_ / "tavrin.dat", bytes + std::string(100, 'z')));
    EXPECT_EQ(LoadConfig(true, cfg_, false), 0);
    EXPECT_EQ(cfg_.BBSName.Str(), "first");
}

TEST_F(LoadConfigTest, StoredPathsBecomeNative) {
    DataTree t(cwd_.Path());
    // Only the separators change; the drive letter stays, so this becomes "C:/BBS/DATA/".
    t.Config.DataPath.SetClean("C:\\BBS\\DATA\\");
    t.Config.OutboundPath.SetClean("\\bbs\\out\\");
    t.Config.QwkNews.SetClean("text\\news.txt");
    t.Config.BBSName.SetClean("A\\B");  // not a path: kept
    ASSERT_TRUE(t.WriteConfig(cwd_.Path()));
    ASSERT_EQ(LoadConfig(true, cfg_, false), 0);
    EXPECT_EQ(cfg_.DataPath.Str(), "C:/BBS/DATA/");
    EXPECT_EQ(cfg_.OutboundPath.Str(), "/bbs/out/");
    EXPECT_EQ(cfg_.QwkNews.Str(), "text/news.txt");
    EXPECT_EQ(cfg_.BBSName.Str(), "A\\B");
}

// NativePath only turns the separators. NativeDir also ends the path with one slash: none is added
// where one stands already, and empty text stays empty, since a lone slash would name the root. It
// does not look at what the path names, so "files\a.txt" gets a slash too.
TEST(NativePaths, SeparatorsTurnedOnce) {
    struct Case {
        const char* stored;
        const char* path;
        const char* dir;
    } cases[] = {
        {"", "", ""},
        {"\\bbs\\data\\", "/bbs/data/", "/bbs/data/"},
        {"/bbs/data", "/bbs/data", "/bbs/data/"},
        {"files\\a.txt", "files/a.txt", "files/a.txt/"},
        {"mixed/dir\\", "mixed/dir/", "mixed/dir/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(NativePath(c.stored), c.path);
        EXPECT_EQ(NativeDir(c.stored), c.dir);
        // The same text from a record field must give the same directory as from a C string.
        PString<40> field{};
        field.Set(c.stored);
        EXPECT_EQ(NativeDir(field), c.dir);
    }
}

}  // namespace
