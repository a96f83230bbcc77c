// Import_FIDONET.NA, Import_MessageBase, Import_FILEBONE.NA and
// Export_FILEBONE.NA run by the built keldo; mbases.dat, fbases.dat and the
// written lists read back afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/keldo/base_lists_fixture.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::HasLine;
using keldotest::HasResult;
using keldotest::KeldoTree;
using keldotest::LogTexts;
using keldotest::ReadRecords;
using keldotest::RunKeldo;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Common ground for the import and export tests. A test first describes its bases in t.Tree and
// puts list files into dir, then calls Run, and afterwards reads the .dat files back. What is
// changed in t.Tree after the tree was written does not reach the disk unless the test calls
// t.Write again.
class BaseListTest : public ::testing::Test {
protected:
    // Writes the tree once (later runs keep what the earlier ones left) and runs keldo.
    std::vector<std::string> Run(const std::string& switches, const std::string& sections) {
        // The two arguments count on the first call alone, which is why later calls pass empty
        // strings. A test that has called t.Write itself sets written first, or this would write
        // the tree again with the arguments given here.
        if (!written) {
            EXPECT_TRUE(t.Write(switches, sections));
            written = true;
        }
        // Expects exit code 0 and returns the log lines of this run, so results of earlier runs in
        // the same log cannot satisfy a check.
        return keldotest::RunForLog(t, dir.Path());
    }
    // Reads the file anew on each call; a vector fetched before a run does not show what that run
    // added.
    std::vector<RecMessageBase> MBases() { return ReadRecords<RecMessageBase>(t.Tree.DataDir() + "mbases.dat"); }
    std::vector<RecFileBase> FBases() { return ReadRecords<RecFileBase>(t.Tree.DataDir() + "fbases.dat"); }

    TempDir dir;
    // Built from dir.Path(), so dir has to stay declared above it: members are initialised in the
    // order of their declaration.
    KeldoTree t{dir.Path()};
    bool written = false;
};

// ---- Import_FIDONET.NA ----------------------------------------------------------

// The record a new echomail base gets with the section's defaults.
RecMessageBase EchoBase(const KeldoTree& t, std::uint16_t index, const std::string& tag, const std::string& desc,
                        const std::string& fileName) {
    // Starts from all zero bytes, because ExpectSameRecord compares the whole record and not just
    // the fields set here.
    RecMessageBase b{};
    b.Index = index;
    // The texts are cut to what the record holds: 60 characters for the names, 13 for QwkName and,
    // further down, 40 for the area tag.
    b.Name.SetClean(desc.substr(0, 60));
    b.QwkName.SetClean(tag.substr(0, 13));
    // The news name is the description with dots for spaces: "Sysops chat" becomes "Sysops.chat".
    std::string news = desc;
    for (char& c : news)
        if (c == ' ') c = '.';
    b.NewsName.SetClean(news.substr(0, 60));
    b.FileName.SetClean(fileName);
    b.Path.SetClean(t.Tree.MsgsDir());
    b.NetType = kNetTypeEchomail;
    b.AcsSysop.SetClean("s255");
    for (int i = 0; i < 5; ++i) b.Colors[i] = t.Tree.Config.BaseColors[i];
    b.NetAddress = 1;
    b.NewScan = 1;
    b.QwkScan = 1;
    b.MaxMsgs = 500;
    b.MaxMsgsAge = 365;
    b.Header.SetClean("msghead");
    b.ReadTemplate.SetClean("ansimrd");
    b.IndexTemplate.SetClean("ansimlst");
    b.Flags = kMBaseAutoSig | kMBaseAnsi;
    // The runs are given this fixed time as their clock, so the creation time can be compared
    // exactly.
    b.Created = static_cast<std::int32_t>(keldotest::kFixedNow);
    b.EchoTag.SetClean(tag.substr(0, 40));
    return b;
}

// The named fields come first because their failures print readable values; the byte comparison at
// the end catches everything else but says little about where the difference is.
void ExpectSameRecord(const RecMessageBase& got, const RecMessageBase& want) {
    EXPECT_EQ(got.FileName.Str(), want.FileName.Str());
    EXPECT_EQ(got.Name.Str(), want.Name.Str());
    EXPECT_EQ(got.NewsName.Str(), want.NewsName.Str());
    EXPECT_EQ(got.EchoTag.Str(), want.EchoTag.Str());
    EXPECT_EQ(+got.Index, +want.Index);
    EXPECT_EQ(+got.Flags, +want.Flags);
    // Every other byte too: reserved fields and unused string bytes zero.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got.FileName.Str();
}

