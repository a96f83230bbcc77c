// PackMessageBases run by the built keldo; the bases checked byte for byte
// afterwards, and read back with the base reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/keldo/jam_fixture.h"
#include "tests/keldo/jam_raw.h"
#include "tests/keldo/keldo_run.h"
#include "tests/keldo/process_run.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::CheckBase;
using keldotest::KeldoTree;
using keldotest::LiveNumbers;
using keldotest::LogTexts;
using keldotest::Raw;
using keldotest::RawBase;
using keldotest::RawMessage;
using keldotest::ReadLastReads;
using keldotest::ReadStored;
using keldotest::RunKeldo;
using keldotest::StoredMessage;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Runs the built keldo as a separate process over a scratch data tree and checks the files and the
// log it leaves. A test first describes its bases and writes them with Base, then may spoil, link
// or mark files, and only then calls Run, which turns on PackMessageBases and returns the log.
// Afterwards CheckBase judges the structure, ReadStored gives the messages for comparison with a
// copy taken earlier, and Files gives raw contents where nothing may change. The later tests kill
// or stop keldo partway, look at what is left, and in most cases start it again to see the work
// finished.
const char* const kExts[] = {".jhr", ".jdt", ".jdx", ".jlr", ".xlr"};

using testsupport::Le32;

// Ten messages "m1".."m10", the given ones deleted.
RawBase TenMessages(std::initializer_list<int> deleted) {
    RawBase b;
    for (int i = 1; i <= 10; ++i) {
        // Names, subject and text all carry the message's number, so a text or subfield that lands
        // with the wrong message shows up in a comparison. The text has an empty line in its
        // middle.
        b.Messages.push_back(Raw("From " + std::to_string(i), "To " + std::to_string(i), "m" + std::to_string(i),
                                 {"Line one of " + std::to_string(i), "", "last"}));
        b.Messages.back().Deleted = std::find(deleted.begin(), deleted.end(), i) != deleted.end();
    }
    return b;
}

// Holds one temporary directory and the keldo tree inside it. Files written straight to MsgsDir
// need that directory to exist, which is why tests that do so before calling Base create it
// themselves.
class PackTest : public ::testing::Test {
protected:
    std::string Stem(const std::string& name = "area") const { return t.Tree.MsgsDir() + name; }
    void Base(const std::string& name, const RawBase& b) {
        // The number of bases so far serves as the new record's number, so the first base is 0 and
        // the second 1.
        t.Tree.AddMessageBase(static_cast<std::uint16_t>(t.Tree.MessageBases.size()), name);
        ASSERT_TRUE(b.Write(Stem(name)));
    }
    std::vector<std::string> Run() { return keldotest::RunLogged(t, dir.Path(), "PackMessageBases=TRUE"); }
    static bool Has(const std::vector<std::string>& log, const std::string& line) { return keldotest::HasLine(log, line); }
    static std::string Result(const std::vector<std::string>& log) { return keldotest::ResultLine(log); }
    std::string Files(const std::string& name) const {
        std::string all;
        // The result begins with ".jhr=", five characters, so byte n of the header file is found
        // at 5 + n. The crash test depends on this when it masks ModCounter.
        for (const char* ext : kExts) all += std::string(ext) + "=" + ReadFileBytes(Stem(name) + ext) + "|";
        return all;
    }

    // Declared before t, whose initializer takes its path.
    TempDir dir;
    KeldoTree t{dir.Path()};
};

TEST_F(PackTest, TenWithThreeDeletedBecomeOneToSeven) {
    RawBase b = TenMessages({2, 5, 9});
    // A password checksum in the base header, which has to survive the header being written anew;
    // it is looked for at offset 16 below.
    b.PasswordCrc = 0x5EC2E7u;
    Base("area", b);
    // Taken before the run, as the pack replaces these files. Ten messages are written, but the
    // size check below expects seven: ReadStored passes over the deleted ones.
    const std::vector<StoredMessage> before = ReadStored(Stem());
    auto log = Run();

    EXPECT_EQ(CheckBase(Stem()), "");
    EXPECT_EQ(LiveNumbers(Stem()), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    std::vector<std::string> subjects;
    for (const auto& m : keldotest::ReadLiveMessages(Stem())) subjects.push_back(m.Subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"m1", "m3", "m4", "m6", "m7", "m8", "m10"}));
    const std::vector<StoredMessage> after = ReadStored(Stem());
    ASSERT_EQ(after.size(), 7u);
    ASSERT_EQ(before.size(), 7u);
    // Index i names the same message on both sides because packing keeps the order. For example,
    // after[1] is number 2 now and was number 3 before; both have the subject "m3".
    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[i].Kept(), before[i].Kept());
        EXPECT_EQ(after[i].Subfields, before[i].Subfields);
        EXPECT_EQ(after[i].Text, before[i].Text);
        EXPECT_EQ(after[i].UserCrc, before[i].UserCrc);
    }
    // The base header keeps its creation date and password; the change counts.
    const std::string jhr = ReadFileBytes(Stem() + ".jhr");
    // Offsets in the JAM base header: 4 is the creation date, 8 ModCounter, 12 the count of active
    // messages, 16 the password checksum and 20 the first message number. Only the counter, the
    // active count and the first number may be changed by a pack.
    EXPECT_EQ(keldotest::Get32(jhr, 4), 1500000000u);
    EXPECT_EQ(keldotest::Get32(jhr, 8), 41u);
    EXPECT_EQ(keldotest::Get32(jhr, 12), 7u);
    EXPECT_EQ(keldotest::Get32(jhr, 16), 0x5EC2E7u);
    EXPECT_EQ(keldotest::Get32(jhr, 20), 1u);
    EXPECT_TRUE(Has(log, "      Removed 3 msgs"));
    EXPECT_EQ(Result(log), "Results: Removed 3 msgs in 1 bases in #");
    EXPECT_FALSE(Has(log, "Status: WARNING"));
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr", ".xlr", ".swp", ".tmp"})
        EXPECT_FALSE(FileExists(t.Tree.MsgsDir() + "$packtemp$" + ext)) << ext;
}

