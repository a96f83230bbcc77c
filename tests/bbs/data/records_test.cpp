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

template <typename Rec>
struct FieldCase {
    const char* Field;
    std::size_t Offset;
    std::function<void(Rec&)> Set;
    std::string Bytes;  // expected at Offset
};

std::string Le16(std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string Le32(std::uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}
std::string Str(const std::string& s) { return std::string(1, char(s.size())) + s; }
std::string Byte(std::uint8_t v) { return std::string(1, char(v)); }

template <typename Rec>
void CheckCases(std::size_t size, const std::vector<FieldCase<Rec>>& cases) {
    ASSERT_EQ(sizeof(Rec), size);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        Rec r{};
        c.Set(r);
        std::string raw(reinterpret_cast<const char*>(&r), sizeof(Rec));
        ASSERT_LE(c.Offset + c.Bytes.size(), raw.size());
        EXPECT_EQ(raw.substr(c.Offset, c.Bytes.size()), c.Bytes);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (i < c.Offset || i >= c.Offset + c.Bytes.size()) {
                ASSERT_EQ(raw[i], 0) << "stray byte at " << i;
            }
        }
    }
}

TEST(Records, ConfigFieldsAtTheirOffsets) {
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

TEST(Records, UserFieldsAtTheirOffsets) {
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

TEST(Records, MessageBaseFieldsAtTheirOffsets) {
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

TEST(Records, FileBaseFieldsAtTheirOffsets) {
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

TEST(Records, EchoNodeFieldsAtTheirOffsets) {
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

TEST(Records, SmallRecordFieldsAtTheirOffsets) {
    CheckCases<RecArchive>(281, {
        {"OS", 0, [](RecArchive& r) { r.OS = 3; }, Byte(3)},
        {"Active", 1, [](RecArchive& r) { r.Active = 1; }, Byte(1)},
        {"Ext", 33, [](RecArchive& r) { r.Ext.Set("ZIP"); }, Str("ZIP")},
        {"Pack", 38, [](RecArchive& r) { r.Pack.Set("zip %1 %2"); }, Str("zip %1 %2")},
        {"Unpack", 119, [](RecArchive& r) { r.Unpack.Set("unzip %1"); }, Str("unzip %1")},
        {"last reserved byte", 280, [](RecArchive& r) { r.Reserved200[80] = 0x5A; }, Byte(0x5A)},
    });
    CheckCases<RecChatNode>(127, {
        {"Active", 0, [](RecChatNode& r) { r.Active = 1; }, Byte(1)},
        {"user name", 1, [](RecChatNode& r) { r.UserName.Set("Joe"); }, Str("Joe")},
    });
    CheckCases<RecMsgScan>(6, {
        {"UserIndex", 0, [](RecMsgScan& r) { r.UserIndex = 258; }, Le32(258)},
        {"NewScan", 4, [](RecMsgScan& r) { r.NewScan = 1; }, Byte(1)},
        {"QwkScan", 5, [](RecMsgScan& r) { r.QwkScan = 2; }, Byte(2)},
    });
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
    std::string original(2 * sizeof(Rec), '\0');
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = char((i * 37 + 11) & 0xFF);
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "recs.dat", original));

    TFileBuffer f(4096);
    ASSERT_TRUE(f.Open(dir / "recs.dat", sizeof(Rec), FileOpenMode::OpenExisting, AccessShared));
    ASSERT_TRUE(f.SeekToRecord(1));
    Rec r;
    ASSERT_TRUE(f.ReadRecord(&r));
    change(r);
    ASSERT_TRUE(f.SeekToRecord(1));
    ASSERT_TRUE(f.WriteRecord(&r));
    ASSERT_TRUE(f.Close());

    std::string expected = original;
    expected.replace(sizeof(Rec) + offset, fieldBytes.size(), fieldBytes);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "recs.dat"), expected);
}

TEST(Records, ReadAndWrittenBackKeepsEveryOtherByte) {
    CheckRoundTrip<RecEchoNode>([](RecEchoNode& r) { r.BundleSeq = 'c'; }, 683, "c");
    CheckRoundTrip<RecMessageBase>([](RecMessageBase& r) { r.MaxMsgs = 1; }, 508, Le32(1));
    CheckRoundTrip<RecUser>([](RecUser& r) { r.Flags = kUserDeleted; }, 4, Le32(4));
    CheckRoundTrip<RecFileBase>([](RecFileBase& r) { r.NewScan = 0; }, 505, Byte(0));
}

TEST(Records, CorruptLengthByteIsClamped) {
    RecUser u{};
    std::memset(&u, 'x', sizeof u);
    reinterpret_cast<unsigned char*>(&u)[109] = 200;  // Handle, capacity 30
    EXPECT_EQ(u.Handle.Length(), 30u);
    EXPECT_EQ(u.Handle.Str(), std::string(30, 'x'));

    RecEchoNode n{};
    reinterpret_cast<unsigned char*>(&n)[847] = 255;  // CryptPassword runs to the end
    EXPECT_EQ(n.CryptPassword.Length(), 53u);
    EXPECT_LE(847 + 1 + n.CryptPassword.Length(), sizeof(RecEchoNode));

    RecChatNode c{};
    reinterpret_cast<unsigned char*>(&c)[1] = 255;
    EXPECT_EQ(c.UserName.Str().size(), 125u);
}

}  // namespace