// Feeds one list with usable, repeated and unusable lines, and then runs again to show that an
// import does not add a base twice.
TEST_F(BaseListTest, EchoListCreatesEachNewAreaOnce) {
    t.Tree.AddMessageBase(0, "existing", "EXISTING", kNetTypeEchomail);
    t.Tree.AddMessageBase(2, "netmail", "", kNetTypeNetmail);
    // Both tags have 45 characters and differ in the last one. Cut to 40 they are the same, so the
    // first one creates a base and the second then counts as already present.
    const std::string long1 = "LONG_TAG_OF_FORTY_FIVE_CHARACTERS_FOR_TESTS_1";
    const std::string long2 = "LONG_TAG_OF_FORTY_FIVE_CHARACTERS_FOR_TESTS_2";
    // Comment lines and blank lines are passed over. "Existing" matches the tag EXISTING without
    // regard to case, and the second SYSOP_CHAT line finds the base made by the first. That leaves
    // five new areas: SYSOP_CHAT, FIDO/TEST\X, LONELY, the first long tag and XY.
    ASSERT_TRUE(WriteFileBytes(dir / "fidonet.na",
                               "  SYSOP_CHAT\tSysops chat  \r\n"
                               ";COMMENTED Not an area\r\n"
                               "\r\n"
                               "   \r\n"
                               "FIDO/TEST\\X A test with separators\r\n"
                               "LONELY\r\n"
                               "Existing Same as a base but for its case\r\n"
                               "SYSOP_CHAT Listed twice\r\n" +
                                   long1 + " First long one\r\n" + long2 + " Second long one\r\n" +
                                   "BAD:TAG Colon\r\n"
                                   ".HIDDEN Leading dot\r\n"
                                   "\x01X\x02Y Control characters are dropped\n"));
    const std::string ini = "[Import_FIDONET.NA]\r\n";
    auto log = Run("Import_FIDONET.NA=TRUE", ini);
    auto bases = MBases();
    ASSERT_EQ(bases.size(), 2u + 5u);
    // Record count 2, numbers 0 and 2 taken: 3, 4, 5, ...
    ExpectSameRecord(bases[2], EchoBase(t, 3, "SYSOP_CHAT", "Sysops chat", "sysop_chat"));
    // The slash and the backslash stay in the echo tag but become underscores in the file name,
    // where they would be taken for directories.
    ExpectSameRecord(bases[3], EchoBase(t, 4, "FIDO/TEST\\X", "A test with separators", "fido_test_x"));
    ExpectSameRecord(bases[4], EchoBase(t, 5, "LONELY", "LONELY", "lonely"));
    ExpectSameRecord(bases[5], EchoBase(t, 6, long1, "First long one", LowerStr(long1.substr(0, 40))));
    // The control characters \x01 and \x02 are gone from the tag before the file name is made from
    // it.
    ExpectSameRecord(bases[6], EchoBase(t, 7, "XY", "Control characters are dropped", "xy"));
    EXPECT_TRUE(HasResult(log, "Created 5 base(s)"));
    EXPECT_TRUE(HasLine(log, "  Sysops chat"));
    EXPECT_TRUE(HasLine(log, "  Unusable area tag: BAD:TAG"));
    EXPECT_TRUE(HasLine(log, "  Unusable area tag: .HIDDEN"));
    // The log names the shortened file name and the full tag, since the record itself keeps no
    // more than 40 characters of it.
    EXPECT_TRUE(HasLine(log, "  Area tag longer than 40 characters, cut to " + LowerStr(long1.substr(0, 40)) + ": " +
                                 long1));

    // The second run finds every base, also those whose tag had to change.
    const std::string before = ReadFileBytes(t.Tree.DataDir() + "mbases.dat");
    log = Run("", "");
    EXPECT_EQ(ReadFileBytes(t.Tree.DataDir() + "mbases.dat"), before);
    EXPECT_TRUE(HasResult(log, "Created 0 base(s)"));
}

// A line of one word is its own description, without control characters
// like its tag.
TEST_F(BaseListTest, ALineOfOneWordIsTagAndDescription) {
    // The \x01 has to disappear from both uses of the word; the description would otherwise keep
    // it in Name and NewsName.
    ASSERT_TRUE(WriteFileBytes(dir / "fidonet.na", "LONE\x01LY\r\n"));
    auto log = Run("Import_FIDONET.NA=TRUE", "");
    auto bases = MBases();
    ASSERT_EQ(bases.size(), 1u);
    EXPECT_EQ(bases[0].EchoTag.Str(), "LONELY");
    EXPECT_EQ(bases[0].Name.Str(), "LONELY");
    EXPECT_EQ(bases[0].NewsName.Str(), "LONELY");
    EXPECT_TRUE(HasLine(log, "  LONELY"));
}

// One row of settings with the values expected in the record. The keys are appended to the section
// text that all rows share, so a row lists just the lines it is about.
struct EchoSettingsCase {
    const char* name;
    std::string keys;
    std::int32_t flags;
    std::uint8_t netAddress;
    std::string fileName;
};

