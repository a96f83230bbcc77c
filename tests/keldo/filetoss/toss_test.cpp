// FileToss run by the built keldo: TIC files in the inbound, checked,
// tossed into file bases or set aside as bad.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/keldo/filetoss/filetoss_fixture.h"
#include "tests/support/archivers.h"

namespace {

using namespace filetosstest;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Drives keldo with TIC files placed in the inbound and checks where each file and TIC ended up,
// what the base's list, description and index files hold, and what the log says. Tests fill the
// inbound with Announce, build the TIC with TicLines and change single lines by position, then
// call Run. Files tossed by one Run stay listed for the next one in the same test, which is how
// dupes and replacements are set up. Where the order of tossing matters, TICs get explicit times
// or rely on their names.
const std::string kData = "file contents\n";

// Takes seconds since the epoch and goes through the shell's touch. The path is quoted for spaces
// and must not contain a single quote.
void Touch(const std::string& path, std::int64_t when) {
    ASSERT_EQ(std::system(("touch -d @" + std::to_string(when) + " '" + path + "'").c_str()), 0);
}

class TossTest : public FileTossTest {
protected:
    // Lists the files by an earlier toss, each holding its name.
    void ListedEarlier(const std::vector<std::string>& files) {
        // Each file's content is its own name, so sizes and CRCs differ from file to file.
        for (const std::string& f : files) Announce(f + ".tic", f, &f, TicLines(f, f));
        // This is a real run and obeys Env, ExitCode and afterWrite as they are now. Call the
        // helper before setting a fault or a stop for the run under test.
        Run("");
        ASSERT_EQ(Entries("files1").size(), files.size());
    }
    // The TIC of new.zip that replaces what the pattern matches.
    void AnnounceReplacing(const std::string& pattern) {
        // The name shares the nd_ prefix with the files to be replaced but does not match
        // ND_OLD*.ZIP, so the pattern cannot retire the new file.
        auto lines = TicLines("nd_new.zip", kData);
        lines.push_back("Replaces " + pattern);
        Announce("n.tic", "nd_new.zip", &kData, lines);
    }
};

// One refused TIC and what is expected of it; the test builds a separate tree for each.
struct BadCase {
    // Shown by SCOPED_TRACE when a check in this case fails.
    const char* name;
    std::vector<std::string> lines;  // the TIC; FILE "file.zip" unless it says otherwise
    // When false, just the TIC is put in the inbound, and so just the TIC may turn up in the bad
    // directory.
    bool withFile;
    // The log text between "Bad " and "; Moved to", including any detail such as the CRC that was
    // computed.
    std::string reason;
    // Extra lines for the FileToss section, empty where the defaults lead to the refusal.
    std::string keys;
};

// The fixture's own tree is not used: a fresh one per case keeps the bad count at exactly 1 and
// the directories free of earlier files.
TEST_F(TossTest, BadReasonsWithTheirTextCounterAndDisposal) {
    // Returns a changed copy of a TIC: lines that start with drop are left out and add goes to the
    // end. With "Size" and "Size 999" the seven lines stay seven, the new size last. An empty add
    // removes without replacing; the prefix test is case-sensitive.
    auto tic = [](std::vector<std::string> lines, const std::string& drop, const std::string& add) {
        std::vector<std::string> out;
        for (auto& l : lines)
            if (drop.empty() || l.rfind(drop, 0) != 0) out.push_back(l);
        if (!add.empty()) out.push_back(add);
        return out;
    };
    const auto base = TicLines("file.zip", kData);
    // Each case spoils one thing in a TIC that would otherwise pass. A missing To is reported as
    // address 0:0/0.0. A configured node without a password is refused like an unknown one.
    // auto_create=0 is needed for the area cases, since an unknown area would otherwise be
    // created, but .HIDDEN is refused even without it.
    const std::vector<BadCase> cases = {
        {"missing file", base, false, "filename", ""},
        {"size", tic(base, "Size", "Size 999"), true, "file size", ""},
        {"crc", tic(base, "Crc", "CRC $DEADBEEF"), true, "file CRC (got " + Crc(kData) + ")", ""},
        {"to", tic(base, "To", "To 2:250/9"), true, "destination 2:250/9.0", ""},
        {"other point", tic(base, "To", "To 2:250/1.3"), true, "destination 2:250/1.3", ""},
        {"no to", tic(base, "To", ""), true, "destination 0:0/0.0", ""},
        {"password", tic(base, "Pw", "Pw wrong"), true, "TIC password", ""},
        {"unknown sender", tic(base, "From", "From 2:250/77"), true, "from address", ""},
        {"node without password", tic(base, "From", "From 2:250/6"), true, "from address", ""},
        {"area", tic(base, "Area", "Area UNKNOWN"), true, "area", "auto_create=0"},
        {"no area", tic(base, "Area", ""), true, "area", "auto_create=0"},
        {"unusable tag", tic(base, "Area", "Area .HIDDEN"), true, "area", ""},
        {"path", tic(base, "Area", "Area NODIR"), true, "fbase path", ""},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir d;
        keldotest::KeldoTree k(d.Path());
        k.Tree.AddFileBase(1, "files1", "TESTAREA");
        k.Tree.AddFileBase(2, "nodir", "NODIR").Path.SetClean(d.Path() + "gone/");
        k.Tree.AddEchoNode(1, RecNetAddress{2, 250, 5, 0}).TicPassword.SetClean("SECRET");
        k.Tree.AddEchoNode(2, RecNetAddress{2, 250, 6, 0});
        ASSERT_TRUE(k.Write("FileToss=TRUE", "[FileToss]\r\nbad_dir=" + d.Path() + "bad\r\ndir_prefix=" + d.Path() +
                                                 "files/fd_\r\n" + c.keys + "\r\n"));
        // A configured bad directory that does not exist is a fatal setting, so it must be there
        // before the run.
        std::filesystem::create_directories(d.Path() + "bad");
        // Removed after the tree is written, so that base 2 surely points to a missing directory
        // when keldo checks the path.
        std::filesystem::remove_all(d.Path() + "gone");
        const std::string in = k.Tree.Config.InboundPath.Str();
        if (c.withFile) {
            ASSERT_TRUE(WriteFileBytes(in + "file.zip", kData));
        }
        ASSERT_TRUE(WriteFileBytes(in + "x1y2.tic", Join(c.lines)));
        auto r = keldotest::RunKeldo(d.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0);
        std::vector<std::string> log;
        for (auto& s : keldotest::LogTexts(ReadFileBytes(k.LogPath()))) log.push_back(keldotest::MaskSeconds(s));
        EXPECT_TRUE(Has(log, "    Bad " + c.reason + "; Moved to " + d.Path() + "bad/")) << ReadFileBytes(k.LogPath());
        EXPECT_TRUE(Has(log, Result(0, 0, 0, 1)));
        EXPECT_TRUE(Names(in).empty());
        // The TIC arrives as x1y2.tic but is set aside under the announced file's name with .tic
        // added, its content unchanged.
        const std::vector<std::string> moved =
            c.withFile ? std::vector<std::string>{"file.zip", "file.zip.tic"} : std::vector<std::string>{"file.zip.tic"};
        EXPECT_EQ(Names(d.Path() + "bad"), moved);
        EXPECT_EQ(ReadFileBytes(d.Path() + "bad/file.zip.tic"), Join(c.lines));
        EXPECT_EQ(ReadFileBytes(k.Tree.DataDir() + "files1.dir"), "");
    }
}

TEST_F(TossTest, WithoutBadDirBothFilesAreDeleted) {
    auto lines = TicLines("file.zip", kData);
    // Index 2 is the Size line in the order TicLines returns; the CRC still fits, so the size
    // alone causes the refusal.
    lines[2] = "Size 1";
    Announce("a.tic", "file.zip", &kData, lines);
    auto log = Run("");
    EXPECT_TRUE(Has(log, "    Bad file size; Deleting"));
    EXPECT_TRUE(Names(Inbound()).empty());
}

TEST_F(TossTest, ATraversalFileNameTouchesNothingOutsideTheInbound) {
    ASSERT_TRUE(WriteFileBytes(Root() + "secret.txt", "keep me"));
    // Size and CRC are right for the file outside the inbound, so nothing but the check of the
    // name can refuse this TIC.
    std::vector<std::string> lines = TicLines("../secret.txt", "keep me");
    Announce("evil.tic", "", nullptr, lines);
    std::filesystem::create_directories(BadDir());
    auto log = Run("bad_dir=" + BadDir());
    EXPECT_TRUE(Has(log, "    Bad filename; Moved to " + BadDir()));
    EXPECT_EQ(ReadFileBytes(Root() + "secret.txt"), "keep me");
    // The TIC keeps its own name here, unlike other refused TICs, which are renamed after the file
    // they announce.
    EXPECT_EQ(Names(BadDir()), std::vector<std::string>{"evil.tic"});
    EXPECT_TRUE(Names(FilesDir("files1")).empty());
}

TEST_F(TossTest, TossedFileIsListedWithItsEntryAndLeavesTheInbound) {
    auto lines = TicLines("File.Zip", kData);
    lines.push_back("Desc A file");
    // The file on disk is FILE.ZIP and the TIC says File.Zip: they are matched without regard to
    // case, and the TIC's spelling is used in the base. The blank in the TIC's name must survive
    // too.
    Announce("a b.tic", "FILE.ZIP", &kData, lines);
    auto log = Run("uploader=Robot");
    EXPECT_TRUE(Has(log, "  Tossing a b.tic"));
    EXPECT_TRUE(Has(log, "    File File.Zip Area TESTAREA From 2:250/5"));
    EXPECT_TRUE(Has(log, "    Added to files1")) << ReadFileBytes(t.LogPath());
    EXPECT_TRUE(Has(log, Result(1, 0, 0, 0)));
    EXPECT_TRUE(Names(Inbound()).empty());
    EXPECT_EQ(ReadFileBytes(FilesDir("files1") + "File.Zip"), kData);
    auto entries = Entries("files1");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].FileName.Str(), "File.Zip");
    // The unary plus passes a plain copy of the field's value, because EXPECT_EQ takes its
    // arguments by reference.
    EXPECT_EQ(+entries[0].Size, static_cast<std::int32_t>(kData.size()));
    EXPECT_EQ(entries[0].Uploader.Str(), "Robot");
    // The entry's date is the time of the run in DOS format, not the modification time of the
    // file.
    EXPECT_EQ(+entries[0].FileDate, static_cast<std::int32_t>(FsUnixToDosTime(keldotest::kFixedNow)));
    EXPECT_EQ(Description("files1", entries[0]), std::vector<std::string>{"A file"});
    auto dfx = ReadRecords<RecFileIndex>(Data() + "files1.dfx");
    ASSERT_EQ(dfx.size(), 1u);
    // The entry is named File.Zip but its index record equals the hash of FILE.ZIP, so a lookup by
    // hash finds it in either case.
    EXPECT_EQ(dfx[0].Crc, FileNameHash("FILE.ZIP"));
    // The same file again is a dupe.
    Announce("b.tic", "File.Zip", &kData, TicLines("File.Zip", kData));
    // The list files of the first run are still there, which is what makes the second announcement
    // a dupe. No bad_dir is set, so it is deleted.
    log = Run("");
    EXPECT_TRUE(Has(log, "    Bad file: dupe; Deleting"));
}

