/*
 * Checks the lookups in the message base, file base, echo node and node status files, and the
 * edits of node records and link files, by writing real bytes into a temporary directory and
 * comparing whole records or whole files afterwards. The functions under test find their files
 * through the global Config, which the fixture resets and points at that directory, so a test
 * writes its data file before the call that reads it. The record builders fill the whole record
 * with a pattern before they set fields, and Bytes turns records into the expected file image. The
 * test over a loaded tree works without the fixture and takes Config from files instead.
 */
#include "bbs/access/access.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Gives the raw memory of the whole record, so that comparing two results also covers fields that
// no test names.
template <typename Rec>
std::string Bytes(const Rec& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// Joins the records with no header or separator between them, which is the layout of the data
// files written here.
template <typename Rec>
std::string Bytes(const std::vector<Rec>& recs) {
    std::string s;
    for (const auto& r : recs) s += Bytes(r);
    return s;
}

// Records with every byte set first, so that a lookup that copies only some
// fields, or a save that loses reserved bytes, shows.
template <typename Rec>
Rec Filled(unsigned char fill) {
    Rec r;
    std::memset(static_cast<void*>(&r), fill, sizeof r);
    return r;
}

// The aka is a number counted from 1 into Config.NetAddress: aka 2 stands for NetAddress[1].
// Fields not set here keep the fill byte.
RecMessageBase MBase(std::uint16_t index, const std::string& tag, const std::string& fileName, std::uint8_t netType,
                     std::uint8_t aka, unsigned char fill) {
    RecMessageBase r = Filled<RecMessageBase>(fill);
    r.Index = index;
    r.EchoTag.SetClean(tag);
    r.FileName.SetClean(fileName);
    r.NetType = netType;
    r.NetAddress = aka;
    return r;
}

// FtpName gets the same text in every record, so a file name lookup that reads the wrong field
// finds a match and fails its test.
RecFileBase FBase(std::uint16_t index, const std::string& tag, const std::string& fileName, unsigned char fill) {
    RecFileBase r = Filled<RecFileBase>(fill);
    r.Index = index;
    r.EchoTag.SetClean(tag);
    r.FileName.SetClean(fileName);
    r.FtpName.SetClean("DECOY");
    return r;
}

// Active is stored as 1 or 0. The fields not set here keep the fill byte, so nodes that share an
// address still differ as a whole.
RecEchoNode Node(std::int32_t index, bool active, std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p,
                 unsigned char fill) {
    RecEchoNode r = Filled<RecEchoNode>(fill);
    r.Index = index;
    r.Active = active ? 1 : 0;
    r.Address.Zone = z;
    r.Address.Net = n;
    r.Address.Node = f;
    r.Address.Point = p;
    return r;
}

// Builds the image of a link file: four bytes for each node number in the machine's byte order.
// Links({5, 9}) is eight bytes long.
std::string Links(std::initializer_list<std::int32_t> v) {
    std::string s;
    for (std::int32_t x : v) s.append(reinterpret_cast<const char*>(&x), 4);
    return s;
}

// Config outlives a test, so it is reset both before and after: a NodeCount or NetAddress left
// behind would change what the next test finds.
class AccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        Config = RecConfig{};
        Config.DataPath.SetClean(dir.Path());
    }
    void TearDown() override { Config = RecConfig{}; }
    // Adds no separator, so it counts on dir.Path() ending in one.
    std::string Data(const std::string& name) const { return dir.Path() + name; }
    TempDir dir;
};