// For this section "1" switches a flag on, while TRUE and yes leave it off; a key that is absent
// keeps its default, which is on for use_autosig and use_ansi. An address has to be written
// exactly as the configuration would show it, so 3:4/5.0 does not match an address with point 0
// and the base falls back to address 1.
TEST(EchoListSettings, SwitchesTakeOnlyOneAndAddressesMatchExactly) {
    const EchoSettingsCase cases[] = {
        {"defaults", "", kMBaseAutoSig | kMBaseAnsi, 1, "mixed_case"},
        {"only 1 is on", "use_realname=TRUE\r\nprivate_base=yes\r\nuse_ansi=TRUE\r\nuse_autosig=0\r\n", 0, 1,
         "mixed_case"},
        {"all on", "use_realname=1\r\nprivate_base=1\r\nuse_ansi=1\r\nuse_autosig=1\r\n",
         kMBaseRealNames | kMBasePrivateOnly | kMBaseAnsi | kMBaseAutoSig, 1, "mixed_case"},
        {"point address", "netaddress=1:2/3.4\r\nlowercase_filename=0\r\n", kMBaseAutoSig | kMBaseAnsi, 2,
         "Mixed_Case"},
        {"point 0 is not written", "netaddress=3:4/5.0\r\n", kMBaseAutoSig | kMBaseAnsi, 1, "mixed_case"},
        {"node address", "netaddress=3:4/5\r\n", kMBaseAutoSig | kMBaseAnsi, 3, "mixed_case"},
    };
    for (const EchoSettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, because a base created by an earlier one would be found
        // again and not created.
        TempDir dir;
        KeldoTree t(dir.Path());
        // The record counts own addresses from 1 while the array counts from 0: NetAddress[1] is
        // stored as 2, and NetAddress[2] as 3.
        t.Tree.Config.NetAddress[1] = RecNetAddress{1, 2, 3, 4};
        t.Tree.Config.NetAddress[2] = RecNetAddress{3, 4, 5, 0};
        ASSERT_TRUE(WriteFileBytes(dir / "echoes.lst", "Mixed_Case Description\r\n"));
        // The $ marks a hexadecimal number, so max_msgs=$10 is expected back as 16.
        ASSERT_TRUE(t.Write("Import_FIDONET.NA=1",
                            "[Import_FIDONET.NA]\r\nfilename=echoes.lst\r\nmax_msgs=$10\r\nmax_msgs_age=abc\r\n" + c.keys));
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        ASSERT_EQ(r.ExitCode, 0);
        auto bases = ReadRecords<RecMessageBase>(t.Tree.DataDir() + "mbases.dat");
        ASSERT_EQ(bases.size(), 1u);
        EXPECT_EQ(+bases[0].Flags, c.flags);
        EXPECT_EQ(+bases[0].NetAddress, c.netAddress);
        EXPECT_EQ(bases[0].FileName.Str(), c.fileName);
        EXPECT_EQ(+bases[0].MaxMsgs, 16);
        EXPECT_EQ(+bases[0].MaxMsgsAge, 0);  // not a number: 0, not the default
    }
}

// No list is written here, so the import looks for its default file name in vain. That gives a
// warning, not a failed run: Run still expects exit code 0.
TEST_F(BaseListTest, MissingEchoListIsAWarning) {
    auto log = Run("Import_FIDONET.NA=TRUE", "");
    EXPECT_TRUE(HasResult(log, "Cannot find NA file"));
    EXPECT_TRUE(HasLine(log, "Status: WARNING"));
    EXPECT_TRUE(MBases().empty());
}

TEST_F(BaseListTest, WithoutBaseListNothingIsCreated) {
    // Set before Run, whose first call writes the tree. The import must not start a new mbases.dat
    // when the old one is missing, even though the list offers an area.
    t.Tree.Skip.insert("mbases.dat");
    ASSERT_TRUE(WriteFileBytes(dir / "fidonet.na", "NEW_AREA New area\r\n"));
    auto log = Run("Import_FIDONET.NA=TRUE", "");
    EXPECT_TRUE(HasLine(log, "  Cannot read mbases.dat"));
    EXPECT_TRUE(HasResult(log, "Created 0 base(s)"));
    EXPECT_TRUE(HasLine(log, "Status: WARNING"));
    EXPECT_FALSE(FileExists(t.Tree.DataDir() + "mbases.dat"));
}

// ---- Import_MessageBase ---------------------------------------------------------

void Touch(const std::string& path) { ASSERT_TRUE(WriteFileBytes(path, std::string(1024, '\0'))); }

