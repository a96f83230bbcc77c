// Field places checked on the raw bytes of each record: a field is set
// through the struct and its bytes must appear at the offset worked out from
// the record tables, with every other byte of the record left zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "lib/files/filebuffer.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

// One entry of a table for CheckCases: Set changes a zeroed record, and Bytes must then stand at
// Offset. Being a template on the record type, it lets the compiler refuse an entry that names a
// member the record does not have.
template <typename Rec>
struct FieldCase {
    // Only shown when a check fails, so it need not be a member's name; "pattern entry 4 text"
    // describes a place instead.
    const char* Field;
    // Counted from 0 at the start of the record and written as a number, not taken from the
    // struct. A member that moves therefore fails the check instead of moving the expectation with
    // it.
    std::size_t Offset;
    // May set more than one member, as the "colours" entry does, as long as every byte it changes
    // lies within Bytes.
    std::function<void(Rec&)> Set;
    std::string Bytes;  // expected at Offset
};

// Low byte first, so 0x1234 gives 34 12. The braces build the string from two single characters,
// which keeps zero bytes: Le16(0) is two characters long. The shifts give the same bytes on any
// machine, so the host's byte order does not leak into the expectation.
std::string Le16(std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
using testsupport::Le32;
// The stored form of a text field is a length byte and then the characters: "ZIP" gives 03 and
// three letters. One byte holds the length, so the text may have at most 255 characters. The
// unused rest of the field is not included; CheckCases expects zeros there.
std::string Str(const std::string& s) { return std::string(1, char(s.size())) + s; }
// Built from a count and a character, so Byte(0) is one zero byte and not an empty string.
std::string Byte(std::uint8_t v) { return std::string(1, char(v)); }

template <typename Rec>
void CheckCases(std::size_t size, const std::vector<FieldCase<Rec>>& cases) {
    // Offsets worked out for another size would mean nothing, so a wrong size ends the check here.
    // Being an ASSERT it returns from this function only, and the calling test carries on with its
    // next record.
    ASSERT_EQ(sizeof(Rec), size);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        // Each entry gets a new zeroed record; otherwise bytes set by the entry before would be
        // reported as stray.
        Rec r{};
        c.Set(r);
        // The size is given because the record is full of zero bytes, at which a plain C string
        // would end.
        std::string raw(reinterpret_cast<const char*>(&r), sizeof(Rec));
        // Guards the substr below, which throws when the offset lies past the end. The entry for
        // the last config byte just fits: 5281 + 1 = 5282.
        ASSERT_LE(c.Offset + c.Bytes.size(), raw.size());
        EXPECT_EQ(raw.substr(c.Offset, c.Bytes.size()), c.Bytes);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Everything outside the expected bytes must still be zero. This catches a setter that
            // writes past its field.
            if (i < c.Offset || i >= c.Offset + c.Bytes.size()) {
                // An ASSERT, so one misplaced field gives one message and not one for each wrong
                // byte.
                ASSERT_EQ(raw[i], 0) << "stray byte at " << i;
            }
        }
    }
}

// Checks the configuration record, the largest one here, by setting single fields. The entries
// need not be in order of offset, since each is checked alone; ConfigSpans is the test that needs
// them in order and without gaps.
TEST(Records, ConfigFieldsAtTheirOffsets) {
    // A path takes 81 bytes, a length byte and 80 characters, so the paths from SystemPath on
    // follow at 17, 98, 179, 260 and 341. Pattern entries are 35 bytes: the fourth starts at 2656
    // + 3 * 35 = 2761 and its text lies 9 bytes in, at 2770. Where a setter changes only a later
    // part, Bytes starts with the zeros before it, as for NetAddress 30, where only the point is
    // set.
    CheckCases<RecConfig>(5282, {
        {"Version", 0, [](RecConfig& r) { r.Version.Set("1.12 A44"); }, Str("1.12 A44")},
        {"SystemPath", 17, [](RecConfig& r) { r.SystemPath.Set("C:\\BBS\\"); }, Str("C:\\BBS\\")},
        {"DataPath", 98, [](RecConfig& r) { r.DataPath.Set("D"); }, Str("D")},
        {"LogsPath", 179, [](RecConfig& r) { r.LogsPath.Set("L"); }, Str("L")},
        {"MsgsPath", 260, [](RecConfig& r) { r.MsgsPath.Set("M"); }, Str("M")},
        {"ThemePath", 341, [](RecConfig& r) { r.ThemePath.Set("T"); }, Str("T")},
        {"DefaultTheme", 1158, [](RecConfig& r) { r.DefaultTheme.Set("blue"); }, Str("blue")},
        {"pattern entry 1", 2656, [](RecConfig& r) { r.PatternEntries[0].Field2 = 9; }, Le16(0) + Le16(9)},
        {"pattern entry 4 text", 2770, [](RecConfig& r) { r.PatternEntries[3].Pattern.Set("YYYY"); }, Str("YYYY")},
        {"SemaphorePath", 584, [](RecConfig& r) { r.SemaphorePath.Set("S"); }, Str("S")},
        {"InboundPath", 665, [](RecConfig& r) { r.InboundPath.Set("I"); }, Str("I")},
        {"OutboundPath", 908, [](RecConfig& r) { r.OutboundPath.Set("O"); }, Str("O")},
        {"BBSName", 989, [](RecConfig& r) { r.BBSName.Set("B"); }, Str("B")},
        {"SysopName", 1020, [](RecConfig& r) { r.SysopName.Set("Y"); }, Str("Y")},
        {"DefaultOrigin", 2102, [](RecConfig& r) { r.DefaultOrigin.Set("O"); }, Str("O")},
        {"NetCrash", 2153, [](RecConfig& r) { r.NetCrash = 1; }, Byte(1)},
        {"NetHold", 2154, [](RecConfig& r) { r.NetHold = 2; }, Byte(2)},
        {"NetKillSent", 2155, [](RecConfig& r) { r.NetKillSent = 3; }, Byte(3)},
        {"BaseColors[4]", 2160, [](RecConfig& r) { r.BaseColors[4] = 9; }, Byte(9)},
        // own address i lies at 2308 + 8i, i from 1
        {"NetAddress 1", 2316, [](RecConfig& r) { r.NetAddress[0] = {2, 250, 1, 7}; },
         Le16(2) + Le16(250) + Le16(1) + Le16(7)},
        {"NetAddress 30", 2548, [](RecConfig& r) { r.NetAddress[29].Point = 0x1234; },
         Le16(0) + Le16(0) + Le16(0) + Le16(0x1234)},
        {"NetDefaultZone 1", 2556, [](RecConfig& r) { r.NetDefaultZone[0] = 1; }, Byte(1)},
        {"NetDefaultZone 30", 2585, [](RecConfig& r) { r.NetDefaultZone[29] = 5; }, Byte(5)},
        // domain i at 2787 + 9i
        {"NetDomain 1", 2796, [](RecConfig& r) { r.NetDomain[0].Set("fidonet"); }, Str("fidonet")},
        {"NetDomain 30", 3057, [](RecConfig& r) { r.NetDomain[29].Set("othernet"); }, Str("othernet")},
        {"QwkMaxBase", 3846, [](RecConfig& r) { r.QwkMaxBase = 0x1234; }, Le16(0x1234)},
        {"QwkMaxPacket", 3848, [](RecConfig& r) { r.QwkMaxPacket = 0xABCD; }, Le16(0xABCD)},
        {"QwkWelcome", 3864, [](RecConfig& r) { r.QwkWelcome.Set("W"); }, Str("W")},
        {"QwkNews", 3945, [](RecConfig& r) { r.QwkNews.Set("N"); }, Str("N")},
        {"QwkGoodbye", 4026, [](RecConfig& r) { r.QwkGoodbye.Set("G"); }, Str("G")},
        {"FileDupeScan", 4111, [](RecConfig& r) { r.FileDupeScan = 2; }, Byte(2)},
        {"MaxDescLines", 4123, [](RecConfig& r) { r.MaxDescLines = 20; }, Byte(20)},
        {"NodeCount", 4413, [](RecConfig& r) { r.NodeCount = 4; }, Byte(4)},
        {"UnsecureInbound", 4646, [](RecConfig& r) { r.UnsecureInbound.Set("U"); }, Str("U")},
        {"NetDirect", 4766, [](RecConfig& r) { r.NetDirect = 1; }, Byte(1)},
        {"last reserved byte", 5281, [](RecConfig& r) { r.Reserved4767[514] = 0x5A; }, Byte(0x5A)},
    });
}