// The records hold 0x5A before the calls, which shows what a failed lookup does to the caller's
// record: the lookups by index, by tag and by zone leave it alone, while the one by address does
// not.
TEST_F(AccessTest, MissingDataFilesReadAsEmpty) {
    RecMessageBase mb = Filled<RecMessageBase>(0x5A), mbBefore = mb;
    RecFileBase fb = Filled<RecFileBase>(0x5A), fbBefore = fb;
    RecEchoNode en = Filled<RecEchoNode>(0x5A), enBefore = en;
    EXPECT_EQ(GetMBaseByIndex(1, mb), -1);
    EXPECT_FALSE(FindMBaseByTag("FIDO", mb));
    EXPECT_FALSE(FindNetmailBase(2, mb));
    EXPECT_EQ(Bytes(mb), Bytes(mbBefore));
    EXPECT_EQ(GetFBaseByIndex(1, fb), -1);
    EXPECT_FALSE(FindFBaseByTag("FILES", fb));
    EXPECT_EQ(Bytes(fb), Bytes(fbBefore));
    EXPECT_FALSE(MBaseFileNameExists("x"));
    EXPECT_FALSE(FBaseFileNameExists("x"));
    EXPECT_FALSE(GetEchoNodeByIndex(1, en));
    EXPECT_EQ(Bytes(en), Bytes(enBefore));
    EXPECT_FALSE(FindEchoNodeByAddr("2:250/7", en, false, -1));
    EXPECT_EQ(Bytes(en), std::string(sizeof en, '\0'));  // zeroed even without a match
    // A save needs a stored record to replace. Without the file it fails, and it must not leave an
    // empty echonode.dat behind.
    EXPECT_FALSE(SaveEchoNode(Node(1, true, 2, 250, 7, 0, 0)));
    EXPECT_FALSE(FileExists(Data("echonode.dat")));

    std::unique_ptr<TFileBuffer> f;
    // The pointer starts null and has to stay null after a failed open, so a caller may test
    // either the result or the pointer.
    EXPECT_FALSE(OpenUsersDat(f, FileOpenMode::OpenExisting));
    EXPECT_EQ(f, nullptr);
    EXPECT_FALSE(OpenMBasesDat(f, FileOpenMode::OpenExisting));
    EXPECT_FALSE(OpenFBasesDat(f, FileOpenMode::OpenExisting));
    EXPECT_EQ(f, nullptr);

    // With four nodes configured, the false from IsAnyNodeOnline comes from missing status files
    // and not from having no node to ask.
    Config.NodeCount = 4;
    RecChatNode chat{};
    EXPECT_FALSE(ReadChatRecord(1, chat));
    EXPECT_FALSE(IsAnyNodeOnline());
}

// Each file is a whole number of records long, so a wrong record size shows in the count: 3 * 1536
// = 4608 bytes must give 3 users, 2 * 768 = 1536 bytes 2 message bases and 5 * 640 = 3200 bytes 5
// file bases. The one pointer serves all three opens, with a Close before each reuse.
TEST_F(AccessTest, OpensDataFilesWithTheirRecordSize) {
    ASSERT_TRUE(WriteFileBytes(Data("users.dat"), std::string(3 * 1536, 'u')));
    ASSERT_TRUE(WriteFileBytes(Data("mbases.dat"), std::string(2 * 768, 'm')));
    ASSERT_TRUE(WriteFileBytes(Data("fbases.dat"), std::string(5 * 640, 'f')));
    std::unique_ptr<TFileBuffer> f;
    ASSERT_TRUE(OpenUsersDat(f, FileOpenMode::OpenExisting));
    EXPECT_EQ(f->GetRecordCount(), 3);
    f->Close();
    ASSERT_TRUE(OpenMBasesDat(f, FileOpenMode::OpenExisting));
    EXPECT_EQ(f->GetRecordCount(), 2);
    f->Close();
    ASSERT_TRUE(OpenFBasesDat(f, FileOpenMode::OpenExisting));
    EXPECT_EQ(f->GetRecordCount(), 5);
    f->Close();
}