// Searches the message directory for bases that have no record yet. The names cover a known base
// in another case, an extension in capitals, names and directories that a record cannot hold, and
// a link that leads back up.
TEST_F(BaseListTest, JamBasesOnDiskGetRecords) {
    t.Tree.AddMessageBase(0, "existing");
    ASSERT_TRUE(t.Write("Import_MessageBase=TRUE",
                        "[Import_MessageBase]\r\nsearch_subdir=TRUE\r\nnet_type=7\r\nuse_ansi=TRUE\r\n"));
    // The tree is already written, so Run must not write it again with its empty arguments.
    written = true;
    const std::string msgs = t.Tree.MsgsDir();
    // Four files that belong to one base; it must be entered once and not once per file.
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) Touch(msgs + "a" + ext);
    // An extension without a name in front of it; no record comes from it.
    Touch(msgs + ".jhr");
    Touch(msgs + "EXISTING.jhr");
    Touch(msgs + "Mixed Case.JHR");
    Touch(msgs + "sub/b.jhr");
    Touch(msgs + "sub/deeper/c.jhr");
    // One character more than the 40 a file name may have in the record.
    Touch(msgs + std::string(41, 'n') + ".jhr");
    Touch(msgs + "back\\slash.jhr");
    // The directory name has a backslash, so its path cannot be stored. The directory is not
    // searched at all, and base d does not appear below.
    Touch(msgs + "weird\\dir/d.jhr");
    Touch(msgs + "notjam.txt");
    // A link back to the top: followed it would never end.
    std::filesystem::create_directory_symlink(msgs, msgs + "sub/loop");

    auto log = Run("", "");
    auto bases = MBases();
    std::vector<std::string> names, paths;
    for (const RecMessageBase& b : bases) {
        names.push_back(b.FileName.Str());
        paths.push_back(b.Path.Str());
    }
    // The names of one directory come in byte order, capitals before small letters, so "Mixed
    // Case" precedes "a". Bases from subdirectories follow those of the directory above them.
    EXPECT_EQ(names, (std::vector<std::string>{"existing", "Mixed Case", "a", "b", "c"}));
    ASSERT_EQ(bases.size(), 5u);
    EXPECT_EQ(paths[1], msgs);
    EXPECT_EQ(paths[3], msgs + "sub/");
    EXPECT_EQ(paths[4], msgs + "sub/deeper/");
    const RecMessageBase& m = bases[1];
    // The existing base has number 0, so the new ones are numbered from 1 on, up to 4 for the
    // last.
    EXPECT_EQ(+m.Index, 1);
    EXPECT_EQ(m.Name.Str(), "Mixed Case");
    EXPECT_EQ(m.QwkName.Str(), "Mixed Case");
    EXPECT_EQ(m.NewsName.Str(), "Mixed.Case");
    EXPECT_EQ(m.EchoTag.Str(), "Mixed Case");
    EXPECT_EQ(+m.NetType, kNetTypeNetmail);  // 7 is clamped to 3
    EXPECT_EQ(+m.Flags, kMBaseAutoSig);      // "TRUE" is not "1"
    EXPECT_EQ(m.AcsSysop.Str(), "s255");
    EXPECT_EQ(+m.MaxMsgs, 500);
    EXPECT_EQ(+bases[4].Index, 4);
    EXPECT_TRUE(HasResult(log, "Created 4 base(s)"));
    EXPECT_TRUE(HasLine(log, "  Mixed Case"));
    EXPECT_TRUE(HasLine(log, "  Base name does not fit a base record, skipped: " + msgs + std::string(41, 'n')));
    EXPECT_TRUE(HasLine(log, "  Base name does not fit a base record, skipped: " + msgs + "back\\slash"));
    EXPECT_TRUE(HasLine(log, "  Directory path does not fit a base record, not searched: " + msgs + "weird\\dir/"));

    const std::string before = ReadFileBytes(t.Tree.DataDir() + "mbases.dat");
    // With the records in place the same search has to find nothing new and leave the file byte
    // for byte as it was.
    log = Run("", "");
    EXPECT_EQ(ReadFileBytes(t.Tree.DataDir() + "mbases.dat"), before);
    EXPECT_TRUE(HasResult(log, "Created 0 base(s)"));
}

// Without search_subdir the base in sub stays unnoticed. A net_type of -1 is raised to the lowest
// type, the counterpart to the 7 that is lowered in the test above.
TEST_F(BaseListTest, SubdirectoriesOnlyWhenAskedAndNetTypeClampedBelow) {
    const std::string msgs = t.Tree.MsgsDir();
    ASSERT_TRUE(t.Write("Import_MessageBase=TRUE", "[Import_MessageBase]\r\nnet_type=-1\r\n"));
    written = true;
    Touch(msgs + "top.jhr");
    Touch(msgs + "sub/below.jhr");
    auto log = Run("", "");
    auto bases = MBases();
    ASSERT_EQ(bases.size(), 1u);
    EXPECT_EQ(bases[0].FileName.Str(), "top");
    EXPECT_EQ(+bases[0].NetType, kNetTypeLocal);
    EXPECT_EQ(+bases[0].Flags, kMBaseAutoSig | kMBaseAnsi);
}