// Some entries touch the last element of an array, such as Password[100] or Field1395[8]. An array
// that is too short or starts at the wrong place shows there first.
TEST(Records, UserFieldsAtTheirOffsets) {
    // The array entries follow from start plus index times width: text 11 of 61 bytes lies at 275
    // + 10 * 61 = 885, the sixth word at 1277 + 5 * 2 = 1287, and the last reserved byte at 1428 +
    // 107 = 1535. The Flags entry also pins the values of the two constants, which together must
    // give 0x104.
    CheckCases<RecUser>(1536, {
        {"Index", 0, [](RecUser& r) { r.Index = 0x01020304; }, Le32(0x01020304)},
        {"Flags", 4, [](RecUser& r) { r.Flags = kUserDeleted | kUserNoTopList; }, Le32(0x104)},
        {"Password type", 8, [](RecUser& r) { r.Password[0] = 2; }, Byte(2)},
        {"Password end", 108, [](RecUser& r) { r.Password[100] = 0x77; }, Byte(0x77)},
        {"Handle", 109, [](RecUser& r) { r.Handle.Set("Joe"); }, Str("Joe")},
        {"RealName", 140, [](RecUser& r) { r.RealName.Set("Joe Doe"); }, Str("Joe Doe")},
        {"string[60] no. 11", 885, [](RecUser& r) { r.Field275[10].Set("x"); }, Str("x")},
        {"string[80] at 1093", 1093, [](RecUser& r) { r.Field1093.Set("y"); }, Str("y")},
        {"LastOn", 1239, [](RecUser& r) { r.LastOn = 0x11223344; }, Le32(0x11223344)},
        {"Calls", 1243, [](RecUser& r) { r.Calls = 9; }, Le32(9)},
        {"Downloads", 1249, [](RecUser& r) { r.Downloads = 0x0102; }, Le16(0x0102)},
        {"Uploads", 1261, [](RecUser& r) { r.Uploads = 5; }, Le32(5)},
        {"Posts", 1269, [](RecUser& r) { r.Posts = 6; }, Le32(6)},
        {"six words, last", 1287, [](RecUser& r) { r.Field1277[5] = 0xBEEF; }, Le16(0xBEEF)},
        {"nine bytes, last", 1403, [](RecUser& r) { r.Field1395[8] = 1; }, Byte(1)},
        {"QwkNetwork", 1404, [](RecUser& r) { r.QwkNetwork = 3; }, Le32(3)},
        {"OldPassword", 1412, [](RecUser& r) { r.OldPassword.Set("secret"); }, Str("secret")},
        {"last reserved byte", 1535, [](RecUser& r) { r.Reserved1428[107] = 0x5A; }, Byte(0x5A)},
    });
}