// Index 7 and the tag FIDO_TEST each occur twice, so the order in the file decides: index 7 gives
// record 1 and not 3, and the tag gives record 0. GetMBaseByIndex returns the record's place
// counted from 0, and -1 when there is none; 0 is therefore a hit.
TEST_F(AccessTest, MessageBaseLookupsTakeTheFirstMatchWhole) {
    std::vector<RecMessageBase> bases = {
        MBase(5, "FIDO_TEST", "fidotest", 1, 1, 0x11),
        MBase(7, "FIDO_TEST", "second", 1, 1, 0x22),
        MBase(9, "lower_tag", "LowerBase", 1, 1, 0x33),
        MBase(7, "OTHER", "third", 1, 1, 0x44),
    };
    // A torn record at the end is not a record.
    std::string file = Bytes(bases) + Bytes(MBase(11, "TORN", "torn", 1, 1, 0x55)).substr(0, 400);
    // The file is 4 * 768 + 400 = 3472 bytes long and holds four whole records. Index 11, the tag
    // TORN and the file name torn stand only in the cut fifth one and must stay unknown.
    ASSERT_TRUE(WriteFileBytes(Data("mbases.dat"), file));

    RecMessageBase rec{};
    EXPECT_EQ(GetMBaseByIndex(7, rec), 1);
    EXPECT_EQ(Bytes(rec), Bytes(bases[1]));
    EXPECT_EQ(GetMBaseByIndex(5, rec), 0);
    EXPECT_EQ(GetMBaseByIndex(11, rec), -1);

    ASSERT_TRUE(FindMBaseByTag("FIDO_TEST", rec));
    EXPECT_EQ(Bytes(rec), Bytes(bases[0]));
    // Only the stored tag is folded to upper case, not the text that is looked for: the stored
    // lower_tag is found as LOWER_TAG, while fido_test finds nothing although FIDO_TEST is stored.
    EXPECT_FALSE(FindMBaseByTag("fido_test", rec));
    EXPECT_FALSE(FindMBaseByTag("lower_tag", rec));  // the caller upper-cases
    ASSERT_TRUE(FindMBaseByTag("LOWER_TAG", rec));
    EXPECT_EQ(rec.Index, 9);
    EXPECT_FALSE(FindMBaseByTag("TORN", rec));

    // File names are compared without regard to case on either side, but over their full length,
    // so fidotes does not match fidotest.
    EXPECT_TRUE(MBaseFileNameExists("FIDOTEST"));
    EXPECT_TRUE(MBaseFileNameExists("lowerbase"));
    EXPECT_FALSE(MBaseFileNameExists("fidotes"));
    EXPECT_FALSE(MBaseFileNameExists("torn"));
}

// Index 3 stands in records 0 and 2, and the tag NODEDIFF in record 0 and, in lower case, in
// record 1. Both lookups must stop at record 0.
TEST_F(AccessTest, FileBaseLookups) {
    std::vector<RecFileBase> bases = {
        FBase(3, "NODEDIFF", "nodediff", 0x11),
        FBase(4, "nodediff", "Second", 0x22),
        FBase(3, "LATER", "later", 0x33),
    };
    ASSERT_TRUE(WriteFileBytes(Data("fbases.dat"), Bytes(bases)));
    RecFileBase rec{};
    EXPECT_EQ(GetFBaseByIndex(3, rec), 0);
    EXPECT_EQ(Bytes(rec), Bytes(bases[0]));
    EXPECT_EQ(GetFBaseByIndex(4, rec), 1);
    EXPECT_EQ(GetFBaseByIndex(5, rec), -1);
    ASSERT_TRUE(FindFBaseByTag("NODEDIFF", rec));
    EXPECT_EQ(rec.Index, 3);
    EXPECT_TRUE(FBaseFileNameExists("SECOND"));
    EXPECT_TRUE(FBaseFileNameExists("NodeDiff"));
    EXPECT_FALSE(FBaseFileNameExists("DECOY"));  // FtpName is not the file name

    // A tree copied from another system may spell the file in capitals.
    ASSERT_EQ(std::rename(Data("fbases.dat").c_str(), Data("FBASES.DAT").c_str()), 0);
    // Record 1 is found as before the rename, so the open has to accept a file name that differs
    // in case.
    EXPECT_EQ(GetFBaseByIndex(4, rec), 1);
}