// ---- Import_FILEBONE.NA ---------------------------------------------------------

TEST_F(BaseListTest, FileAreaListCreatesBasesAndDirectories) {
    const std::string root = dir / "fileroot/";
    std::filesystem::create_directories(root);
    t.Tree.AddFileBase(0, "exists", "EXISTS");
    // The tag has 43 characters. The record's file name and echo tag take the first 40, but the
    // directory is made from the whole tag, as the checks on bases[4] show.
    const std::string long1 = "A_FILE_AREA_TAG_OF_FORTY_FIVE_CHARACTERS_X1";
    ASSERT_TRUE(WriteFileBytes(dir / "filebone.na",
                               "; comment\r\n"                                  // 1
                               "% comment\r\n"                                  // 2
                               " ;not a comment\r\n"                            // 3
                               "AREA AMIGA_UTIL  0  !  Amiga |14utilities  \r\n"  // 4
                               "area Lower\t0\t&!\tLower case keyword\r\n"      // 5
                               "AREA THREE WORDS\r\n"                           // 6
                               "AREA NOFLAG 0 X Desc\r\n"                       // 7
                               "AREA .. 0 ! Escape upwards\r\n"                 // 8
                               "AREA a/b 0 ! Slash\r\n"                         // 9
                               "AREA EXISTS 0 ! Already there\r\n"              // 10
                               "AREA FOURONLY 0 !\r\n"                          // 11
                               "\r\n"                                           // 12
                               "AREA " + long1 + " 0 ! Long one\r\n"));         // 13
    // A file where a directory should go: the base is made all the same, and the failure logged.
    ASSERT_TRUE(WriteFileBytes(root + "fouronly", "in the way"));
    auto log = Run("Import_FILEBONE.NA=TRUE", "[Import_FILEBONE.NA]\r\nroot_dir=" + root + "\r\n");
    auto bases = FBases();
    // The base that was there before plus four new ones.
    ASSERT_EQ(bases.size(), 5u);
    const RecFileBase& a = bases[1];
    EXPECT_EQ(+a.Index, 1);
    EXPECT_EQ(a.Name.Str(), "AMIGA_UTIL");
    EXPECT_EQ(a.FtpName.Str(), "AMIGA_UTIL");
    EXPECT_EQ(a.FileName.Str(), "amiga_util");
    EXPECT_EQ(a.EchoTag.Str(), "AMIGA_UTIL");
    EXPECT_EQ(a.Path.Str(), root + "amiga_util/");
    EXPECT_EQ(+a.Flags, kFBaseShowUploader);
    // A new base has no own address. The export leaves such bases out, so an imported area is not
    // passed on until an address is set.
    EXPECT_EQ(+a.NetAddress, 0);
    EXPECT_EQ(a.Template.Str(), "ansiflst");
    EXPECT_EQ(a.AcsSysop.Str(), "s255");
    EXPECT_EQ(+a.NewScan, 1);
    EXPECT_EQ(+a.Created, static_cast<std::int32_t>(keldotest::kFixedNow));
    EXPECT_EQ(bases[2].FileName.Str(), "lower");
    EXPECT_EQ(bases[2].Name.Str(), "Lower");
    EXPECT_EQ(bases[3].FileName.Str(), "fouronly");
    EXPECT_EQ(bases[4].FileName.Str(), LowerStr(long1.substr(0, 40)));
    EXPECT_EQ(bases[4].EchoTag.Str(), long1.substr(0, 40));
    EXPECT_EQ(bases[4].Path.Str(), root + LowerStr(long1) + "/");
    // Index 3 is missing on purpose: its directory could not be made because a file of that name
    // is in the way.
    for (std::size_t i : {1, 2, 4}) EXPECT_TRUE(std::filesystem::is_directory(bases[i].Path.Str())) << bases[i].Path.Str();
    EXPECT_TRUE(HasLine(log, "  Cannot create directory " + root + "fouronly/"));
    // Nothing outside the root.
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    // The tag a/b would have made a directory a with b inside it; refusing the tag must leave no
    // part of that path behind.
    EXPECT_FALSE(std::filesystem::exists(root + "a"));
    EXPECT_TRUE(HasResult(log, "Created 4 base(s)"));
    EXPECT_TRUE(HasLine(log, "Line #3 does not start with \"AREA\""));
    EXPECT_TRUE(HasLine(log, "Line #6 does not contain filebone flag (!)"));
    EXPECT_TRUE(HasLine(log, "Line #7 does not contain filebone flag (!)"));
    // An empty line is reported like any other line that lacks the keyword.
    EXPECT_TRUE(HasLine(log, "Line #12 does not start with \"AREA\""));
    // As a directory name this tag would lead out of the root.
    EXPECT_TRUE(HasLine(log, "  Unusable area tag: .."));
    EXPECT_TRUE(HasLine(log, "  Unusable area tag: a/b"));
    EXPECT_TRUE(HasLine(log, "  Amiga |14utilities"));
    EXPECT_TRUE(HasLine(log, "  !"));  // four words: the fourth is the description

    const std::string before = ReadFileBytes(t.Tree.DataDir() + "fbases.dat");
    // The cut tag and the base without a directory must be recognised too, or this run would add
    // them again.
    log = Run("", "");
    EXPECT_EQ(ReadFileBytes(t.Tree.DataDir() + "fbases.dat"), before);
    EXPECT_TRUE(HasResult(log, "Created 0 base(s)"));
}

