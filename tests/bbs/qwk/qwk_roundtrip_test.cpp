// A REP built from one tree, taken in by another as a hub's QWK packet.
#include <gtest/gtest.h>

#include "bbs/data/config.h"
#include "lib/files/files.h"
#include "tests/bbs/qwk/qwk_fixture.h"
#include "tests/support/qwkpacket.h"

namespace {

using namespace qwktest;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// SetUp fills the fixture's tree with the network bases that both systems of the test copy. Config
// describes one system at a time, so UseTree has to run before the steps that act for the sender
// or for the receiver.
class QwkRoundTrip : public QwkTest {
protected:
    void SetUp() override {
        QwkTest::SetUp();
        AddNetworkBases();
        tree.Config.QwkMaxBase = 0;
    }
    // Copies the tree's settings into Config and converts the paths in that copy, so a later
    // change to t.Config has no effect until this is called again.
    void UseTree(const testsupport::DataTree& t) {
        Config = t.Config;
        NativeConfigPaths(Config);
    }
};

TEST_F(QwkRoundTrip, SameMessagesArriveAndResetExportsThemAgainByteForByte) {
    // New directories and trees in each pass keep the export pointers and messages of the plain
    // pass out of the extended one.
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "plain");
        testsupport::TempDir aDir, bDir;
        testsupport::DataTree a(aDir.Path()), b(bDir.Path());
        for (testsupport::DataTree* t : {&a, &b}) {
            t->MessageBases = tree.MessageBases;
            // The list still carries the fixture's paths. Left so, both systems would share the
            // same message files and the import would land among the messages sent.
            for (RecMessageBase& m : t->MessageBases) m.Path.SetClean(t->MsgsDir());
            ASSERT_TRUE(t->Write());
        }
        const std::string aWork = aDir.Path() + "tempqwk/", bWork = bDir.Path() + "tempqwk/";
        ASSERT_TRUE(CreateDirPath(aWork));
        ASSERT_TRUE(CreateDirPath(bWork));

        std::vector<Msg> seven(3), eight(2);
        // 26 characters, one more than the plain header field holds, so a plain packet loses the
        // final "s".
        seven[0].From = "Sender of exactly 26 chars";
        seven[0].To = "A recipient of 30 characters.";
        seven[0].Subject = "A subject line that runs longer than 25";
        // An empty first line, a full 79-column line and leading blanks are what a reader of
        // packed text could easily drop or fold.
        seven[1].Lines = {"", "Starts empty", std::string(79, 'w'), "  indented", "Ends here"};
        seven[2].Lines.clear();
        seven[2].Date = DateTime{1999, 12, 31, 23, 59, 0};
        eight[0].Private = true;
        eight[1].Lines = {std::string(79, '-')};
        UseTree(a);
        PostMessages(BasePath(a.MessageBases[1]), seven);
        PostMessages(BasePath(a.MessageBases[2]), eight);

        TQWKEngine out(aWork, kPacketId, NetworkUser(), 999);
        out.NetworkMode = true;
        out.Extended = extended;
        ASSERT_TRUE(out.CreatePacket(true));
        // Three from the first base and two from the second, the private one included.
        ASSERT_EQ(out.MsgCount, 5);
        const std::string rep = ReadFileBytes(aWork + std::string(kPacketId) + ".msg");

        UseTree(b);
        // The hub's packet is read from messages.dat, so the REP's bytes only need another file
        // name to be taken in.
        ASSERT_TRUE(WriteFileBytes(bWork + "messages.dat", rep));
        TQWKEngine in(bWork, kPacketId, NetworkUser(), 999);
        in.NetworkMode = true;
        ASSERT_TRUE(in.ProcessPacket(true));
        EXPECT_EQ(in.Imported, 5);
        EXPECT_EQ(in.Failed, 0);
        for (int base : {1, 2}) {
            const auto sent = ReadMessages(BasePath(a.MessageBases[base]));
            const auto got = ReadMessages(BasePath(b.MessageBases[base]));
            // The loop below indexes got by the size of sent, so a difference has to end the test
            // here.
            ASSERT_EQ(sent.size(), got.size());
            for (std::size_t i = 0; i < sent.size(); ++i) {
                // Names and subjects longer than the header fields come
                // whole only in an extended packet.
                auto field = [&](const std::string& s) {
                    if (extended) return s;
                    // The subject's first 25 characters end in a blank, which the padding of the
                    // field makes indistinguishable from filling: "A subject line that runs " is
                    // expected back without it.
                    std::string cut = s.substr(0, 25);
                    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
                    return cut;
                };
                EXPECT_EQ(got[i].From, field(sent[i].From));
                EXPECT_EQ(got[i].To, field(sent[i].To));
                EXPECT_EQ(got[i].Subject, field(sent[i].Subject));
                EXPECT_EQ(got[i].Date, sent[i].Date);
                EXPECT_EQ(got[i].Lines, sent[i].Lines);
                EXPECT_EQ(got[i].Kludges, (std::vector<std::string>{"QSRC HUBNET"}));
                EXPECT_TRUE(got[i].Sent());
            }
        }
        TQWKEngine back(bWork, kPacketId, NetworkUser(), 999);
        back.NetworkMode = true;
        ASSERT_TRUE(back.CreatePacket(true));
        // What came from the hub must not be sent back to it.
        EXPECT_EQ(back.MsgCount, 0);

        UseTree(a);
        TQWKEngine reset(aWork, kPacketId, NetworkUser(), 999);
        reset.NetworkMode = true;
        // The first export moved the pointers past these five messages. They have to be set back
        // before the next packet can hold them again.
        ASSERT_TRUE(reset.ResetExportPointers());
        TQWKEngine again(aWork, kPacketId, NetworkUser(), 999);
        again.NetworkMode = true;
        again.Extended = extended;
        ASSERT_TRUE(again.CreatePacket(true));
        EXPECT_EQ(ReadFileBytes(aWork + std::string(kPacketId) + ".msg"), rep);
    }
}

}  // namespace