TEST_F(TossTest, AutoCreateMakesTheBaseAndLinksOnlyAKnownSender) {
    auto known = TicLines("new.zip", kData, "NEWAREA");
    known.push_back("AreaDesc New files area");
    Announce("a.tic", "new.zip", &kData, known);
    auto unknown = TicLines("other.zip", kData, "OTHERAREA");
    // Index 4 is the From line; no node record exists for 2:250/77.
    unknown[4] = "From 2:250/77";
    Announce("b.tic", "other.zip", &kData, unknown);
    // Makes a.tic older than b.tic, which keeps the current time, so NEWAREA is created first and
    // becomes bases[1].
    ASSERT_EQ(std::system(("touch -d '2020-01-01 10:00' " + Inbound() + "a.tic").c_str()), 0);
    // allow_unsecure lets the unknown sender's TIC in. The key prefixed with an address applies to
    // that node alone, which is why the second area later shows an empty AcsList.
    auto log = Run("allow_unsecure=1\r\n2:250/5_acs_list=s50\r\nnew_scan=2");
    EXPECT_TRUE(Has(log, "    Created area NEWAREA"));
    EXPECT_TRUE(Has(log, "    Created area OTHERAREA"));
    EXPECT_TRUE(Has(log, Result(2, 0, 0, 0)));
    auto bases = ReadRecords<RecFileBase>(Data() + "fbases.dat");
    ASSERT_EQ(bases.size(), 3u);
    const RecFileBase& b = bases[1];
    EXPECT_EQ(+b.Index, 2);
    EXPECT_EQ(b.Name.Str(), "New files area");
    // The name comes from the AreaDesc line, and its blanks become underscores for FTP.
    EXPECT_EQ(b.FtpName.Str(), "New_files_area");
    EXPECT_EQ(b.FileName.Str(), "fd_NEWAREA");
    EXPECT_EQ(b.Path.Str(), Root() + "files/fd_NEWAREA/");
    EXPECT_EQ(b.EchoTag.Str(), "NEWAREA");
    EXPECT_EQ(b.NetAddress, 1);
    EXPECT_EQ(b.NewScan, 2);
    EXPECT_EQ(b.Template.Str(), "ansiflst");
    EXPECT_EQ(b.AcsList.Str(), "s50");
    EXPECT_EQ(b.AcsSysop.Str(), "s255");
    EXPECT_EQ(+b.Flags, kFBaseShowUploader);
    EXPECT_EQ(+b.Created, static_cast<std::int32_t>(keldotest::kFixedNow));
    EXPECT_EQ(ReadFileBytes(Root() + "files/fd_NEWAREA/new.zip"), kData);
    auto entries = Entries("fd_NEWAREA");
    ASSERT_EQ(entries.size(), 1u);
    // The TIC has neither Desc nor LDesc and no_desc is not set, so the default text is stored.
    EXPECT_EQ(Description("fd_NEWAREA", entries[0]), std::vector<std::string>{"None"});
    EXPECT_EQ(ReadRecords<RecFileIndex>(Data() + "fd_NEWAREA.dfx").size(), 1u);
    // The link is the sender's node index, 1, not its address.
    EXPECT_EQ(ReadRecords<std::int32_t>(Data() + "fd_NEWAREA.lnk"), std::vector<std::int32_t>{1});
    // The unknown sender's area: no link, no node settings.
    EXPECT_EQ(bases[2].EchoTag.Str(), "OTHERAREA");
    EXPECT_EQ(bases[2].AcsList.Str(), "");
    EXPECT_FALSE(FileExists(Data() + "fd_OTHERAREA.lnk"));
}