// One row of settings for the same list line, with the texts and flags the new base should have.
struct FileAreaCase {
    const char* name;
    std::string keys;
    std::string wantName, wantFtp, wantFile, wantTag;
    std::int32_t flags;
};

// Unlike the echo list section, this one takes TRUE and true as well as 1 for a switch that is on.
// With use_echotag off, the description becomes the name, and its spaces turn into underscores for
// FTP: "Nice tools here" gives "Nice_tools_here". The echo tag is in capitals in every row,
// whatever happens to the file name.
TEST(FileAreaSettings, KeysShapeTheRecord) {
    const FileAreaCase cases[] = {
        {"description as name", "use_echotag=FALSE\r\n", "Nice tools here", "Nice_tools_here", "mixed", "MIXED",
         kFBaseShowUploader},
        {"case kept", "lowercase_filename=FALSE\r\n", "MiXeD", "MiXeD", "MiXeD", "MIXED", kFBaseShowUploader},
        {"all flags", "free_files=TRUE\r\nshow_uploader=1\r\nanon_ftp=true\r\n", "MiXeD", "MiXeD", "mixed", "MIXED",
         0x15},
        {"no flags", "show_uploader=no\r\n", "MiXeD", "MiXeD", "mixed", "MIXED", 0},
    };
    for (const FileAreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        KeldoTree t(dir.Path());
        std::filesystem::create_directories(dir / "root");
        ASSERT_TRUE(WriteFileBytes(dir / "areas.na", "AREA MiXeD 0 ! Nice tools here\r\n"));
        ASSERT_TRUE(t.Write("Import_FILEBONE.NA=TRUE", "[Import_FILEBONE.NA]\r\nfilename=areas.na\r\nroot_dir=" +
                                                            dir.Path() + "root\r\n" + c.keys));
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        ASSERT_EQ(r.ExitCode, 0);
        auto bases = ReadRecords<RecFileBase>(t.Tree.DataDir() + "fbases.dat");
        ASSERT_EQ(bases.size(), 1u);
        EXPECT_EQ(bases[0].Name.Str(), c.wantName);
        EXPECT_EQ(bases[0].FtpName.Str(), c.wantFtp);
        EXPECT_EQ(bases[0].FileName.Str(), c.wantFile);
        EXPECT_EQ(bases[0].EchoTag.Str(), c.wantTag);
        // The directory follows the file name, so lowercase_filename decides the case of both.
        EXPECT_EQ(bases[0].Path.Str(), dir.Path() + "root/" + c.wantFile + "/");
        EXPECT_EQ(+bases[0].Flags, c.flags);
    }
}

// Covers the three reasons to give up before any area is looked at. A missing list is a warning,
// whereas a root directory that is unset or absent is fatal; keldo still exits with 0 in all three
// cases.
TEST(FileAreaSettings, RootDirectoryMustBeSetAndExist) {
    struct Case {
        const char* name;
        std::string keys;
        bool list;
        std::string result;
        const char* state;
    };
    const Case cases[] = {
        {"no list", "root_dir=/tmp\r\n", false, "Cannot find NA file", "Status: WARNING"},
        {"no root", "", true, "No root directory", "Status: FATAL"},
        {"missing root", "root_dir=/nonexistent/dir\r\n", true, "Root directory does not exist", "Status: FATAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        KeldoTree t(dir.Path());
        // The first case leaves the list out but names a root directory, so the missing list is
        // the reason for its result.
        if (c.list) {
            ASSERT_TRUE(WriteFileBytes(dir / "filebone.na", "AREA X 0 ! X\r\n"));
        }
        ASSERT_TRUE(t.Write("Import_FILEBONE.NA=TRUE", "[Import_FILEBONE.NA]\r\n" + c.keys));
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0);
        auto log = LogTexts(ReadFileBytes(t.LogPath()));
        EXPECT_TRUE(HasResult(log, c.result));
        EXPECT_TRUE(HasLine(log, c.state));
        EXPECT_TRUE(ReadRecords<RecFileBase>(t.Tree.DataDir() + "fbases.dat").empty());
    }
}

