/*
 * Checks the table of links loaded from the node records, the temporary packets written through
 * those links, and the busy flag files that claim nodes in the outbound directories. Each test
 * puts its node records on disk first, because the code under test loads them from the data
 * directory rather than from the test's tree. The link tests then open, fill and close packets and
 * compare the resulting files byte for byte. The flag tests drive Acquire and Release, with an
 * injected sleeper replacing the wait between passes so that a test can count the waits or change
 * the directory during one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bbs/outbound/outbound.h"
#include "lib/platform/signals.h"
#include "tests/bbs/outbound/outbound_fixture.h"

namespace {

namespace fs = std::filesystem;
using outboundtest::OutboundTest;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// A point left out is zero, which stands for the node itself.
RecNetAddress A(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) { return {z, n, f, p}; }

// ---- Links and temporary packets ----------------------------------------------

TEST_F(OutboundTest, LinksAreTheActiveNodesAndUnpackedNodesGetTheirOwnPacketName) {
    // Nodes 4 and 7 have an archive type, node 5 is inactive and node 6 is left without an
    // archiver, so one load covers the three cases.
    tree.AddEchoNode(4, A(2, 250, 2)).ArchiveType.SetClean("ZIP");
    tree.AddEchoNode(5, A(2, 250, 3)).Active = 0;
    tree.AddEchoNode(6, A(2, 250, 4, 1));
    tree.AddEchoNode(7, A(2, 250, 5)).ArchiveType.SetClean("ZIP");
    WriteTree();
    TEchoMailLinks links;
    LoadEchoMailLinks(links, "1234abcd", Logger());
    ASSERT_EQ(links.size(), 3u);
    // The inactive node 5 is skipped, not left as a gap: position 1 holds node 6, so a position in
    // the table is not a node index.
    EXPECT_EQ(links[0].Node.Index, 4);
    EXPECT_EQ(links[1].Node.Index, 6);
    EXPECT_EQ(links[2].Node.Index, 7);
    EXPECT_EQ(links[0].PacketName, "1234abcd");
    EXPECT_EQ(links[2].PacketName, "1234abcd");
    // Node 6 has no archiver, so it gets a generated name, still eight characters long, instead of
    // the one shared by the archived links.
    EXPECT_NE(links[1].PacketName, "1234abcd");
    EXPECT_EQ(links[1].PacketName.size(), 8u);
    EXPECT_FALSE(links[0].OutPacket);
    std::vector<std::string> texts;
    for (const auto& l : log) {
        EXPECT_EQ(l.Level, 3);
        EXPECT_EQ(l.Marker, '-');
        texts.push_back(l.Text);
    }
    // The point is written only when it is not zero: 2:250/4.1 against 2:250/2.
    EXPECT_EQ(texts, (std::vector<std::string>{"LINKS:", "  Node 4 2:250/2@fidonet", "  Node 6 2:250/4.1@fidonet",
                                               "  Node 7 2:250/5@fidonet"}));

    // A missing echonode.dat gives an empty table.
    fs::remove(tree.DataDir() + "echonode.dat");
    // The table still holds three links from the first load, so an empty result also shows that
    // loading clears it first.
    LoadEchoMailLinks(links, "1234abcd", {});
    EXPECT_TRUE(links.empty());
}

TEST_F(OutboundTest, TemporaryPacketIsCreatedAfreshAndEndsWithTwoZeroBytes) {
    tree.AddEchoNode(3, A(2, 250, 2)).ArchiveType.SetClean("ZIP");
    WriteTree();
    TEchoMailLinks links;
    LoadEchoMailLinks(links, "0000aaaa", {});
    // A reference, not a copy: CloseLinkPackets below works on the table and has to see the packet
    // opened through this link.
    TEchoMailLinkRec& link = links[0];
    // A file left under the name the link would use is not written into.
    ASSERT_TRUE(WriteFileBytes(TempDir() + "0000aaaa.3", "someone else's"));
    // The extension is the node index, 3. As 0000aaaa.3 is taken, opening has to move the link to
    // another name.
    ASSERT_TRUE(OpenLinkPacket(link, TempDir()));
    ASSERT_TRUE(link.OutPacket);
    EXPECT_NE(link.PacketName, "0000aaaa");
    EXPECT_EQ(ReadFileBytes(TempDir() + "0000aaaa.3"), "someone else's");
    ASSERT_EQ(link.Packets.size(), 1u);
    EXPECT_EQ(link.Packets[0].FileName, link.PacketName + ".3");
    EXPECT_EQ(LinkPacketPath(link, TempDir()), TempDir() + link.Packets[0].FileName);
    ASSERT_TRUE(link.OutPacket->WriteBlock("HDR", 3));
    // Kept before closing, because closing with true gives the link a new PacketName while the
    // finished file stays under the old one.
    const std::string first = link.PacketName;
    EXPECT_TRUE(CloseLinkPacket(link, true));
    EXPECT_FALSE(link.OutPacket);
    EXPECT_TRUE(link.Packets[0].Complete);
    // The length is given because the literal holds zero bytes: three written bytes plus the two
    // that closing adds.
    EXPECT_EQ(ReadFileBytes(TempDir() + first + ".3"), std::string("HDR\0\0", 5));
    // The size rule's fresh name: the next packet is another file.
    EXPECT_NE(link.PacketName, first);
    ASSERT_TRUE(OpenLinkPacket(link, TempDir()));
    EXPECT_TRUE(CloseLinkPackets(links));
    ASSERT_EQ(link.Packets.size(), 2u);
    EXPECT_NE(link.Packets[1].FileName, link.Packets[0].FileName);
    // Nothing was written to the second packet, so the end bytes are its whole content.
    EXPECT_EQ(ReadFileBytes(TempDir() + link.Packets[1].FileName), std::string(2, '\0'));
}

TEST_F(OutboundTest, PacketWhoseWriteFailedIsNotComplete) {
    tree.AddEchoNode(3, A(2, 250, 2));
    WriteTree();
    TEchoMailLinks links;
    LoadEchoMailLinks(links, "0000aaaa", {});
    ASSERT_TRUE(OpenLinkPacket(links[0], TempDir()));
    links[0].OutPacket->WriteBlock("HDR", 3);
    // Armed only after the header bytes went through, so the first write to fail is one made while
    // closing.
    FaultFailNth(FaultOp::Write, 1, 101);
    EXPECT_FALSE(CloseLinkPacket(links[0]));
    // The failed packet stays in the link's list, and Complete is what tells it from a finished
    // one.
    EXPECT_FALSE(links[0].Packets[0].Complete);
}

// ---- Node busy flags ------------------------------------------------------------

class BusyFlagsTest : public OutboundTest {
protected:
    // Nodes 2 and 3 of net 250 give the flags 00fa0002 and 00fa0003, since 250 is 00fa in hex. The
    // records are only in memory here; each test writes the tree itself, after any changes of its
    // own.
    void SetUp() override {
        OutboundTest::SetUp();
        tree.AddEchoNode(1, A(2, 250, 2));
        tree.AddEchoNode(2, A(2, 250, 3));
    }
    std::string Flag(const std::string& hex) const { return Outbound() + hex + ".bsy"; }
    // A sleeper that counts its calls and may act on them.
    BusySleeper Sleeper(std::function<void(int)> onCall = {}) {
        // onCall is captured by value because the parameter is gone once Sleeper returns. The
        // fixture is captured by pointer, so the sleeper must not outlive the test.
        return [this, onCall](std::uint32_t ms) {
            EXPECT_EQ(ms, 1000u);
            // Counted before the callback runs, so the callback sees 1 during the first wait.
            ++sleeps;
            if (onCall) onCall(sleeps);
        };
    }
    int sleeps = 0;
};

TEST_F(BusyFlagsTest, AllFreeFlagsAreTakenAtOnceAndReleased) {
    WriteTree();
    {
        TNodeBusyFlags flags(Sleeper());
        ASSERT_TRUE(flags.Acquire());
        EXPECT_EQ(flags.HeldCount(), 2u);
        // Our own flags hold just a line end, which lets the other tests tell them from a mailer's
        // flag by content.
        EXPECT_EQ(ReadFileBytes(Flag("00fa0002")), "\r\n");
        EXPECT_TRUE(FileExists(Flag("00fa0003")));
        flags.Release();
        EXPECT_FALSE(FileExists(Flag("00fa0002")));
        EXPECT_FALSE(FileExists(Flag("00fa0003")));
    }
    EXPECT_EQ(sleeps, 0);
}

TEST_F(BusyFlagsTest, NoActiveNodeOrNoFileTakesNothing) {
    tree.EchoNodes[0].Active = 0;
    tree.EchoNodes[1].Active = 0;
    WriteTree();
    TNodeBusyFlags flags(Sleeper());
    // Having nothing to claim counts as success, not as a failure to get the flags.
    EXPECT_TRUE(flags.Acquire());
    EXPECT_EQ(flags.HeldCount(), 0u);
    fs::remove(tree.DataDir() + "echonode.dat");
    EXPECT_TRUE(flags.Acquire());
    EXPECT_EQ(flags.HeldCount(), 0u);
    EXPECT_EQ(sleeps, 0);
    EXPECT_TRUE(fs::is_empty(Outbound()));
}

TEST_F(BusyFlagsTest, FreshForeignFlagFailsAfterSixtyPassesAndTakenFlagsGo) {
    WriteTree();
    ASSERT_TRUE(WriteFileBytes(Flag("00fa0003"), "mailer\r\n"));
    TNodeBusyFlags flags(Sleeper());
    EXPECT_FALSE(flags.Acquire());
    // Sixty passes have 59 waits between them; there is no wait after the last pass.
    EXPECT_EQ(sleeps, 59);
    EXPECT_EQ(flags.HeldCount(), 0u);
    // Busy nodes are reported by their flag path without the .bsy extension.
    EXPECT_EQ(flags.Busy(), std::vector<std::string>{Outbound() + "00fa0003"});
    // Acquiring is all or nothing: the flag that was free is given up when the other stays busy.
    EXPECT_FALSE(FileExists(Flag("00fa0002")));
    EXPECT_EQ(ReadFileBytes(Flag("00fa0003")), "mailer\r\n");
}

TEST_F(BusyFlagsTest, FlagFreedWhileWaitingIsTakenInTheNextPass) {
    WriteTree();
    ASSERT_TRUE(WriteFileBytes(Flag("00fa0003"), "mailer\r\n"));
    // The foreign flag goes during the third wait, so the fourth pass finds it free.
    TNodeBusyFlags flags(Sleeper([&](int n) {
        if (n == 3) fs::remove(Flag("00fa0003"));
    }));
    ASSERT_TRUE(flags.Acquire());
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(flags.HeldCount(), 2u);
    EXPECT_EQ(ReadFileBytes(Flag("00fa0003")), "\r\n");
}

TEST_F(BusyFlagsTest, StaleFlagIsReplacedAndAFlagJustInsideTheLimitIsBusy) {
    WriteTree();
    ASSERT_TRUE(WriteFileBytes(Flag("00fa0002"), "old\r\n"));
    ASSERT_TRUE(WriteFileBytes(Flag("00fa0003"), "old\r\n"));
    // Ages against the fixed clock.
    auto setAge = [&](const std::string& path, std::int64_t age) {
        ASSERT_EQ(FsSetFileTime(path, outboundtest::kSundayNoon - age), IoOk);
    };
    // A flag is stale only when older than 7200 seconds: 7201 is replaced, exactly 7200 still
    // counts as busy. The test's sleeper does not move the clock, so the second age stays at the
    // limit through all passes.
    setAge(Flag("00fa0002"), 7201);
    setAge(Flag("00fa0003"), 7200);
    TNodeBusyFlags flags(Sleeper());
    EXPECT_FALSE(flags.Acquire());
    EXPECT_EQ(flags.Busy(), std::vector<std::string>{Outbound() + "00fa0003"});
    // Its stale flag was ours for a while and went with the rest.
    EXPECT_FALSE(FileExists(Flag("00fa0002")));

    setAge(Flag("00fa0003"), 7201);
    // The same object can try again after a failed Acquire.
    EXPECT_TRUE(flags.Acquire());
    EXPECT_EQ(ReadFileBytes(Flag("00fa0003")), "\r\n");
}

TEST_F(BusyFlagsTest, TwoRecordsOfOneAddressShareOneFlag) {
    // Same address as record 1, so three records need two flags. Without merging them, the third
    // would find our own flag and wait on it.
    tree.AddEchoNode(3, A(2, 250, 2));
    WriteTree();
    TNodeBusyFlags flags(Sleeper());
    ASSERT_TRUE(flags.Acquire());
    EXPECT_EQ(flags.HeldCount(), 2u);
    EXPECT_EQ(sleeps, 0);
}

TEST_F(BusyFlagsTest, MissingOutboundDirectoriesAreMadeAndAFlagThatCannotBeMadeIsBusy) {
    // Zone 3 has its own directory, fidonet.003, and a point's flag lies in a subdirectory named
    // after its node: net 10 and node 1 give 000a0001.pnt.
    tree.AddEchoNode(3, A(3, 10, 1, 4));
    WriteTree();
    {
        TNodeBusyFlags flags(Sleeper());
        ASSERT_TRUE(flags.Acquire());
        EXPECT_TRUE(FileExists(dir.Path() + "fidonet.003/000a0001.pnt/00000004.bsy"));
    }
    EXPECT_FALSE(FileExists(dir.Path() + "fidonet.003/000a0001.pnt/00000004.bsy"));
    // A file where the directory should be: the flag cannot be made.
    fs::remove_all(dir.Path() + "fidonet.003");
    ASSERT_TRUE(WriteFileBytes(dir.Path() + "fidonet.003", "x"));
    TNodeBusyFlags flags(Sleeper());
    EXPECT_FALSE(flags.Acquire());
    EXPECT_EQ(flags.Busy(), std::vector<std::string>{dir.Path() + "fidonet.003/000a0001.pnt/00000004"});
    EXPECT_FALSE(FileExists(Flag("00fa0002")));
}

TEST_F(BusyFlagsTest, EveryWayOutReleasesTheFlags) {
    WriteTree();
    try {
        TNodeBusyFlags flags(Sleeper());
        ASSERT_TRUE(flags.Acquire());
        // Release is not called; unwinding destroys flags, and the destructor has to remove the
        // files.
        throw std::runtime_error("run-time error");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(FileExists(Flag("00fa0002")));
    EXPECT_FALSE(FileExists(Flag("00fa0003")));
}

TEST_F(BusyFlagsTest, SignalPathRemovesTheFlagsHeld) {
    WriteTree();
    TNodeBusyFlags flags(Sleeper());
    ASSERT_TRUE(flags.Acquire());
    // Takes no object, so it works from a table shared by the whole process.
    ReleaseNodeBusyFlagsFromSignal();
    EXPECT_FALSE(FileExists(Flag("00fa0002")));
    EXPECT_FALSE(FileExists(Flag("00fa0003")));
    // Released flags are off the signal path's table.
    flags.Release();
    ASSERT_TRUE(WriteFileBytes(Flag("00fa0002"), "mailer\r\n"));
    ReleaseNodeBusyFlagsFromSignal();
    EXPECT_TRUE(FileExists(Flag("00fa0002")));
}

TEST_F(BusyFlagsTest, FlagAnotherProgramMadeMeanwhileIsNotRemoved) {
    WriteTree();
    TNodeBusyFlags flags(Sleeper());
    ASSERT_TRUE(flags.Acquire());
    // Ours was taken away (as stale) and the mailer made its own.
    fs::remove(Flag("00fa0002"));
    // Same name but a different file, so the name alone cannot decide what Release removes.
    ASSERT_TRUE(WriteFileBytes(Flag("00fa0002"), "mailer\r\n"));
    flags.Release();
    EXPECT_EQ(ReadFileBytes(Flag("00fa0002")), "mailer\r\n");
    EXPECT_FALSE(FileExists(Flag("00fa0003")));
}

TEST_F(BusyFlagsTest, StopRequestEndsTheWait) {
    WriteTree();
    ASSERT_TRUE(WriteFileBytes(Flag("00fa0003"), "mailer\r\n"));
    TNodeBusyFlags flags(Sleeper([](int n) {
        if (n == 2) RequestStop();
    }));
    EXPECT_FALSE(flags.Acquire());
    // The request outlives this test's objects, so it has to be cleared or later waits would end
    // early.
    ClearStopRequest();
    EXPECT_EQ(sleeps, 2);
    EXPECT_FALSE(FileExists(Flag("00fa0002")));
}

TEST_F(BusyFlagsTest, DefaultSleeperFollowsTheFixedClock) {
    WriteTree();
    ASSERT_TRUE(WriteFileBytes(Flag("00fa0003"), "mailer\r\n"));
    // Age zero at the start and at most 59 seconds at the end, far below the stale limit.
    ASSERT_EQ(FsSetFileTime(Flag("00fa0003"), outboundtest::kSundayNoon), IoOk);
    TNodeBusyFlags flags;
    EXPECT_FALSE(flags.Acquire());
    // The default sleeper moved the fixed clock by one second for each of the 59 waits.
    EXPECT_EQ(ClockNowSeconds(), outboundtest::kSundayNoon + 59);
}

}  // namespace

TEST_F(BusyFlagsTest, TheSignalPathSparesAFlagAnotherProgramMadeMeanwhile) {
    WriteTree();
    TNodeBusyFlags flags(Sleeper());
    ASSERT_TRUE(flags.Acquire());
    fs::remove(Flag("00fa0002"));
    ASSERT_TRUE(WriteFileBytes(Flag("00fa0002"), "mailer\r\n"));
    // The signal path has to make the same ownership check as Release: the mailer's flag stays,
    // ours goes.
    ReleaseNodeBusyFlagsFromSignal();
    EXPECT_EQ(ReadFileBytes(Flag("00fa0002")), "mailer\r\n");
    EXPECT_FALSE(FileExists(Flag("00fa0003")));
}
