// The whole-base file access and the base builder: a built base read back
// by TJamBase, failures reported and cleared away, headers checked.
#include "bbs/jam/jamraw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/jam/jam.h"
#include "bbs/jam/jambuilder.h"
#include "lib/platform/faults.h"
#include "tests/bbs/jam/jam_fixture.h"

namespace {

using jamtest::Subfield;
using testsupport::FileExists;
using testsupport::ReadFileBytes;

class JamRawTest : public jamtest::JamTest {
protected:
    // Faults are cleared before the base fixture cleans up, as a test that stops at a failed
    // ASSERT may leave one armed, which would then strike the cleanup or the next test.
    void TearDown() override {
        FaultClearAll();
        JamTest::TearDown();
    }
    // Values that a newly created header would not have by chance, with one byte far back in the
    // reserved area, so the test can tell whether the builder keeps the caller's header whole.
    RecJamBaseHeader Header(std::uint32_t baseMsgNum = 1) {
        RecJamBaseHeader h{};
        h.BaseMsgNum = baseMsgNum;
        h.DateCreated = 1234;
        h.ModCounter = 9;
        h.PasswordCRC = 0xFFFFFFFFu;
        h.Reserved[999] = 'z';
        return h;
    }
};

// Shows the order the builder expects: Create, then for each message its text followed by
// AddMessage, then the lastread records, and Finish at the end. The files are then read with
// TJamBase, not with the builder's own code.
TEST_F(JamRawTest, BuiltBaseReadsBackThroughTheBaseObject) {
    TJamBaseBuilder b;
    ASSERT_EQ(b.Create(Stem(), Header(1)), 0);
    // A short text, one of 70001 bytes and an empty one. For the empty text both AddText calls get
    // zero bytes and must still succeed.
    const std::string texts[] = {"First line\rsecond\r", std::string(70000, 'x') + "\r", ""};
    for (int i = 0; i < 3; ++i) {
        RecJamMsgHeader h{};
        h.Attribute = JamAttr::Local | JamAttr::Hold;
        h.TimesRead = 5;
        h.ReplyTo = static_cast<std::uint32_t>(i);
        // The number is known before the message is added, and counts up from the BaseMsgNum in
        // the header given to Create.
        EXPECT_EQ(b.NextNumber(), static_cast<std::uint32_t>(i + 1));
        // The text in pieces.
        const std::string& t = texts[i];
        ASSERT_EQ(b.AddText(t.data(), t.size() / 2), 0);
        ASSERT_EQ(b.AddText(t.data() + t.size() / 2, t.size() - t.size() / 2), 0);
        std::string sub = Subfield(JamSubfieldId::SenderName, "Me") +
                          Subfield(JamSubfieldId::ReceiverName, "You " + std::to_string(i)) +
                          Subfield(JamSubfieldId::Subject, "S" + std::to_string(i));
        // The caller supplies the receiver CRC for the index. The text's offset and length are not
        // set in h; the builder fills them in from the AddText calls since the last message.
        ASSERT_EQ(b.AddMessage(h, sub, JamCrc("You " + std::to_string(i))), 0);
    }
    ASSERT_EQ(b.AddLastRead(RecJamLastRead{1, 2, 3, 3}), 0);
    ASSERT_EQ(b.Finish(), 0);
    EXPECT_EQ(b.Messages(), 3u);

    TJamBase jam;
    jam.SetBasePath(Stem());
    ASSERT_EQ(jam.Open(), 0);
    EXPECT_EQ(jam.ActiveMessages(), 3u);
    EXPECT_EQ(jam.HighMessage(), 3u);
    EXPECT_EQ(std::uint32_t{jam.GetBaseHeader().DateCreated}, 1234u);
    EXPECT_EQ(std::uint32_t{jam.GetBaseHeader().ModCounter}, 9u);
    EXPECT_EQ(jam.GetBaseHeader().Reserved[999], 'z');
    int n = 0;
    for (jam.SeekMessage(1); jam.MessageFound(); jam.NextLiveMessage(), ++n) {
        jam.ReadHeader();
        ASSERT_EQ(jam.IoStatus, 0);
        EXPECT_EQ(jam.GetMessageNumber(), static_cast<std::uint32_t>(n + 1));
        EXPECT_EQ(jam.GetTo(), "You " + std::to_string(n));
        EXPECT_EQ(std::uint32_t{jam.Header().TimesRead}, 5u);
        EXPECT_EQ(std::uint32_t{jam.Header().ReplyTo}, static_cast<std::uint32_t>(n));
        EXPECT_EQ(std::uint32_t{jam.Header().TxtLen}, texts[n].size());
        EXPECT_EQ(ReadFileBytes(Stem() + ".jdt").substr(jam.Header().TxtOffset, jam.Header().TxtLen), texts[n]);
        EXPECT_EQ(jam.GetMsgUserCrc(), jamtest::RefCrc("You " + std::to_string(n)));
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(jam.GetLastRead(2), 3u);
}

// The builder remembers its first error, so a caller may add a whole base and look only at Finish.
// The Sync round passes only if the files are also flushed to disk before Finish returns.
TEST_F(JamRawTest, AFailedWriteIsReportedAtFinishAndDiscardClearsTheFiles) {
    for (FaultOp op : {FaultOp::Write, FaultOp::Sync}) {
        SCOPED_TRACE(static_cast<int>(op));
        TJamBaseBuilder b;
        ASSERT_EQ(b.Create(Stem("new"), Header()), 0);
        // Armed after Create, so that the files exist and Discard has something to remove.
        FaultFailNth(op, 1, IoWriteError);
        RecJamMsgHeader h{};
        const std::string text = "text\r";
        // The results of these two calls are ignored on purpose: Finish alone must report the
        // error.
        b.AddText(text.data(), text.size());
        b.AddMessage(h, "", 0);
        EXPECT_EQ(b.Finish(), IoWriteError);
        FaultClearAll();
        b.Discard();
        for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) EXPECT_FALSE(FileExists(Stem("new") + ext)) << ext;
    }
}

// The hand-made base holds a good header, a deleted one and one with a wrong number. Each is
// reached through its index record, and the reader must tell Deleted from Bad.
TEST_F(JamRawTest, HeadersAreTakenOnlyWhereTheirIndexRecordSaysAndWhole) {
    jamtest::HandBase hand;
    jamtest::HdrFields f;
    hand.Add(f, Subfield(JamSubfieldId::ReceiverName, "A"), "a\r");
    hand.Add(f, "", "b\r", false);
    f.MessageNumber = 9;  // not its own number
    hand.Add(f, "", "c\r");
    hand.Write(Stem());
    TJamRawFile jhr, jdx;
    ASSERT_EQ(jhr.Open(Stem() + ".jhr", AccessReadShared), 0);
    ASSERT_EQ(jdx.Open(Stem() + ".jdx", AccessReadShared), 0);
    RecJamBaseHeader base{};
    ASSERT_EQ(ReadJamBaseHeader(jhr, base), 0);
    EXPECT_TRUE(JamSignatureOk(base.Signature));
    std::vector<RecJamIndex> index;
    ASSERT_EQ(ReadJamIndexFile(jdx, index), 0);
    ASSERT_EQ(index.size(), 3u);
    std::int64_t size = 0;
    ASSERT_EQ(jhr.Size(size), 0);
    RecJamMsgHeader h{};
    EXPECT_EQ(ReadJamMsgHeader(jhr, size, index[0], 1, h), JamHeaderRead::Ok);
    // The same good header asked for as message 2 is refused, because the number in it says 1.
    EXPECT_EQ(ReadJamMsgHeader(jhr, size, index[0], 2, h), JamHeaderRead::Bad);
    EXPECT_EQ(ReadJamMsgHeader(jhr, size, index[1], 2, h), JamHeaderRead::Deleted);
    EXPECT_EQ(ReadJamMsgHeader(jhr, size, index[2], 3, h), JamHeaderRead::Bad);
    // Only 10 bytes are left in the file from this offset, too few for a message header.
    EXPECT_EQ(ReadJamMsgHeader(jhr, size, RecJamIndex{0, static_cast<std::uint32_t>(size - 10)}, 1, h),
              JamHeaderRead::Bad);
    // Offset 12 lies inside the 1024-byte base header, where no message can start.
    EXPECT_EQ(ReadJamMsgHeader(jhr, size, RecJamIndex{0, 12}, 1, h), JamHeaderRead::Bad);
}

// A write must also reach data that an earlier read has buffered, or the next read would return
// the old bytes.
TEST_F(JamRawTest, WritesKeepTheWindowInStep) {
    ASSERT_TRUE(testsupport::WriteFileBytes(Stem() + ".bin", std::string(100000, 'a')));
    TJamRawFile f(4096);
    ASSERT_EQ(f.Open(Stem() + ".bin", AccessShared), 0);
    char buf[8] = {};
    ASSERT_EQ(f.Read(100, buf, 8), 0);
    // Six bytes from 98 cover 98 to 103 and overlap the range just read only in part: from 100 on
    // there are two X, two Y and then the old a's.
    ASSERT_EQ(f.Write(98, "XXXXYY", 6), 0);
    ASSERT_EQ(f.Read(100, buf, 8), 0);
    EXPECT_EQ(std::string(buf, 8), "XXYYaaaa");
    // 99995 + 8 passes the end at 100000. A read that cannot be filled is an error, not a short
    // success.
    EXPECT_EQ(f.Read(99995, buf, 8), IoReadError);
    // Five times 4096 would not quite be needed for these 20000 bytes, but one window cannot hold
    // them, so the large read must show the written bytes too.
    std::string big(20000, '\0');
    ASSERT_EQ(f.Read(0, big.data(), big.size()), 0);
    EXPECT_EQ(big.substr(96, 6), "aaXXXX");
    ASSERT_EQ(f.Close(), 0);
    EXPECT_EQ(ReadFileBytes(Stem() + ".bin").substr(96, 10), "aaXXXXYYaa");
}

}  // namespace