TEST_F(PackTest, RenumbersFromOneAndCountsTheDropOfTheHighNumber) {
    // No message is deleted here. The base runs from 101 to 110 and ends as 1 to 10, so its
    // highest number drops by 100, and that drop is what the log reports as removed.
    RawBase b = TenMessages({});
    b.BaseMsgNum = 101;
    Base("high", b);
    RawBase empty;
    Base("empty", empty);
    // A record in the base list without files on disk. It adds one to the number of bases in the
    // result line, but the pack must not create files for it.
    t.Tree.AddMessageBase(9, "notthere");
    auto log = Run();
    EXPECT_EQ(CheckBase(Stem("high")), "");
    EXPECT_EQ(LiveNumbers(Stem("high")), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(CheckBase(Stem("empty")), "");
    EXPECT_TRUE(Has(log, "      Removed 100 msgs"));
    EXPECT_TRUE(Has(log, "      Removed 0 msgs"));
    // Every record counts as seen; a base without files is not created.
    EXPECT_EQ(Result(log), "Results: Removed 100 msgs in 3 bases in #");
    EXPECT_FALSE(FileExists(Stem("notthere") + ".jhr"));
}

TEST_F(PackTest, ReplyLinksFollowTheirMessages) {
    // Kept are 1 2 4 5 7 8 9 10, which become 1 to 8. A link follows its target to the new number;
    // a link to a removed message becomes 0 and does not slide to a neighbour, as a lastread
    // would.
    RawBase b = TenMessages({3, 6});
    auto& m = b.Messages;
    m[0].Header.Reply1st = 3;   // removed: 0
    m[1].Header.ReplyTo = 1;    // kept: 1
    m[1].Header.ReplyNext = 4;  // 4 becomes 3
    m[3].Header.ReplyTo = 3;
    m[3].Header.Reply1st = 10;  // becomes 8
    m[9].Header.ReplyTo = 6;
    m[9].Header.ReplyNext = 99;  // beyond the base: 0
    Base("area", b);
    Run();
    EXPECT_EQ(CheckBase(Stem()), "");
    auto after = ReadStored(Stem());
    ASSERT_EQ(after.size(), 8u);
    auto links = [&](std::size_t i) {
        // ReplyTo, Reply1st and ReplyNext, read at their offsets in the message header.
        return std::vector<std::uint32_t>{after[i].Field(24), after[i].Field(28), after[i].Field(32)};
    };
    EXPECT_EQ(links(0), (std::vector<std::uint32_t>{0, 0, 0}));
    // Indexes count kept messages, so 1 is old message 2, 2 is old message 4 and 7 is old message
    // 10. Old 4 loses its ReplyTo, as 3 was removed, while its Reply1st goes from 10 to 8.
    EXPECT_EQ(links(1), (std::vector<std::uint32_t>{1, 0, 3}));
    EXPECT_EQ(links(2), (std::vector<std::uint32_t>{0, 8, 0}));
    EXPECT_EQ(links(7), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST_F(PackTest, LastReadsMoveToTheKeptMessageAtOrBelow) {
    t.Tree.AddUser(4, "carol", "Carol C");
    t.Tree.AddUser(5, "dave", "Dave D");
    RawBase b = TenMessages({5, 6, 9, 10});  // kept 1 2 3 4 7 8 -> 1..6
    auto lr = [](std::uint32_t id, std::uint32_t last, std::uint32_t high) {
        // The checksum 0x1234 fits none of the users. The check against RefCrc below therefore
        // shows that the pack writes it anew from the user's handle.
        return RecJamLastRead{0x1234u, id, last, high};
    };
    // Records are out of user order, with a duplicate and two without a valid user. The packed
    // file is expected to hold one record for each valid user, in the order of their numbers,
    // including user 4, who has none here and gets zeros.
    b.LastReads = {
        lr(99, 4, 4),   // not in users.dat: gone
        lr(1, 4, 5),    // 4 kept -> 4; 5 removed -> 4
        lr(2, 6, 50),   // 6 removed -> 4; beyond the top -> 6
        lr(3, 8, 8),    // a deleted user: gone
        lr(5, 0, 7),    // 0 stays 0; 7 -> 5
        lr(1, 9, 9),    // a second record of user 1 does not count
    };
    Base("area", b);
    // All kept messages beyond a lastread.
    RawBase top = TenMessages({9, 10});
    // Eight messages are kept. Both values, 12 beyond the base and 10 on a removed message, have
    // to come down to 8.
    top.LastReads = {lr(1, 12, 10)};
    Base("top", top);
    Run();
    EXPECT_EQ(CheckBase(Stem()), "");
    auto recs = ReadLastReads(Stem());
    ASSERT_EQ(recs.size(), 4u);
    struct Want {
        std::uint32_t id, last, high;
        // The checksum is made from the handle, "carol", and not from the real name, "Carol C".
        std::string handle;
    } want[] = {{1, 4, 4, "Sysop"}, {2, 4, 6, "alice"}, {4, 0, 0, "carol"}, {5, 0, 5, "dave"}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recs[i].UserID, want[i].id);
        // Worked for user 2: message 6 is removed, the nearest kept one below it is 4, and that
        // stays number 4. The high mark 50 lies past the end and becomes the last number, 6.
        EXPECT_EQ(recs[i].LastReadMsg, want[i].last);
        EXPECT_EQ(recs[i].HighReadMsg, want[i].high);
        EXPECT_EQ(recs[i].UserCRC, keldotest::RefCrc(want[i].handle));
    }
    auto topRecs = ReadLastReads(Stem("top"));
    ASSERT_EQ(topRecs.size(), 4u);
    EXPECT_EQ(topRecs[0].LastReadMsg, 8u);
    EXPECT_EQ(topRecs[0].HighReadMsg, 8u);
}

TEST_F(PackTest, ExportMarkFollowsTheSameRule) {
    // The mark is a 32-bit message number in the .xlr file, moved like a lastread: 7 is the fifth
    // kept message and becomes 5, removed 6 falls back to 4, and 120 becomes the top number, 6.
    // 0xFFFFFFFF is -1 when read as signed and ends as 0, not at the top. A file of two bytes
    // holds no whole number and stays untouched.
    struct Case {
        const char* name;
        bool write;
        std::string mark;
        std::string after;  // "" with write false: still missing
    };
    // Kept 1 2 3 4 7 8 -> 1..6.
    const Case cases[] = {
        {"kept", true, Le32(7), Le32(5)},
        {"removed", true, Le32(6), Le32(4)},
        {"beyond", true, Le32(120), Le32(6)},
        {"zero", true, Le32(0), Le32(0)},
        {"below", true, Le32(0xFFFFFFFFu), Le32(0)},
        {"short", true, std::string("\x07\x00", 2), std::string("\x07\x00", 2)},
        {"missing", false, "", ""},
    };
    for (const Case& c : cases) {
        // All seven bases get the same deletions, so the differences in the results come from the
        // mark alone.
        Base(c.name, TenMessages({5, 6, 9, 10}));
        if (c.write) {
            ASSERT_TRUE(WriteFileBytes(Stem(c.name) + ".xlr", c.mark));
        }
    }
    Run();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A short or missing mark does not keep the base from being packed.
        EXPECT_EQ(LiveNumbers(Stem(c.name)).size(), 6u);
        // No mark file may appear where there was none.
        EXPECT_EQ(FileExists(Stem(c.name) + ".xlr"), c.write);
        if (c.write) {
            EXPECT_EQ(ReadFileBytes(Stem(c.name) + ".xlr"), c.after);
        }
    }
}

TEST_F(PackTest, KeptMessagesAreCopiedByteForByte) {
    RawBase b;
    RawMessage plain = Raw("Sysop", "All", "first");
    // Deleting the first message moves the others to new numbers, so what is compared really was
    // rewritten and not just left in place.
    plain.Deleted = true;
    b.Messages.push_back(plain);
    const std::string longLine(100, 'x');
    const std::string longMsgId = "2:250/1 " + std::string(150, 'a');
    RawMessage m = Raw("Sender Name", "Recipient", "odd one", {longLine, "   indented   ", ""},
                       JamAttr::Local | JamAttr::Hold | JamAttr::Direct | JamAttr::FileRequest | JamAttr::Sent |
                           JamAttr::Read);
    // Subfields a rewrite from parsed fields could lose or alter: a message id and a seen-by list
    // of unusual length, a kludge with outer spaces, and the id 777 with a zero byte in its data.
    // The ones made by Raw stay in the middle, so a changed order is noticed too.
    m.Subfields = jamtest::Subfield(JamSubfieldId::MsgId, longMsgId) +
                  jamtest::Subfield(JamSubfieldId::FtsKludge, "  SPACED KLUDGE  ") +
                  jamtest::Subfield(JamSubfieldId::SeenBy2D, std::string(300, '1')) +
                  jamtest::Subfield(777, std::string("\0\x01\x02", 3)) + m.Subfields +
                  jamtest::Subfield(JamSubfieldId::EnclosedFreq, "FILES.ZIP");
    // The last line has no carriage return; the pack must not add one.
    m.Text += "no line end";
    // Header fields given values of their own, so that one reset or left out by the copy differs
    // from before.
    m.Header.TimesRead = 7;
    m.Header.Cost = 3;
    m.Header.DateReceived = 1582000050;
    m.Header.Attribute2 = 0x55;
    m.Header.ReservedWord = 0x1234;
    m.Header.MsgIdCrc = keldotest::RefCrc(longMsgId);
    m.Header.ReplyCrc = 0xABCDEF01u;
    b.Messages.push_back(m);
    // No recipient name. Its index checksum is compared through UserCrc below and has to be
    // carried over as stored.
    RawMessage nobody = Raw("Sysop", "", "to nobody");
    b.Messages.push_back(nobody);
    // A deletion that ended after its header was marked counts as done.
    RawMessage halfDeleted = Raw("Sysop", "All", "half deleted");
    // Only the attribute bit in the message header is set, not the Deleted flag of the raw
    // message. The pack has to drop it all the same.
    halfDeleted.Header.Attribute |= JamAttr::Deleted;
    b.Messages.push_back(halfDeleted);
    b.Reserved[10] = 'R';
    Base("area", b);
    const auto before = ReadStored(Stem());
    // Of the four messages written, the deleted one and the half deleted one do not count.
    ASSERT_EQ(before.size(), 2u);
    Run();
    EXPECT_EQ(CheckBase(Stem()), "");
    const auto after = ReadStored(Stem());
    ASSERT_EQ(after.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(after[i].Kept(), before[i].Kept());
        EXPECT_EQ(after[i].Subfields, before[i].Subfields);
        EXPECT_EQ(after[i].Text, before[i].Text);
        EXPECT_EQ(after[i].UserCrc, before[i].UserCrc);
    }
    // The carriage return directly after the hundred characters shows that the line was not
    // wrapped.
    EXPECT_NE(after[0].Text.find(longLine + "\r"), std::string::npos);
    // The reserved block of the base header, 1000 bytes from offset 24, is kept whole, including
    // the 'R' set at its index 10.
    EXPECT_EQ(ReadFileBytes(Stem() + ".jhr").substr(24, 1000), b.Reserved);
    EXPECT_EQ(LiveNumbers(Stem()), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(PackTest, WithoutUsersTheBaseStaysAsItWas) {
    // Leaves users.dat out of the tree. Without the users the pack cannot tell which lastread
    // records to keep, so it refuses the base and does not write a .jlr that has lost them.
    t.Tree.Skip.insert("users.dat");
    Base("area", TenMessages({1}));
    ASSERT_TRUE(WriteFileBytes(Stem() + ".xlr", Le32(4)));
    const std::string before = Files("area");
    auto log = Run();
    EXPECT_EQ(Files("area"), before);
    EXPECT_TRUE(Has(log, "      Not packed, users.dat cannot be read"));
    // A refused base still counts as one base, with nothing removed.
    EXPECT_EQ(Result(log), "Results: Removed 0 msgs in 1 bases in #");
}

// A user base cut inside its last record is no whole user base either: that
// user's lastread records would be dropped.
TEST_F(PackTest, ACutUserBaseLeavesTheBaseAsItWas) {
    Base("area", TenMessages({1}));
    // The tree is written and keldo started by hand, without Run, so that the cut is made in the
    // finished users.dat between the two steps.
    ASSERT_TRUE(t.Write("PackMessageBases=TRUE"));
    const std::string users = t.Tree.DataDir() + "users.dat";
    const std::string bytes = ReadFileBytes(users);
    ASSERT_TRUE(WriteFileBytes(users, bytes.substr(0, bytes.size() - 100)));
    const std::string before = Files("area");
    // A refused base is reported in the log, with a warning status; the exit code stays 0.
    ASSERT_EQ(RunKeldo(dir.Path(), {"-NOSCREEN"}).ExitCode, 0);
    const auto log = LogTexts(ReadFileBytes(t.LogPath()));
    EXPECT_EQ(Files("area"), before);
    EXPECT_TRUE(Has(log, "      Not packed, users.dat cannot be read"));
    EXPECT_TRUE(Has(log, "Status: WARNING"));
}

TEST_F(PackTest, UnreadableMessagesLeaveTheBaseAsItWas) {
    struct Case {
        const char* name;
        // Changes the header and index contents in memory. An index record has 8 bytes, the last
        // four being the offset of the message header, so 8 * i + 4 leads to message i + 1. Within
        // that header, 8 is the subfield length, 48 the message number and 64 the text length.
        void (*spoil)(std::string& jhr, std::string& jdx);
        const char* line;
    };
    // Each case damages one thing: an offset past the end of the file, a number that does not fit
    // the index position, a lost signature in a message or in the base, or a length reaching past
    // the data. The damaged messages are all kept ones, since only 1 and 2 are deleted below.
    const Case cases[] = {
        {"past", [](std::string&, std::string& jdx) { jdx.replace(8 * 3 + 4, 4, Le32(999999)); },
         "      Not packed, message #4 cannot be read"},
        {"number", [](std::string& jhr, std::string& jdx) {
             jhr.replace(keldotest::Get32(jdx, 8 * 2 + 4) + 48, 4, Le32(77));
         }, "      Not packed, message #3 cannot be read"},
        {"signature", [](std::string& jhr, std::string& jdx) {
             jhr[keldotest::Get32(jdx, 8 * 6 + 4)] = 'X';
         }, "      Not packed, message #7 cannot be read"},
        {"header", [](std::string& jhr, std::string&) { jhr[2] = 'X'; },
         "      Not packed, its header file holds no base header"},
        {"subfields", [](std::string& jhr, std::string& jdx) {
             jhr.replace(keldotest::Get32(jdx, 8 * 9 + 4) + 8, 4, Le32(5000));
         }, "      Not packed, message #10 cannot be read"},
        {"text", [](std::string& jhr, std::string& jdx) {
             jhr.replace(keldotest::Get32(jdx, 8 * 4 + 4) + 64, 4, Le32(100000));
         }, "      Not packed, message #5 cannot be read"},
    };
    for (const Case& c : cases) {
        Base(c.name, TenMessages({1, 2}));
        std::string jhr = ReadFileBytes(Stem(c.name) + ".jhr"), jdx = ReadFileBytes(Stem(c.name) + ".jdx");
        c.spoil(jhr, jdx);
        ASSERT_TRUE(WriteFileBytes(Stem(c.name) + ".jhr", jhr));
        ASSERT_TRUE(WriteFileBytes(Stem(c.name) + ".jdx", jdx));
    }
    std::vector<std::string> before;
    // Taken after the damage, because the damaged files themselves have to stay byte for byte.
    for (const Case& c : cases) before.push_back(Files(c.name));
    auto log = Run();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(Files(cases[i].name), before[i]);
        EXPECT_TRUE(Has(log, cases[i].line));
    }
    EXPECT_TRUE(Has(log, "Status: WARNING"));
}

// Bases whose files a pack could not replace safely are left alone: a
// name that is not one plain name, the pack's own name, files that are
// symbolic links (a rename would put a file where the link was).
TEST_F(PackTest, BasesThatCannotBeSwappedSafelyAreLeftAlone) {
    const std::string elsewhere = dir.Path() + "elsewhere/";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(t.Tree.MsgsDir());
    // The real files lie outside the message directory; the base in the list consists only of
    // links to them.
    ASSERT_TRUE(TenMessages({1}).Write(elsewhere + "linked"));
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
        ASSERT_EQ(symlink((elsewhere + "linked" + ext).c_str(), (Stem("linked") + ext).c_str()), 0);
    t.Tree.AddMessageBase(0, "linked");
    // In a directory of its own: beside other bases its files would be
    // taken for those of a pack that ended early.
    const std::string own = dir.Path() + "own/";
    t.Tree.AddMessageBase(1, "$packtemp$").Path.SetClean(own);
    std::filesystem::create_directories(own);
    ASSERT_TRUE(TenMessages({1}).Write(own + "$packtemp$"));
    // No files are written for this one, as the name alone is reason enough to refuse it.
    t.Tree.AddMessageBase(2, "../up");
    // Read from the real files, so a pack that wrote through the links would be noticed as well as
    // one that replaced them.
    std::string before;
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) before += ReadFileBytes(elsewhere + "linked" + ext);
    auto ownFiles = [&] {
        std::string all;
        for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) all += ReadFileBytes(own + "$packtemp$" + ext);
        return all;
    };
    const std::string packBefore = ownFiles();
    auto log = Run();
    EXPECT_TRUE(Has(log, "      Not packed, its files are symbolic links"));
    EXPECT_TRUE(Has(log, "      Not packed, its file name is refused: $packtemp$"));
    EXPECT_TRUE(Has(log, "      Not packed, its file name is refused: ../up"));
    EXPECT_EQ(Result(log), "Results: Removed 0 msgs in 3 bases in #");
    std::string after;
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
        after += ReadFileBytes(elsewhere + "linked" + ext);
        // A rename onto the link would have left an ordinary file here and cut the base off from
        // its real files.
        EXPECT_TRUE(std::filesystem::is_symlink(Stem("linked") + ext)) << ext;
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(ownFiles(), packBefore);
}