// Besides the offsets, the entries with named constants pin the stored values: netmail is 3, a
// forced scan 2 and a normal one 1. A changed constant would give existing files another meaning.
TEST(Records, MessageBaseFieldsAtTheirOffsets) {
    // The colours entry sets the first and last of five bytes, and its expected text holds the
    // three zeros between them. The two flags must add up to 0x60. The path at 179 and the tag at
    // 585 are the same places that datatree_test.cpp reads from a written file.
    CheckCases<RecMessageBase>(768, {
        {"Index", 0, [](RecMessageBase& r) { r.Index = 0x0102; }, Le16(0x0102)},
        {"Name", 2, [](RecMessageBase& r) { r.Name.Set("General"); }, Str("General")},
        {"QwkName", 63, [](RecMessageBase& r) { r.QwkName.Set("GEN"); }, Str("GEN")},
        {"NewsName", 77, [](RecMessageBase& r) { r.NewsName.Set("alt.x"); }, Str("alt.x")},
        {"FileName", 138, [](RecMessageBase& r) { r.FileName.Set("general"); }, Str("general")},
        {"Path", 179, [](RecMessageBase& r) { r.Path.Set("msgs\\"); }, Str("msgs\\")},
        {"NetType", 260, [](RecMessageBase& r) { r.NetType = kNetTypeNetmail; }, Byte(3)},
        {"AcsList", 263, [](RecMessageBase& r) { r.AcsList.Set("S1"); }, Str("S1")},
        {"AcsRead", 294, [](RecMessageBase& r) { r.AcsRead.Set("S2"); }, Str("S2")},
        {"AcsPost", 325, [](RecMessageBase& r) { r.AcsPost.Set("S3"); }, Str("S3")},
        {"AcsSysop", 356, [](RecMessageBase& r) { r.AcsSysop.Set("S4"); }, Str("S4")},
        {"AcsNode", 387, [](RecMessageBase& r) { r.AcsNode.Set("G7"); }, Str("G7")},
        {"colours", 449, [](RecMessageBase& r) { r.Colors[0] = 7; r.Colors[4] = 9; },
         std::string{7, 0, 0, 0, 9}},
        {"NetAddress", 454, [](RecMessageBase& r) { r.NetAddress = 30; }, Byte(30)},
        {"Origin", 455, [](RecMessageBase& r) { r.Origin.Set("o"); }, Str("o")},
        {"NewScan", 506, [](RecMessageBase& r) { r.NewScan = kScanForced; }, Byte(2)},
        {"QwkScan", 507, [](RecMessageBase& r) { r.QwkScan = kScanOn; }, Byte(1)},
        {"MaxMsgs", 508, [](RecMessageBase& r) { r.MaxMsgs = 500; }, Le32(500)},
        {"MaxMsgsAge", 512, [](RecMessageBase& r) { r.MaxMsgsAge = 30; }, Le16(30)},
        {"Header", 514, [](RecMessageBase& r) { r.Header.Set("h"); }, Str("h")},
        {"ReadTemplate", 535, [](RecMessageBase& r) { r.ReadTemplate.Set("r"); }, Str("r")},
        {"IndexTemplate", 556, [](RecMessageBase& r) { r.IndexTemplate.Set("i"); }, Str("i")},
        {"Flags", 577, [](RecMessageBase& r) { r.Flags = kMBasePrivateToo | kMBaseAnsi; }, Le32(0x60)},
        {"Created", 581, [](RecMessageBase& r) { r.Created = 0x5F000000; }, Le32(0x5F000000)},
        {"EchoTag", 585, [](RecMessageBase& r) { r.EchoTag.Set("FIDOTEST"); }, Str("FIDOTEST")},
        {"QwkNetwork", 626, [](RecMessageBase& r) { r.QwkNetwork = 2; }, Le32(2)},
        {"QwkConference", 630, [](RecMessageBase& r) { r.QwkConference = 0x0304; }, Le16(0x0304)},
        {"last reserved byte", 767, [](RecMessageBase& r) { r.Reserved632[135] = 0x5A; }, Byte(0x5A)},
    });
}

// Each access text gets a different letter, so two members that had changed places would show up
// with the wrong text.
TEST(Records, FileBaseFieldsAtTheirOffsets) {
    // The six access texts have 30 characters and a length byte each, so they lie 31 bytes apart,
    // from 207 to 362. The last reserved byte is 587 + 52 = 639, the end of the 640-byte record.
    CheckCases<RecFileBase>(640, {
        {"Index", 0, [](RecFileBase& r) { r.Index = 9; }, Le16(9)},
        {"Name", 2, [](RecFileBase& r) { r.Name.Set("Files"); }, Str("Files")},
        {"FtpName", 63, [](RecFileBase& r) { r.FtpName.Set("files"); }, Str("files")},
        {"FileName", 124, [](RecFileBase& r) { r.FileName.Set("utils"); }, Str("utils")},
        {"DispFile", 165, [](RecFileBase& r) { r.DispFile.Set("d"); }, Str("d")},
        {"Template", 186, [](RecFileBase& r) { r.Template.Set("t"); }, Str("t")},
        {"AcsList", 207, [](RecFileBase& r) { r.AcsList.Set("a"); }, Str("a")},
        {"AcsFtp", 238, [](RecFileBase& r) { r.AcsFtp.Set("b"); }, Str("b")},
        {"AcsDownload", 269, [](RecFileBase& r) { r.AcsDownload.Set("c"); }, Str("c")},
        {"AcsUpload", 300, [](RecFileBase& r) { r.AcsUpload.Set("d"); }, Str("d")},
        {"AcsHatch", 331, [](RecFileBase& r) { r.AcsHatch.Set("e"); }, Str("e")},
        {"AcsSysop", 362, [](RecFileBase& r) { r.AcsSysop.Set("f"); }, Str("f")},
        {"Path", 424, [](RecFileBase& r) { r.Path.Set("p/"); }, Str("p/")},
        {"NewScan", 505, [](RecFileBase& r) { r.NewScan = 1; }, Byte(1)},
        {"Flags", 506, [](RecFileBase& r) { r.Flags = kFBaseHub; }, Le32(8)},
        {"Created", 510, [](RecFileBase& r) { r.Created = 77; }, Le32(77)},
        {"NetAddress", 514, [](RecFileBase& r) { r.NetAddress = 2; }, Byte(2)},
        {"EchoTag", 515, [](RecFileBase& r) { r.EchoTag.Set("NODEDIFF"); }, Str("NODEDIFF")},
        {"AcsNode", 556, [](RecFileBase& r) { r.AcsNode.Set("S10"); }, Str("S10")},
        {"last reserved byte", 639, [](RecFileBase& r) { r.Reserved587[52] = 0x5A; }, Byte(0x5A)},
    });
}

// Covers the node record up to its very last byte, which here is not reserved space but the end of
// CryptPassword.
TEST(Records, EchoNodeFieldsAtTheirOffsets) {
    // Index is signed, and -1 must be stored as four FF bytes. The address starts at 41, straight
    // after a single byte, so the record can have no padding. The last of the 15 groups lies at
    // 781 + 14 * 2 = 809. CryptPassword has its length byte at 847, so data[52] is at 847 + 1 + 52
    // = 900.
    CheckCases<RecEchoNode>(901, {
        {"Index", 0, [](RecEchoNode& r) { r.Index = -1; }, Le32(0xFFFFFFFF)},
        {"Active", 40, [](RecEchoNode& r) { r.Active = 1; }, Byte(1)},
        {"Address", 41, [](RecEchoNode& r) { r.Address = {1, 2, 3, 4}; }, Le16(1) + Le16(2) + Le16(3) + Le16(4)},
        {"Domain", 49, [](RecEchoNode& r) { r.Domain.Set("fidonet"); }, Str("fidonet")},
        {"ArchiveType", 58, [](RecEchoNode& r) { r.ArchiveType.Set("ZIP"); }, Str("ZIP")},
        {"Flavour", 63, [](RecEchoNode& r) { r.Flavour = kFlavourHold; }, Byte(3)},
        {"MaxPacketKB", 359, [](RecEchoNode& r) { r.MaxPacketKB = 0x0201; }, Le16(0x0201)},
        {"RouteList", 410, [](RecEchoNode& r) { r.RouteList.Set("2:*"); }, Str("2:*")},
        {"AreaFixPassword", 539, [](RecEchoNode& r) { r.AreaFixPassword.Set("PW"); }, Str("PW")},
        {"BundleWeekday", 682, [](RecEchoNode& r) { r.BundleWeekday = 6; }, Byte(6)},
        {"BundleSeq", 683, [](RecEchoNode& r) { r.BundleSeq = 'z'; }, Byte('z')},
        {"MaxBundleKB", 685, [](RecEchoNode& r) { r.MaxBundleKB = 0x0A0B; }, Le16(0x0A0B)},
        {"PacketPassword", 687, [](RecEchoNode& r) { r.PacketPassword.Set("pkt"); }, Str("pkt")},
        {"UseFilebox", 696, [](RecEchoNode& r) { r.UseFilebox = 1; }, Byte(1)},
        {"FileboxPath", 697, [](RecEchoNode& r) { r.FileboxPath.Set("box/"); }, Str("box/")},
        {"TicPassword", 758, [](RecEchoNode& r) { r.TicPassword.Set("tic"); }, Str("tic")},
        {"AccessLevel", 779, [](RecEchoNode& r) { r.AccessLevel = 50; }, Byte(50)},
        {"Groups first", 781, [](RecEchoNode& r) { r.Groups[0] = 0x0703; }, Le16(0x0703)},
        {"Groups last", 809, [](RecEchoNode& r) { r.Groups[14] = 0x0102; }, Le16(0x0102)},
        // flag A is character 65: bit 1 of the first byte; Z (90) bit 2 of the fourth
        {"AccessFlags A", 811, [](RecEchoNode& r) { r.AccessFlags = 1u << ('A' - 64); }, Le32(0x2)},
        {"AccessFlags Z", 814, [](RecEchoNode& r) { r.AccessFlags = 1u << ('Z' - 64); }, Byte(0x04)},
        {"CryptPassword", 847, [](RecEchoNode& r) { r.CryptPassword.Set("key"); }, Str("key")},
        {"CryptPassword end", 900, [](RecEchoNode& r) { r.CryptPassword.data[52] = 'e'; }, Byte('e')},
    });
}