TEST_F(TossTest, WildcardReplacesRetiresOnlyAfterTheNewFileIsListed) {
    ListedEarlier({"nd_old1.zip", "nd_old2.zip", "keep.zip"});
    AnnounceReplacing("ND_OLD*.ZIP");
    auto refused = TicLines("other.zip", kData);
    // Matching everything is refused even with allow_replace=1; the file that asked for it is
    // tossed all the same.
    refused.push_back("Replaces *.*");
    Announce("o.tic", "other.zip", &kData, refused);
    // The older time puts n.tic before o.tic, so nd_new.zip becomes entry 3 and other.zip entry 4.
    ASSERT_EQ(std::system(("touch -d '2020-01-01 10:00' " + Inbound() + "n.tic").c_str()), 0);
    auto log = Run("allow_replace=1");
    EXPECT_TRUE(Has(log, "    Replace \"ND_OLD*.ZIP\""));
    EXPECT_TRUE(Has(log, "    Replacing nd_old1.zip"));
    EXPECT_TRUE(Has(log, "    Replacing nd_old2.zip"));
    EXPECT_TRUE(Has(log, "    Replace \"*.*\" not allowed"));
    EXPECT_TRUE(Has(log, Result(2, 0, 0, 0)));
    // Retired whole: no warning.
    EXPECT_FALSE(Has(log, "Status: WARNING"));
    auto entries = Entries("files1");
    ASSERT_EQ(entries.size(), 5u);
    // Listed in toss order: keep, old1, old2, then new and other.
    EXPECT_EQ(entries[0].Flags & kFileDeleted, 0);
    // Retired entries stay in the list with the deleted flag, so the count is 3 + 2 and later
    // positions do not move.
    EXPECT_EQ(entries[1].Flags & kFileDeleted, kFileDeleted);
    EXPECT_EQ(entries[2].Flags & kFileDeleted, kFileDeleted);
    EXPECT_EQ(entries[3].FileName.Str(), "nd_new.zip");
    EXPECT_EQ(Names(FilesDir("files1")), (std::vector<std::string>{"keep.zip", "nd_new.zip", "other.zip"}));
    auto dfx = ReadRecords<RecFileIndex>(Data() + "files1.dfx");
    // The index has one record per list entry, in the same order. A retired entry keeps its record
    // but is no longer found under its old name.
    ASSERT_EQ(dfx.size(), 5u);
    EXPECT_EQ(dfx[0].Crc, FileNameHash("keep.zip"));
    EXPECT_EQ(dfx[1].Crc, FileNameHash(""));
    EXPECT_EQ(dfx[2].Crc, FileNameHash(""));
    EXPECT_EQ(dfx[3].Crc, FileNameHash("nd_new.zip"));
}

// Only a sender whose TIC password was checked may retire files: not an
// unknown sender, not a configured node without a password.
TEST_F(TossTest, ReplacesFromAnUnsecureSenderIsNotAllowed) {
    // This node is configured but gets no TicPassword, which separates "known" from "password
    // checked".
    t.Tree.AddEchoNode(2, RecNetAddress{2, 250, 6, 0});
    Announce("old.tic", "old1.zip", &kData, TicLines("old1.zip", kData));
    Run("");
    ASSERT_EQ(Entries("files1").size(), 1u);
    struct Case {
        const char* from;
        // The two senders stand for the two ways of being unsecure: no node record, and a record
        // without a password.
        const char* file;
    } cases[] = {{"From 2:250/77", "n77.zip"}, {"From 2:250/6", "n6.zip"}};
    for (const Case& c : cases) {
        const std::string data = c.file;
        auto lines = TicLines(c.file, data);
        lines[4] = c.from;
        lines.push_back("Replaces old1.zip");
        Announce(data + ".tic", c.file, &data, lines);
    }
    // Both switches are on, so the files themselves are accepted and the refusal can come just
    // from the sender's standing.
    auto log = Run("allow_unsecure=1\r\nallow_replace=1");
    EXPECT_TRUE(Has(log, Result(2, 0, 0, 0))) << ReadFileBytes(t.LogPath());
    EXPECT_FALSE(Has(log, "Status: WARNING"));
    EXPECT_TRUE(Has(log, "    No TIC password set for 2:250/6; sender counts as unsecure"));
    // One refusal for each of the two TICs; Has would be satisfied by a single one.
    EXPECT_EQ(std::count(log.begin(), log.end(), "    Replace \"old1.zip\" not allowed"), 2);
    EXPECT_FALSE(Has(log, "    Replacing old1.zip"));
    auto entries = Entries("files1");
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& e : entries) EXPECT_EQ(e.Flags & kFileDeleted, 0) << e.FileName.Str();
    EXPECT_EQ(ReadFileBytes(FilesDir("files1") + "old1.zip"), kData);
}

