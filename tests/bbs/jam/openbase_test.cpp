// OpenMessageBase: creates only what is missing, never rewrites an
// existing base header, and finds the files regardless of case.
#include "bbs/jam/openbase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jam_fixture.h"
#include "lib/platform/fs.h"
#include "tests/support/tempdir.h"

using namespace jamtest;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

using OpenBase = JamTest;

// Only the directory and the file name are filled in; the other fields stay zero.
RecMessageBase MBase(const std::string& dir, const std::string& name) {
    RecMessageBase m{};
    m.Path.SetClean(dir);
    m.FileName.SetClean(name);
    return m;
}

// The tests compare this with lists in alphabetical order, so they count on FsListDir to deliver
// sorted names.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<FsDirEntry> entries;
    FsListDir(dir, entries);
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.Name);
    return out;
}

// Puts 500 into BaseMsgNum, the four bytes at offset 20. A newly created header has 1 there, so
// 500 marks a header that was kept.
void SetBaseNum(std::string& jhr) {
    std::string le;
    Put32(le, 500);
    jhr.replace(20, 4, le);
}

// A base with one message, written through the object.
void MakeBase(const std::string& stem) {
    TJamBase b;
    b.SetBasePath(stem);
    // ASSERT_ returns from this helper only, so after a failure here the calling test still runs
    // on.
    ASSERT_TRUE(b.CreateBase());
    ASSERT_EQ(b.Open(), 0);
    b.StartNewMessage();
    b.SetTo("x");
    ASSERT_EQ(b.WriteMessage(0), 0);
}

// With creation allowed by default, the one call makes all four files and hands back an open base.
// The exact listing also shows that no temporary file is made before it is needed.
TEST_F(OpenBase, MissingBaseIsCreatedAndOpened) {
    std::unique_ptr<TJamBase> base;
    ASSERT_EQ(OpenMessageBase(base, MBase(Dir.Path(), "general"), Dir.Path()), 0);
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->IsOpen());
    EXPECT_EQ(base->HighMessage(), 0u);
    EXPECT_EQ(ReadFileBytes(Stem("general") + ".jhr"), BaseHeaderImage(kNow, 0, 0, 1));
    EXPECT_EQ(Names(Dir.Path()), (std::vector<std::string>{"general.jdt", "general.jdx", "general.jhr", "general.jlr"}));
    // The temporary file lies in the directory given.
    base->StartNewMessage();
    // 33000 characters are enough to overflow the memory buffer, which makes the temporary file
    // visible.
    base->AddText(std::string(33000, 'q'));
    EXPECT_TRUE(FileExists(Dir.Path() + "msgbuf.tmp"));
    EXPECT_EQ(base->WriteMessage(0), 0);
}

// With the last argument false a missing base is an error: the pointer stays empty and the
// directory untouched.
TEST_F(OpenBase, MissingBaseIsNotCreatedWhenOnlyExistingOnesMayOpen) {
    std::unique_ptr<TJamBase> base;
    EXPECT_NE(OpenMessageBase(base, MBase(Dir.Path(), "general"), Dir.Path(), false), 0);
    EXPECT_FALSE(base);
    EXPECT_TRUE(Names(Dir.Path()).empty());
}

// Three bytes cannot be a base header, so the file counts as missing and is written anew. A
// complete header is never replaced, as the next test shows.
TEST_F(OpenBase, ShortHeaderFileIsCreatedAnew) {
    ASSERT_TRUE(WriteFileBytes(Stem() + ".jhr", "JAM"));
    std::unique_ptr<TJamBase> base;
    ASSERT_EQ(OpenMessageBasePath(base, Stem(), Dir.Path()), 0);
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr"), BaseHeaderImage(kNow, 0, 0, 1));
}

