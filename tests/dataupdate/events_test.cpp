#include <gtest/gtest.h>

#include <string>

#include "dataupdate/records.h"
#include "dataupdate/steps.h"
#include "lib/platform/faults.h"
#include "tests/dataupdate/step_fixture.h"

namespace {

using dutest::Diff;
using dutest::ReadRecordsOf;
using dutest::Snapshot;
using testsupport::FileExists;

std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

class EventStepTest : public dutest::StepTest {};

TEST_F(EventStepTest, EventsAreNumberedAndCarryTheirSecondTextTwice) {
    testsupport::OldEvent e{7, "Nightly", "first text", std::string(160, 'S'), {}};
    e.Raw = {{42, "\x2a"}, {43, "\x01\x02"}, {45, "ABCDEFG"}, {374, "\xee"}, {375, "\x33"}, {376, "WXYZ"},
             {380, "\x44"}, {381, std::string(31, '\xee')}};
    tree.Events = {e, {0, "second", "", "", {}}, {0, "third", "", "", {}}};
    WriteTree();
    ASSERT_TRUE(ConvertEvents(ctx));
    EXPECT_EQ(Console(), "Updating Event records to 1.12 : Success\n");
    auto events = ReadRecordsOf<RecEvent>(Data("event.new"));
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(+events[static_cast<std::size_t>(i)].Number, i + 1);
    const RecEvent& n = events[0];
    EXPECT_EQ(+n.Field4, 7);
    EXPECT_EQ(+n.Reserved5, 0);
    EXPECT_EQ(n.Name.Str(), "Nightly");
    EXPECT_EQ(+n.Field47, 0x2a);
    EXPECT_EQ(Bytes(n.Field48, 2), "\x01\x02");
    EXPECT_EQ(Bytes(n.Field50, 7), "ABCDEFG");
    EXPECT_EQ(n.Text57.Str(), "first text");
    EXPECT_EQ(n.Text218.Str(), std::string(160, 'S'));
    EXPECT_EQ(n.Text379.Str(), std::string(160, 'S'));
    EXPECT_EQ(+n.Field540, 0x33);
    EXPECT_EQ(Bytes(n.Reserved541, 6), std::string(6, '\0'));
    EXPECT_EQ(Bytes(n.Field547, 4), "WXYZ");
    EXPECT_EQ(+n.Field551, 0x44);
    EXPECT_EQ(Bytes(n.Reserved552, 88), std::string(88, '\0'));
    EXPECT_EQ(events[2].Name.Str(), "third");
}

TEST_F(EventStepTest, ServersGetTheirFieldsMovedAndOneWebDirectory) {
    testsupport::OldServer s{3, "Telnet", "host.example", "abcdef", {}};
    s.Raw = {{61, "\x61"}, {62, "\x62\x63\x64\x65"}, {73, "\x73\x74"}, {75, "\x75\x76"}, {77, "\x77"},
             {78, "\x78"}, {79, "\x79\x7a"}, {81, "\x81"}, {82, "\x82"}, {83, "\x83"}, {84, "\x84\x85"},
             {86, "\x86"}, {87, "\x87\x88"}, {89, "\x89"}, {90, "\x90"}, {91, "\x91"}, {92, "\x92"}, {93, "\x93"},
             {94, std::string(34, '\xee')}};
    tree.Servers = {s, {1, "FTP", "", "", {}}};
    WriteTree();
    ASSERT_TRUE(ConvertServers(ctx));
    EXPECT_EQ(Console(), "Updating Server records to 1.12 : Success\n");
    auto servers = ReadRecordsOf<RecServer>(Data("servers.new"));
    ASSERT_EQ(servers.size(), 2u);
    const RecServer& n = servers[0];
    EXPECT_EQ(+n.Field0, 3);
    EXPECT_EQ(n.Name.Str(), "Telnet");
    EXPECT_EQ(n.Field21.Str(), "host.example");
    EXPECT_EQ(+n.Field61, 0x61);
    EXPECT_EQ(Bytes(n.Field62, 4), "\x62\x63\x64\x65");
    // The six characters fit the wider field unchanged.
    EXPECT_EQ(n.Field66.Str(), "abcdef");
    EXPECT_EQ(Bytes(n.Field75, 2), "\x73\x74");
    EXPECT_EQ(Bytes(n.Field77, 2), "\x75\x76");
    EXPECT_EQ(+n.Field79, 0x77);
    EXPECT_EQ(+n.Field80, 0x78);
    EXPECT_EQ(Bytes(n.Field81, 2), "\x79\x7a");
    EXPECT_EQ(Bytes(n.Field83, 2), "\x84\x85");
    EXPECT_EQ(+n.Field85, 0x86);
    EXPECT_EQ(+n.Field86, 0x92);
    EXPECT_EQ(+n.Field87, 0x81);
    EXPECT_EQ(+n.Field88, 0x82);
    EXPECT_EQ(+n.Field89, 0x83);
    EXPECT_EQ(Bytes(n.Field90, 2), "\x87\x88");
    EXPECT_EQ(+n.Field92, 0x89);
    EXPECT_EQ(+n.Field93, 0x90);
    EXPECT_EQ(+n.Field94, 0x91);
    EXPECT_EQ(+n.Field95, 0x93);
    EXPECT_EQ(n.WebRoot.Str(), tree.SystemPath + "webroot/");
    EXPECT_EQ(servers[1].WebRoot.Str(), tree.SystemPath + "webroot/");
    EXPECT_EQ(Bytes(n.Reserved177, sizeof n.Reserved177), std::string(sizeof n.Reserved177, '\0'));
}

TEST_F(EventStepTest, MissingFilesCountAsSuccess) {
    tree.Skip = {"event.dat", "servers.dat"};
    WriteTree();
    EXPECT_TRUE(ConvertEvents(ctx));
    EXPECT_TRUE(ConvertServers(ctx));
    EXPECT_EQ(Console(), "Updating Event records to 1.12 : File not found\n"
                         "Updating Server records to 1.12 : File not found\n");
    EXPECT_TRUE(ctx.Commit.Empty());
}

TEST_F(EventStepTest, AWebDirectoryTooLongForItsFieldIsRefused) {
    tree.Servers = {{1, "Telnet", "", "", {}}};
    WriteTree();
    ctx.SystemDir = "/" + std::string(73, 'x') + "/";
    EXPECT_FALSE(ConvertServers(ctx));
    EXPECT_EQ(Console(), "Updating Server records to 1.12 : WEB ROOT PATH TOO LONG\n");
    EXPECT_FALSE(FileExists(Data("servers.new")));
}

TEST_F(EventStepTest, AFailedWriteLeavesTheOldFiles) {
    tree.Events = {{1, "e", "", "", {}}};
    tree.Servers = {{1, "s", "", "", {}}};
    WriteTree();
    const auto files = Snapshot(dir.Path());
    FaultFailNth(FaultOp::Write, 1, 101);
    EXPECT_FALSE(ConvertEvents(ctx));
    FaultFailNth(FaultOp::Sync, 1, 101);
    EXPECT_FALSE(ConvertServers(ctx));
    EXPECT_EQ(Console(), "Updating Event records to 1.12 : UNABLE TO WRITE EVENT.NEW\n"
                         "Updating Server records to 1.12 : UNABLE TO WRITE SERVERS.NEW\n");
    EXPECT_EQ(Diff(files, Snapshot(dir.Path())), "");
}

}  // namespace
