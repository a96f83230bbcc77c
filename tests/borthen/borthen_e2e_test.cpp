// borthen run as a sysop would, against a real FTP server as the hub.
#include <gtest/gtest.h>

#include <algorithm>

#include "bbs/data/config.h"
#include "bbs/jam/jam.h"
#include "lib/files/files.h"
#include "lib/platform/process.h"
#include "tests/bbs/qwk/qwk_fixture.h"
#include "tests/borthen/borthen_run.h"
#include "tests/support/archivers.h"
#include "tests/support/qwkpacket.h"
#include "tests/support/tempdir.h"

namespace {

using namespace borthentest;
using testsupport::FileExists;
using testsupport::ReadFileBytes;

// Conference 7 is the number QwkTree::Write gives to each network's base, so the message finds its
// base whichever network fetches it.
testsupport::QwkTestMessage HubMessage(const std::string& subject) {
    testsupport::QwkTestMessage m;
    m.Conference = 7;
    m.Number = "7";
    m.From = "Hub Carol";
    m.To = "All";
    m.Subject = subject;
    m.Lines = {"From the hub."};
    return m;
}

// Matches whole lines, without their time stamp. An expected text therefore needs its trailing
// blank where the program writes one, as in "-> 2 msgs ".
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The sent marks in the order of the base. A set mark keeps a message out of the next export, and
// a failed send has to clear it.
std::vector<bool> SentMarks(const std::string& base) {
    std::vector<bool> out;
    for (const qwktest::Stored& s : qwktest::ReadMessages(base)) out.push_back(s.Sent());
    return out;
}

// Each test gets its own configuration tree with two networks and its own FTP server. borthen runs
// as a separate process, so a test changes its input by altering the tree and calling Write again,
// and judges the run by the log, the hub's directories and the message bases.
class BorthenE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree.Write(0));  // the hub's homes first
        // The server gets its logins here, once. Changing a network's password later alters what
        // borthen sends, not what the hub accepts.
        ASSERT_TRUE(hub.Start(tmp.Path(), {tree.HubUser(tree.Nets[0]), tree.HubUser(tree.Nets[1])}));
        // The port is known only now; the second write puts it into the networks' host fields.
        ASSERT_TRUE(tree.Write(hub.Port));
        UseTree();
    }
    // Gives this process the same configuration with native paths. borthen doesn't see this copy;
    // it reads the files written by the tree.
    void UseTree() {
        Config = tree.Tree.Config;
        NativeConfigPaths(Config);
    }
    // Networks count from 1 here, so Post(1, n) fills the base that belongs to Nets[0]. The
    // subjects start at "Local 1" again with each call.
    void Post(int network, int count) {
        std::vector<qwktest::Msg> msgs(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) msgs[static_cast<std::size_t>(i)].Subject = "Local " + std::to_string(i + 1);
        qwktest::PostMessages(tree.BasePath(network), msgs);
    }
    // The REP the hub holds for a network, unpacked: its .msg file read.
    testsupport::QwkTestPacket HubRep(const RecQwkNet& net) {
        const std::string dir = tmp.Path() + "rep-" + net.Login.Str() + "/";
        // Files from an earlier unpacking would otherwise pass for content of this REP.
        RemoveTree(dir);
        EXPECT_TRUE(Unzip(tree.HubHome(net) + net.PacketID.Str() + ".rep", dir));
        EXPECT_TRUE(FileExists(dir + "qlr.dat"));
        return testsupport::ParseQwkMessageFile(ReadFileBytes(dir + net.PacketID.Str() + ".msg"));
    }
    std::vector<std::string> Log() { return LogTexts(ReadFileBytes(tree.LogPath())); }

    // The order matters: the tree is built from the path of tmp, so tmp has to be declared before
    // it. Destruction runs the other way, with the directory last.
    testsupport::TempDir tmp;
    QwkTree tree{tmp.Path()};
    FtpHub hub;
};