TEST_F(BaseListTest, AreaWhosePathDoesNotFitIsSkipped) {
    // 80 characters of path: a 12-character tag still fits, a 13-character one does not.
    std::string root = dir.Path();
    while (root.size() < 80 - 14) root += "d";
    // The loop fills the path up to 66 characters, and this slash makes 67. With "thirteen_chr"
    // and its own slash that is 67 + 12 + 1 = 80, with "fourteen_chrs" it is 81. The sum needs a
    // temporary directory path of at most 66 characters; the size check below fails if it is
    // longer.
    root += "/";
    std::filesystem::create_directories(root);
    ASSERT_TRUE(WriteFileBytes(dir / "filebone.na", "AREA THIRTEEN_CHR 0 ! Fits\r\nAREA FOURTEEN_CHRS 0 ! Too long\r\n"));
    auto log = Run("Import_FILEBONE.NA=TRUE", "[Import_FILEBONE.NA]\r\nroot_dir=" + root + "\r\n");
    auto bases = FBases();
    ASSERT_EQ(bases.size(), 1u);
    EXPECT_EQ(bases[0].Path.Str(), root + "thirteen_chr/");
    EXPECT_EQ(bases[0].Path.Str().size(), 80u);
    EXPECT_TRUE(HasLine(log, "  Directory path too long for a base record, area skipped: " + root + "fourteen_chrs/"));
    // The area is refused before its directory is made, so nothing is left on disk without a base.
    EXPECT_FALSE(std::filesystem::exists(root + "fourteen_chrs"));
}

// ---- Export_FILEBONE.NA ---------------------------------------------------------

class FileAreaExportTest : public BaseListTest {
protected:
    void SetUp() override {
        // Only the addresses at index 1 and 2 are replaced. Bases refer to them as 2 and 3, which
        // puts them in zones 1 and 3.
        t.Tree.Config.NetAddress[1] = RecNetAddress{1, 1, 1, 0};
        t.Tree.Config.NetAddress[2] = RecNetAddress{3, 3, 3, 0};
        // The colour codes must not reach the list, nor must the unfinished code at the end: the
        // expected description is "Amiga stuff".
        t.Tree.AddFileBase(0, "amiga", "AMIGA").Name.SetClean("|14Amiga |07stuff|1");  // own address 1: zone 2
        t.Tree.AddFileBase(1, "local", "LOCAL").NetAddress = 0;                          // not networked
        t.Tree.AddFileBase(2, "notag", "");                                              // no tag
        RecFileBase& z1 = t.Tree.AddFileBase(3, "zone_one", "ZONE_ONE");
        z1.NetAddress = 2;
        z1.Name.SetClean("Zone one");
        // This tag fills the 40 columns completely, so a single space is left between it and the
        // next column.
        RecFileBase& z3 = t.Tree.AddFileBase(4, "Zone3", "ZONE3_WITH_A_TAG_OF_EXACTLY_FORTY_CHARS_");
        z3.NetAddress = 3;
        RecFileBase& bad = t.Tree.AddFileBase(5, "bad", "BAD");
        // Beyond the 30 own addresses there are, so no zone can be found for this base.
        bad.NetAddress = 31;
    }
    // Builds a line as the export should write it, with the tag padded to 40 columns. A longer tag
    // would be cut by resize, so expected tags must not exceed that width.
    std::string Area(const std::string& tag, const std::string& desc) {
        std::string padded = tag;
        padded.resize(40, ' ');
        return "AREA " + padded + " 0    !     " + desc + "\r\n";
    }
    const std::string kHeader =
        "; Generated by Tavrin BBS v1.12 A45 18 Feb 2020 21:32:42\r\n"
        ";\r\n"
        ";    EchoTag                                  Lvl  Flag  Description\r\n";
};

TEST_F(FileAreaExportTest, AllZonesAndZoneFilter) {
    std::filesystem::create_directories(dir / "out");
    auto log = Run("Export_FILEBONE.NA=TRUE", "[Export_FILEBONE.NA]\r\nfilename=out/filebone.na\r\n");
    // Without a zones key no zone is looked up, so even the base with address 31 is written. The
    // one without a network address and the one without a tag are missing.
    EXPECT_EQ(ReadFileBytes(dir / "out/filebone.na"),
              kHeader + Area("AMIGA", "Amiga stuff") + Area("ZONE_ONE", "Zone one") +
                  Area("ZONE3_WITH_A_TAG_OF_EXACTLY_FORTY_CHARS_", "Zone3") + Area("BAD", "bad"));
    EXPECT_TRUE(HasResult(log, "Exported 4 base(s)"));

    // Zones set: only 1 and 2; an own address number beyond 30 is skipped.
    ASSERT_TRUE(t.Write("Export_FILEBONE.NA=TRUE", "[Export_FILEBONE.NA]\r\nfilename=out/filebone.na\r\nzones=1,2\r\n"));
    log = Run("", "");
    // Address 1 is in zone 2 and address 2 in zone 1, so both pass the filter, while zone 3 does
    // not. The lines keep the order of the records, not that of the zones key.
    EXPECT_EQ(ReadFileBytes(dir / "out/filebone.na"), kHeader + Area("AMIGA", "Amiga stuff") + Area("ZONE_ONE", "Zone one"));
    EXPECT_TRUE(HasResult(log, "Exported 2 base(s)"));
    EXPECT_TRUE(HasLine(log, "  Own address number 31 of base bad is not 1 to 30, not exported"));
}