// The remaining records are short enough to share one test. Each call checks its own record, and a
// failed size in one does not stop the calls after it.
TEST(Records, SmallRecordFieldsAtTheirOffsets) {
    // Ext has room for 4 characters and its length byte, which puts Pack at 33 + 5 = 38. The two
    // commands take 81 bytes each, up to the reserved stretch at 200.
    CheckCases<RecArchive>(281, {
        {"OS", 0, [](RecArchive& r) { r.OS = 3; }, Byte(3)},
        {"Active", 1, [](RecArchive& r) { r.Active = 1; }, Byte(1)},
        {"Ext", 33, [](RecArchive& r) { r.Ext.Set("ZIP"); }, Str("ZIP")},
        {"Pack", 38, [](RecArchive& r) { r.Pack.Set("zip %1 %2"); }, Str("zip %1 %2")},
        {"Unpack", 119, [](RecArchive& r) { r.Unpack.Set("unzip %1"); }, Str("unzip %1")},
        {"last reserved byte", 280, [](RecArchive& r) { r.Reserved200[80] = 0x5A; }, Byte(0x5A)},
    });
    // One byte, then a name that fills the rest of the 127 bytes.
    CheckCases<RecChatNode>(127, {
        {"Active", 0, [](RecChatNode& r) { r.Active = 1; }, Byte(1)},
        {"user name", 1, [](RecChatNode& r) { r.UserName.Set("Joe"); }, Str("Joe")},
    });
    // 258 is 0x0102, so its first two bytes differ and a swapped byte order would be seen.
    CheckCases<RecMsgScan>(6, {
        {"UserIndex", 0, [](RecMsgScan& r) { r.UserIndex = 258; }, Le32(258)},
        {"NewScan", 4, [](RecMsgScan& r) { r.NewScan = 1; }, Byte(1)},
        {"QwkScan", 5, [](RecMsgScan& r) { r.QwkScan = 2; }, Byte(2)},
    });
    // LastNew follows a single byte and starts at 5. With the usual alignment it would move to 8
    // and the record would grow to 12 bytes, which the size check refuses.
    CheckCases<RecFileScan>(9, {
        {"UserIndex", 0, [](RecFileScan& r) { r.UserIndex = 258; }, Le32(258)},
        {"NewScan", 4, [](RecFileScan& r) { r.NewScan = 1; }, Byte(1)},
        {"LastNew", 5, [](RecFileScan& r) { r.LastNew = 0x12345678; }, Le32(0x12345678)},
    });
}

// Every byte of a record that is read, changed in one field and written back
// is as it was, reserved stretches and carried account data included.
template <typename Rec>
void CheckRoundTrip(const std::function<void(Rec&)>& change, std::size_t offset, const std::string& fieldBytes) {
    testsupport::TempDir dir;
    // Two records, of which only the second is changed. The first shows that the write did not
    // land in the wrong place.
    std::string original(2 * sizeof(Rec), '\0');
    // 37 is odd, so the low byte takes all 256 values before it repeats (11, 48, 85 and so on).
    // Bytes that were moved, dropped or cleared therefore differ from what was there. Fields also
    // get values that make no sense for them, and these must survive too.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = char((i * 37 + 11) & 0xFF);
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "recs.dat", original));

    TFileBuffer f(4096);
    // The record size given here is what turns a record number into a file position in the seeks
    // below.
    ASSERT_TRUE(f.Open(dir / "recs.dat", sizeof(Rec), FileOpenMode::OpenExisting, AccessShared));
    // Records count from 0, so this is the second one, as the expected text below confirms.
    ASSERT_TRUE(f.SeekToRecord(1));
    // Left without values on purpose for the check: ReadRecord has to fill every byte, since
    // anything it missed would be written back.
    Rec r;
    ASSERT_TRUE(f.ReadRecord(&r));
    change(r);
    // Reading has moved the position past the record. Without going back, the write would add a
    // third record instead of replacing the second.
    ASSERT_TRUE(f.SeekToRecord(1));
    ASSERT_TRUE(f.WriteRecord(&r));
    // Closed before the file is read by other means, so that writes still held in the buffer are
    // on disk.
    ASSERT_TRUE(f.Close());

    std::string expected = original;
    // Replaces as many bytes as it puts in, so the expected text keeps its size, and the
    // comparison also catches a file that grew or shrank.
    expected.replace(sizeof(Rec) + offset, fieldBytes.size(), fieldBytes);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "recs.dat"), expected);
}