// A file that replaces its namesake is no dupe: the old entry is retired
// and the new file takes its place in the base's directory.
TEST_F(TossTest, AFileReplacingItsNamesakeIsNoDupe) {
    Announce("a.tic", "same.zip", &kData, TicLines("same.zip", kData));
    Run("");
    const std::string newer = "newer contents";
    auto lines = TicLines("same.zip", newer);
    lines.push_back("Replaces same.zip");
    Announce("b.tic", "same.zip", &newer, lines);
    auto log = Run("allow_replace=1");
    EXPECT_TRUE(Has(log, "    Replacing same.zip")) << ReadFileBytes(t.LogPath());
    EXPECT_TRUE(Has(log, Result(1, 0, 0, 0)));
    auto entries = Entries("files1");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Flags & kFileDeleted, kFileDeleted);
    EXPECT_EQ(entries[1].Flags & kFileDeleted, 0);
    EXPECT_EQ(entries[1].FileName.Str(), "same.zip");
    // Both entries share one path, so removing the retired file must not take the new one with it:
    // the path has to hold the new contents.
    EXPECT_EQ(ReadFileBytes(FilesDir("files1") + "same.zip"), newer);
    EXPECT_TRUE(Names(Inbound()).empty());
}

// A check that fails before the sender is known sends the TIC to the
// general bad directory, not to that of the sender of the TIC before it.
TEST_F(TossTest, EarlyFailuresUseTheGeneralBadDir) {
    const std::string nodeBad = Root() + "nodebad/";
    std::filesystem::create_directories(BadDir());
    std::filesystem::create_directories(nodeBad);
    // The area is checked after the sender is known, so this TIC may use the node's own bad
    // directory.
    Announce("1.tic", "first.zip", &kData, TicLines("first.zip", kData, "UNKNOWN"));
    auto sized = TicLines("second.zip", kData);
    // The size is checked before the sender is looked up, although the TIC does name 2:250/5.
    sized[2] = "Size 1";
    Announce("2.tic", "second.zip", &kData, sized);
    // The first TIC must be handled first, so that a node's bad directory has been in use when the
    // second one fails.
    Touch(Inbound() + "1.tic", 1500000000);
    Touch(Inbound() + "2.tic", 1500000100);
    auto log = Run("auto_create=0\r\nbad_dir=" + BadDir() + "\r\n2:250/5_bad_dir=" + nodeBad);
    EXPECT_TRUE(Has(log, "    Bad area; Moved to " + nodeBad)) << ReadFileBytes(t.LogPath());
    EXPECT_TRUE(Has(log, "    Bad file size; Moved to " + BadDir()));
    EXPECT_EQ(Names(nodeBad), (std::vector<std::string>{"first.zip", "first.zip.tic"}));
    EXPECT_EQ(Names(BadDir()), (std::vector<std::string>{"second.zip", "second.zip.tic"}));
}