// A base serves a zone when its net type is 3 and its aka names an own address in that zone. Zone
// 2 passes over base 1, which is echomail, and takes base 2 before base 5; zone 1 takes base 3.
// When no base fits, the last netmail base in the file is used.
TEST_F(AccessTest, NetmailBaseByZoneWithItsFallback) {
    Config.NetAddress[0] = {1, 1, 1, 0};
    Config.NetAddress[1] = {2, 250, 7, 0};
    Config.NetAddress[2] = {3, 3, 3, 0};
    std::vector<RecMessageBase> bases = {
        MBase(1, "ECHO2", "echo2", 1, 2, 0),     // echomail in zone 2: not a netmail base
        MBase(2, "", "net2", 3, 2, 0),
        MBase(3, "", "net1", 3, 1, 0),
        MBase(4, "", "badaka", 3, 0, 0),         // no own address: never in a zone
        MBase(5, "", "net2b", 3, 2, 0),
        MBase(6, "", "badaka31", 3, 31, 0),
    };
    ASSERT_TRUE(WriteFileBytes(Data("mbases.dat"), Bytes(bases)));
    // No netmail base lies in zones 3, 0 and 7, so they all end at base 6. Zone 0 is the delicate
    // one: base 4 has aka 0, and treating that as an address with zone 0 would give index 4.
    struct Case {
        std::uint16_t zone;
        std::uint16_t index;
    } cases[] = {{2, 2}, {1, 3}, {3, 6}, {0, 6}, {7, 6}};
    for (const auto& c : cases) {
        RecMessageBase rec{};
        ASSERT_TRUE(FindNetmailBase(c.zone, rec)) << c.zone;
        EXPECT_EQ(rec.Index, c.index) << c.zone;
    }

    // The only base is echomail, so there is no fallback either, and the caller's record has to
    // keep its bytes.
    ASSERT_TRUE(WriteFileBytes(Data("mbases.dat"), Bytes(std::vector<RecMessageBase>{MBase(1, "E", "e", 1, 2, 0)})));
    RecMessageBase rec = Filled<RecMessageBase>(0x77), before = rec;
    EXPECT_FALSE(FindNetmailBase(2, rec));
    EXPECT_EQ(Bytes(rec), Bytes(before));
}

// The text must equal the stored address as it is written out. A point of 0 is not written, so
// 2:250/7.0 finds nothing, and neither does a leading zero or a trailing blank. Without a point in
// the text, node 12 with its point 1 is no match.
TEST_F(AccessTest, EchoNodeLookups) {
    std::vector<RecEchoNode> nodes = {
        Node(10, false, 2, 250, 7, 0, 0x11),
        Node(11, true, 2, 250, 7, 0, 0x22),
        Node(12, true, 2, 250, 7, 1, 0x33),
        Node(13, true, 2, 250, 7, 0, 0x44),
        Node(-1, true, 2, 250, 9, 0, 0x55),
    };
    ASSERT_TRUE(WriteFileBytes(Data("echonode.dat"), Bytes(nodes)));
    RecEchoNode n{};
    ASSERT_TRUE(GetEchoNodeByIndex(12, n));
    EXPECT_EQ(Bytes(n), Bytes(nodes[2]));
    EXPECT_FALSE(GetEchoNodeByIndex(99, n));
    EXPECT_EQ(Bytes(n), Bytes(nodes[2]));  // untouched

    // The third case shows the filters together: for 2:250/7 with activeOnly and 11 excluded, node
    // 10 is inactive, 11 is excluded and 12 has a point, which leaves 13.
    struct Case {
        const char* text;
        bool activeOnly;
        std::int32_t exclude;
        std::int32_t want;  // 0: none
    } cases[] = {
        {"2:250/7", false, -1, 10},
        {"2:250/7", true, -1, 11},
        {"2:250/7", true, 11, 13},
        {"2:250/7.1", true, -1, 12},
        {"2:250/7.0", false, -1, 0},
        {"2:250/07", false, -1, 0},
        {"2:250/7 ", false, -1, 0},
        {"2:250/8", false, -1, 0},
        // -1 excludes nothing, not the records whose Index is -1.
        {"2:250/9", false, -1, -1},
        {"2:250/9", true, 13, -1},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so that zeros after a miss prove that the call cleared the record.
        RecEchoNode got = Filled<RecEchoNode>(0x66);
        EXPECT_EQ(FindEchoNodeByAddr(c.text, got, c.activeOnly, c.exclude), c.want != 0) << c.text;
        if (c.want != 0)
            EXPECT_EQ(got.Index, c.want) << c.text;
        else
            EXPECT_EQ(Bytes(got), std::string(sizeof got, '\0')) << c.text;
    }
}