// The record type is named in each call because it cannot be worked out from a lambda passed as a
// std::function. The offsets are the ones proved by the field tests above.
TEST(Records, ReadAndWrittenBackKeepsEveryOtherByte) {
    CheckRoundTrip<RecEchoNode>([](RecEchoNode& r) { r.BundleSeq = 'c'; }, 683, "c");
    CheckRoundTrip<RecMessageBase>([](RecMessageBase& r) { r.MaxMsgs = 1; }, 508, Le32(1));
    CheckRoundTrip<RecUser>([](RecUser& r) { r.Flags = kUserDeleted; }, 4, Le32(4));
    // Writing a zero is still a visible change. The byte lies at 640 + 505 = 1145 in the file,
    // where the pattern holds (1145 * 37 + 11) & 255 = 136.
    CheckRoundTrip<RecFileBase>([](RecFileBase& r) { r.NewScan = 0; }, 505, Byte(0));
}

// A length byte read from a file may claim more than the field can hold. Length() and Str() must
// then stop at the capacity, or they would run into the next field or past the record.
TEST(Records, CorruptLengthByteIsClamped) {
    RecUser u{};
    std::memset(&u, 'x', sizeof u);
    // Filling the record with 'x' leaves text in the neighbouring fields as well. Taken as it
    // stands, 200 would reach from Handle far beyond RealName, which starts at 140; the result
    // must be the 30 characters of Handle alone.
    reinterpret_cast<unsigned char*>(&u)[109] = 200;  // Handle, capacity 30
    EXPECT_EQ(u.Handle.Length(), 30u);
    EXPECT_EQ(u.Handle.Str(), std::string(30, 'x'));

    RecEchoNode n{};
    // This field is the last in the record, so there is no neighbour to run into. Held to 53, the
    // text ends at 847 + 1 + 53 = 901, exactly the record's size.
    reinterpret_cast<unsigned char*>(&n)[847] = 255;  // CryptPassword runs to the end
    EXPECT_EQ(n.CryptPassword.Length(), 53u);
    EXPECT_LE(847 + 1 + n.CryptPassword.Length(), sizeof(RecEchoNode));

    RecChatNode c{};
    reinterpret_cast<unsigned char*>(&c)[1] = 255;
    // The rest of the record is zero, so this also shows that the text is taken by length: 125
    // zero characters are returned, not an empty string.
    EXPECT_EQ(c.UserName.Str().size(), 125u);
}

// Every byte of every record belongs to exactly one field or reserved
// stretch, at the offset and with the width worked out from the record
// tables: a field filled with $FF bytes covers exactly its own span.
template <typename Rec>
struct Span {
    // Many entries share the name "reserved"; the byte number in the failure message then tells
    // which one it was.
    const char* Field;
    std::size_t Offset;
    // The whole width in the record, for a text including its length byte: a string of 80
    // characters has 81.
    std::size_t Width;
    // Must set every bit of the field and touch nothing else. A plain function pointer is enough,
    // because the lambdas in the tables capture nothing.
    void (*Fill)(Rec&);
};

// For fields of byte alignment (texts, byte arrays, addresses).
template <typename T>
void Ones(T& field) {
    // T is deduced as the full type, arrays included, so sizeof gives all 101 bytes of Password
    // and not the size of a pointer. Numbers of more than one byte are assigned in the tables
    // instead: they can lie at odd offsets, such as LastOn at 1239, where an ordinary reference to
    // them must not be formed.
    std::memset(static_cast<void*>(&field), 0xFF, sizeof field);
}

// Finds what CheckCases cannot: a member that is too wide or too narrow. A 9 stored in a word
// looks the same as a 9 stored in a byte followed by a zero, but with all bits set the extra byte
// shows.
template <typename Rec>
void CheckSpans(std::size_t size, const std::vector<Span<Rec>>& spans) {
    ASSERT_EQ(sizeof(Rec), size);
    // The end of the span before, and so the place where the next one has to start.
    std::size_t next = 0;
    for (const auto& s : spans) {
        SCOPED_TRACE(s.Field);
        // Forces the table into rising order without holes. In the config table, Version ends at 0
        // + 9 = 9, where the reserved stretch starts, and that ends at 9 + 8 = 17, where
        // SystemPath starts.
        ASSERT_EQ(s.Offset, next) << "gap or overlap in the table";
        next = s.Offset + s.Width;
        // A new zeroed record for each span, so that the bytes of the span before do not count as
        // strays.
        Rec r{};
        s.Fill(r);
        // Read as unsigned bytes, because with a signed char a byte of FF would be -1 and never
        // equal 0xFF.
        const auto* raw = reinterpret_cast<const unsigned char*>(&r);
        for (std::size_t i = 0; i < size; ++i) {
            // The start belongs to the span and the end does not, so two neighbours never share a
            // byte.
            const bool inside = i >= s.Offset && i < s.Offset + s.Width;
            ASSERT_EQ(raw[i], inside ? 0xFF : 0x00) << "byte " << i;
        }
    }
    // The chain may be without gaps and still stop early; this makes the last span end at the
    // record's end.
    EXPECT_EQ(next, size);
}

