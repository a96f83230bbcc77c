// ExportEchoMail called in this test's own process with a stop already
// asked for: no message goes out or is marked, the new-mail flag stays for
// the next run, and no node flag is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bbs/data/config.h"
#include "keldo/export_echomail.h"
#include "keldo/program.h"
#include "lib/platform/signals.h"
#include "tests/support/datatree.h"
#include "tests/support/echomail.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;

TEST(ExportEchoMailOnStop, NothingIsSentOrMarked) {
    testsupport::TempDir dir;
    testsupport::DataTree tree(dir.Path());
    tree.AddEchoNode(1, RecNetAddress{2, 250, 10, 0});
    tree.AddMessageBase(1, "echo", "ECHO", kNetTypeEchomail);
    ASSERT_TRUE(tree.Write());
    const std::string stem = tree.MsgsDir() + "echo";
    ASSERT_TRUE(testsupport::WriteFileBytes(stem + ".lnk", std::string("\x01\0\0\0", 4)));
    ASSERT_TRUE(testsupport::WriteJamMessages(stem, {testsupport::JamMessageSpec{}}, dir.Path()));
    const std::string flag = tree.Config.SemaphorePath.Str() + "echomail.out";
    ASSERT_TRUE(testsupport::WriteFileBytes(flag, ""));
    const std::string before = ReadFileBytes(stem + ".jhr");
    Config = tree.Config;
    ::TempDir = dir / "temputil/";
    std::filesystem::create_directories(::TempDir);

    RequestStop();
    ExportEchoMail();
    ClearStopRequest();
    EXPECT_EQ(ReadFileBytes(stem + ".jhr"), before);
    EXPECT_FALSE(FileExists(stem + ".xlr"));
    EXPECT_TRUE(FileExists(flag));
    EXPECT_TRUE(std::filesystem::is_empty(tree.Config.OutboundPath.Str()));

    // Without the stop the message goes.
    ExportEchoMail();
    EXPECT_NE(ReadFileBytes(stem + ".jhr"), before);
    EXPECT_EQ(testsupport::ReadJamMessages(stem).at(0).Attribute & 0x10, 0x10u);
    EXPECT_FALSE(FileExists(flag));
    EXPECT_TRUE(FileExists(tree.Config.OutboundPath.Str() + "00fa000a.flo"));
    Config = RecConfig{};
}

}  // namespace