// The record is found by its Index and replaced whole, in place. The new one carries the fill 0x99
// where the old one had 0x22, so a save of selected fields would show, and so would a change to
// either neighbour.
TEST_F(AccessTest, SaveEchoNodeRewritesOnlyItsRecord) {
    std::vector<RecEchoNode> nodes = {
        Node(1, true, 1, 1, 1, 0, 0x11),
        Node(2, true, 2, 2, 2, 0, 0x22),
        Node(3, true, 3, 3, 3, 0, 0x33),
    };
    ASSERT_TRUE(WriteFileBytes(Data("echonode.dat"), Bytes(nodes)));
    RecEchoNode changed = Node(2, true, 2, 2, 2, 0, 0x99);
    changed.BundleSeq = 'k';
    ASSERT_TRUE(SaveEchoNode(changed));
    nodes[1] = changed;
    EXPECT_EQ(ReadFileBytes(Data("echonode.dat")), Bytes(nodes));

    EXPECT_FALSE(SaveEchoNode(Node(4, true, 4, 4, 4, 0, 0x44)));  // never appends
    EXPECT_FALSE(SaveEchoNode(Node(-1, true, 4, 4, 4, 0, 0x44)));
    // Both refused saves must leave the file exactly as the successful one left it.
    EXPECT_EQ(ReadFileBytes(Data("echonode.dat")), Bytes(nodes));

    // A node -1 stored in the file is still never rewritten.
    std::vector<RecEchoNode> withMinus = {Node(-1, true, 5, 5, 5, 0, 0x55)};
    // The stored record has the fill 0x55 and the one offered 0x56, so a wrongful write would
    // change the bytes even though Index and address agree.
    ASSERT_TRUE(WriteFileBytes(Data("echonode.dat"), Bytes(withMinus)));
    EXPECT_FALSE(SaveEchoNode(Node(-1, true, 5, 5, 5, 0, 0x56)));
    EXPECT_EQ(ReadFileBytes(Data("echonode.dat")), Bytes(withMinus));
}

// A link file lists node numbers in the order in which they were added. A message base keeps it
// under its own Path and a file base under Config.DataPath; the name is the base's FileName with
// .lnk in both cases.
TEST_F(AccessTest, LinkFilesOfBothKinds) {
    RecMessageBase mb = MBase(1, "FIDO", "fido", 1, 1, 0);
    mb.Path.SetClean(dir.Path() + "msgs/");
    RecFileBase fb = FBase(1, "FILES", "files", 0);
    // Written only so that the directory msgs/ exists when the first link is added.
    ASSERT_TRUE(WriteFileBytes(dir.Path() + "msgs/keep", ""));

    // base is an untyped pointer, so kind has to agree with the record behind it: kLinkMessageBase
    // goes with a RecMessageBase and kLinkFileBase with a RecFileBase.
    struct Kind {
        std::uint8_t kind;
        const void* base;
        std::string file;
    } kinds[] = {
        {kLinkMessageBase, &mb, dir.Path() + "msgs/fido.lnk"},
        {kLinkFileBase, &fb, dir.Path() + "files.lnk"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.file);
        EXPECT_EQ(NodeLinkFileName(k.kind, k.base), k.file);
        EXPECT_FALSE(IsNodeLinked(k.kind, k.base, 5));
        // Removing from a list that does not exist must not create the file.
        RemoveNodeLink(k.kind, k.base, 5);
        EXPECT_FALSE(FileExists(k.file));

        AddNodeLink(k.kind, k.base, 5);
        // Adding a node that is already linked changes nothing, so the file still holds a single
        // 5.
        AddNodeLink(k.kind, k.base, 5);
        EXPECT_EQ(ReadFileBytes(k.file), Links({5}));
        AddNodeLink(k.kind, k.base, -7);
        AddNodeLink(k.kind, k.base, 9);
        EXPECT_EQ(ReadFileBytes(k.file), Links({5, -7, 9}));
        EXPECT_TRUE(IsNodeLinked(k.kind, k.base, -7));
        EXPECT_FALSE(IsNodeLinked(k.kind, k.base, 6));

        // The gap closes and the order stays: 5, -7, 9 becomes 5, 9. No file with .new at its end
        // may be left over afterwards.
        RemoveNodeLink(k.kind, k.base, -7);
        EXPECT_EQ(ReadFileBytes(k.file), Links({5, 9}));
        EXPECT_FALSE(FileExists(k.file + ".new"));
        RemoveNodeLink(k.kind, k.base, 6);
        EXPECT_EQ(ReadFileBytes(k.file), Links({5, 9}));
        RemoveNodeLink(k.kind, k.base, 5);
        RemoveNodeLink(k.kind, k.base, 9);
        // Once the last link is gone the file stays with length 0; it is not deleted.
        EXPECT_TRUE(FileExists(k.file));
        EXPECT_EQ(ReadFileBytes(k.file), "");
        EXPECT_FALSE(IsNodeLinked(k.kind, k.base, 5));
    }
    // The typed calls reach the same files.
    AddNodeLink(mb, 42);
    // Node 42 was added to the message base alone. The file base has a list of its own and must
    // not report it.
    EXPECT_TRUE(IsNodeLinked(kLinkMessageBase, &mb, 42));
    EXPECT_FALSE(IsNodeLinked(fb, 42));
}