// Together with the table's chain, this means that adding a named field has to take its bytes out
// of a reserved stretch. The stretch is split or shortened, and the offsets after it stay where
// they are.
TEST(Records, ConfigSpans) {
    using R = RecConfig;
    // The arrays span count times width: 30 addresses of 8 bytes are 240, 30 domains of 9 are 270,
    // and 4 pattern entries of 35 are 140. The last stretch ends at 4767 + 515 = 5282.
    CheckSpans<R>(5282, {
        {"Version", 0, 9, [](R& r) { Ones(r.Version); }},
        {"reserved", 9, 8, [](R& r) { Ones(r.Reserved9); }},
        {"SystemPath", 17, 81, [](R& r) { Ones(r.SystemPath); }},
        {"DataPath", 98, 81, [](R& r) { Ones(r.DataPath); }},
        {"LogsPath", 179, 81, [](R& r) { Ones(r.LogsPath); }},
        {"MsgsPath", 260, 81, [](R& r) { Ones(r.MsgsPath); }},
        {"ThemePath", 341, 81, [](R& r) { Ones(r.ThemePath); }},
        {"reserved", 422, 162, [](R& r) { Ones(r.Reserved422); }},
        {"SemaphorePath", 584, 81, [](R& r) { Ones(r.SemaphorePath); }},
        {"InboundPath", 665, 81, [](R& r) { Ones(r.InboundPath); }},
        {"reserved", 746, 162, [](R& r) { Ones(r.Reserved746); }},
        {"OutboundPath", 908, 81, [](R& r) { Ones(r.OutboundPath); }},
        {"BBSName", 989, 31, [](R& r) { Ones(r.BBSName); }},
        {"SysopName", 1020, 31, [](R& r) { Ones(r.SysopName); }},
        {"reserved", 1051, 107, [](R& r) { Ones(r.Reserved1051); }},
        {"DefaultTheme", 1158, 21, [](R& r) { Ones(r.DefaultTheme); }},
        {"reserved", 1179, 923, [](R& r) { Ones(r.Reserved1179); }},
        {"DefaultOrigin", 2102, 51, [](R& r) { Ones(r.DefaultOrigin); }},
        {"NetCrash", 2153, 1, [](R& r) { r.NetCrash = 0xFF; }},
        {"NetHold", 2154, 1, [](R& r) { r.NetHold = 0xFF; }},
        {"NetKillSent", 2155, 1, [](R& r) { r.NetKillSent = 0xFF; }},
        {"BaseColors", 2156, 5, [](R& r) { Ones(r.BaseColors); }},
        {"reserved", 2161, 155, [](R& r) { Ones(r.Reserved2161); }},
        {"NetAddress", 2316, 240, [](R& r) { Ones(r.NetAddress); }},
        {"NetDefaultZone", 2556, 30, [](R& r) { Ones(r.NetDefaultZone); }},
        {"reserved", 2586, 70, [](R& r) { Ones(r.Reserved2586); }},
        {"pattern entries", 2656, 140, [](R& r) { Ones(r.PatternEntries); }},
        {"NetDomain", 2796, 270, [](R& r) { Ones(r.NetDomain); }},
        {"reserved", 3066, 780, [](R& r) { Ones(r.Reserved3066); }},
        {"QwkMaxBase", 3846, 2, [](R& r) { r.QwkMaxBase = 0xFFFF; }},
        {"QwkMaxPacket", 3848, 2, [](R& r) { r.QwkMaxPacket = 0xFFFF; }},
        {"reserved", 3850, 14, [](R& r) { Ones(r.Reserved3850); }},
        {"QwkWelcome", 3864, 81, [](R& r) { Ones(r.QwkWelcome); }},
        {"QwkNews", 3945, 81, [](R& r) { Ones(r.QwkNews); }},
        {"QwkGoodbye", 4026, 81, [](R& r) { Ones(r.QwkGoodbye); }},
        {"reserved", 4107, 4, [](R& r) { Ones(r.Reserved4107); }},
        {"FileDupeScan", 4111, 1, [](R& r) { r.FileDupeScan = 0xFF; }},
        {"reserved", 4112, 11, [](R& r) { Ones(r.Reserved4112); }},
        {"MaxDescLines", 4123, 1, [](R& r) { r.MaxDescLines = 0xFF; }},
        {"reserved", 4124, 289, [](R& r) { Ones(r.Reserved4124); }},
        {"NodeCount", 4413, 1, [](R& r) { r.NodeCount = 0xFF; }},
        {"reserved", 4414, 232, [](R& r) { Ones(r.Reserved4414); }},
        {"UnsecureInbound", 4646, 81, [](R& r) { Ones(r.UnsecureInbound); }},
        {"reserved", 4727, 39, [](R& r) { Ones(r.Reserved4727); }},
        {"NetDirect", 4766, 1, [](R& r) { r.NetDirect = 0xFF; }},
        {"reserved", 4767, 515, [](R& r) { Ones(r.Reserved4767); }},
    });
    // one pattern entry: bytes, a word, a long, a byte and a string[25]
    using P = RecConfigPatternEntry;
    // The widths add up to 1 + 1 + 2 + 4 + 1 + 26 = 35, the step from one entry to the next in the
    // configuration record. A change here would move every field after the array.
    CheckSpans<P>(35, {
        {"0", 0, 1, [](P& p) { p.Field0 = 0xFF; }},
        {"1", 1, 1, [](P& p) { p.Field1 = 0xFF; }},
        {"2", 2, 2, [](P& p) { p.Field2 = 0xFFFF; }},
        {"4", 4, 4, [](P& p) { p.Field4 = -1; }},
        {"8", 8, 1, [](P& p) { p.Field8 = 0xFF; }},
        {"pattern", 9, 26, [](P& p) { Ones(p.Pattern); }},
    });
}

// Covers the members that have a type but no name of their own as well; their numbers are their
// offsets, so a moved one would no longer match its name.
TEST(Records, UserSpans) {
    using R = RecUser;
    // The signed numbers are set to -1, which has every bit set and so gives four FF bytes. Eleven
    // texts of 61 bytes make 671 and end at 946. The six words are filled in a loop, by value,
    // since they start at the odd offset 1277. The last stretch ends at 1428 + 108 = 1536.
    CheckSpans<R>(1536, {
        {"Index", 0, 4, [](R& r) { r.Index = -1; }},
        {"Flags", 4, 4, [](R& r) { r.Flags = -1; }},
        {"Password", 8, 101, [](R& r) { Ones(r.Password); }},
        {"Handle", 109, 31, [](R& r) { Ones(r.Handle); }},
        {"RealName", 140, 31, [](R& r) { Ones(r.RealName); }},
        {"string[30]", 171, 31, [](R& r) { Ones(r.Field171); }},
        {"string[25]", 202, 26, [](R& r) { Ones(r.Field202); }},
        {"string[9]", 228, 10, [](R& r) { Ones(r.Field228); }},
        {"string[15]", 238, 16, [](R& r) { Ones(r.Field238); }},
        {"string[15]", 254, 16, [](R& r) { Ones(r.Field254); }},
        {"long", 270, 4, [](R& r) { r.Field270 = -1; }},
        {"byte", 274, 1, [](R& r) { r.Field274 = 0xFF; }},
        {"11 x string[60]", 275, 671, [](R& r) { Ones(r.Field275); }},
        {"string[30]", 946, 31, [](R& r) { Ones(r.Field946); }},
        {"string[20]", 977, 21, [](R& r) { Ones(r.Field977); }},
        {"long", 998, 4, [](R& r) { r.Field998 = -1; }},
        {"long", 1002, 4, [](R& r) { r.Field1002 = -1; }},
        {"word", 1006, 2, [](R& r) { r.Field1006 = 0xFFFF; }},
        {"long", 1008, 4, [](R& r) { r.Field1008 = -1; }},
        {"byte", 1012, 1, [](R& r) { r.Field1012 = 0xFF; }},
        {"long", 1013, 4, [](R& r) { r.Field1013 = -1; }},
        {"string[20]", 1017, 21, [](R& r) { Ones(r.Field1017); }},
        {"string[4]", 1038, 5, [](R& r) { Ones(r.Field1038); }},
        {"4 bytes", 1043, 4, [](R& r) { Ones(r.Field1043); }},
        {"string[45]", 1047, 46, [](R& r) { Ones(r.Field1047); }},
        {"string[80]", 1093, 81, [](R& r) { Ones(r.Field1093); }},
        {"reserved", 1174, 61, [](R& r) { Ones(r.Reserved1174); }},
        {"time", 1235, 4, [](R& r) { r.Field1235 = -1; }},
        {"LastOn", 1239, 4, [](R& r) { r.LastOn = -1; }},
        {"Calls", 1243, 4, [](R& r) { r.Calls = -1; }},
        {"word", 1247, 2, [](R& r) { r.Field1247 = 0xFFFF; }},
        {"Downloads", 1249, 2, [](R& r) { r.Downloads = 0xFFFF; }},
        {"word", 1251, 2, [](R& r) { r.Field1251 = 0xFFFF; }},
        {"long", 1253, 4, [](R& r) { r.Field1253 = -1; }},
        {"long", 1257, 4, [](R& r) { r.Field1257 = -1; }},
        {"Uploads", 1261, 4, [](R& r) { r.Uploads = -1; }},
        {"long", 1265, 4, [](R& r) { r.Field1265 = -1; }},
        {"Posts", 1269, 4, [](R& r) { r.Posts = -1; }},
        {"long", 1273, 4, [](R& r) { r.Field1273 = -1; }},
        {"six words", 1277, 12, [](R& r) { for (auto i = 0; i < 6; ++i) r.Field1277[i] = 0xFFFF; }},
        {"20 bytes", 1289, 20, [](R& r) { Ones(r.Field1289); }},
        {"reserved", 1309, 79, [](R& r) { Ones(r.Reserved1309); }},
        {"three bytes", 1388, 3, [](R& r) { Ones(r.Field1388); }},
        {"long", 1391, 4, [](R& r) { r.Field1391 = -1; }},
        {"nine bytes", 1395, 9, [](R& r) { Ones(r.Field1395); }},
        {"QwkNetwork", 1404, 4, [](R& r) { r.QwkNetwork = -1; }},
        {"long", 1408, 4, [](R& r) { r.Field1408 = -1; }},
        {"OldPassword", 1412, 16, [](R& r) { Ones(r.OldPassword); }},
        {"reserved", 1428, 108, [](R& r) { Ones(r.Reserved1428); }},
    });
}