TEST_F(BorthenE2E, PassiveExchangeSendsTheRepAndImportsTheHubPacket) {
    Post(1, 2);
    ASSERT_TRUE(WriteHubQwk(tree.HubHome(tree.Nets[0]) + "HUBONE.qwk", {HubMessage("Hub says hi")}));
    const RunResult r = RunBorthen(tree.Root, {"1"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;

    const auto rep = HubRep(tree.Nets[0]);
    EXPECT_EQ(rep.Error, "");
    ASSERT_EQ(rep.Messages.size(), 2u);
    EXPECT_EQ(rep.Messages[0].Subject, "Local 1");
    // The reply file opens with the hub's packet ID, padded with blanks.
    EXPECT_EQ(rep.FirstBlock.substr(0, 7), "HUBONE ");

    const auto stored = qwktest::ReadMessages(tree.BasePath(1));
    // The two local messages, now marked as sent, and behind them the one from the hub, with a
    // kludge that names the hub it came from.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_TRUE(stored[0].Sent());
    EXPECT_TRUE(stored[1].Sent());
    EXPECT_EQ(stored[2].Subject, "Hub says hi");
    EXPECT_EQ(stored[2].Kludges, (std::vector<std::string>{"QSRC HUBONE"}));

    const auto log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "BORTHEN Startup (v1.12 A45 Linux/64 Compiled 2020/02/18 21:33:01)");
    // The clock of the run is fixed, so the stamp is known. It takes 16 characters with its blank,
    // the length LogTexts cuts off.
    EXPECT_EQ(ReadFileBytes(tree.LogPath()).substr(0, 16), "Feb 18 21:32:42 ");
    for (const char* line : {"Exchanging Mail for Hub One", "Exported @HUBONE.rep -> 2 msgs ",
                             "Connecting via FTP to 127.0.0.1:" , "Connected", "Logged in as one",
                             "Sending reply packet: HUBONE.rep", "Downloading QWK packet", "Importing QWK packet:",
                             "Imported 1 messages (0 failed)", "S:USER one", "S:PASS <not shown>", "S:PASV"}) {
        // The port differs from run to run and is added here; the other lines are compared as they
        // stand.
        if (std::string(line) == "Connecting via FTP to 127.0.0.1:")
            EXPECT_TRUE(Contains(log, line + std::to_string(hub.Port))) << line;
        else
            EXPECT_TRUE(Contains(log, line)) << line;
    }
    const std::string text = ReadFileBytes(tree.LogPath());
    // The whole log is searched, not just the PASS line, as the password could also slip out
    // through some other message.
    EXPECT_EQ(text.find("pw-one"), std::string::npos);
    EXPECT_NE(text.find("OK: HUBONE.qwk ("), std::string::npos);
    // Level 3 lines stay out of the console.
    EXPECT_EQ(r.Stdout.find("S:USER"), std::string::npos);
    EXPECT_NE(r.Stdout.find("Logged in as one"), std::string::npos);
    // The work directory is left empty; the hub's packet was taken.
    EXPECT_TRUE(ListPlainFiles(tree.Root + "tempqwk/").empty());

    // Nothing new: an empty REP is not sent, nothing is reset.
    RemoveFile(tree.HubHome(tree.Nets[0]) + "HUBONE.rep");
    const RunResult again = RunBorthen(tree.Root, {"1"});
    EXPECT_EQ(again.ExitCode, 0);
    EXPECT_FALSE(FileExists(tree.HubHome(tree.Nets[0]) + "HUBONE.rep"));
    EXPECT_TRUE(Contains(Log(), "Exported @HUBONE.rep -> 0 msgs "));
}

TEST_F(BorthenE2E, AllServesEveryActiveNetworkPassiveAndActive) {
    Post(1, 1);
    Post(2, 3);
    // Its login would work, so Active = 0 is what keeps it from being served.
    RecQwkNet off = MakeNet(3, "Off", "HUBOFF", true, "one", "pw-one");
    off.Active = 0;
    tree.Nets.push_back(off);
    // Writing again also creates a message base for the added network.
    ASSERT_TRUE(tree.Write(hub.Port));
    ASSERT_TRUE(WriteHubQwk(tree.HubHome(tree.Nets[1]) + "HUBTWO.qwk", {HubMessage("one"), HubMessage("two")}));
    // The blanks and the lower case are deliberate: the argument is accepted in this form too.
    const RunResult r = RunBorthen(tree.Root, {" all "});
    EXPECT_EQ(r.ExitCode, 0) << r.Stdout;
    EXPECT_EQ(HubRep(tree.Nets[0]).Messages.size(), 1u);
    EXPECT_EQ(HubRep(tree.Nets[1]).Messages.size(), 3u);
    const auto log = Log();
    // The first network is passive and the second active, so one run has to show both PASV and
    // PORT. The end of the PORT command holds the chosen port, which varies, so only its start is
    // searched for.
    EXPECT_TRUE(Contains(log, "S:PASV"));
    EXPECT_NE(ReadFileBytes(tree.LogPath()).find("S:PORT 127,0,0,1,"), std::string::npos);
    EXPECT_TRUE(Contains(log, "Imported 2 messages (0 failed)"));
    EXPECT_FALSE(Contains(log, "Exchanging Mail for Off"));
    // Three posted here and two imported.
    EXPECT_EQ(qwktest::ReadMessages(tree.BasePath(2)).size(), 5u);
}

TEST_F(BorthenE2E, WrongPasswordResetsTheMarksForTheNextRun) {
    Post(1, 3);
    // Only borthen's configuration changes; the running hub still expects "pw-one".
    tree.Nets[0].Password.SetClean("wrong");
    ASSERT_TRUE(tree.Write(hub.Port));
    RunResult r = RunBorthen(tree.Root, {"1"});
    // A failed exchange still ends with 0, so the log and the marks have to tell what happened.
    EXPECT_EQ(r.ExitCode, 0);
    auto log = Log();
    EXPECT_TRUE(Contains(log, "Authentication failed"));
    EXPECT_TRUE(Contains(log, "Send of REP failed; reseting export pointers"));
    EXPECT_FALSE(Contains(log, "Downloading QWK packet"));
    // The export had marked the messages before the login failed. Without the reset the next run
    // would skip them, and they would never reach the hub.
    EXPECT_EQ(SentMarks(tree.BasePath(1)), (std::vector<bool>{false, false, false}));

    tree.Nets[0].Password.SetClean("pw-one");
    ASSERT_TRUE(tree.Write(hub.Port));
    r = RunBorthen(tree.Root, {"1"});
    // With the marks cleared, the same three messages go out once the password is right.
    EXPECT_EQ(HubRep(tree.Nets[0]).Messages.size(), 3u);
    EXPECT_EQ(SentMarks(tree.BasePath(1)), (std::vector<bool>{true, true, true}));
}

TEST_F(BorthenE2E, HubWithoutAPacketAnswers550AndTheRepStaysSent) {
    Post(1, 2);
    const RunResult r = RunBorthen(tree.Root, {"1"});
    EXPECT_EQ(r.ExitCode, 0);
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "Packet does not exist on remote: HUBONE.qwk"));
    // The text after the reply code is the server's own wording, so only the start is compared.
    const auto response = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("Response: 550", 0) == 0;
    });
    EXPECT_NE(response, log.end());
    EXPECT_FALSE(Contains(log, "Send of REP failed; reseting export pointers"));
    // The REP went out before the download was tried, so a missing packet must not clear the
    // marks; the hub would get the messages twice.
    EXPECT_EQ(SentMarks(tree.BasePath(1)), (std::vector<bool>{true, true}));
    EXPECT_EQ(HubRep(tree.Nets[0]).Messages.size(), 2u);
}