// From 3, 5, 3 one call leaves 5, 3, so node 3 still counts as linked until a second call takes
// the other entry.
TEST_F(AccessTest, RemoveTakesOnlyTheFirstOccurrence) {
    RecFileBase fb = FBase(1, "FILES", "files", 0);
    ASSERT_TRUE(WriteFileBytes(Data("files.lnk"), Links({3, 5, 3})));
    RemoveNodeLink(fb, 3);
    EXPECT_EQ(ReadFileBytes(Data("files.lnk")), Links({5, 3}));
    EXPECT_TRUE(IsNodeLinked(fb, 3));

    // A cut last record (a crash during an append) is written over, so the
    // records after it keep their places.
    ASSERT_TRUE(WriteFileBytes(Data("files.lnk"), Links({5}) + std::string("\x07\x00", 2)));
    EXPECT_FALSE(IsNodeLinked(fb, 7));
    AddNodeLink(fb, 9);
    EXPECT_EQ(ReadFileBytes(Data("files.lnk")), Links({5, 9}));
}

// Kind 3 adds nothing and reports nothing as linked, and kind 0 gives an empty file name, even
// though the record passed in is a valid file base.
TEST_F(AccessTest, OtherKindsAndRefusedNamesTouchNoFile) {
    RecFileBase fb = FBase(1, "FILES", "files", 0);
    AddNodeLink(3, &fb, 5);
    EXPECT_FALSE(IsNodeLinked(3, &fb, 5));
    EXPECT_EQ(NodeLinkFileName(0, &fb), "");
    EXPECT_FALSE(FileExists(Data("files.lnk")));

    ASSERT_TRUE(WriteFileBytes(dir.Path() + "outside.lnk", Links({5})));
    ASSERT_TRUE(WriteFileBytes(Data("sub/keep"), ""));
    // From sub/ the name ../outside would lead one level up to outside.lnk. That file holds node
    // 5, so both the add of 6 and the removal of 5 would change its bytes if the name were used.
    Config.DataPath.SetClean(dir.Path() + "sub/");
    for (const char* bad : {"../outside", "", "a/b", "a\\b", "..", ".", "a\x01b"}) {
        SCOPED_TRACE(bad);
        RecFileBase b = FBase(1, "X", bad, 0);
        EXPECT_EQ(NodeLinkFileName(b), "");
        EXPECT_FALSE(IsNodeLinked(b, 5));
        AddNodeLink(b, 6);
        RemoveNodeLink(b, 5);
    }
    EXPECT_EQ(ReadFileBytes(dir.Path() + "outside.lnk"), Links({5}));
}