// Sends the exported list through the import in two runs. A base is known again by its file name
// without regard to case: the tag AMIGA finds "amiga", and ZONE_ONE finds "zone_one".
TEST_F(FileAreaExportTest, ExportedListImportsBackWithoutNewBases) {
    std::filesystem::create_directories(dir / "root");
    auto log = Run("Export_FILEBONE.NA=TRUE\r\nImport_FILEBONE.NA=TRUE",
                   "[Export_FILEBONE.NA]\r\nfilename=filebone.na\r\n"
                   "[Import_FILEBONE.NA]\r\nfilename=filebone.na\r\nroot_dir=root\r\n");
    // Import runs second, before the list is written; the next run reads it.
    const std::string first = ReadFileBytes(dir / "filebone.na");
    ASSERT_FALSE(first.empty());
    log = Run("", "");
    // The new base has no own address yet: the list stays as it was.
    EXPECT_EQ(ReadFileBytes(dir / "filebone.na"), first);
    // Six bases from SetUp and one new one.
    auto bases = FBases();
    // "Zone3" differs from its tag: the only base that comes back as new.
    ASSERT_EQ(bases.size(), 7u);
    EXPECT_EQ(bases[6].FileName.Str(), "zone3_with_a_tag_of_exactly_forty_chars_");
    EXPECT_TRUE(HasResult(log, "Created 1 base(s)"));
    // Still four, as in the first run: the new base has address 0 and is not exported.
    EXPECT_TRUE(HasResult(log, "Exported 4 base(s)"));
}

// Goes through the failures one after another in the same directory, with the old list in place
// from the start, so the last checks also see anything an earlier step left behind.
TEST_F(FileAreaExportTest, FailuresLeaveTheOldList) {
    ASSERT_TRUE(WriteFileBytes(dir / "filebone.na", "old list\r\n"));
    // No output name.
    auto log = Run("Export_FILEBONE.NA=TRUE", "[Export_FILEBONE.NA]\r\nfilename=\r\n");
    EXPECT_TRUE(HasResult(log, "No output file"));
    EXPECT_TRUE(HasLine(log, "Status: FATAL"));

    // A directory that does not exist.
    ASSERT_TRUE(t.Write("Export_FILEBONE.NA=TRUE", "[Export_FILEBONE.NA]\r\nfilename=nodir/filebone.na\r\n"));
    log = Run("", "");
    EXPECT_TRUE(HasResult(log, "Unable to create file"));
    EXPECT_TRUE(HasLine(log, "Status: FATAL"));

    // The rename over the old list fails.
    ASSERT_TRUE(t.Write("Export_FILEBONE.NA=TRUE", "[Export_FILEBONE.NA]\r\nfilename=filebone.na\r\n"));
    // Started through the shell, since Run has no way to set an environment variable. The list is
    // complete by the time the rename fails, so this checks that the old file is replaced in that
    // last step and not written in place.
    ASSERT_EQ(keldotest::RunScript(dir.Path(), "export ZBL_FAULT=rename:1:5; " + keldotest::KeldoCommand() + " -NOSCREEN"), 0);
    // Reads the log of all runs so far, which is enough here: the runs before this one ended with
    // other results.
    log = LogTexts(ReadFileBytes(t.LogPath()));
    EXPECT_TRUE(HasResult(log, "Unable to write file"));
    EXPECT_EQ(ReadFileBytes(dir / "filebone.na"), "old list\r\n");

    // No fbases.dat: the old list stays.
    std::filesystem::remove(t.Tree.DataDir() + "fbases.dat");
    // Run does not write the tree again at this point, so the removed fbases.dat stays away.
    log = Run("", "");
    EXPECT_TRUE(HasResult(log, "Cannot open fbases.dat"));
    EXPECT_TRUE(HasLine(log, "Status: WARNING"));
    EXPECT_EQ(ReadFileBytes(dir / "filebone.na"), "old list\r\n");
    // No temporary file is left beside it.
    std::size_t files = 0;
    // Counts names that contain "filebone" or begin with ".~". The one file expected is the old
    // list itself.
    for (auto& e : std::filesystem::directory_iterator(dir.Path()))
        if (e.path().filename().string().find("filebone") != std::string::npos ||
            e.path().filename().string().rfind(".~", 0) == 0)
            ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace
