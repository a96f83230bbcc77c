/*
 * Pins down the names given to bundles, flow files and busy flags, and the way a file is entered
 * in a flow file. The name tests compare results with fixed strings, since other programs find
 * these files by name. The flow file tests run AddToFlowFile against files in a temporary outbound
 * directory and check both the returned result and the exact bytes left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/outbound/outbound.h"
#include "tests/bbs/outbound/outbound_fixture.h"

namespace {

using outboundtest::OutboundTest;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// The point defaults to zero, meaning the node itself.
RecNetAddress A(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) { return {z, n, f, p}; }

TEST(ArcmailBundleNameTest, NetAndNodeDifferencesOrTheDestinationPoint) {
    struct Case {
        RecNetAddress origin, dest;
        const char* name;
    };
    // The name is origin minus destination, net then node, each as four hex digits modulo 65536.
    // From 1:2/3 to 1:5/10 that is 2-5 = -3 = fffd and 3-10 = -7 = fff9. A destination point
    // replaces both differences with its own number, and 0-65535 wraps round to 0001.
    const Case cases[] = {
        {A(1, 2, 3), A(1, 2, 1), "00000002"},
        {A(1, 2, 3), A(1, 2, 1, 5), "00000005"},
        {A(1, 2, 3), A(1, 5, 10), "fffdfff9"},
        {A(1, 5, 10), A(1, 2, 3), "00030007"},
        {A(2, 250, 1), A(2, 250, 1), "00000000"},
        {A(1, 0, 0), A(1, 65535, 65535), "00010001"},
    };
    for (const auto& c : cases) EXPECT_EQ(ArcmailBundleName(c.origin, c.dest), c.name);
}

TEST(OutboundNamesTest, FlowExtensionsByFlavourAndDayLetters) {
    EXPECT_STREQ(FlowFileExtension(0), ".flo");
    EXPECT_STREQ(FlowFileExtension(1), ".clo");
    EXPECT_STREQ(FlowFileExtension(2), ".dlo");
    EXPECT_STREQ(FlowFileExtension(3), ".hlo");
    // A flavour outside the known range falls back to the plain extension.
    EXPECT_STREQ(FlowFileExtension(7), ".flo");
    // Days count from Sunday as 0.
    const char* days[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
    for (int d = 0; d < 7; ++d) EXPECT_STREQ(BundleDayLetters(d), days[d]);
}

TEST_F(OutboundTest, FindOwnAddressNeedsAllFourParts) {
    tree.Config.NetAddress[1] = A(1, 2, 3, 4);
    tree.Config.NetAddress[2] = A(1, 2, 3);
    WriteTree();
    // The result counts from 1, so the address in slot 0 gives 1 and slot 1 gives 2.
    EXPECT_EQ(FindOwnAddress(2, 250, 1, 0), 1);
    EXPECT_EQ(FindOwnAddress(1, 2, 3, 4), 2);
    EXPECT_EQ(FindOwnAddress(1, 2, 3, 0), 3);
    // Point 5 matches neither the entry with point 4 nor the one without a point; no match gives
    // -1.
    EXPECT_EQ(FindOwnAddress(1, 2, 3, 5), -1);
    EXPECT_EQ(FindOwnAddress(2, 250, 2, 0), -1);
}

TEST_F(OutboundTest, FlowAndFlagNamesFollowTheNodesOutbound) {
    tree.AddEchoNode(1, A(2, 250, 2)).Flavour = kFlavourHold;
    tree.AddEchoNode(2, A(2, 250, 2, 7));
    tree.AddEchoNode(3, A(3, 10, 1));
    WriteTree();
    const RecEchoNode &h = tree.EchoNodes[0], &p = tree.EchoNodes[1], &z = tree.EchoNodes[2];
    EXPECT_EQ(FlowFileName(h), Outbound() + "00fa0002.hlo");
    // A point's flag goes into a .pnt directory named after its node, and the base carries no
    // extension yet.
    EXPECT_EQ(NodeBusyFlagBase(p), Outbound() + "00fa0002.pnt/00000007");
    // Another zone uses its own directory, with the zone as a three-digit extension.
    EXPECT_EQ(FlowFileName(z), dir.Path() + "fidonet.003/000a0001.flo");
}

TEST_F(OutboundTest, FlowFileGainsACaretLineUnlessTheFileIsListed) {
    WriteTree();
    const std::string flo = Outbound() + "00fa0002.flo";
    const std::string pkt = Outbound() + "0a1b2c3d.pkt";
    // The flow file does not exist yet, so the first entry creates it.
    EXPECT_EQ(AddToFlowFile(A(2, 250, 2), flo, pkt, Logger()), FlowResult::Added);
    EXPECT_EQ(ReadFileBytes(flo), "^" + pkt + "\r\n");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].Level, 3);
    EXPECT_EQ(log[0].Marker, '+');
    EXPECT_EQ(log[0].Text, "  Adding PKT to FLO (addr=2:250/2 pkt=" + pkt + " flo=" + flo + ")");

    const std::string other = Outbound() + "00000002.su0";
    EXPECT_EQ(AddToFlowFile(A(2, 250, 2), flo, other, {}), FlowResult::Added);
    // The second entry is appended and the first line stays as it was.
    EXPECT_EQ(ReadFileBytes(flo), "^" + pkt + "\r\n^" + other + "\r\n");
}

TEST_F(OutboundTest, FlowFileAlreadyListingTheFileStaysAsItIs) {
    WriteTree();
    const std::string flo = Outbound() + "00fa0002.flo";
    const std::string name = Outbound() + "00000002.su0";
    // The marker in front, or its absence, and the letter case do not matter when looking for the
    // name.
    const std::vector<std::string> listed = {"^" + name, "#" + name, name, "~" + name,
                                             "^" + Outbound() + "00000002.SU0"};
    for (const auto& line : listed) {
        // An unrelated entry comes first, so the search has to go beyond the first line.
        const std::string before = "^/x/other.pkt\r\n" + line + "\r\n";
        ASSERT_TRUE(WriteFileBytes(flo, before));
        EXPECT_EQ(AddToFlowFile(A(2, 250, 2), flo, name, {}), FlowResult::Listed) << line;
        EXPECT_EQ(ReadFileBytes(flo), before) << line;
    }
}

TEST_F(OutboundTest, FlowFileThatCannotBeWrittenIsReported) {
    WriteTree();
    // A directory where the flow file should be.
    const std::string flo = Outbound() + "00fa0002.flo";
    ASSERT_TRUE(CreateDirPath(flo));
    EXPECT_EQ(AddToFlowFile(A(2, 250, 2), flo, Outbound() + "x.pkt", {}), FlowResult::Failed);
}

}  // namespace
