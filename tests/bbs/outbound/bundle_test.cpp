/*
 * Runs BundleOutbound on a scratch tree and checks where each packet ends up: in a zip bundle,
 * unpacked in the outbound, or left in the temporary directory. A test sets up node records,
 * writes the tree, loads the links, writes packets for them and then bundles, in that order,
 * because the links are loaded from what was written. The outcome is read back from the returned
 * counters, the flow file, the stored node record, the log and the bundle itself, which is opened
 * with unzip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/outbound/outbound.h"
#include "lib/platform/process.h"
#include "tests/bbs/outbound/outbound_fixture.h"
#include "tests/support/archivers.h"

namespace {

namespace fs = std::filesystem;
using outboundtest::OutboundTest;
using testsupport::CaptureCommand;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

RecNetAddress A(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) { return {z, n, f, p}; }

const RecNetAddress kOwn = A(2, 250, 1);
const RecNetAddress kLink = A(2, 250, 2);
// ArcmailBundleName(2:250/1, 2:250/2).
const char* const kStem = "0000ffff";

// Cuts at each line feed and drops one carriage return before it. A last line without a line end
// is still returned, while a closing line end adds no empty entry: "a\r\nb\r\n" gives a and b.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        start = nl + 1;
    }
    return out;
}

// Names inside a zip, sorted.
std::vector<std::string> ZipMembers(const std::string& zip) {
    auto names = Lines(CaptureCommand("unzip -Z1 " + ShellQuote(zip) + " 2>/dev/null"));
    std::sort(names.begin(), names.end());
    return names;
}

std::string ZipMember(const std::string& zip, const std::string& member) {
    return CaptureCommand("unzip -p " + ShellQuote(zip) + " " + ShellQuote(member));
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    // The names come out in the order DirContents yields them, and the expected lists in the tests
    // are written in name order to match.
    for (const auto& [name, data] : outboundtest::DirContents(dir)) names.push_back(name);
    return names;
}

class BundleTest : public OutboundTest {
protected:
    void SetUp() override {
        OutboundTest::SetUp();
        // A fatal failure here makes gtest skip the test body, so no test goes on to run a missing
        // zip.
        ASSERT_TRUE(fs::exists(testsupport::kZipProgram)) << "zip is installed by the test script";
        tree.Archives.push_back(testsupport::ZipArchiver());
    }
    // Hands back the record held in the tree, so a test can still change fields such as
    // BundleWeekday. That has to happen before WriteTree, or be followed by WriteNodes, to reach
    // the file.
    RecEchoNode& Link(std::int32_t index = 1, RecNetAddress addr = kLink, const char* archive = "ZIP") {
        RecEchoNode& n = tree.AddEchoNode(index, addr);
        n.ArchiveType.SetClean(archive);
        return n;
    }
    // A stored zip of about kb whole kilobytes holding the member "old".
    void MakeBundle(const std::string& path, std::int64_t kb) {
        const std::string scratch = dir.Path() + "scratch/";
        fs::create_directories(scratch);
        // Random data stored with -0 does not shrink, so the size can be predicted. For 90 KB the
        // member has 92260 bytes; the zip headers add a few hundred at most, which stays below
        // 93184, so dividing by 1024 still gives 90.
        ASSERT_TRUE(WriteFileBytes(scratch + "old", testsupport::RandomBytes(kb * 1024 + 100, 7)));
        ASSERT_EQ(std::system(("zip -q -0 -j " + ShellQuote(path) + " " + ShellQuote(scratch + "old")).c_str()), 0);
        ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(path)) / 1024, kb) << path;
    }
    RecEchoNode StoredNode(std::int32_t index) {
        std::string bytes = ReadFileBytes(tree.DataDir() + "echonode.dat");
        RecEchoNode n{};
        // Walks the file as fixed-size records and ignores an incomplete one at the end. If no
        // Index matches, the test is marked as failed and the record returned is merely the last
        // one read.
        for (std::size_t at = 0; at + sizeof n <= bytes.size(); at += sizeof n) {
            std::memcpy(&n, bytes.data() + at, sizeof n);
            if (n.Index == index) return n;
        }
        ADD_FAILURE() << "no node " << index;
        return n;
    }
    // The name is the link's net and node in hexadecimal, four digits each: 250 is 00fa and 2 is
    // 0002.
    std::string Flow(const std::string& ext = ".flo") const { return Outbound() + "00fa0002" + ext; }
    // The stem is the sender's net and node minus the link's, as 16-bit hexadecimal: 250 - 250
    // gives 0000 and 1 - 2 wraps to ffff. The extension is the weekday's two letters plus the
    // sequence character.
    std::string Bundle(char seq) const { return Outbound() + kStem + ".su" + seq; }

    // Loads the links and writes one temporary packet for each.
    std::vector<std::string> LinksWithPackets(TEchoMailLinks& links, const std::string& serial = "0a0b0c0d") {
        LoadEchoMailLinks(links, serial, {});
        std::vector<std::string> names;
        // Entry i is the temporary file name of links[i]. Tests take its stem, since the packet
        // keeps that stem when it is renamed to .pkt inside a bundle.
        for (auto& link : links) names.push_back(WritePacket(link, kOwn));
        return names;
    }
    // What a packet of WritePacket holds.
    std::string PacketBytes(const RecNetAddress& dest, const std::string& body = "Hello") const {
        // The two zero bytes are the packet terminator, so comparing with this also proves that
        // the packet was closed before it was packed or sent.
        return outboundtest::PacketHeader(kOwn, dest) + outboundtest::PacketBody(kOwn, dest, "TEST", body) +
               std::string(2, '\0');
    }
};

TEST_F(BundleTest, PacketIsPackedIntoTheDaysBundleAndListed) {
    // The run is expected to store weekday 0, so a stored 1 stands for a bundle of another day and
    // makes the sequence restart at '0'.
    Link().BundleWeekday = 1;
    WriteTree();
    TEchoMailLinks links;
    const auto names = LinksWithPackets(links);
    const BundleResult r = BundleOutbound(links, TempDir(), Logger());
    EXPECT_EQ(r.Bundled, 1);
    // The counters are added up so that a single check shows none of the other outcomes took
    // place.
    EXPECT_EQ(r.Listed + r.Kept + r.Stray + r.PackFailures + r.FlowFailures, 0);
    const std::string member = fs::path(names[0]).stem().string() + ".pkt";
    EXPECT_EQ(ZipMembers(Bundle('0')), std::vector<std::string>{member});
    EXPECT_EQ(ZipMember(Bundle('0'), member), PacketBytes(kLink));
    // The leading "^" tells the mailer to delete the bundle once it is sent.
    EXPECT_EQ(ReadFileBytes(Flow()), "^" + Bundle('0') + "\r\n");
    EXPECT_EQ(FilesIn(Outbound()), (std::vector<std::string>{"0000ffff.su0", "00fa0002.flo"}));
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    EXPECT_TRUE(links[0].Packets.empty());
    const RecEchoNode saved = StoredNode(1);
    EXPECT_EQ(saved.BundleWeekday, 0);
    EXPECT_EQ(saved.BundleSeq, '0');
    ASSERT_NE(FindLog("  EXEC: zip -q -j "), nullptr);
    EXPECT_EQ(FindLog("  EXEC: ")->Level, 3);
    EXPECT_EQ(FindLog("  EXEC: ")->Marker, '-');
    EXPECT_NE(FindLog("  Adding PKT to FLO (addr=2:250/2 pkt=" + Bundle('0')), nullptr);

    // A second run the same day (with its own serial) adds to the same
    // bundle and leaves the flow file as it is.
    LinksWithPackets(links, "0a0b0c0e");
    EXPECT_EQ(BundleOutbound(links, TempDir(), {}).Bundled, 1);
    EXPECT_EQ(ZipMembers(Bundle('0')).size(), 2u);
    EXPECT_EQ(ReadFileBytes(Flow()), "^" + Bundle('0') + "\r\n");
}

TEST_F(BundleTest, SequenceCharacterByWeekdayPresenceAndSize) {
    struct Existing {
        char Seq;
        std::int64_t Kb;  // -1: an empty file
    };
    struct Case {
        const char* What;
        // Weekday and Seq are what the node record holds before the run; weekday 0 means the last
        // bundle was of the same day. A MaxKb of 0 sets no limit. Expect is both the bundle that
        // gets the packet and the character stored afterwards.
        std::uint8_t Weekday;
        char Seq;
        std::uint16_t MaxKb;
        std::vector<Existing> Files;
        char Expect;
    };
    // The size cases sit on either side of the threshold: with a limit of 100 KB, 91 is more than
    // 90 and moves on to the next character, while exactly 90 does not. The sequence runs from 0
    // to 9, then on through the letters, and after y it starts again at 0.
    const Case cases[] = {
        {"new weekday restarts at 0", 1, '5', 0, {}, '0'},
        {"a stored character outside 0-9 a-z restarts at 0", 0, '#', 0, {{'0', 10}}, '0'},
        {"a bundle the mailer took moves the sequence on", 0, '0', 0, {}, '1'},
        {"91 KB of 100 is over 90 %", 0, '0', 100, {{'0', 91}}, '1'},
        {"90 KB of 100 stays in use", 0, '0', 100, {{'0', 90}}, '0'},
        {"no limit", 0, '0', 0, {{'0', 300}}, '0'},
        {"y steps back to 0", 0, 'y', 0, {}, '0'},
        {"9 steps to a", 0, '9', 0, {}, 'a'},
        // An emptied or full bundle under the chosen name is not packed into.
        {"an emptied file is passed over", 1, '0', 0, {{'0', -1}}, '1'},
        {"a full bundle under the next name is passed over", 0, '0', 100, {{'1', 95}}, '2'},
    };
    Link();
    WriteTree();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Bundles left by the previous case would change which character is chosen, and its flow
        // file would still list the old bundle, so each case starts from an empty outbound.
        fs::remove_all(Outbound());
        fs::create_directories(Outbound());
        tree.EchoNodes[0].BundleWeekday = c.Weekday;
        tree.EchoNodes[0].BundleSeq = static_cast<std::uint8_t>(c.Seq);
        tree.EchoNodes[0].MaxBundleKB = c.MaxKb;
        WriteNodes();
        for (const auto& f : c.Files) {
            if (f.Kb < 0)
                ASSERT_TRUE(WriteFileBytes(Bundle(f.Seq), ""));
            else
                MakeBundle(Bundle(f.Seq), f.Kb);
        }
        TEchoMailLinks links;
        const auto names = LinksWithPackets(links);
        const BundleResult r = BundleOutbound(links, TempDir(), {});
        EXPECT_EQ(r.Bundled, 1);
        const std::string member = fs::path(names[0]).stem().string() + ".pkt";
        const auto members = ZipMembers(Bundle(c.Expect));
        EXPECT_NE(std::find(members.begin(), members.end(), member), members.end());
        // A bundle that was there already holds "old", so adding the packet makes two members; a
        // new one holds the packet alone.
        const bool appended = std::any_of(c.Files.begin(), c.Files.end(),
                                          [&](const Existing& f) { return f.Seq == c.Expect; });
        EXPECT_EQ(members.size(), appended ? 2u : 1u);
        for (const auto& f : c.Files) {
            if (f.Seq == c.Expect) continue;
            // Passed-over files are left as they were.
            if (f.Kb < 0) EXPECT_EQ(fs::file_size(Bundle(f.Seq)), 0u);
            else EXPECT_EQ(ZipMembers(Bundle(f.Seq)), std::vector<std::string>{"old"});
        }
        EXPECT_EQ(ReadFileBytes(Flow()), "^" + Bundle(c.Expect) + "\r\n");
        const RecEchoNode saved = StoredNode(1);
        EXPECT_EQ(saved.BundleWeekday, 0);
        EXPECT_EQ(saved.BundleSeq, c.Expect);
    }
}

TEST_F(BundleTest, UnpackedNodeGetsItsPacketInTheOutboundWithoutReplacingAFile) {
    Link(1, kLink, "").Flavour = kFlavourHold;
    WriteTree();
    TEchoMailLinks links;
    LoadEchoMailLinks(links, "0a0b0c0d", {});
    // A packet left by an earlier run under the name this one would take.
    const std::string earlier = Outbound() + links[0].PacketName + ".pkt";
    // Takes the name the packet would get in the outbound, so the run has to pick another one
    // rather than overwrite mail that is still waiting.
    ASSERT_TRUE(WriteFileBytes(earlier, "earlier packet"));
    WritePacket(links[0], kOwn);
    const BundleResult r = BundleOutbound(links, TempDir(), {});
    EXPECT_EQ(r.Listed, 1);
    EXPECT_EQ(ReadFileBytes(earlier), "earlier packet");
    const auto flow = Lines(ReadFileBytes(Flow(".hlo")));
    ASSERT_EQ(flow.size(), 1u);
    ASSERT_EQ(flow[0].substr(0, 1), "^");
    const std::string sent = flow[0].substr(1);
    EXPECT_NE(sent, earlier);
    EXPECT_EQ(fs::path(sent).extension(), ".pkt");
    EXPECT_EQ(ReadFileBytes(sent), PacketBytes(kLink));
    // The earlier packet, the new one and the flow file.
    EXPECT_EQ(FilesIn(Outbound()).size(), 3u);
    EXPECT_TRUE(FilesIn(TempDir()).empty());
}

TEST_F(BundleTest, OpenPacketIsClosedBeforeItIsSent) {
    Link(1, A(2, 250, 2, 7), "");
    WriteTree();
    TEchoMailLinks links;
    LoadEchoMailLinks(links, "0a0b0c0d", {});
    ASSERT_TRUE(OpenLinkPacket(links[0], TempDir()));
    const std::string header = outboundtest::PacketHeader(kOwn, links[0].Node.Address);
    // Writes the header straight into the open packet and does not close it. The terminator
    // expected below can therefore only come from BundleOutbound closing the packet.
    links[0].OutPacket->WriteBlock(header.data(), static_cast<std::int32_t>(header.size()));
    EXPECT_EQ(BundleOutbound(links, TempDir(), {}).Listed, 1);
    // Mail for a point goes into a directory named after its boss node, with files named by the
    // point number: point 7 gives 00000007.flo.
    const std::string pointDir = Outbound() + "00fa0002.pnt/";
    const auto flow = Lines(ReadFileBytes(pointDir + "00000007.flo"));
    ASSERT_EQ(flow.size(), 1u);
    EXPECT_EQ(ReadFileBytes(flow[0].substr(1)), header + std::string(2, '\0'));
    EXPECT_EQ(fs::path(flow[0].substr(1)).parent_path().string() + "/", pointDir);
}

TEST_F(BundleTest, FailingArchiverLeavesTheBundleAndSendsThePacketUnpacked) {
    // An archiver that scribbles over its archive and fails.
    const std::string script = dir.Path() + "badzip.sh";
    // The first argument is the archive, so the script overwrites whatever it is told to pack into
    // and then returns 3, the code the log line must show.
    ASSERT_TRUE(WriteFileBytes(script, "#!/bin/sh\necho partial > \"$1\"\nexit 3\n"));
    fs::permissions(script, fs::perms::owner_all);
    tree.Archives[0] = testsupport::MakeArchiver("ZIP", script + " %1 %2", "unzip %1");
    Link().BundleWeekday = 0;
    WriteTree();
    MakeBundle(Bundle('0'), 10);
    // Kept to prove that the damage done by the script does not reach the bundle already waiting
    // in the outbound.
    const std::string before = ReadFileBytes(Bundle('0'));
    TEchoMailLinks links;
    LinksWithPackets(links);
    const BundleResult r = BundleOutbound(links, TempDir(), Logger());
    EXPECT_EQ(r.PackFailures, 1);
    EXPECT_EQ(r.Listed, 1);
    EXPECT_EQ(r.Bundled, 0);
    EXPECT_EQ(ReadFileBytes(Bundle('0')), before);
    const auto flow = Lines(ReadFileBytes(Flow()));
    ASSERT_EQ(flow.size(), 1u);
    EXPECT_EQ(ReadFileBytes(flow[0].substr(1)), PacketBytes(kLink));
    const auto* line = FindLog(" failed (exit code 3); sending it unpacked");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Level, 1);
    EXPECT_EQ(line->Marker, '!');
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    // Looks at entries of any kind, so a working directory left behind would fail here too.
    EXPECT_TRUE(fs::is_empty(TempDir()));
}

TEST_F(BundleTest, NoArchiverForTheTypeLeavesNoEmptyBundle) {
    // The tree's only archiver is for ZIP, so nothing can be run for this type and the packet has
    // to go out unpacked.
    Link(1, kLink, "ARJ").BundleWeekday = 1;
    WriteTree();
    TEchoMailLinks links;
    LinksWithPackets(links);
    const BundleResult r = BundleOutbound(links, TempDir(), Logger());
    EXPECT_EQ(r.PackFailures, 1);
    EXPECT_EQ(r.Listed, 1);
    EXPECT_NE(FindLog("(no archiver for ARJ was run); sending it unpacked"), nullptr);
    for (const auto& name : FilesIn(Outbound())) EXPECT_EQ(name.find(".su"), std::string::npos) << name;
}

TEST_F(BundleTest, FilesThisRunDidNotWriteStayInTheTemporaryDirectory) {
    Link();
    WriteTree();
    ASSERT_TRUE(WriteFileBytes(TempDir() + "foo.pkt", outboundtest::EchoPacket(kOwn, kLink, "TEST", "stray")));
    // Starts with this run's serial and is still a stray: what counts is whether a link lists the
    // file among its packets, not how it is named.
    ASSERT_TRUE(WriteFileBytes(TempDir() + "0a0b0c0d.1", "not ours either"));
    TEchoMailLinks links;
    LoadEchoMailLinks(links, "0a0b0c0d", {});
    const BundleResult r = BundleOutbound(links, TempDir(), Logger());
    EXPECT_EQ(r.Stray, 2);
    EXPECT_EQ(r.Bundled + r.Listed + r.Kept, 0);
    EXPECT_EQ(FilesIn(TempDir()), (std::vector<std::string>{"0a0b0c0d.1", "foo.pkt"}));
    EXPECT_TRUE(FilesIn(Outbound()).empty());
    const auto* line = FindLog("foo.pkt");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Text, "  Not bundled (not written by this run): foo.pkt");
    EXPECT_EQ(line->Level, 2);
    EXPECT_EQ(line->Marker, '!');
}

TEST_F(BundleTest, PacketWhoseNodeIsGoneOrThatWasNotWrittenWholeStays) {
    Link(1);
    Link(2, A(2, 250, 3));
    WriteTree();
    TEchoMailLinks links;
    const auto names = LinksWithPackets(links);
    // Node 1 leaves echonode.dat during the run; node 2's last write failed.
    tree.EchoNodes.erase(tree.EchoNodes.begin());
    // The links were loaded before this, so links[0] still refers to node 1. Bundling has to look
    // the node up again in the rewritten file to notice that it is gone.
    WriteNodes();
    links[1].Packets[0].Complete = false;
    const BundleResult r = BundleOutbound(links, TempDir(), Logger());
    EXPECT_EQ(r.Kept, 2);
    EXPECT_EQ(FilesIn(TempDir()), (std::vector<std::string>{names[0], names[1]}));
    EXPECT_TRUE(FilesIn(Outbound()).empty());
    const std::string stem = fs::path(names[0]).stem().string();
    const auto* line = FindLog("ERROR: Unable to find echonode 1 ");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Text, "ERROR: Unable to find echonode 1 while bundling (" + stem + ".pkt)(" + names[0] + ")");
    EXPECT_EQ(line->Level, 1);
    EXPECT_NE(FindLog("  ERROR: Packet " + names[1] + " was not written whole"), nullptr);
}

TEST_F(BundleTest, TwoRecordsOfOneAddressKeepBothPacketsInTheBundle) {
    Link(1).BundleWeekday = 1;
    Link(2).BundleWeekday = 1;
    WriteTree();
    TEchoMailLinks links;
    LinksWithPackets(links);
    EXPECT_EQ(BundleOutbound(links, TempDir(), {}).Bundled, 2);
    const auto members = ZipMembers(Bundle('0'));
    ASSERT_EQ(members.size(), 2u);
    // With equal names the second packet would have replaced the first inside the zip, and that
    // mail would be lost.
    EXPECT_NE(members[0], members[1]);
    EXPECT_EQ(ReadFileBytes(Flow()), "^" + Bundle('0') + "\r\n");
}

TEST_F(BundleTest, PointSenderNamesItsBundlesByItsRealNet) {
    Link().BundleWeekday = 1;
    WriteTree();
    TEchoMailLinks links;
    LoadEchoMailLinks(links, "0a0b0c0d", {});
    // The sender is point 5 of 2:250/1, yet the stem must come out as 0000ffff, the same as for
    // the node itself.
    WritePacket(links[0], A(2, 250, 1, 5));
    EXPECT_EQ(BundleOutbound(links, TempDir(), {}).Bundled, 1);
    EXPECT_TRUE(FileExists(Bundle('0')));
}

}  // namespace