TEST_F(BorthenE2E, HubThatCannotBeReachedResetsTheMarks) {
    Post(1, 1);
    // The written configuration still names the old port, where nothing listens any more.
    hub.Stop();
    const RunResult r = RunBorthen(tree.Root, {"1"});
    EXPECT_EQ(r.ExitCode, 0);
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "Unable to connect"));
    EXPECT_TRUE(Contains(log, "Send of REP failed; reseting export pointers"));
    EXPECT_EQ(SentMarks(tree.BasePath(1)), (std::vector<bool>{false}));
}

TEST_F(BorthenE2E, DirectoryExportAndImport) {
    Post(1, 2);
    const std::string dir = tmp.Path() + "carry/";
    ASSERT_TRUE(CreateDirPath(dir));
    RunResult r = RunBorthen(tree.Root, {"1", "export", dir});
    EXPECT_EQ(r.ExitCode, 0);
    ASSERT_TRUE(FileExists(dir + "HUBONE.rep"));
    EXPECT_TRUE(Contains(Log(), "Exported 2 messages"));
    EXPECT_EQ(SentMarks(tree.BasePath(1)), (std::vector<bool>{true, true}));

    // A REP already there is never packed over.
    const std::string before = ReadFileBytes(dir + "HUBONE.rep");
    Post(1, 1);
    r = RunBorthen(tree.Root, {"1", "EXPORT", dir});
    // The third message would need a new archive, but the old one may not have been carried off
    // yet. It stays as it is, and the message stays unsent for a later export.
    EXPECT_EQ(ReadFileBytes(dir + "HUBONE.rep"), before);
    EXPECT_TRUE(Contains(Log(), dir + "HUBONE.rep exists; not exported"));
    EXPECT_EQ(SentMarks(tree.BasePath(1)), (std::vector<bool>{true, true, false}));

    ASSERT_TRUE(WriteHubQwk(dir + "HUBONE.qwk", {HubMessage("carried")}));
    // The directory is given without its final slash; the log line below shows it added.
    r = RunBorthen(tree.Root, {"1", "IMPORT", dir.substr(0, dir.size() - 1)});
    EXPECT_TRUE(Contains(Log(), "Importing " + dir + "HUBONE.qwk"));
    EXPECT_TRUE(Contains(Log(), "Imported 1 messages (0 failed)"));
    EXPECT_EQ(qwktest::ReadMessages(tree.BasePath(1)).back().Subject, "carried");

    // The second network looks for its own HUBTWO.qwk and doesn't take the HUBONE packet lying
    // there.
    r = RunBorthen(tree.Root, {"2", "IMPORT", dir});
    EXPECT_TRUE(Contains(Log(), "Unable to find QWK packet"));
}