TEST_F(PackTest, StaleFilesOfAnEndedPackAreDeletedFirst) {
    Base("area", TenMessages({4}));
    // There is no .swp among these. Without that marker no swap had begun, so the leftovers are
    // scrap and the original base is still whole.
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr", ".tmp", ".xlr"})
        ASSERT_TRUE(WriteFileBytes(t.Tree.MsgsDir() + "$packtemp$" + ext, "stale"));
    Run();
    EXPECT_EQ(CheckBase(Stem()), "");
    EXPECT_EQ(LiveNumbers(Stem()).size(), 9u);
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr", ".tmp", ".xlr"})
        EXPECT_FALSE(FileExists(t.Tree.MsgsDir() + "$packtemp$" + ext)) << ext;
}

TEST_F(PackTest, AStaleFileThatStaysKeepsTheBaseUnpacked) {
    Base("area", TenMessages({4}));
    const std::string stale = t.Tree.MsgsDir() + "$packtemp$.jdx";
    ASSERT_TRUE(WriteFileBytes(stale, "stale"));
    // On POSIX, removing a file depends on the rights of its directory and not on its own mode.
    // That this file stays is therefore a rule of keldo's and not a refusal by the system.
    ASSERT_EQ(chmod(stale.c_str(), 0444), 0);  // a read-only file is not deleted
    const std::string before = Files("area");
    Run();
    EXPECT_EQ(Files("area"), before);
    // The base stays unpacked as long as one of the temporary names is taken, and the file there
    // is not overwritten either.
    EXPECT_EQ(ReadFileBytes(stale), "stale");
}