// A new area whose list files exist already is not made again; its TIC
// waits in the inbound and counts as nothing.
TEST_F(TossTest, AnAreaWhoseListExistsIsNotCreated) {
    Announce("a.tic", "new.zip", &kData, TicLines("new.zip", kData, "NEWAREA"));
    // The file is empty: its existence alone blocks the creation. It has to be written after the
    // tree and before keldo starts, hence afterWrite.
    afterWrite = [this] { ASSERT_TRUE(WriteFileBytes(Data() + "fd_NEWAREA.dir", "")); };
    auto log = Run("");
    EXPECT_TRUE(Has(log, "    Skip create area; datafiles exist")) << ReadFileBytes(t.LogPath());
    EXPECT_TRUE(Has(log, Result(0, 0, 0, 0)));
    EXPECT_EQ(ReadRecords<RecFileBase>(Data() + "fbases.dat").size(), 1u);
    EXPECT_EQ(Names(Inbound()), (std::vector<std::string>{"a.tic", "new.zip"}));
}

TEST_F(TossTest, DescriptionFromFileIdDizThenLDescThenDescThenNoDesc) {
    // Keldo needs an archiver in its configuration to look into the zip for FILE_ID.DIZ; it must
    // be added before Run writes the tree.
    t.Tree.Archives.push_back(testsupport::ZipArchiver());
    const std::string withDiz = testsupport::BuildZip({{"FILE_ID.DIZ", "From the archive\r\nSecond line\r\n"},
                                                       {"prog.exe", "MZ"}});
    const std::string noDiz = testsupport::BuildZip({{"prog.exe", "MZ"}});
    const std::string text = "plain text";
    auto a = TicLines("diz.zip", withDiz);
    // Both lines are decoys: the description inside the archive wins over anything the TIC says.
    a.insert(a.end(), {"LDesc Not this", "Desc Nor this"});
    Announce("1.tic", "diz.zip", &withDiz, a);
    auto b = TicLines("ldesc.zip", noDiz);
    // The LDesc lines are collected in order, whatever the case of the keyword and with blanks
    // around the text removed, and the Desc line between them is ignored.
    b.insert(b.end(), {"LDesc First line", "Desc Not this", "ldesc   Second line  ", "LDESC Third"});
    Announce("2.tic", "ldesc.zip", &noDiz, b);
    auto c = TicLines("desc.txt", text);
    c.push_back("Desc Only the short one");
    Announce("3.tic", "desc.txt", &text, c);
    // The TICs are numbered in the order they are written, so order by time and by name agree and
    // entries 0 to 3 follow the TIC numbers.
    Announce("4.tic", "none.txt", &text, TicLines("none.txt", text));
    auto log = Run("no_desc=Nothing given");
    EXPECT_TRUE(Has(log, Result(4, 0, 0, 0)));
    auto entries = Entries("files1");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(Description("files1", entries[0]), (std::vector<std::string>{"From the archive", "Second line"}));
    EXPECT_EQ(Description("files1", entries[1]), (std::vector<std::string>{"First line", "Second line", "Third"}));
    EXPECT_EQ(Description("files1", entries[2]), std::vector<std::string>{"Only the short one"});
    EXPECT_EQ(Description("files1", entries[3]), std::vector<std::string>{"Nothing given"});
}