TEST_F(BorthenE2E, DirectoryExportWithoutNewMessagesWritesNoArchive) {
    const std::string dir = tmp.Path() + "carry/";
    ASSERT_TRUE(CreateDirPath(dir));
    const RunResult r = RunBorthen(tree.Root, {"1", "EXPORT", dir});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(Contains(Log(), "Exporting " + dir + "HUBONE.rep"));
    EXPECT_TRUE(Contains(Log(), "Exported 0 messages"));
    // The export is announced in the log, yet with nothing to send the directory stays empty.
    EXPECT_TRUE(ListPlainFiles(dir).empty());
}

// The archiver's exit code decides. A REP that did not pack is neither sent
// nor left in the export directory, and its marks are reset; the hub's
// packet is still fetched and imported.
TEST_F(BorthenE2E, RepThatDoesNotPackIsNotSentAndItsMarksAreReset) {
    const RecArchive zip = testsupport::ZipArchiver();
    // The real packer runs first and "&& false" then turns its result into a failure. A complete
    // archive may thus lie on the disk, which shows that the exit code counts and not the file.
    // Unpacking is unchanged, so the import can work.
    tree.Tree.Archives = {testsupport::MakeArchiver("ZIP", zip.Pack.Str() + " && false", zip.Unpack.Str())};
    ASSERT_TRUE(tree.Write(hub.Port));
    Post(1, 2);
    ASSERT_TRUE(WriteHubQwk(tree.HubHome(tree.Nets[0]) + "HUBONE.qwk", {HubMessage("still fetched")}));
    RunResult r = RunBorthen(tree.Root, {"1"});
    EXPECT_EQ(r.ExitCode, 0);
    auto log = Log();
    EXPECT_TRUE(Contains(log, "Unable to pack HUBONE.rep"));
    EXPECT_FALSE(Contains(log, "Sending reply packet: HUBONE.rep"));
    EXPECT_TRUE(Contains(log, "Send of REP failed; reseting export pointers"));
    EXPECT_TRUE(Contains(log, "Imported 1 messages (0 failed)"));
    EXPECT_FALSE(FileExists(tree.HubHome(tree.Nets[0]) + "HUBONE.rep"));
    // The two local messages were reset when the send failed. The third was imported after that
    // and is stored with its mark set.
    EXPECT_EQ(SentMarks(tree.BasePath(1)), (std::vector<bool>{false, false, true}));

    const std::string dir = tmp.Path() + "carry/";
    ASSERT_TRUE(CreateDirPath(dir));
    r = RunBorthen(tree.Root, {"1", "EXPORT", dir});
    EXPECT_EQ(r.ExitCode, 0);
    log = Log();
    EXPECT_TRUE(Contains(log, "Unable to pack " + dir + "HUBONE.rep"));
    EXPECT_TRUE(Contains(log, "Export of REP failed; reseting export pointers"));
    EXPECT_TRUE(Contains(log, "Exported 0 messages"));
    // What the archiver left behind is no REP: nothing may carry it on.
    EXPECT_FALSE(FileExists(dir + "HUBONE.rep"));
    // This reset clears the whole base, the imported message's mark included.
    EXPECT_EQ(SentMarks(tree.BasePath(1)), (std::vector<bool>{false, false, false}));
}

