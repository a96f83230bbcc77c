// A stop asked for before the base work begins: the message base processes
// return without touching a base (run in-process, as keldo calls them).
#include <gtest/gtest.h>

#include <string>

#include "bbs/data/config.h"
#include "keldo/link_messages.h"
#include "keldo/pack_msgbases.h"
#include "keldo/program.h"
#include "lib/platform/signals.h"
#include "tests/keldo/jam_raw.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadFileBytes;

TEST(StopRequest, PackAndLinkLeaveTheBasesAsTheyWere) {
    testsupport::TempDir dir;
    testsupport::DataTree tree(dir.Path());
    tree.AddUser(1, "Sysop");
    tree.AddMessageBase(0, "first", "FIRST", kNetTypeEchomail);
    tree.AddMessageBase(1, "echo", "ECHO", kNetTypeEchomail);
    ASSERT_TRUE(tree.Write());
    keldotest::RawBase b;
    for (int i = 0; i < 4; ++i) {
        b.Messages.push_back(keldotest::Raw("A", "B", "s" + std::to_string(i)));
        b.Messages.back().Header.MsgIdCrc = 7;
        b.Messages.back().Header.ReplyCrc = i == 0 ? 0xFFFFFFFFu : 7;
        b.Messages.back().Deleted = i == 2;
    }
    const std::string stem = tree.MsgsDir() + "echo";
    ASSERT_TRUE(b.Write(stem));
    const std::string before = ReadFileBytes(stem + ".jhr") + ReadFileBytes(stem + ".jdx");
    Config = tree.Config;
    ::TempDir = dir.Path();
    RequestStop();
    PackMessageBases();
    LinkMessages();
    ClearStopRequest();
    EXPECT_EQ(ReadFileBytes(stem + ".jhr") + ReadFileBytes(stem + ".jdx"), before);
    // Without the stop both do their work.
    PackMessageBases();
    LinkMessages();
    EXPECT_NE(ReadFileBytes(stem + ".jhr") + ReadFileBytes(stem + ".jdx"), before);
    EXPECT_EQ(keldotest::CheckBase(stem), "");
    Config = RecConfig{};
}

}  // namespace
