/*
 * Runs the steps ConvertUsers and ConvertUserPasswords on a small data tree and checks what they
 * leave behind. A test describes its users in tree, WriteTree puts them on disk, and the step then
 * gets ctx, so changes to tree must come before WriteTree. A successful step writes the records to
 * users.new and queues a rename to users.dat in ctx.Commit, while users.dat itself stays as it
 * was. The tests compare the new records, the console line, the queued renames and, for failures,
 * a snapshot of the whole directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bbs/data/records.h"
#include "dataupdate/steps.h"
#include "lib/platform/faults.h"
#include "lib/time/datetime.h"
#include "tests/dataupdate/step_fixture.h"

namespace {

using dutest::FileMode;
using dutest::ReadRecordsOf;
using dutest::Diff;
using dutest::Snapshot;
using testsupport::FileExists;
using testsupport::ReadFileBytes;

// Takes the length from the caller instead of stopping at a zero byte, so zeros inside or behind a
// text take part in the comparison.
std::string Field(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

class UserStepTest : public dutest::StepTest {
protected:
    // Reads the file from disk on every call, so it has to be called after the step has run.
    std::vector<RecUser> NewUsers() { return ReadRecordsOf<RecUser>(Data("users.new")); }
};

TEST_F(UserStepTest, RecordsMoveToTheCurrentLayout) {
    auto& u = tree.AddUser(17, "Some Handle", "MixedCase");
    u.RealName = "Real Name";
    u.Flags = 0x104;
    u.FirstDate = "12/31/99";
    u.SecondDate = "02/29/04";
    // DOS packs the year since 1980 from bit 25, then month, day, hour and minute, with the
    // seconds halved in the low five bits: 40 stands for 2020 and 10 for 20 seconds.
    const DosDateTime lastOn = (40u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (30u << 5) | 10u;  // 2020-06-15 13:30:20
    u.LastOnDos = lastOn;
    u.Calls = 1234;
    u.Downloads = 65535;
    u.Uploads = 77;
    u.Posts = 99;
    u.QwkNetwork = 3;
    // Bytes of the fields that are only carried along, at their old offsets.
    u.Raw = {{86, "\x05" "abcde"},   {117, "\x03" "xyz"},  {143, "\x09" "123456789"}, {185, "\x01\x02\x03\x04"},
             {189, "\x7f"},          {190, "\x02" "s0"},   {190 + 61 * 10, "\x03" "s10"}, {861, "\x02" "ab"},
             {892, "\x01" "c"},      {913, "\x11\x12\x13\x14"}, {917, "\x21\x22\x23\x24"}, {921, "\x31\x32"},
             {932, "\x41"},          {942, "\x02" "de"},   {963, "\x04" "ANSI"}, {968, "\x51\x52\x53\x54"},
             {1056, "\x61\x62"},     {1060, "\x63\x64"},   {1062, "\x71\x72\x73\x74"}, {1066, "\x75\x76\x77\x78"},
             {1074, "\x79\x7a\x7b\x7c"}, {1082, "\x81\x82\x83\x84"}, {1086, "\x91\x92"}, {1088, "\xee\xee"},
             {1090, "\x93\x94"},     {1092, std::string(8, '\xee')}, {1100, "\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8"},
             {1108, std::string(20, '\xb1')}, {1128, "\xc1\xc2\xc3"}, {1131, "\xd1\xd2\xd3\xd4"},
             {1135, "\xe1\xe2\xe3\xe4\xe5\xe6\xe7"}, {1142, "\xee\xee\xee\xee"}, {1146, "\xf1"}, {1147, "\xee"},
             {1148, "\xf2"},         {1153, std::string(383, '\xee')}};
    tree.AddUser(18, "Second");
    WriteTree();

    ASSERT_TRUE(ConvertUsers(ctx));
    EXPECT_EQ(Console(), "Updating User records to 1.12 : Success\n");
    auto users = NewUsers();
    ASSERT_EQ(users.size(), 2u);
    const RecUser& n = users[0];
    EXPECT_EQ(+n.Index, 17);
    EXPECT_EQ(+n.Flags, 0x104);
    EXPECT_EQ(n.Handle.Str(), "Some Handle");
    EXPECT_EQ(n.RealName.Str(), "Real Name");
    EXPECT_EQ(n.OldPassword.Str(), "MixedCase");
    // The byte in front of each raw text is its length: \x05 before "abcde" at old offset 86 makes
    // Str() return five characters.
    EXPECT_EQ(n.Field171.Str(), "abcde");
    EXPECT_EQ(n.Field202.Str(), "xyz");
    EXPECT_EQ(n.Field228.Str(), "123456789");
    // Numbers are stored low byte first, so the bytes 01 02 03 04 from old offset 185 read as
    // 0x04030201.
    EXPECT_EQ(+n.Field270, 0x04030201);
    EXPECT_EQ(+n.Field274, 0x7f);
    EXPECT_EQ(n.Field275[0].Str(), "s0");
    // The old array has slots of 61 bytes from offset 190 on, so slot 10 starts at 190 + 610 =
    // 800. Checking the first and the tenth slot shows that the stride is kept.
    EXPECT_EQ(n.Field275[10].Str(), "s10");
    EXPECT_EQ(n.Field946.Str(), "ab");
    EXPECT_EQ(n.Field977.Str(), "c");
    EXPECT_EQ(+n.Field998, 0x14131211);
    EXPECT_EQ(+n.Field1002, 0x24232221);
    EXPECT_EQ(+n.Field1006, 0x3231);
    // The old text has a two-digit year: 99 must become 1999 here, and 04 must become 2004 for the
    // second date, which is a leap day.
    EXPECT_EQ(+n.Field1008, DateToJulianDay(1999, 12, 31));
    EXPECT_EQ(+n.Field1012, 0x41);
    EXPECT_EQ(+n.Field1013, DateToJulianDay(2004, 2, 29));
    EXPECT_EQ(n.Field1017.Str(), "de");
    EXPECT_EQ(n.Field1038.Str(), "ANSI");
    EXPECT_EQ(Field(n.Field1043, 4), "\x51\x52\x53\x54");
    EXPECT_EQ(static_cast<UnixTime>(n.LastOn), DosToUnix(lastOn));
    // The expected value goes through DosToUnix as well, since this field gets the conversion of a
    // zero DOS time and not a plain zero.
    EXPECT_EQ(+n.Field1235, static_cast<std::int32_t>(DosToUnix(0)));
    EXPECT_EQ(+n.Calls, 1234);
    EXPECT_EQ(+n.Field1247, 0x6261);
    // The largest 16-bit value, which would come out as -1 if it were widened as a signed number.
    EXPECT_EQ(+n.Downloads, 65535);
    EXPECT_EQ(+n.Field1251, 0x6463);
    EXPECT_EQ(+n.Field1253, 0x74737271);
    EXPECT_EQ(+n.Field1257, 0x78777675);
    EXPECT_EQ(+n.Uploads, 77);
    EXPECT_EQ(+n.Field1265, 0x7c7b7a79);
    EXPECT_EQ(+n.Posts, 99);
    EXPECT_EQ(+n.Field1273, static_cast<std::int32_t>(0x84838281));
    // The six words come from three separate places in the old record: offset 1086, offset 1090
    // and the eight bytes from 1100 on. The 0xee bytes between them must not turn up here.
    const std::uint16_t words[6] = {0x9291, 0x9493, 0xa2a1, 0xa4a3, 0xa6a5, 0xa8a7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(+n.Field1277[i], words[i]) << i;
    EXPECT_EQ(Field(n.Field1289, 20), std::string(20, '\xb1'));
    EXPECT_EQ(Field(n.Field1388, 3), "\xc1\xc2\xc3");
    EXPECT_EQ(+n.Field1391, static_cast<std::int32_t>(0xd4d3d2d1));
    // Nine bytes joined from seven at old offset 1135 and one each at 1146 and 1148, passing over
    // the 0xee bytes at 1142 to 1145 and at 1147.
    EXPECT_EQ(Field(n.Field1395, 9), "\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xf1\xf2");
    EXPECT_EQ(+n.QwkNetwork, 3);
    EXPECT_EQ(+n.Field1408, 0);
    // Dropped old bytes reach no new field: the stretches the old record
    // does not fill stay zero.
    EXPECT_EQ(Field(n.Reserved1174, sizeof n.Reserved1174), std::string(sizeof n.Reserved1174, '\0'));
    // The 0xee filler ends with 383 bytes from offset 1153, which is exactly the end of the
    // 1536-byte old record, so a copy that runs on too far would show up as nonzero bytes.
    EXPECT_EQ(Field(n.Reserved1309, sizeof n.Reserved1309), std::string(sizeof n.Reserved1309, '\0'));
    EXPECT_EQ(Field(n.Reserved1428, sizeof n.Reserved1428), std::string(sizeof n.Reserved1428, '\0'));
    EXPECT_EQ(+users[1].Index, 18);
    // users.dat itself waits for the commit.
    EXPECT_EQ(ReadFileBytes(Data("users.dat")).size(), 2u * 1536);
    ASSERT_EQ(ctx.Commit.Renames().size(), 1u);
    EXPECT_EQ(ctx.Commit.Renames()[0].To, Data("users.dat"));
}

TEST_F(UserStepTest, ThePasswordFieldHoldsTheTextAsTyped) {
    tree.AddUser(1, "A", "SeCrEt");
    tree.AddUser(2, "B", "");
    WriteTree();
    ASSERT_TRUE(ConvertUsers(ctx));
    auto users = NewUsers();
    ASSERT_EQ(users.size(), 2u);
    // Byte 0 stays zero and the text starts at byte 1: "SeCrEt" fills bytes 1 to 6, and bytes 7 to
    // 100 are zero.
    std::string want(101, '\0');
    want.replace(1, 6, "SeCrEt");
    EXPECT_EQ(Field(users[0].Password, 101), want);
    EXPECT_EQ(Field(users[1].Password, 101), std::string(101, '\0'));
    EXPECT_TRUE(users[1].OldPassword.Empty());
}

TEST_F(UserStepTest, DateTextsBecomeJulianDaysOnlyWhenValid) {
    struct Case {
        const char* Text;
        JulianDay Want;
    } cases[] = {
        {"12/31/99", DateToJulianDay(1999, 12, 31)}, {"01/01/00", DateToJulianDay(2000, 1, 1)},
        {"13/01/99", 0}, {"00/10/99", 0}, {"", 0}, {"01/32/99", 0}, {"01/00/99", 0}, {"1", 0},
    };
    // One user per case, added in the order of the table, because the check below pairs users[i]
    // with cases[i].
    for (const Case& c : cases) tree.AddUser(1, "u").FirstDate = c.Text;
    WriteTree();
    ASSERT_TRUE(ConvertUsers(ctx));
    auto users = NewUsers();
    ASSERT_EQ(users.size(), std::size(cases));
    for (std::size_t i = 0; i < users.size(); ++i) EXPECT_EQ(+users[i].Field1008, cases[i].Want) << cases[i].Text;
}

// The separators and the year are not looked at, a space may stand for a leading zero, and the
// year may be missing altogether, as in " 1/ 9".
TEST(IsValidDateText, LooksAtMonthAndDayOnly) {
    EXPECT_TRUE(IsValidDateText("12/31/99"));
    EXPECT_TRUE(IsValidDateText("01-01-xx"));
    EXPECT_TRUE(IsValidDateText(" 1/ 9"));
    EXPECT_FALSE(IsValidDateText("13/01/99"));
    EXPECT_FALSE(IsValidDateText("12/32/99"));
    EXPECT_FALSE(IsValidDateText(""));
}

TEST_F(UserStepTest, WidenedTextsKeepTheirCharactersWithZerosBehind) {
    auto& u = tree.AddUser(1, "u");
    // The length bytes \x14 and \x32 are 20 and 50, so both old texts are filled to the last
    // character.
    u.Raw = {{972, "\x14" + std::string(20, 'W')}, {993, "\x32" + std::string(50, 'V')}};
    // A corrupt length byte is clamped to the old field's size.
    u.Raw[8] = "\xff" + std::string(30, 'H');
    WriteTree();
    ASSERT_TRUE(ConvertUsers(ctx));
    auto users = NewUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Field1047.Str(), std::string(20, 'W'));
    // Looks past the 20 characters at the raw bytes, which Str() would not show.
    EXPECT_EQ(Field(reinterpret_cast<const std::uint8_t*>(users[0].Field1047.data) + 20, 25), std::string(25, '\0'));
    EXPECT_EQ(users[0].Field1093.Str(), std::string(50, 'V'));
    // The length byte said 255; the new record must carry the clamped 30.
    EXPECT_EQ(users[0].Handle.len, 30);
    EXPECT_EQ(users[0].Handle.Str(), std::string(30, 'H'));
}

TEST_F(UserStepTest, ThePasswordStepUpperCasesAndClearsTheOldText) {
    tree.Version = "1.12 A39";
    tree.AddUser(1, "A", "mIxEd9z");
    tree.AddUser(2, "B", "");
    WriteTree();
    // The second record starts at byte 1536. It is kept from before the step to prove that a user
    // without a password is copied unchanged.
    const std::string oldSecond = ReadFileBytes(Data("users.dat")).substr(1536, 1536);
    ASSERT_TRUE(ConvertUserPasswords(ctx));
    EXPECT_EQ(Console(), "Updating User records to 1.12 : Success\n");
    auto users = NewUsers();
    ASSERT_EQ(users.size(), 2u);
    std::string want(101, '\0');
    want.replace(1, 7, "MIXED9Z");
    EXPECT_EQ(Field(users[0].Password, 101), want);
    // Compares raw bytes, so old password text left behind a zero length byte would be noticed.
    EXPECT_EQ(Field(reinterpret_cast<const std::uint8_t*>(&users[0].OldPassword), 16), std::string(16, '\0'));
    EXPECT_EQ(users[0].Handle.Str(), "A");
    // Left alone: the same bytes.
    EXPECT_EQ(ReadFileBytes(Data("users.new")).substr(1536), oldSecond);
}

TEST_F(UserStepTest, MissingUsersCountAsSuccess) {
    // The skip must be set before WriteTree, which then leaves the file out.
    tree.Skip.insert("users.dat");
    WriteTree();
    EXPECT_TRUE(ConvertUsers(ctx));
    EXPECT_EQ(Console(), "Updating User records to 1.12 : No database found\n");
    EXPECT_FALSE(FileExists(Data("users.new")));
    EXPECT_TRUE(ctx.Commit.Empty());
}

TEST_F(UserStepTest, FailuresLeaveUsersDatAloneAndNoNewFile) {
    tree.AddUser(1, "A", "x");
    tree.AddUser(2, "B", "y");
    WriteTree();
    // Taken before the faults, so an empty Diff also proves that a partly written users.new was
    // removed again.
    const auto files = Snapshot(dir.Path());
    struct Case {
        FaultOp Op;
        const char* Line;
    } cases[] = {{FaultOp::Create, "UNABLE TO CREATE USERS.NEW"},
                 {FaultOp::Write, "UNABLE TO WRITE USERS.NEW"},
                 {FaultOp::Sync, "UNABLE TO WRITE USERS.NEW"}};
    for (const Case& c : cases) {
        // The console and the fault table carry over between rounds. Without the reset, the exact
        // comparison of the console text would also see the lines of earlier cases.
        console = TUpdateConsole();
        FaultClearAll();
        FaultFailNth(c.Op, 1, 101);
        EXPECT_FALSE(ConvertUsers(ctx));
        EXPECT_EQ(Console(), std::string("Updating User records to 1.12 : ") + c.Line + "\n");
        EXPECT_EQ(Diff(files, Snapshot(dir.Path())), "");
        EXPECT_TRUE(ctx.Commit.Empty());
    }
}

TEST_F(UserStepTest, ATruncatedRecordFailsTheStep) {
    tree.AddUser(1, "A");
    WriteTree();
    // 1536 + 100 bytes is not a whole number of records; the step must fail instead of dropping
    // the tail.
    ASSERT_TRUE(testsupport::WriteFileBytes(Data("users.dat"), ReadFileBytes(Data("users.dat")) + std::string(100, 'x')));
    const auto files = Snapshot(dir.Path());
    EXPECT_FALSE(ConvertUsers(ctx));
    EXPECT_EQ(Console(), "Updating User records to 1.12 : UNABLE TO READ USERS.DAT\n");
    EXPECT_EQ(Diff(files, Snapshot(dir.Path())), "");
}

TEST_F(UserStepTest, AnUnreadableUserFileIsAnOpenError) {
    WriteTree();
    // A link to itself cannot be opened, and is not a missing file.
    std::remove(Data("users.dat").c_str());
    // The link target is relative to the link's own directory, so it leads back to itself.
    ASSERT_EQ(symlink("users.dat", Data("users.dat").c_str()), 0);
    EXPECT_FALSE(ConvertUsers(ctx));
    EXPECT_EQ(Console(), "Updating User records to 1.12 : UNABLE TO OPEN USERS.DAT\n");
    EXPECT_FALSE(FileExists(Data("users.new")));
}

TEST_F(UserStepTest, UsersNewKeepsTheModeOfUsersDat) {
    tree.AddUser(1, "A");
    WriteTree();
    // chmod is not subject to the umask, so the file surely has the group write bit. Under a
    // common umask of 022 a newly created file would lack it, which is how a mode that was not
    // carried over would show.
    ASSERT_EQ(chmod(Data("users.dat").c_str(), 0660), 0);
    ASSERT_TRUE(ConvertUsers(ctx));
    EXPECT_EQ(FileMode(Data("users.new")), 0660u);
}

}  // namespace