// Proves the widths that the field test leaves open, for example that NetType is one byte and that
// the two bytes after it are carried along separately.
TEST(Records, MessageBaseSpans) {
    using R = RecMessageBase;
    // Five access texts of 31 bytes run from 263 to 418, and a reserved stretch of the same width
    // leads to the colours at 449. The last stretch ends at 632 + 136 = 768.
    CheckSpans<R>(768, {
        {"Index", 0, 2, [](R& r) { r.Index = 0xFFFF; }},
        {"Name", 2, 61, [](R& r) { Ones(r.Name); }},
        {"QwkName", 63, 14, [](R& r) { Ones(r.QwkName); }},
        {"NewsName", 77, 61, [](R& r) { Ones(r.NewsName); }},
        {"FileName", 138, 41, [](R& r) { Ones(r.FileName); }},
        {"Path", 179, 81, [](R& r) { Ones(r.Path); }},
        {"NetType", 260, 1, [](R& r) { r.NetType = 0xFF; }},
        {"carried over", 261, 2, [](R& r) { Ones(r.Reserved261); }},
        {"AcsList", 263, 31, [](R& r) { Ones(r.AcsList); }},
        {"AcsRead", 294, 31, [](R& r) { Ones(r.AcsRead); }},
        {"AcsPost", 325, 31, [](R& r) { Ones(r.AcsPost); }},
        {"AcsSysop", 356, 31, [](R& r) { Ones(r.AcsSysop); }},
        {"AcsNode", 387, 31, [](R& r) { Ones(r.AcsNode); }},
        {"reserved", 418, 31, [](R& r) { Ones(r.Reserved418); }},
        {"colours", 449, 5, [](R& r) { Ones(r.Colors); }},
        {"NetAddress", 454, 1, [](R& r) { r.NetAddress = 0xFF; }},
        {"Origin", 455, 51, [](R& r) { Ones(r.Origin); }},
        {"NewScan", 506, 1, [](R& r) { r.NewScan = 0xFF; }},
        {"QwkScan", 507, 1, [](R& r) { r.QwkScan = 0xFF; }},
        {"MaxMsgs", 508, 4, [](R& r) { r.MaxMsgs = -1; }},
        {"MaxMsgsAge", 512, 2, [](R& r) { r.MaxMsgsAge = 0xFFFF; }},
        {"Header", 514, 21, [](R& r) { Ones(r.Header); }},
        {"ReadTemplate", 535, 21, [](R& r) { Ones(r.ReadTemplate); }},
        {"IndexTemplate", 556, 21, [](R& r) { Ones(r.IndexTemplate); }},
        {"Flags", 577, 4, [](R& r) { r.Flags = -1; }},
        {"Created", 581, 4, [](R& r) { r.Created = -1; }},
        {"EchoTag", 585, 41, [](R& r) { Ones(r.EchoTag); }},
        {"QwkNetwork", 626, 4, [](R& r) { r.QwkNetwork = -1; }},
        {"QwkConference", 630, 2, [](R& r) { r.QwkConference = 0xFFFF; }},
        {"reserved", 632, 136, [](R& r) { Ones(r.Reserved632); }},
    });
}

// The same check for the file base record, whose trailing reserved stretch is what a new field
// would be taken from.
TEST(Records, FileBaseSpans) {
    using R = RecFileBase;
    // Six access texts of 31 bytes run from 207 to 393; a reserved stretch of 31 more puts Path at
    // 424, and its 81 bytes put NewScan at 505. The end is 587 + 53 = 640.
    CheckSpans<R>(640, {
        {"Index", 0, 2, [](R& r) { r.Index = 0xFFFF; }},
        {"Name", 2, 61, [](R& r) { Ones(r.Name); }},
        {"FtpName", 63, 61, [](R& r) { Ones(r.FtpName); }},
        {"FileName", 124, 41, [](R& r) { Ones(r.FileName); }},
        {"DispFile", 165, 21, [](R& r) { Ones(r.DispFile); }},
        {"Template", 186, 21, [](R& r) { Ones(r.Template); }},
        {"AcsList", 207, 31, [](R& r) { Ones(r.AcsList); }},
        {"AcsFtp", 238, 31, [](R& r) { Ones(r.AcsFtp); }},
        {"AcsDownload", 269, 31, [](R& r) { Ones(r.AcsDownload); }},
        {"AcsUpload", 300, 31, [](R& r) { Ones(r.AcsUpload); }},
        {"AcsHatch", 331, 31, [](R& r) { Ones(r.AcsHatch); }},
        {"AcsSysop", 362, 31, [](R& r) { Ones(r.AcsSysop); }},
        {"reserved", 393, 31, [](R& r) { Ones(r.Reserved393); }},
        {"Path", 424, 81, [](R& r) { Ones(r.Path); }},
        {"NewScan", 505, 1, [](R& r) { r.NewScan = 0xFF; }},
        {"Flags", 506, 4, [](R& r) { r.Flags = -1; }},
        {"Created", 510, 4, [](R& r) { r.Created = -1; }},
        {"NetAddress", 514, 1, [](R& r) { r.NetAddress = 0xFF; }},
        {"EchoTag", 515, 41, [](R& r) { Ones(r.EchoTag); }},
        {"AcsNode", 556, 31, [](R& r) { Ones(r.AcsNode); }},
        {"reserved", 587, 53, [](R& r) { Ones(r.Reserved587); }},
    });
}

