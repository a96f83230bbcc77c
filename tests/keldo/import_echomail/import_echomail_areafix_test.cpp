// AREAFIX requests reaching ImportEchoMail: answered and carried out from
// the inbound, refused from the unsecure inbound, and the links they change
// count for the echomail after them.
#include <gtest/gtest.h>

#include "bbs/fido/fido.h"
#include "tests/keldo/import_echomail/toss_fixture.h"

namespace {

using namespace tosstest;

class EchoTossAreaFixTest : public EchoTossTest {
protected:
    void SetUp() override {
        EchoTossTest::SetUp();
        t.Tree.EchoNodes[0].AreaFixPassword.SetClean("FIXPW");
        t.Tree.AddMessageBase(3, "other", "OTHER", kNetTypeEchomail).Name.SetClean("Other echo");
    }
    testsupport::PktMessageSpec Request(const std::string& text) {
        auto m = Net("AreaFix", kOwn, "FIXPW");
        m.Text += text;
        return m;
    }
};

// Echomail of OTHER before the request is not linked; the request links
// 2:250/10 and the echomail after it is tossed. The reply goes to the node
// in its netmail packet; nothing is saved in the netmail base.
TEST_F(EchoTossAreaFixTest, ARequestIsAnsweredAndItsLinksCountAtOnce) {
    Write("unsecure_dir=TRUE\r\n");
    Put(In() + "00000001.pkt",
        Packet(Header(kNode10, "PW10"), {Echo("OTHER", 1), Request("+OTHER\r"), Echo("OTHER", 2)}));
    Run();
    EXPECT_TRUE(Logged("    Not linked: 2:250/10 in OTHER"));
    EXPECT_EQ(ReadFileBytes(Msgs() + "other.lnk"), Le32(1));
    EXPECT_EQ(Subjects(Stored("other")), (std::vector<std::string>{"Message 2"}));
    EXPECT_TRUE(Stored("netmail").empty());
    const auto reply = testsupport::ReadPacketFile(Out() + BsoHexName(kNode10) + ".out");
    ASSERT_EQ(reply.Messages.size(), 1u);
    EXPECT_EQ(reply.Messages[0].From, "AREAFIX");
    EXPECT_TRUE(Files(In()).empty());
}

// From the unsecure inbound a request is never carried out, answered or
// stored.
TEST_F(EchoTossAreaFixTest, ARequestFromTheUnsecureInboundIsRefused) {
    Write("unsecure_dir=TRUE\r\n");
    Put(Unsecure() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Request("+OTHER\r")}));
    Run();
    EXPECT_FALSE(testsupport::FileExists(Msgs() + "other.lnk"));
    EXPECT_TRUE(Stored("netmail").empty());
    EXPECT_FALSE(testsupport::FileExists(Out() + BsoHexName(kNode10) + ".out"));
    EXPECT_TRUE(Logged("  AREAFIX request from 2:250/10 in the unsecure inbound; ignored"));
}

}  // namespace