TEST_F(PackTest, WithoutBaseListNothingIsPacked) {
    t.Tree.Skip.insert("mbases.dat");
    auto log = Run();
    // A missing base list counts as an empty one, and the result line is still written.
    EXPECT_EQ(Result(log), "Results: Removed 0 msgs in 0 bases in #");
}

// The state a crash leaves at each step of writing and swapping the files,
// then a second run: the base is whole and the same as after one clean run.
TEST_F(PackTest, ACrashAtEveryStepOfTheSwapIsMendedByTheNextRun) {
    RawBase b = TenMessages({2, 5});
    // Message 5 is removed and 4, the nearest kept one below, becomes number 3, so both lastread
    // values end as 3. The export mark of 5 written below goes the same way.
    b.LastReads = {RecJamLastRead{0, 1, 5, 5}};
    Base("area", b);
    Base("other", TenMessages({1}));
    ASSERT_TRUE(WriteFileBytes(Stem() + ".xlr", Le32(5)));
    const std::string original = Files("area");
    ASSERT_TRUE(t.Write("PackMessageBases=TRUE"));

    // What one clean run leaves, ModCounter aside (a run that finishes an
    // interrupted swap packs the base once more).
    auto masked = [&](const std::string& name) {
        std::string f = Files(name);
        // ".jhr=" takes five characters and ModCounter starts at byte 8 of the header file, hence
        // 5 + 8.
        return f.replace(5 + 8, 4, "####");
    };
    std::string clean, cleanOther;
    {
        // The reference comes from a tree of its own, given a copy of the same bases, so the bases
        // in t stay unpacked for the check that follows.
        TempDir refDir;
        KeldoTree ref(refDir.Path());
        ref.Tree.AddMessageBase(0, "area");
        ref.Tree.AddMessageBase(1, "other");
        ASSERT_TRUE(ref.Write("PackMessageBases=TRUE"));
        std::filesystem::copy(t.Tree.MsgsDir(), ref.Tree.MsgsDir(), std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(RunKeldo(refDir.Path(), {"-NOSCREEN"}).ExitCode, 0);
        std::string all;
        for (const char* ext : kExts) all += std::string(ext) + "=" + ReadFileBytes(ref.Tree.MsgsDir() + "area" + ext) + "|";
        clean = all.replace(5 + 8, 4, "####");
        all.clear();
        for (const char* ext : kExts) all += std::string(ext) + "=" + ReadFileBytes(ref.Tree.MsgsDir() + "other" + ext) + "|";
        cleanOther = all.replace(5 + 8, 4, "####");
    }
    ASSERT_NE(clean, masked("area"));

    const std::string msgs = t.Tree.MsgsDir();
    for (const char* op : {"rename", "sync", "create"}) {
        int crashes = 0;
        // k is the number of the call at which keldo dies. The upper bound only stops a loop that
        // would not end by itself; normally a run with exit code 0 ends it.
        for (int k = 1; k < 60; ++k) {
            SCOPED_TRACE(std::string(op) + ":" + std::to_string(k));
            std::filesystem::remove_all(msgs);
            std::filesystem::create_directories(msgs);
            RawBase again = TenMessages({2, 5});
            again.LastReads = b.LastReads;
            ASSERT_TRUE(again.Write(Stem()));
            ASSERT_TRUE(TenMessages({1}).Write(Stem("other")));
            ASSERT_TRUE(WriteFileBytes(Stem() + ".xlr", Le32(5)));
            ASSERT_EQ(Files("area"), original);
            // Removed before the crashing run and again before the mending one, so that neither
            // meets a flag file of the run before.
            std::remove(t.FlagPath().c_str());
            const int rc = keldotest::RunScript(dir.Path(), "export ZBL_FAULT=" + std::string(op) + ":" +
                                                                std::to_string(k) + ":exit\n" + keldotest::KeldoCommand() +
                                                                " -NOSCREEN >/dev/null 2>&1\n");
            if (rc == 0) break;  // past the last such call: nothing more to crash
            // 86 is the exit code of a run ended by the injected fault; another code would mean
            // that keldo failed in some other way.
            ASSERT_EQ(rc, 86);
            ++crashes;
            // Until the swap has begun the old base is untouched.
            if (!FileExists(msgs + "$packtemp$.swp")) {
                // Both states are possible without a marker: the crash may come before the swap of
                // "area" began, or after it was finished, while "other" was being packed.
                EXPECT_TRUE(Files("area") == original || masked("area") == clean);
            }
            std::remove(t.FlagPath().c_str());
            // The fault was exported only inside the script, so this run goes through undisturbed.
            ASSERT_EQ(RunKeldo(dir.Path(), {"-NOSCREEN"}).ExitCode, 0);
            EXPECT_EQ(CheckBase(Stem()), "");
            EXPECT_EQ(masked("area"), clean);
            EXPECT_EQ(masked("other"), cleanOther);
            EXPECT_FALSE(FileExists(msgs + "$packtemp$.swp"));
        }
        // Makes sure that the operation was really interrupted at several places, and that the
        // loop did not end on an early clean run.
        EXPECT_GT(crashes, 2) << op;
    }
}

TEST_F(PackTest, AMarkerThatDoesNotMatchItsFilesHoldsThePackBack) {
    Base("area", TenMessages({3}));
    Base("other", TenMessages({3}));
    const std::string msgs = t.Tree.MsgsDir();
    // Files of a later pack beside a marker that was not deleted.
    ASSERT_TRUE(WriteFileBytes(msgs + "$packtemp$.swp", "other\r\njhr 5000\r\njdt 10\r\n"));
    ASSERT_TRUE(WriteFileBytes(msgs + "$packtemp$.jhr", "partial"));
    const std::string before = Files("area"), otherBefore = Files("other");
    auto log = Run();
    // "area" is not named by the marker but is held back too: it shares the directory, and packing
    // it would need the same temporary names.
    EXPECT_EQ(Files("area"), before);
    EXPECT_EQ(Files("other"), otherBefore);
    EXPECT_EQ(ReadFileBytes(msgs + "$packtemp$.jhr"), "partial");
    EXPECT_TRUE(Has(log, "      Cannot finish the interrupted pack named by " + msgs + "$packtemp$.swp"));
}

// Crashes keldo (PackMessageBases on) at each rename in turn, on a fresh
// copy of the bases that `fill` writes, until `wanted` holds for the files
// left behind; false when no rename gives that state.
template <typename Fill, typename Wanted>
bool CrashAtARenameWhere(const std::string& dir, KeldoTree& t, Fill fill, Wanted wanted) {
    // The tree and its settings must have been written before the call, as only the message
    // directory is made anew for each k. On success the files stay as the crash left them, for the
    // caller to examine or to start keldo on.
    for (int k = 1; k < 40; ++k) {
        std::filesystem::remove_all(t.Tree.MsgsDir());
        std::filesystem::create_directories(t.Tree.MsgsDir());
        fill();
        std::remove(t.FlagPath().c_str());
        const int rc = keldotest::RunScript(dir, "export ZBL_FAULT=rename:" + std::to_string(k) + ":exit\n" +
                                                     keldotest::KeldoCommand() + " -NOSCREEN >/dev/null 2>&1\n");
        if (rc == 0) return false;  // past the last rename
        // A crash in an unwanted state is not an error; the next round starts again from fresh
        // files and dies one rename later.
        if (rc == 86 && wanted()) {
            std::remove(t.FlagPath().c_str());
            return true;
        }
    }
    return false;
}

// A swap that a crash cut short is finished when keldo starts, so a process
// that runs before PackMessageBases sees the packed base whole, not the new
// header file beside the old index.
TEST_F(PackTest, AnInterruptedSwapIsFinishedBeforeAnyProcessRuns) {
    Base("area", TenMessages({2, 5}));
    // Has no part in the pack. It sets the limit for the purge that runs after the swap has been
    // finished.
    t.Tree.MessageBases[0].MaxMsgs = 6;
    ASSERT_TRUE(t.Write("PackMessageBases=TRUE"));
    const std::string msgs = t.Tree.MsgsDir();
    ASSERT_TRUE(CrashAtARenameWhere(
        dir.Path(), t, [&] { ASSERT_TRUE(TenMessages({2, 5}).Write(Stem())); },
        [&] {
            // The marker stands, the packed header file has been moved into place and the packed
            // text file has not: the swap is stopped between its renames.
            return FileExists(msgs + "$packtemp$.swp") && !FileExists(msgs + "$packtemp$.jhr") &&
                   FileExists(msgs + "$packtemp$.jdt");
        }));
    ASSERT_NE(CheckBase(Stem()), "");  // half swapped

    // Only the purge is switched on here, so it cannot be PackMessageBases that finishes the swap.
    auto log = keldotest::RunLogged(t, dir.Path(), "PurgeMessageBases=TRUE");
    EXPECT_TRUE(Has(log, "      Finished the interrupted pack of area"));
    EXPECT_FALSE(FileExists(msgs + "$packtemp$.swp"));
    EXPECT_EQ(CheckBase(Stem()), "");
    // Packed to 1..8, then purged down to the last six.
    EXPECT_EQ(LiveNumbers(Stem()), (std::vector<std::uint32_t>{3, 4, 5, 6, 7, 8}));
    std::vector<std::string> subjects;
    for (const auto& m : keldotest::ReadLiveMessages(Stem())) subjects.push_back(m.Subject);
    // The pack turns m1 m3 m4 m6 m7 m8 m9 m10 into 1 to 8. The purge then drops 1 and 2, which are
    // m1 and m3, and leaves the other numbers as they are. A purge of the half swapped base could
    // not give this list.
    EXPECT_EQ(subjects, (std::vector<std::string>{"m4", "m6", "m7", "m8", "m9", "m10"}));
    EXPECT_EQ(Result(log), "Results: Purged 2 messages in #");
}

// The packed files are made with the modes and group of the files they will
// replace (so they are never open to others meanwhile, and the BBS can still
// write the base afterwards); the export mark keeps its own.
TEST_F(PackTest, PackedFilesTakeTheModeAndGroupOfTheBase) {
    // The modes differ between the files, so giving all packed files one common mode would fail.
    const std::pair<const char*, mode_t> modes[] = {
        {".jhr", 0660}, {".jdt", 0660}, {".jdx", 0660}, {".jlr", 0600}, {".xlr", 0640}};
    const gid_t group = 12;  // not root's own
    auto fill = [&] {
        ASSERT_TRUE(TenMessages({3}).Write(Stem()));
        ASSERT_TRUE(WriteFileBytes(Stem() + ".xlr", Le32(4)));
        for (const auto& [ext, mode] : modes) {
            ASSERT_EQ(chmod((Stem() + ext).c_str(), mode), 0);
            // A user id of -1 leaves the owner as it is and changes only the group.
            ASSERT_EQ(chown((Stem() + ext).c_str(), static_cast<uid_t>(-1), group), 0);
        }
    };
    auto modeOf = [](const std::string& path) {
        // Uses stat and masks the file type away, leaving the permission bits to be compared along
        // with the group.
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return std::make_pair(st.st_mode & 07777, st.st_gid);
    };
    t.Tree.AddMessageBase(0, "area");
    ASSERT_TRUE(t.Write("PackMessageBases=TRUE"));
    const std::string msgs = t.Tree.MsgsDir();
    // Stopped just before the first packed file is renamed.
    ASSERT_TRUE(CrashAtARenameWhere(dir.Path(), t, fill, [&] {
        return FileExists(msgs + "$packtemp$.swp") && FileExists(msgs + "$packtemp$.jhr");
    }));
    for (const auto& [ext, mode] : modes) {
        // The export mark does not take its mode from a packed file waiting here, so it is checked
        // only after the second run.
        if (std::string(ext) == ".xlr") continue;
        EXPECT_EQ(modeOf(msgs + "$packtemp$" + ext), std::make_pair(mode, group)) << ext;
    }
    // The next run finishes that swap and packs once more.
    ASSERT_EQ(RunKeldo(dir.Path(), {"-NOSCREEN"}).ExitCode, 0);
    EXPECT_EQ(CheckBase(Stem()), "");
    EXPECT_EQ(LiveNumbers(Stem()).size(), 9u);
    // Mark 4 becomes 3 once message 3 is gone. The extra pack after the finished swap removes
    // nothing more, so 3 has to stay 3.
    EXPECT_EQ(ReadFileBytes(Stem() + ".xlr"), Le32(3));
    for (const auto& [ext, mode] : modes) EXPECT_EQ(modeOf(Stem() + ext), std::make_pair(mode, group)) << ext;
}

// An export mark kept elsewhere through a symbolic link: the base is packed,
// the link stays and the file it names gets the new mark, keeping its mode.
TEST_F(PackTest, ALinkedExportMarkIsWrittenThroughItsLink) {
    Base("area", TenMessages({2, 5}));
    const std::string marks = dir.Path() + "marks/";
    std::filesystem::create_directories(marks);
    // Only the mark is a link; the base files are ordinary ones. Unlike a base made of links, this
    // one has to be packed.
    ASSERT_TRUE(WriteFileBytes(marks + "area.xlr", Le32(6)));
    ASSERT_EQ(chmod((marks + "area.xlr").c_str(), 0640), 0);
    ASSERT_EQ(symlink((marks + "area.xlr").c_str(), (Stem() + ".xlr").c_str()), 0);
    auto log = Run();
    EXPECT_EQ(CheckBase(Stem()), "");
    EXPECT_EQ(LiveNumbers(Stem()).size(), 8u);
    EXPECT_EQ(Result(log), "Results: Removed 2 msgs in 1 bases in #");
    EXPECT_TRUE(std::filesystem::is_symlink(Stem() + ".xlr"));
    // Kept 1 3 4 6 ...: message 6 is now number 4.
    EXPECT_EQ(ReadFileBytes(marks + "area.xlr"), Le32(4));
    struct stat st {};
    ASSERT_EQ(stat((marks + "area.xlr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> left;
    // Lists the directory the link leads to, where a temporary file used for writing the new mark
    // would otherwise go unnoticed.
    for (const auto& e : std::filesystem::directory_iterator(marks)) left.push_back(e.path().filename());
    EXPECT_EQ(left, (std::vector<std::string>{"area.xlr"}));
}

// A stop after any copied message: each base is as it was or packed whole,
// nothing of a pack stays behind, and the log ends as a stopped run's.
TEST_F(PackTest, AStopAfterAnyCopiedMessageLeavesEveryBaseWhole) {
    // 8 messages of "area" are copied, then 9 of "other".
    t.Tree.AddMessageBase(0, "area");
    t.Tree.AddMessageBase(1, "other");
    ASSERT_TRUE(t.Write("PackMessageBases=TRUE"));
    const std::string msgs = t.Tree.MsgsDir();
    // 17 is the sum of both bases, 8 and 9 copied messages, so each possible stopping point is
    // tried once.
    for (int k = 1; k <= 17; ++k) {
        SCOPED_TRACE(k);
        std::filesystem::remove_all(msgs);
        std::filesystem::create_directories(msgs);
        ASSERT_TRUE(TenMessages({2, 5}).Write(Stem("area")));
        ASSERT_TRUE(TenMessages({1}).Write(Stem("other")));
        ASSERT_TRUE(WriteFileBytes(Stem() + ".xlr", Le32(6)));
        const std::string area = Files("area"), other = Files("other");
        const auto log = keldotest::RunStoppedAfter(t, dir.Path(), k);
        // A stop after the last message of a base comes too late to hold that base back. At k = 8
        // "area" is still swapped in, and at k = 17 "other" is as well.
        const bool areaPacked = k >= 8, otherPacked = k == 17;
        EXPECT_EQ(CheckBase(Stem("area")), "");
        EXPECT_EQ(CheckBase(Stem("other")), "");
        if (areaPacked) {
            EXPECT_EQ(LiveNumbers(Stem("area")).size(), 8u);
            // Mark 6 becomes 4, as in the packed base. With the base unpacked the whole files are
            // compared instead, which include the old mark.
            EXPECT_EQ(ReadFileBytes(Stem() + ".xlr"), Le32(4));
        } else {
            EXPECT_EQ(Files("area"), area);
        }
        if (otherPacked)
            EXPECT_EQ(LiveNumbers(Stem("other")), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        else
            EXPECT_EQ(Files("other"), other);
        for (const auto& e : std::filesystem::directory_iterator(msgs))
            EXPECT_EQ(e.path().filename().string().rfind("$packtemp$", 0), std::string::npos) << e.path();
        // At 8 and 17 the stop falls exactly between or after the bases, so no base is given up
        // halfway. At 9, for instance, "other" has one message copied, is abandoned and gets this
        // line.
        EXPECT_EQ(Has(log, "      Not packed, stopped"), k != 8 && k != 17);
        const int removed = (areaPacked ? 2 : 0) + (otherPacked ? 1 : 0);
        // "area" gives 2 removed messages and "other" 1. Up to k = 8 the run ends before "other"
        // is begun, so one base is counted; from 9 on it is two, even though "other" is packed
        // only at 17.
        EXPECT_EQ(Result(log), "Results: Removed " + std::to_string(removed) + " msgs in " +
                                   std::to_string(k <= 8 ? 1 : 2) + " bases in #");
    }
}

}  // namespace