TEST_F(AccessTest, NodesOnline) {
    // Writes chat<n>.dat with the active byte first and the given bytes after it, whatever their
    // length.
    auto chat = [&](int n, std::uint8_t active, const std::string& rest) {
        std::string s(1, static_cast<char>(active));
        s += rest;
        ASSERT_TRUE(WriteFileBytes(Data("chat" + std::to_string(n) + ".dat"), s));
    };
    // The literal is split after \x04 because the A of Anna is a hexadecimal digit and would
    // otherwise become part of the escape.
    chat(1, 1, "\x04" "Anna");
    Config.NodeCount = 0;
    // Node 1 is active, but with a NodeCount of 0 no node is asked.
    EXPECT_FALSE(IsAnyNodeOnline());
    Config.NodeCount = 1;
    EXPECT_TRUE(IsAnyNodeOnline());

    RecChatNode rec = Filled<RecChatNode>(0x7E);
    ASSERT_TRUE(ReadChatRecord(1, rec));
    EXPECT_EQ(rec.Active, 1);
    // Byte 0 is Active; bytes 1 to 5 are the length 4 and the four letters.
    EXPECT_EQ(Bytes(rec).substr(1, 5), "\x04" "Anna");
    EXPECT_EQ(Bytes(rec).substr(6), std::string(sizeof rec - 6, '\0'));  // short file: the rest is clear

    chat(1, 0, std::string(300, 'x'));
    chat(3, 0, "");
    Config.NodeCount = 3;  // chat2.dat is missing: a free node
    EXPECT_FALSE(IsAnyNodeOnline());
    // An active byte of 2 counts as online as well, so the test is not for 1 alone.
    chat(3, 2, "");
    EXPECT_TRUE(IsAnyNodeOnline());
    // Node 3 is still active but lies beyond a NodeCount of 2.
    Config.NodeCount = 2;
    EXPECT_FALSE(IsAnyNodeOnline());
    // Nodes 1 and 3 are free and only number 255 is active, so the scan has to reach the very last
    // node. A counter of one byte would wrap to 0 after it.
    Config.NodeCount = 255;
    chat(255, 1, "");
    chat(3, 0, "");
    EXPECT_TRUE(IsAnyNodeOnline());
}

// The same lookups over a tree as the BBS leaves it, loaded the way the
// programs load it; stored paths may carry backslashes.
TEST(AccessTree, LookupsOverALoadedTree) {
    TempDir root;
    testsupport::DataTree tree(root.Path());
    tree.Config.NodeCount = 2;
    // The second own address is in zone 1 and base 3 is given aka 2 below, so zone 1 must find
    // base 3. Base 2 keeps the aka that AddMessageBase gave it, which is expected to lie in zone
    // 2.
    tree.Config.NetAddress[1] = {1, 100, 1, 0};
    RecMessageBase& echo = tree.AddMessageBase(1, "fidotest", "FIDO_TEST", kNetTypeEchomail);
    std::string stored = tree.MsgsDir();
    for (char& c : stored)
        if (c == '/') c = '\\';
    echo.Path.SetClean(stored);
    tree.AddMessageBase(2, "netmail2", "", kNetTypeNetmail);
    tree.AddMessageBase(3, "netmail1", "", kNetTypeNetmail).NetAddress = 2;
    tree.AddEchoNode(7, {2, 250, 7, 0});
    tree.SetChatNode(2, true, "Anna");
    ASSERT_TRUE(tree.Write());

    // Config is emptied and only SystemPath is set, so the data path, node count and addresses
    // used below have to come from what LoadConfig reads.
    Config = RecConfig{};
    Config.SystemPath.SetClean(root.Path());
    ASSERT_EQ(LoadConfig(false, Config, true), kConfigLoaded);

    RecMessageBase rec{};
    ASSERT_TRUE(FindNetmailBase(1, rec));
    EXPECT_EQ(rec.Index, 3);
    ASSERT_TRUE(FindNetmailBase(2, rec));
    EXPECT_EQ(rec.Index, 2);
    // No base lies in zone 5, so base 3, the last netmail base, is taken.
    ASSERT_TRUE(FindNetmailBase(5, rec));
    EXPECT_EQ(rec.Index, 3);

    ASSERT_TRUE(FindMBaseByTag("FIDO_TEST", rec));
    // The file appears in the tree's own message directory only if the backslashes in Path are
    // treated as separators.
    AddNodeLink(rec, 7);
    EXPECT_EQ(ReadFileBytes(tree.MsgsDir() + "fidotest.lnk"), Links({7}));

    RecEchoNode node{};
    ASSERT_TRUE(FindEchoNodeByAddr("2:250/7", node, true, -1));
    EXPECT_EQ(node.Index, 7);
    EXPECT_TRUE(IsAnyNodeOnline());
    // No fixture cleans up here, so the test empties the global itself.
    Config = RecConfig{};
}

}  // namespace

