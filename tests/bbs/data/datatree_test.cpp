// The data tree builder puts each file where the configuration says and
// writes the records as given.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bbs/data/config.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::DataTree;
using testsupport::ReadFileBytes;

// Fills a tree with a few records of several kinds, writes it, and checks the files by size and by
// single bytes at the offsets that records_test.cpp also uses.
TEST(DataTree, WritesEveryFileWhereConfigSays) {
    testsupport::TempDir dir;
    DataTree t(dir.Path());
    t.AddUser(1, "Sysop");
    t.AddUser(2, "Joe", "Joe Doe");
    t.AddMessageBase(1, "general");
    t.AddMessageBase(2, "fidotest", "FIDOTEST", kNetTypeEchomail);
    t.AddFileBase(1, "utils", "UTILS");
    // AddEchoNode returns the node it added, so the level is set in the tree before Write.
    t.AddEchoNode(5, RecNetAddress{2, 250, 2, 0}).AccessLevel = 20;
    RecArchive zip{};
    zip.Active = 1;
    zip.Ext.SetClean("ZIP");
    t.Archives.push_back(zip);
    t.SetChatNode(2, true, "Joe");
    ASSERT_TRUE(t.Write());

    // The configuration loads from the root and names the tree's directories.
    RecConfig cfg{};
    // Loading through SystemPath keeps the test independent of the current directory.
    cfg.SystemPath.SetClean(dir.Path());
    ASSERT_EQ(LoadConfig(false, cfg, true), 0);
    EXPECT_EQ(cfg.DataPath.Str(), dir.Path() + "data/");
    EXPECT_EQ(cfg.NetAddress[0].Zone, 2);

    const std::string data = dir.Path() + "data/";
    // Each size is the record count times the record size: two users of 1536 bytes, two bases of
    // 768, and one file base of 640.
    EXPECT_EQ(ReadFileBytes(data + "users.dat").size(), 2u * 1536);
    EXPECT_EQ(ReadFileBytes(data + "mbases.dat").size(), 2u * 768);
    EXPECT_EQ(ReadFileBytes(data + "fbases.dat").size(), 640u);
    EXPECT_EQ(ReadFileBytes(data + "archive.dat").size(), 281u);

    std::string nodes = ReadFileBytes(data + "echonode.dat");
    ASSERT_EQ(nodes.size(), 901u);
    EXPECT_EQ(nodes[0], 5);
    EXPECT_EQ(nodes[40], 1);    // active
    EXPECT_EQ(nodes[45], 2);    // node number
    EXPECT_EQ(nodes[779], 20);  // level

    std::string mb = ReadFileBytes(data + "mbases.dat");
    // The second base starts at 768 and its tag lies 585 bytes further on, as a length byte of 8
    // and the text.
    EXPECT_EQ(mb.substr(768 + 585, 9), std::string("\x08" "FIDOTEST"));
    // The length byte counts the directory and the 5 characters of "msgs/".
    EXPECT_EQ(mb.substr(179, 1 + dir.Path().size() + 5), std::string(1, char(dir.Path().size() + 5)) + dir.Path() + "msgs/");

    std::string chat = ReadFileBytes(data + "chat2.dat");
    ASSERT_EQ(chat.size(), 127u);
    // The active byte, then a length of 3 and the name. Only node 2 was set, so there is no
    // chat1.dat.
    EXPECT_EQ(chat.substr(0, 5), std::string("\x01\x03Joe", 5));
    EXPECT_FALSE(testsupport::FileExists(data + "chat1.dat"));
    EXPECT_TRUE(testsupport::FileExists(dir.Path() + "semaphore/"));
}

TEST(DataTree, SkippedFilesAreNotWritten) {
    testsupport::TempDir dir;
    DataTree t(dir.Path());
    t.Skip = {"users.dat", "archive.dat"};
    ASSERT_TRUE(t.Write());
    EXPECT_FALSE(testsupport::FileExists(t.DataDir() + "users.dat"));
    EXPECT_FALSE(testsupport::FileExists(t.DataDir() + "archive.dat"));
    EXPECT_TRUE(testsupport::FileExists(t.DataDir() + "mbases.dat"));
    // A file that is not skipped is written even without records, and is then empty.
    EXPECT_EQ(ReadFileBytes(t.DataDir() + "mbases.dat").size(), 0u);
}

TEST(DataTree, BackslashPathsNameTheSameDirectories) {
    testsupport::TempDir dir;
    testsupport::TempDir cwd;
    const auto saved = std::filesystem::current_path();
    // On POSIX systems a backslash is an ordinary character in a name, so a path left unconverted
    // would be made here, in an empty directory where it shows.
    std::filesystem::current_path(cwd.Path());
    DataTree t(dir.Path());
    std::string stored = dir.Path() + "other/msgs/";
    for (char& c : stored)
        if (c == '/') c = '\\';
    t.AddMessageBase(1, "general").Path.SetClean(stored);
    // The result is kept and checked only after the directory is restored, because a failed ASSERT
    // would return before that.
    const bool written = t.Write();
    std::filesystem::current_path(saved);
    ASSERT_TRUE(written);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "other/msgs"));
    // nothing named after the stored text beside the program
    EXPECT_TRUE(std::filesystem::is_empty(cwd.Path()));
}

}  // namespace