TEST_F(TossTest, OldestFirstThenByNameAndTheUnsecureInboundOnlyWhenAsked) {
    // The extensions differ in case to show that each counts as a TIC.
    for (const char* name : {"c.Tic", "a.tic", "b.TIC"}) {
        const std::string file = std::string(name).substr(0, 1) + ".zip";
        Announce(name, file, &file, TicLines(file, file));
    }
    Touch(Inbound() + "c.Tic", 1500000000);
    // a.tic and b.TIC get the same time, so their names decide; c.Tic is 100 seconds older and
    // goes first despite its name.
    Touch(Inbound() + "a.tic", 1500000100);
    Touch(Inbound() + "b.TIC", 1500000100);
    const std::string unsecure = t.Tree.Config.UnsecureInbound.Str();
    ASSERT_TRUE(WriteFileBytes(unsecure + "u.zip", "u"));
    ASSERT_TRUE(WriteFileBytes(unsecure + "u.tic", Join(TicLines("u.zip", "u"))));
    auto log = Run("");
    std::vector<std::string> order;
    // "  Tossing " is ten characters long, so substr(10) leaves the name of the TIC.
    for (const auto& l : log)
        if (l.rfind("  Tossing ", 0) == 0) order.push_back(l.substr(10));
    EXPECT_EQ(order, (std::vector<std::string>{"c.Tic", "a.tic", "b.TIC"}));
    EXPECT_TRUE(Has(log, Result(3, 0, 0, 0)));
    // Without unsecure_dir the second inbound is left alone; its two files are the input of the
    // next run.
    EXPECT_EQ(Names(unsecure), (std::vector<std::string>{"u.tic", "u.zip"}));
    // The inbound is removed after the tree is written. The run must report it as missing and
    // still go on to the unsecure inbound.
    afterWrite = [this] { std::filesystem::remove_all(Inbound()); };
    log = Run("unsecure_dir=1");
    EXPECT_TRUE(Has(log, "  Inbound path \"" + Inbound() + "\" missing"));
    EXPECT_TRUE(Has(log, Result(1, 0, 0, 0)));
    EXPECT_TRUE(Names(unsecure).empty());
}

TEST_F(TossTest, FatalSettingsTouchNothing) {
    Announce("a.tic", "file.zip", &kData, TicLines("file.zip", kData));
    // The setting has no closing slash, and the message shows the path with one added.
    auto log = Run("bad_dir=" + Root() + "nobad");
    EXPECT_TRUE(Has(log, "Results: Bad dir does not exist " + Root() + "nobad/ in #"));
    EXPECT_TRUE(Has(log, "Status: FATAL"));
    // Run writes DirPrefix into the INI, so clearing it brings on the second fatal setting;
    // bad_dir is not given this time.
    DirPrefix = "";
    log = Run("");
    EXPECT_TRUE(Has(log, "Results: Auto-create prefix path does not exist in #"));
    EXPECT_EQ(Names(Inbound()), (std::vector<std::string>{"a.tic", "file.zip"}));
}