// files.lnk is a symbolic link into shared/ and other.lnk a plain file. Putting a new file in the
// place of the name would turn the link into a plain file, leave the shared list unchanged and
// lose the mode, so a removal has to preserve all of this.
TEST_F(AccessTest, RemovingALinkKeepsTheFilesModeAndItsSymbolicLink) {
    ASSERT_TRUE(WriteFileBytes(Data("shared/files.lnk"), Links({5, 6})));
    // chmod is not subject to the umask. The group write bit in 0664 is the one that a newly
    // created file loses under the common umask 022.
    ASSERT_EQ(chmod(Data("shared/files.lnk").c_str(), 0664), 0);
    ASSERT_EQ(symlink(Data("shared/files.lnk").c_str(), Data("files.lnk").c_str()), 0);
    ASSERT_TRUE(WriteFileBytes(Data("other.lnk"), Links({5, 6})));
    ASSERT_EQ(chmod(Data("other.lnk").c_str(), 0664), 0);
    for (const char* name : {"files", "other"}) {
        SCOPED_TRACE(name);
        RecFileBase fb = FBase(1, "FILES", name, 0);
        RemoveNodeLink(fb, 5);
        EXPECT_TRUE(IsNodeLinked(fb, 6));
        EXPECT_FALSE(IsNodeLinked(fb, 5));
    }
    struct stat st {};
    // lstat describes the link itself, while stat below follows it to the shared file.
    ASSERT_EQ(lstat(Data("files.lnk").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(Data("shared/files.lnk")), Links({6}));
    for (const char* file : {"shared/files.lnk", "other.lnk"}) {
        ASSERT_EQ(stat(Data(file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0664u) << file;
    }
}

TEST_F(AccessTest, ABaseNamedLikeAnOptionOrWithAColonStillHasItsLinkFile) {
    // The same stem as its JAM files: a leading '-' or a ':' is harmless
    // in a joined path.
    for (const char* name : {"-x", "a:b"}) {
        SCOPED_TRACE(name);
        RecMessageBase mb = MBase(1, "T", name, 1, 1, 0);
        mb.Path.SetClean(dir.Path());
        EXPECT_EQ(NodeLinkFileName(mb), dir.Path() + name + ".lnk");
        AddNodeLink(mb, 3);
        EXPECT_EQ(ReadFileBytes(dir.Path() + name + ".lnk"), Links({3}));
    }
}

// Opening a FIFO for reading normally waits until some process opens it for writing, and here none
// does. ReadChatRecord has to give up on chat1.dat at once.
TEST_F(AccessTest, AFifoForANodeStatusFileNeverBlocks) {
    Config.NodeCount = 2;
    ASSERT_EQ(mkfifo(Data("chat1.dat").c_str(), 0666), 0);
    // Node 2 is active, so the child's exit code 0 needs both a failed read of node 1 and a scan
    // that goes on past it.
    ASSERT_TRUE(WriteFileBytes(Data("chat2.dat"), std::string("\x01\x03Joe", 5)));
    // A blocked open would end the child by the alarm.
    EXPECT_EXIT(
        {
            alarm(10);
            RecChatNode rec{};
            bool read = ReadChatRecord(1, rec);
            _exit(!read && IsAnyNodeOnline() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Config has 30 own addresses, so 30 is the highest valid aka. Zone 5 is reached through aka 30,
// which is NetAddress[29], and gives base 2; zone 7 belongs to no own address.
TEST_F(AccessTest, AnOwnAddressNumberOfThirtyOneNamesNoAddress) {
    // The bytes after the 30th address, read as a 31st, would give zone 7.
    Config.NetAddress[29] = {5, 5, 5, 0};
    Config.NetDefaultZone[0] = 7;
    Config.NetDefaultZone[1] = 0;
    std::vector<RecMessageBase> bases = {
        MBase(1, "", "aka31", 3, 31, 0),
        MBase(2, "", "aka30", 3, 30, 0),
        MBase(3, "", "last", 3, 0, 0),
    };
    ASSERT_TRUE(WriteFileBytes(Data("mbases.dat"), Bytes(bases)));
    RecMessageBase rec{};
    ASSERT_TRUE(FindNetmailBase(7, rec));
    EXPECT_EQ(rec.Index, 3);  // the fallback, not the base of address 31
    ASSERT_TRUE(FindNetmailBase(5, rec));
    EXPECT_EQ(rec.Index, 2);
}