// Once a whole .jhr exists, a failure to open the other files must not lead to creation, which
// would reset the header and orphan the messages. Nor may a missing index or text file be made up;
// the listing before and after must agree.
TEST_F(OpenBase, ExistingBaseThatDoesNotOpenKeepsItsHeader) {
    struct Case {
        const char* name;
        const char* removed;  // file taken away, or nullptr
        bool lockIndex;       // another program holds the index exclusively
    };
    const std::vector<Case> cases = {
        {"index missing", ".jdx", false},
        {"text missing", ".jdt", false},
        {"index held by another program", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string stem = dir.Path() + "area";
        MakeBase(stem);
        std::string jhr = ReadFileBytes(stem + ".jhr");
        SetBaseNum(jhr);
        ASSERT_TRUE(WriteFileBytes(stem + ".jhr", jhr));
        if (c.removed) {
            ASSERT_EQ(FsRemoveFile(stem + c.removed), 0);
        }
        FileHandle holder;
        if (c.lockIndex) {
            // Held open until FsClose below, so the attempt in between is refused with access
            // denied.
            ASSERT_EQ(FsOpen(holder, stem + ".jdx", 1, AccessExclusive, FsOpenHow::Existing), 0);
        }
        const std::vector<std::string> before = Names(dir.Path());

        std::unique_ptr<TJamBase> base;
        std::uint8_t r = OpenMessageBasePath(base, stem, dir.Path());
        EXPECT_NE(r, 0);
        EXPECT_FALSE(base);
        EXPECT_EQ(ReadFileBytes(stem + ".jhr"), jhr);
        EXPECT_EQ(Names(dir.Path()), before);
        if (c.lockIndex) {
            EXPECT_EQ(r, IoAccessDenied);
            FsClose(holder);
            // With the holder gone the same call succeeds, and 500 proves that the failed attempt
            // left the header alone.
            ASSERT_EQ(OpenMessageBasePath(base, stem, dir.Path()), 0);
            EXPECT_EQ(+base->GetBaseHeader().BaseMsgNum, 500u);
        }
    }
}

// The base is asked for as "area" while the files are AREA.JHR and so on. If the names were
// matched by case, the open would create a second, empty base beside the real one.
TEST_F(OpenBase, FilesAreFoundRegardlessOfCase) {
    // Another program wrote the base with upper-case names.
    HandBase hb;
    hb.Add(HdrFields{}, Subfield(3, "Reader"), "text\r");
    hb.Write(Dir.Path() + "AREA");
    // Removed so that SetLastRead has to create it and choose the spelling of its name.
    FsRemoveFile(Dir.Path() + "AREA.jlr");
    for (std::string ext : {"jhr", "jdt", "jdx"}) {
        std::string upper = ext;
        // 32 is the distance between small and capital letters in ASCII; the extensions consist of
        // small letters only.
        for (char& ch : upper) ch = static_cast<char>(ch - 32);
        std::filesystem::rename(Dir.Path() + "AREA." + ext, Dir.Path() + "AREA." + upper);
    }
    ASSERT_EQ(Names(Dir.Path()), (std::vector<std::string>{"AREA.JDT", "AREA.JDX", "AREA.JHR"}));

    std::unique_ptr<TJamBase> base;
    ASSERT_EQ(OpenMessageBase(base, MBase(Dir.Path(), "area"), Dir.Path()), 0);
    base->SeekMessage(1);
    base->ReadHeader();
    EXPECT_EQ(base->GetTo(), "Reader");
    base->StartNewMessage();
    base->SetTo("Second");
    ASSERT_EQ(base->WriteMessage(0), 0);
    ASSERT_TRUE(base->SetLastRead(1, "Reader", 2));
    EXPECT_EQ(base->GetLastRead(1), 2u);
    // New files follow the spelling of the old ones; nothing empty beside them.
    EXPECT_EQ(Names(Dir.Path()), (std::vector<std::string>{"AREA.JDT", "AREA.JDX", "AREA.JHR", "AREA.JLR"}));

    // Creating beside a lone upper-case text file reuses it.
    testsupport::TempDir other;
    ASSERT_TRUE(WriteFileBytes(other.Path() + "NEWS.JDT", ""));
    // The pointer still holds the base from above and is replaced by the new one.
    ASSERT_EQ(OpenMessageBasePath(base, other.Path() + "news", other.Path()), 0);
    EXPECT_EQ(Names(other.Path()), (std::vector<std::string>{"NEWS.JDT", "NEWS.JDX", "NEWS.JHR", "NEWS.JLR"}));
}

TEST_F(OpenBase, FileNameThatIsNoPlainNameOpensAndCreatesNothing) {
    // The stem must stay inside the base's directory, as its link file does
    // (a ":" or a leading "-" is harmless there and stays allowed).
    const std::string dir = Dir.Path() + "msgs/";
    ASSERT_TRUE(testsupport::WriteFileBytes(dir + ".keep", ""));
    for (const char* name : {"../outside", "..", "", "sub/area", "sub\\area"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<TJamBase> base;
        EXPECT_EQ(OpenMessageBase(base, MBase(dir, name), Dir.Path()), IoBadName);
        EXPECT_FALSE(base);
    }
    EXPECT_EQ(Names(Dir.Path()), (std::vector<std::string>{"msgs"}));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{".keep"}));
}

}  // namespace