TEST_F(BorthenE2E, HubPacketThatDoesNotUnpackIsNotImported) {
    // 500 bytes that are no archive: the transfer itself succeeds and is logged with its size, and
    // the fault shows at unpacking.
    ASSERT_TRUE(testsupport::WriteFileBytes(tree.HubHome(tree.Nets[0]) + "HUBONE.qwk", std::string(500, 'x')));
    const RunResult r = RunBorthen(tree.Root, {"1"});
    EXPECT_EQ(r.ExitCode, 0);
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "OK: HUBONE.qwk (500 bytes)"));
    EXPECT_TRUE(Contains(log, "Unable to unpack HUBONE.qwk"));
    EXPECT_FALSE(Contains(log, "Importing QWK packet:"));
    EXPECT_TRUE(qwktest::ReadMessages(tree.BasePath(1)).empty());
    // The work directory is emptied after a failure as well, so that the bad packet can't reach a
    // later run.
    EXPECT_TRUE(ListPlainFiles(tree.Root + "tempqwk/").empty());
}

// What an interrupted run left in the work directory is never imported.
TEST_F(BorthenE2E, StaleWorkFilesAreNeverImported) {
    const std::string work = tree.Root + "tempqwk/";
    // A well-formed message file, which would import without complaint if borthen read it. With
    // broken content the test would prove nothing.
    const std::string stale = testsupport::QwkMessageFile("stale", {HubMessage("stale")});
    ASSERT_TRUE(testsupport::WriteFileBytes(work + "messages.dat", stale));
    RunResult r = RunBorthen(tree.Root, {"1"});  // the hub holds no packet
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(Contains(Log(), "Packet does not exist on remote: HUBONE.qwk"));
    EXPECT_TRUE(qwktest::ReadMessages(tree.BasePath(1)).empty());

    const std::string dir = tmp.Path() + "carry/";
    ASSERT_TRUE(CreateDirPath(dir));
    // Importing from a directory is a path of its own, so the stale file is laid out for it again.
    ASSERT_TRUE(testsupport::WriteFileBytes(work + "messages.dat", stale));
    r = RunBorthen(tree.Root, {"1", "IMPORT", dir});
    EXPECT_TRUE(Contains(Log(), "Unable to find QWK packet"));
    EXPECT_TRUE(qwktest::ReadMessages(tree.BasePath(1)).empty());
}

TEST_F(BorthenE2E, InvalidCommandLineShowsTheUsage) {
    // Each argument comes back in quotes in the message, with letters in upper case: "abc" is
    // shown as "ABC", while "-1" looks the same.
    for (const char* arg : {"0", "-1", "abc", ""}) {
        const RunResult r = RunBorthen(tree.Root, {arg});
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_NE(r.Stdout.find("Invalid command line: \"" + std::string(arg == std::string("abc") ? "ABC" : arg) + "\""),
                  std::string::npos)
            << arg;
        EXPECT_NE(r.Stdout.find("Syntax: BORTHEN [ALL]"), std::string::npos);
    }
    const RunResult none = RunBorthen(tree.Root, {});
    EXPECT_NE(none.Stdout.find("Invalid command line: \"\""), std::string::npos);
    // A network that is not there does nothing.
    const RunResult missing = RunBorthen(tree.Root, {"9"});
    EXPECT_EQ(missing.ExitCode, 0);
    EXPECT_FALSE(Contains(Log(), "Exchanging Mail for Hub One"));
}

TEST_F(BorthenE2E, MissingConfigurationEndsWithOne) {
    RemoveFile(tree.Root + "tavrin.dat");
    const RunResult r = RunBorthen(tree.Root, {"1"});
    // Unlike a failed exchange, which ends with 0, a run that can't read its configuration reports
    // 1.
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Stdout.find("Unable to read TAVRIN.DAT"), std::string::npos);
}

TEST_F(BorthenE2E, SecondRunOnTheSameWorkDirectorySkips) {
    Post(1, 1);
    // flock needs an existing path to lock, so the directory is made beforehand.
    ASSERT_TRUE(CreateDirPath(tree.Root + "tempqwk/"));
    // flock(1) holds the work directory while the second run starts.
    const RunResult r = RunBorthen(tree.Root, {"1"}, 5000, "flock tempqwk ");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(Contains(Log(), "Work directory " + tree.Root + "tempqwk/ is in use by another run; nothing done"));
    // The run stops before the export, so the message is still waiting for the next one.
    EXPECT_EQ(SentMarks(tree.BasePath(1)), (std::vector<bool>{false}));
}

}  // namespace
