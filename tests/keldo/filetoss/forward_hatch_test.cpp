// FileToss forwarding tossed files to linked nodes' file boxes, hatching
// the queue, AutoHatch before it, and the node busy flags.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "tests/keldo/filetoss/filetoss_fixture.h"

namespace {

using namespace filetosstest;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Runs keldo over a prepared data tree, then reads the log, the file boxes, the queue files and
// the filebone.out flag to see what it did. LinkedTest adds nodes and boxes to the fixture's tree,
// and HatchTest adds a base with listed files. Link and Prepare do not write at once: they store a
// function in afterWrite, which Run calls after writing the tree and before starting keldo, so
// they must come before Run. A new assignment to afterWrite drops the old one, so tests that
// extend Prepare keep a copy and call it first.
const std::string kPathNow = "Path 2:250/1 1582061562 Tue Feb 18 21:32:42 2020 UTC Tavrin/1.12 A45";

// Sets the modification time through the shell, in seconds since the epoch. The single quotes let
// the path hold spaces, but not a quote of its own. A failed ASSERT leaves this function and not
// the calling test.
void Touch(const std::string& path, std::int64_t when) {
    ASSERT_EQ(std::system(("touch -d @" + std::to_string(when) + " '" + path + "'").c_str()), 0);
}

// Link lists name nodes by index while the log shows addresses, and the two differ: index 5 is
// 2:250/7, index 1 is 2:250/5.
class LinkedTest : public FileTossTest {
protected:
    LinkedTest() {
        // Node 1 (2:250/5) sends; 2 and 3 take files; 4 is inactive; 5 has no box.
        AddNode(2, {2, 250, 2, 0}, "n2", "TWO");
        // The empty password is deliberate input: the TIC for this node still has to carry a Pw
        // line, with nothing after it.
        AddNode(3, {2, 250, 3, 0}, "n3", "");
        // This node has a box and a password, so being inactive is the one thing that can keep
        // files from it.
        AddNode(4, {2, 250, 4, 0}, "n4", "FOUR").Active = 0;
        // An empty box name leaves UseFilebox alone, so this node is active but has nowhere to put
        // a file.
        AddNode(5, {2, 250, 7, 0}, "", "SEVEN");
    }
    // Creates the box directory as well as the record. The returned reference lets the caller
    // change the record in the tree before Run writes it out.
    RecEchoNode& AddNode(std::int32_t index, RecNetAddress addr, const std::string& box, const std::string& pw) {
        RecEchoNode& n = t.Tree.AddEchoNode(index, addr);
        n.TicPassword.SetClean(pw);
        if (!box.empty()) {
            n.UseFilebox = 1;
            n.FileboxPath.SetClean(Box(box));
            std::filesystem::create_directories(Box(box));
        }
        return n;
    }
    std::string Box(const std::string& name) const { return Root() + "boxes/" + name + "/"; }
    // Stores the link list as raw 32-bit integers, four bytes each, so {2} becomes 02 00 00 00 on
    // a little-endian machine. The bytes are captured by value because the write happens later,
    // inside Run, when the caller's vector may be gone.
    void Link(const std::string& base, const std::vector<std::int32_t>& nodes) {
        std::string bytes(reinterpret_cast<const char*>(nodes.data()), nodes.size() * 4);
        afterWrite = [this, base, bytes] { ASSERT_TRUE(WriteFileBytes(Data() + base + ".lnk", bytes)); };
    }
};

// Six links give two tosses: 1 is the sender itself, 4 and 5 are logged as skipped, 99 has no node
// record, and 2 and 3 remain.
TEST_F(LinkedTest, ForwardsToEveryLinkThatTakesFilesWithItsOwnPwToAndFrom) {
    const std::string data = "forwarded file";
    // The TIC has two password lines in different case. It is accepted although "earlier" is
    // wrong, so the later line decides, and "secret" matches the node's "SECRET".
    std::vector<std::string> received = {
        "Area TESTAREA", "File fwd.zip", "Size " + std::to_string(data.size()), "Crc " + Crc(data),
        "Desc Forwarded", "Path 2:250/5 1582000000 Mon Feb 17 04:26:40 2020 UTC", "Seenby 2:250/5",
        "From 2:250/5", "To 2:250/1", "Pw earlier", "PW secret", "Origin 2:250/5"};
    Announce("r1.tic", "fwd.zip", &data, received);
    // A time well apart from the run's own clock, so the check on the forwarded TIC's stamp can
    // tell an inherited time from a new one.
    Touch(Inbound() + "r1.tic", 1582000000);
    Link("files1", {1, 2, 3, 4, 5, 99});
    auto log = Run("");
    EXPECT_TRUE(Has(log, Result(1, 2, 0, 0))) << ReadFileBytes(t.LogPath());
    EXPECT_TRUE(Has(log, "    Skip toss to 2:250/4 (inactive/no filebox)"));
    EXPECT_TRUE(Has(log, "    Skip toss to 2:250/7 (inactive/no filebox)"));
    EXPECT_TRUE(Has(log, "    Export to 2:250/2 " + Box("n2")));
    // Builds the forwarded TIC for one node. Received lines keep their order, with From, To and Pw
    // changed where they stand and the two password lines reduced to one. The own Path and Seenby
    // lines go last, and the Seenby lines name just the nodes that took the file, not 4 or 7.
    auto expect = [&](const std::string& to, const std::string& pw) {
        return Join({"Area TESTAREA", "File fwd.zip", "Size " + std::to_string(data.size()), "Crc " + Crc(data),
                     "Desc Forwarded", "Path 2:250/5 1582000000 Mon Feb 17 04:26:40 2020 UTC", "Seenby 2:250/5",
                     "From 2:250/1", "To " + to, "Pw " + pw, "Origin 2:250/5", kPathNow, "Seenby 2:250/1",
                     "Seenby 2:250/2", "Seenby 2:250/3"});
    };
    EXPECT_EQ(ReadFileBytes(Box("n2") + "fwd.tic"), expect("2:250/2", "TWO"));
    EXPECT_EQ(ReadFileBytes(Box("n3") + "fwd.tic"), expect("2:250/3", ""));
    EXPECT_EQ(ReadFileBytes(Box("n2") + "fwd.zip"), data);
    EXPECT_EQ(ReadFileBytes(Box("n3") + "fwd.zip"), data);
    // Names also returns an empty list for a missing directory; here the constructor made the box,
    // so empty means nothing was put there.
    EXPECT_TRUE(Names(Box("n4")).empty());
    std::uint32_t stamp = 0;
    ASSERT_TRUE(GetFileDosTime(Box("n2") + "fwd.tic", stamp));
    // The forwarded TIC keeps the time of the received one. Both sides are in DOS format, which
    // counts in steps of two seconds.
    EXPECT_EQ(stamp, FsUnixToDosTime(1582000000));
    EXPECT_TRUE(Names(Inbound()).empty());
}

TEST_F(LinkedTest, HubBaseTossesWithoutForwarding) {
    // FileBases[0] is files1 from the fixture's constructor. The assignment must precede Run,
    // which writes the base record to disk.
    t.Tree.FileBases[0].Flags = kFBaseHub;
    const std::string data = "x";
    Announce("a.tic", "a.zip", &data, TicLines("a.zip", data));
    Link("files1", {2});
    auto log = Run("");
    EXPECT_TRUE(Has(log, "Not sending to links; this system is hub"));
    EXPECT_TRUE(Has(log, Result(1, 0, 0, 0)));
    EXPECT_TRUE(Names(Box("n2")).empty());
}

// The base has index 3, which is the number that starts the queue lines in these tests.
class HatchTest : public LinkedTest {
protected:
    HatchTest() {
        RecFileBase& b = t.Tree.AddFileBase(3, "hatchme", "HATCHME");
        // The name contains the colour code |14, so the tests can see that the log and the
        // AreaDesc line carry it as plain "Hatch me".
        b.Name.SetClean("Hatch |14me");
    }
    // Lists the files of base "hatchme" (and puts them in its directory).
    void ListFiles() {
        // An empty data string still creates a file, of zero length. That is the case of z.zip,
        // whose queue line is nevertheless answered with "does not exist".
        struct F {
            const char* name;
            const char* data;  // nullptr: not on disk
            std::uint8_t flags;
            std::vector<std::string> desc;
        };
        // The order matters, as tests address the entries by position: 0 is a.zip, 1 is z.zip, 2
        // is h.zip.
        const F files[] = {{"a.zip", "AAAA", 0, {"Line |09one", "Line two"}},
                           {"z.zip", "", 0, {}},
                           {"h.zip", "HHH", kFileHatched, {"Hatched"}},
                           {"old.zip", "O", kFileDeleted, {}}};
        std::string dir, des;
        for (const F& f : files) {
            RecFileEntry e{};
            e.FileName.SetClean(f.name);
            e.Flags = f.flags;
            // The offset is taken before the entry's own lines are added. Each line costs a length
            // byte plus its text: a.zip starts at 0 and uses 12 + 9 bytes, so z.zip and h.zip both
            // get 21 (z.zip has no lines), and old.zip gets 29.
            e.DescOffset = static_cast<std::int32_t>(des.size());
            e.DescLines = static_cast<std::uint8_t>(f.desc.size());
            for (const auto& l : f.desc) des += static_cast<char>(l.size()) + l;
            dir.append(reinterpret_cast<const char*>(&e), sizeof e);
            if (f.data) {
                ASSERT_TRUE(WriteFileBytes(FilesDir("hatchme") + f.name, f.data));
            }
        }
        ASSERT_TRUE(WriteFileBytes(Data() + "hatchme.dir", dir));
        ASSERT_TRUE(WriteFileBytes(Data() + "hatchme.des", des));
    }
    // An empty queue string means no hatch.dat at all, not an empty one. The flag is created
    // either way, so a test can tell whether the run removed it.
    void Prepare(const std::string& queue) {
        // Nodes 2, 5 and 4 as little-endian integers. The explicit length is needed because the
        // literal contains zero bytes, and without it the string would end after the first byte.
        const std::string lnk = std::string("\x02\0\0\0\x05\0\0\0\x04\0\0\0", 12);
        afterWrite = [this, queue, lnk] {
            ListFiles();
            ASSERT_TRUE(WriteFileBytes(Data() + "hatchme.lnk", lnk));
            if (!queue.empty()) {
                ASSERT_TRUE(WriteFileBytes(Data() + "hatch.dat", queue));
            }
            ASSERT_TRUE(WriteFileBytes(t.Tree.Config.SemaphorePath.Str() + "filebone.out", "\r\n"));
        };
    }
    // The first description line appears twice, as Desc and as LDesc, with its colour code
    // removed. The Seenby lines leave out the linked nodes 4 and 5, which cannot receive.
    std::string ExpectedATic() const {
        return Join({"Created By Tavrin BBS v1.12 A45", "Area HATCHME", "AreaDesc Hatch me", "File a.zip", "Size 4",
                     "CRC " + Crc("AAAA"), "Desc Line one", "LDesc Line one", "LDesc Line two", kPathNow,
                     "Seenby 2:250/1", "Seenby 2:250/2", "Pw TWO", "To 2:250/2", "From 2:250/1", "Origin 2:250/1"});
    }
};

// Eight queue lines hatch two files. The first line for h.zip is refused because its entry is
// already flagged as hatched; the second ends in 1 and goes through, taking its third field as the
// Replaces pattern.
TEST_F(HatchTest, QueueLinesHatchedSkippedAndDropped) {
    Prepare(Join({"99:a.zip::", "3::x:1", "3:A.ZIP::", "3:h.zip::", "3:h.zip:old*.zip:1", "3:z.zip::",
                  "3:missing.zip::", "x:a.zip::1"}));
    auto log = Run("");
    EXPECT_TRUE(Has(log, Result(0, 2, 2, 0))) << ReadFileBytes(t.LogPath());
    // The queue says A.ZIP and the list a.zip: the lookup ignores case, the log repeats the
    // queue's spelling and the box gets the list's.
    EXPECT_TRUE(Has(log, "  Hatching: A.ZIP from Hatch me"));
    EXPECT_TRUE(Has(log, "    h.zip has already been hatched"));
    EXPECT_TRUE(Has(log, "    z.zip does not exist in \"" + FilesDir("hatchme") + "\""));
    EXPECT_TRUE(Has(log, "    File not found in base"));
    // Node 5 is tried and then found to have no box, while the inactive node 4 is passed over
    // without a tossing line.
    EXPECT_TRUE(Has(log, "  Tossing to 2:250/7"));
    EXPECT_TRUE(Has(log, "    FileBox not assigned for node"));
    EXPECT_FALSE(Has(log, "  Tossing to 2:250/4"));
    EXPECT_TRUE(Has(log, "  Hatch line without a base number: x:a.zip::1"));
    EXPECT_EQ(Names(Box("n2")), (std::vector<std::string>{"a.tic", "a.zip", "h.tic", "h.zip"}));
    EXPECT_EQ(ReadFileBytes(Box("n2") + "a.tic"), ExpectedATic());
    EXPECT_NE(ReadFileBytes(Box("n2") + "h.tic").find("\r\nReplaces old*.zip\r\nDesc Hatched\r\n"), std::string::npos);
    std::uint32_t stamp = 0;
    ASSERT_TRUE(GetFileDosTime(Box("n2") + "a.tic", stamp));
    // A hatched TIC is new and carries the time of the run, unlike a forwarded one, which keeps
    // the time it arrived with.
    EXPECT_EQ(stamp, FsUnixToDosTime(keldotest::kFixedNow));
    auto entries = Entries("hatchme");
    // A hatched entry gets the flag, so a later plain queue line for it would be refused; z.zip
    // failed and stays unflagged.
    EXPECT_EQ(entries[0].Flags, kFileHatched);
    EXPECT_EQ(entries[1].Flags, 0);
    EXPECT_EQ(entries[2].Flags, kFileHatched);
    EXPECT_FALSE(FileExists(Data() + "hatch.dat"));
    EXPECT_FALSE(FileExists(Data() + "hatch.wrk"));
    EXPECT_FALSE(FileExists(t.Tree.Config.SemaphorePath.Str() + "filebone.out"));
}

// Every receiving node's TIC holds the Seenby lines of all of them; its
// Pw and To are its own, From and Origin the same for all.
TEST_F(HatchTest, TwoReceivingNodesGetTheSameLinesButTheirOwnPwAndTo) {
    Prepare("3:a.zip::\r\n");
    // The init capture copies the function Prepare stored. It has to run first, because it writes
    // the link file that is replaced here.
    afterWrite = [f = afterWrite, this] {
        f();
        // Node 3 comes before node 2 on purpose: the Seenby lines are expected in link order, not
        // sorted by index or address.
        ASSERT_TRUE(WriteFileBytes(Data() + "hatchme.lnk", std::string("\x03\0\0\0\x02\0\0\0", 8)));
    };
    auto log = Run("");
    EXPECT_TRUE(Has(log, Result(0, 2, 1, 0))) << ReadFileBytes(t.LogPath());
    auto tic = [&](const std::string& pw, const std::string& to) {
        return Join({"Created By Tavrin BBS v1.12 A45", "Area HATCHME", "AreaDesc Hatch me", "File a.zip", "Size 4",
                     "CRC " + Crc("AAAA"), "Desc Line one", "LDesc Line one", "LDesc Line two", kPathNow,
                     "Seenby 2:250/1", "Seenby 2:250/3", "Seenby 2:250/2", "Pw " + pw, "To " + to, "From 2:250/1",
                     "Origin 2:250/1"});
    };
    EXPECT_EQ(ReadFileBytes(Box("n3") + "a.tic"), tic("", "2:250/3"));
    EXPECT_EQ(ReadFileBytes(Box("n2") + "a.tic"), tic("TWO", "2:250/2"));
    EXPECT_EQ(ReadFileBytes(Box("n3") + "a.zip"), "AAAA");
    EXPECT_EQ(ReadFileBytes(Box("n2") + "a.zip"), "AAAA");
}

// A queue whose work file cannot be removed is hatched once, not taken
// again as the leftover of an interrupted run; it and the flag stay.
TEST_F(HatchTest, AWorkFileThatCannotBeRemovedIsHatchedOnce) {
    Prepare("3:a.zip::1\r\n");
    afterWrite = [f = afterWrite, this] {
        f();
        // The mode is set on hatch.dat, yet the complaint names hatch.wrk: the queue becomes the
        // work file and stays read-only.
        ASSERT_EQ(::chmod((Data() + "hatch.dat").c_str(), 0444), 0);  // RemoveFile keeps a read-only file
    };
    auto log = Run("");
    EXPECT_TRUE(Has(log, Result(0, 1, 1, 0))) << ReadFileBytes(t.LogPath());
    EXPECT_TRUE(Has(log, "  Cannot remove " + Data() + "hatch.wrk (5)"));
    EXPECT_EQ(Names(Box("n2")), (std::vector<std::string>{"a.tic", "a.zip"}));
    EXPECT_TRUE(FileExists(Data() + "hatch.wrk"));
    EXPECT_TRUE(FileExists(t.Tree.Config.SemaphorePath.Str() + "filebone.out"));
}

// Without a queue nothing is hatched, and the flag that Prepare created must not be cleared.
TEST_F(HatchTest, NoQueueLeavesTheFlag) {
    Prepare("");
    auto log = Run("");
    EXPECT_TRUE(Has(log, Result(0, 0, 0, 0)));
    EXPECT_TRUE(FileExists(t.Tree.Config.SemaphorePath.Str() + "filebone.out"));
}

TEST_F(HatchTest, AutoHatchQueuesAndFileTossHatchesInOneRun) {
    Prepare("3:a.zip::1\r\n");
    // A base may be given by name in either case or by number, and blanks around the fields are
    // dropped. The entries for 777 and NOSUCH match no base, so two of the four lines count.
    auto log = Run("", "AutoHatch=TRUE\r\nFileToss=TRUE",
                   "[AutoHatch]\r\nfile=hatchme | a.zip\r\nfile= 3|h.zip |old*.zip\r\nfile=777|x.zip\r\n"
                   "file=NOSUCH|y.zip\r\n");
    EXPECT_TRUE(Has(log, "  Auto hatch in Base #3: a.zip")) << ReadFileBytes(t.LogPath());
    EXPECT_TRUE(Has(log, "  Auto hatch in Base #3: h.zip"));
    EXPECT_TRUE(Has(log, "Results: Hatched 2 file(s) in #"));
    EXPECT_TRUE(Has(log, Result(0, 2, 2, 0)));
    // a.zip was queued already: hatched once.
    EXPECT_EQ(Names(Box("n2")), (std::vector<std::string>{"a.tic", "a.zip", "h.tic", "h.zip"}));
    EXPECT_NE(ReadFileBytes(Box("n2") + "h.tic").find("\r\nReplaces old*.zip\r\n"), std::string::npos);
    EXPECT_FALSE(FileExists(Data() + "hatch.dat"));
    EXPECT_FALSE(FileExists(t.Tree.Config.SemaphorePath.Str() + "filebone.out"));
}

TEST_F(HatchTest, AutoHatchAloneQueuesAndRaisesTheFlag) {
    Prepare("");
    afterWrite = [f = afterWrite, this] {
        f();
        // Prepare's flag is taken away again, so finding it after the run proves that AutoHatch
        // made it.
        std::filesystem::remove(t.Tree.Config.SemaphorePath.Str() + "filebone.out");
    };
    auto log = Run("", "AutoHatch=TRUE", "[AutoHatch]\r\nfile=HATCHME|a.zip\r\nfile=\r\nfile=3|h.zip\r\n");
    EXPECT_TRUE(Has(log, "Results: Hatched 1 file(s) in #"));
    // h.zip is already flagged as hatched and is not queued here, although the same file was
    // queued in the test above when its line had a Replaces pattern. The empty file= line adds
    // nothing.
    EXPECT_EQ(ReadFileBytes(Data() + "hatch.dat"), "3:a.zip::1\r\n");
    EXPECT_EQ(ReadFileBytes(t.Tree.Config.SemaphorePath.Str() + "filebone.out"), "\r\n");
}

TEST_F(HatchTest, AutoHatchReportsAQueueItCannotWriteAsAWarning) {
    Prepare("");
    afterWrite = [f = afterWrite, this] {
        f();
        std::filesystem::remove(t.Tree.Config.SemaphorePath.Str() + "filebone.out");
        std::filesystem::create_directories(Data() + "hatch.dat");  // cannot be opened as a file
    };
    auto log = Run("", "AutoHatch=TRUE", "[AutoHatch]\r\nfile=HATCHME|a.zip\r\n");
    EXPECT_TRUE(Has(log, "Results: Cannot save hatch database in #")) << ReadFileBytes(t.LogPath());
    EXPECT_TRUE(Has(log, "Status: WARNING"));
    EXPECT_FALSE(Has(log, "Results: Hatched 1 file(s) in #"));
    // The flag announces a queue, so it must not appear when the queue could not be saved.
    EXPECT_FALSE(FileExists(t.Tree.Config.SemaphorePath.Str() + "filebone.out"));
}

TEST_F(LinkedTest, AFreshForeignNodeFlagIsFatalAndTheFlagsTakenGo) {
    const std::string data = "x";
    Announce("a.tic", "a.zip", &data, TicLines("a.zip", data));
    const std::string outbound = t.Tree.Config.OutboundPath.Str();
    // The name is net and node in hexadecimal: 250 is 00fa and 3 is 0003, so this is the flag of
    // 2:250/3.
    const std::string foreign = outbound + "00fa0003.bsy";
    afterWrite = [&] {
        ASSERT_TRUE(WriteFileBytes(foreign, "\r\n"));
        // Keldo runs with a fixed clock, so the flag's age must be set against that clock; ten
        // seconds counts as fresh.
        Touch(foreign, keldotest::kFixedNow - 10);
    };
    auto log = Run("");
    EXPECT_TRUE(Has(log, "  Node busy: " + outbound + "00fa0003.bsy")) << ReadFileBytes(t.LogPath());
    EXPECT_TRUE(Has(log, "Results: Cannot import. Some nodes are BUSY in #"));
    EXPECT_TRUE(Has(log, "Status: FATAL"));
    // Just the foreign flag is left: those keldo had set for other nodes before it met this one
    // are gone again.
    EXPECT_EQ(Names(outbound), std::vector<std::string>{"00fa0003.bsy"});
    EXPECT_EQ(Names(Inbound()), (std::vector<std::string>{"a.tic", "a.zip"}));
}

// A stop after a hatch line: that line is hatched whole, the lines after it
// stay as the work file with the flag, and the next run hatches them.
TEST_F(HatchTest, AStopAfterAHatchLineKeepsTheRestForTheNextRun) {
    Prepare("3:a.zip::1\r\n3:h.zip::1\r\n");
    // 143 is 128 + 15, the usual exit status for SIGTERM. Run compares it, so it has to be set
    // beforehand.
    ExitCode = 143;
    Env = keldotest::StopAfterUnits(1);
    auto log = Run("");
    keldotest::ExpectStoppedEnd(t, log);
    EXPECT_TRUE(Has(log, Result(0, 1, 1, 0))) << ReadFileBytes(t.LogPath());
    EXPECT_EQ(Names(Box("n2")), (std::vector<std::string>{"a.tic", "a.zip"}));
    EXPECT_EQ(ReadFileBytes(Data() + "hatch.wrk"), "3:h.zip::1\r\n");
    EXPECT_FALSE(FileExists(Data() + "hatch.dat"));
    EXPECT_TRUE(FileExists(t.Tree.Config.SemaphorePath.Str() + "filebone.out"));

    ExitCode = 0;
    Env.clear();
    // Otherwise the second run would get fresh lists and a new queue from Prepare's function; now
    // the leftover hatch.wrk is its sole source.
    afterWrite = nullptr;
    log = Run("");
    EXPECT_EQ(Names(Box("n2")), (std::vector<std::string>{"a.tic", "a.zip", "h.tic", "h.zip"}));
    EXPECT_FALSE(FileExists(Data() + "hatch.wrk"));
    EXPECT_FALSE(FileExists(t.Tree.Config.SemaphorePath.Str() + "filebone.out"));
}

// A stop in AutoHatch queues the files taken so far, raises the flag, and
// no later process starts.
TEST_F(HatchTest, AStopInAutoHatchQueuesWhatItTookAndStartsNoFileToss) {
    Prepare("");
    afterWrite = [f = afterWrite, this] {
        f();
        std::filesystem::remove(t.Tree.Config.SemaphorePath.Str() + "filebone.out");
    };
    ExitCode = 143;
    Env = keldotest::StopAfterUnits(1);
    // Both processes are switched on, so the missing FileToss result line and the empty box show
    // that the stop prevented the second one.
    auto log = Run("", "AutoHatch=TRUE\r\nFileToss=TRUE", "[AutoHatch]\r\nfile=HATCHME|a.zip\r\nfile=3|h.zip\r\n");
    keldotest::ExpectStoppedEnd(t, log);
    EXPECT_TRUE(Has(log, "Results: Hatched 1 file(s) in #")) << ReadFileBytes(t.LogPath());
    EXPECT_EQ(ReadFileBytes(Data() + "hatch.dat"), "3:a.zip::1\r\n");
    EXPECT_EQ(ReadFileBytes(t.Tree.Config.SemaphorePath.Str() + "filebone.out"), "\r\n");
    EXPECT_FALSE(Has(log, Result(0, 0, 0, 0)));
    EXPECT_TRUE(Names(Box("n2")).empty());
}

}  // namespace