// A stop after any TIC: the ones tossed before are tossed whole (copied,
// listed, gone from the inbound), the others wait in the inbound untouched.
TEST_F(TossTest, AStopAfterAnyTicLeavesTheRestWaitingWhole) {
    // 143 is 128 + 15, the usual status after SIGTERM. It applies to all three rounds, including
    // the one that stops after the last TIC.
    ExitCode = 143;
    const std::vector<std::string> names = {"a", "b", "c"};
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        // Each round starts from nothing. A leftover list would turn the same files into dupes,
        // and old log lines could satisfy the checks of this round.
        for (const char* list : {"files1.dir", "files1.des", "files1.dfx"}) fs::remove(Data() + list);
        fs::remove_all(FilesDir("files1"));
        fs::remove_all(Inbound());
        fs::remove(t.LogPath());
        fs::remove(t.ErrorsLogPath());
        // The TICs are announced after the tree is written, because the inbound was removed above.
        // Capturing by reference is fine as the function runs within this round.
        afterWrite = [&] {
            for (const std::string& n : names) Announce(n + ".tic", n + ".zip", &n, TicLines(n + ".zip", n));
        };
        Env = keldotest::StopAfterUnits(k);
        const auto log = Run("");
        keldotest::ExpectStoppedEnd(t, log);
        EXPECT_TRUE(Has(log, Result(k, 0, 0, 0))) << ReadFileBytes(t.LogPath());
        std::vector<std::string> listed, tossed, waiting;
        for (const RecFileEntry& e : Entries("files1")) listed.push_back(e.FileName.Str());
        for (std::size_t i = 0; i < names.size(); ++i) {
            // With k = 1, a.zip is expected in the base, and b.tic, b.zip, c.tic and c.zip are
            // expected in the inbound.
            if (static_cast<int>(i) < k) {
                tossed.push_back(names[i] + ".zip");
                EXPECT_EQ(ReadFileBytes(FilesDir("files1") + names[i] + ".zip"), names[i]);
            } else {
                waiting.push_back(names[i] + ".tic");
                waiting.push_back(names[i] + ".zip");
                EXPECT_EQ(ReadFileBytes(Inbound() + names[i] + ".tic"), Join(TicLines(names[i] + ".zip", names[i])));
            }
        }
        EXPECT_EQ(listed, tossed);
        std::sort(waiting.begin(), waiting.end());
        EXPECT_EQ(Names(Inbound()), waiting);
    }
}

// Retiring replaced entries whose list cannot be written: the files stay
// with their live entries (before, each file went as soon as its entry was
// handed to the buffer, so the list named files that were gone).
TEST_F(TossTest, ReplacedFilesStayWhenTheirEntriesCannotBeWritten) {
    // This must come before Env is set, since its own run has to list the two files without a
    // fault.
    ListedEarlier({"nd_old1.zip", "nd_old2.zip"});
    AnnounceReplacing("ND_OLD*.ZIP");
    // The entry of the new file is still written, but the write that marks the old ones as deleted
    // fails with 101, the number the log repeats.
    Env = "ZBL_FAULT=write:2+:101@.dir ";
    auto log = Run("allow_replace=1");
    EXPECT_TRUE(Has(log, "    Unable to write list file 101")) << ReadFileBytes(t.LogPath());
    // The new file counts as imported although retiring the old ones failed; the failure shows up
    // as the WARNING status instead.
    EXPECT_TRUE(Has(log, Result(1, 0, 0, 0)));
    EXPECT_TRUE(Has(log, "Status: WARNING"));
    const auto entries = Entries("files1");
    ASSERT_EQ(entries.size(), 3u);
    // List and directory must agree: three live entries and three files. Removing a file before
    // its entry is written as deleted would break this.
    for (const auto& e : entries) EXPECT_EQ(e.Flags & kFileDeleted, 0) << e.FileName.Str();
    EXPECT_EQ(Names(FilesDir("files1")), (std::vector<std::string>{"nd_new.zip", "nd_old1.zip", "nd_old2.zip"}));
}

}  // namespace