// This record has no reserved bytes at its end, so a new field has to come out of one of the
// stretches inside it.
TEST(Records, EchoNodeSpans) {
    using R = RecEchoNode;
    // The tail adds up as 781 + 30 = 811 for the groups, 815 after the flags, 847 after the
    // reserved stretch and 901 after CryptPassword. The groups are words at an odd offset, so they
    // are assigned one by one. The single reserved bytes at 684 and 780 are plain numbers, not
    // arrays.
    CheckSpans<R>(901, {
        {"Index", 0, 4, [](R& r) { r.Index = -1; }},
        {"reserved", 4, 36, [](R& r) { Ones(r.Reserved4); }},
        {"Active", 40, 1, [](R& r) { r.Active = 0xFF; }},
        {"Address", 41, 8, [](R& r) { Ones(r.Address); }},
        {"Domain", 49, 9, [](R& r) { Ones(r.Domain); }},
        {"ArchiveType", 58, 5, [](R& r) { Ones(r.ArchiveType); }},
        {"Flavour", 63, 1, [](R& r) { r.Flavour = 0xFF; }},
        {"reserved", 64, 295, [](R& r) { Ones(r.Reserved64); }},
        {"MaxPacketKB", 359, 2, [](R& r) { r.MaxPacketKB = 0xFFFF; }},
        {"reserved", 361, 49, [](R& r) { Ones(r.Reserved361); }},
        {"RouteList", 410, 129, [](R& r) { Ones(r.RouteList); }},
        {"AreaFixPassword", 539, 21, [](R& r) { Ones(r.AreaFixPassword); }},
        {"reserved", 560, 122, [](R& r) { Ones(r.Reserved560); }},
        {"BundleWeekday", 682, 1, [](R& r) { r.BundleWeekday = 0xFF; }},
        {"BundleSeq", 683, 1, [](R& r) { r.BundleSeq = 0xFF; }},
        {"reserved", 684, 1, [](R& r) { r.Reserved684 = 0xFF; }},
        {"MaxBundleKB", 685, 2, [](R& r) { r.MaxBundleKB = 0xFFFF; }},
        {"PacketPassword", 687, 9, [](R& r) { Ones(r.PacketPassword); }},
        {"UseFilebox", 696, 1, [](R& r) { r.UseFilebox = 0xFF; }},
        {"FileboxPath", 697, 61, [](R& r) { Ones(r.FileboxPath); }},
        {"TicPassword", 758, 21, [](R& r) { Ones(r.TicPassword); }},
        {"AccessLevel", 779, 1, [](R& r) { r.AccessLevel = 0xFF; }},
        {"reserved", 780, 1, [](R& r) { r.Reserved780 = 0xFF; }},
        {"Groups", 781, 30, [](R& r) { for (auto i = 0; i < 15; ++i) r.Groups[i] = 0xFFFF; }},
        {"AccessFlags", 811, 4, [](R& r) { r.AccessFlags = 0xFFFFFFFFu; }},
        {"reserved", 815, 32, [](R& r) { Ones(r.Reserved815); }},
        {"CryptPassword", 847, 54, [](R& r) { Ones(r.CryptPassword); }},
    });
}

// Adds the address record to the small ones, because it is also stored inside the larger records.
TEST(Records, SmallRecordSpans) {
    using A = RecArchive;
    // Ends with two commands and a reserved stretch of 81 bytes each: 38, 119 and 200, up to 281.
    CheckSpans<A>(281, {
        {"OS", 0, 1, [](A& r) { r.OS = 0xFF; }},
        {"Active", 1, 1, [](A& r) { r.Active = 0xFF; }},
        {"reserved", 2, 31, [](A& r) { Ones(r.Reserved2); }},
        {"Ext", 33, 5, [](A& r) { Ones(r.Ext); }},
        {"Pack", 38, 81, [](A& r) { Ones(r.Pack); }},
        {"Unpack", 119, 81, [](A& r) { Ones(r.Unpack); }},
        {"reserved", 200, 81, [](A& r) { Ones(r.Reserved200); }},
    });
    using C = RecChatNode;
    // The name has 126 bytes, a length byte and the 125 characters to which a corrupt length is
    // held above.
    CheckSpans<C>(127, {
        {"Active", 0, 1, [](C& r) { r.Active = 0xFF; }},
        {"user name", 1, 126, [](C& r) { Ones(r.UserName); }},
    });
    using M = RecMsgScan;
    // A four-byte number and two single bytes, 6 in all, with no padding up to a multiple of four.
    CheckSpans<M>(6, {
        {"UserIndex", 0, 4, [](M& r) { r.UserIndex = -1; }},
        {"NewScan", 4, 1, [](M& r) { r.NewScan = 0xFF; }},
        {"QwkScan", 5, 1, [](M& r) { r.QwkScan = 0xFF; }},
    });
    using F = RecFileScan;
    // The widths 4 + 1 + 4 give 9, so records that follow each other in a file start at odd places
    // as well.
    CheckSpans<F>(9, {
        {"UserIndex", 0, 4, [](F& r) { r.UserIndex = -1; }},
        {"NewScan", 4, 1, [](F& r) { r.NewScan = 0xFF; }},
        {"LastNew", 5, 4, [](F& r) { r.LastNew = -1; }},
    });
    using N = RecNetAddress;
    // Four words without padding. The step of 8 bytes between the configuration's own addresses
    // rests on this size.
    CheckSpans<N>(8, {
        {"Zone", 0, 2, [](N& r) { r.Zone = 0xFFFF; }},
        {"Net", 2, 2, [](N& r) { r.Net = 0xFFFF; }},
        {"Node", 4, 2, [](N& r) { r.Node = 0xFFFF; }},
        {"Point", 6, 2, [](N& r) { r.Point = 0xFFFF; }},
    });
}

}  // namespace
