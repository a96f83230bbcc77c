// ImportEchoMail on hostile and broken input, and cut short: bundles that
// try to write outside their directory or fill the disk, damaged packets,
// busy nodes, a run stopped or killed in the middle of a toss.
#include <gtest/gtest.h>

#include <map>

#include "bbs/fido/fido.h"
#include "bbs/outbound/outbound.h"
#include "tests/keldo/import_echomail/toss_fixture.h"
#include "tests/keldo/process_run.h"

namespace {

using namespace tosstest;
using testsupport::FileExists;

// Every file below root, relative, with its size (links as "->target").
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_symlink())
            out[rel] = "->" + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            out[rel] = std::to_string(e.file_size());
    }
    return out;
}

class EchoTossSafetyTest : public EchoTossTest {
protected:
    // Runs a python3 script in the tree's root (zip files are made with
    // python's zipfile, which writes any member name).
    void Python(const std::string& script) {
        ASSERT_TRUE(WriteFileBytes(t.Root + "make.py", script));
        ASSERT_EQ(keldotest::RunScript(t.Root, "python3 make.py"), 0);
        fs::remove(t.Root + "make.py");
    }
    std::string Good(int n) { return Packet(Header(kNode20, ""), {Echo("TEST", n, {}, 20)}); }
    // 2:250/20's Monday bundle to this system.
    static std::string ArcmailBundleNameText() { return ArcmailBundleName(kNode20, kOwn) + ".mo0"; }
};

// Members named "../x.pkt", with an absolute path, symbolic links to files
// and directories outside, and a link followed by a member through it:
// nothing is written outside the bundle's work directory, nothing of it is
// tossed, and the bundle is kept in bad/.
TEST_F(EchoTossSafetyTest, AHostileBundleWritesNothingOutsideItsDirectory) {
    Write();
    const std::string outside = t.Root + "outside/";
    ASSERT_TRUE(WriteFileBytes(outside + "target.pkt", "original"));
    ASSERT_TRUE(WriteFileBytes(t.Root + "good.pkt", Good(1)));
    // 2:250/20's bundles to 2:250/1: 0000 0013 by the address difference.
    const std::string bundle = In() + ArcmailBundleNameText();
    Python("import zipfile\n"
           "z = zipfile.ZipFile('" + bundle + "', 'w')\n"
           "good = open('good.pkt', 'rb').read()\n"
           "z.writestr('../x.pkt', good)\n"
           "z.writestr('../../escaped.pkt', good)\n"
           "z.writestr('" + outside + "abs.pkt', good)\n"
           "def link(name, target):\n"
           "    zi = zipfile.ZipInfo(name); zi.create_system = 3; zi.external_attr = 0o120777 << 16\n"
           "    z.writestr(zi, target)\n"
           "link('d.pkt', '" + outside + "')\n"
           "z.writestr('d.pkt/through.pkt', good)\n"
           "link('flink.pkt', '" + outside + "target.pkt')\n"
           "z.writestr('sub/deep.pkt', good)\n"
           "z.writestr('good.pkt', good)\n"
           "z.close()\n");
    fs::remove(t.Root + "good.pkt");
    const auto before = Snapshot(t.Root);
    Run();
    auto after = Snapshot(t.Root);
    // What the run may leave: its log, the dupe file, the bundle moved into
    // bad/, the node flags' outbound directories.
    EXPECT_EQ(ReadFileBytes(outside + "target.pkt"), "original");
    EXPECT_EQ(Files(outside), (std::vector<std::string>{"target.pkt"}));
    EXPECT_FALSE(FileExists(t.Root + "escaped.pkt"));
    EXPECT_FALSE(FileExists(t.Root + "temputil/x.pkt"));
    EXPECT_FALSE(FileExists(t.Root + "x.pkt"));
    EXPECT_EQ(Files(t.Root + "temputil/"), std::vector<std::string>{});
    for (const auto& [name, size] : after) {
        if (before.count(name) || name.rfind("logs/", 0) == 0 || name == "data/echodupes.dat") continue;
        EXPECT_EQ(name, "inbound/bad/" + ArcmailBundleNameText()) << "left by the run: " << name;
    }
    EXPECT_TRUE(Stored("test").empty());
    EXPECT_TRUE(Logged("  Unable to extract bundle; skipping"));
    EXPECT_TRUE(Logged("  Set aside: " + In() + "bad/" + ArcmailBundleNameText()));
}

// A member of 1 GB of zeros stops at the file size cap; the bundle is kept
// in bad/ and no large file is left anywhere.
TEST_F(EchoTossSafetyTest, AHugeMemberStopsAtTheSizeCap) {
    Write("max_unpacked_kb=1024\r\n");
    Python("import zipfile\n"
           "z = zipfile.ZipFile('" + In() + "00000013.we0', 'w', zipfile.ZIP_DEFLATED, compresslevel=1)\n"
           "with z.open('big.pkt', 'w', force_zip64=True) as f:\n"
           "    b = bytes(1 << 24)\n"
           "    for i in range(64): f.write(b)\n"
           "z.close()\n");
    Run();
    EXPECT_TRUE(Files(In()).empty());
    EXPECT_EQ(Files(In() + "bad/"), (std::vector<std::string>{"00000013.we0"}));
    for (const auto& [name, size] : Snapshot(t.Root))
        if (name.find("00000013.we0") == std::string::npos) {
            EXPECT_LT(std::stoll(size), 2 << 20) << name;
        }
    EXPECT_EQ(Files(t.Root + "temputil/"), std::vector<std::string>{});
    EXPECT_TRUE(Logged("  Unpacking 00000013.we0 failed (exit code 153)"));
}

// A bundle of a good packet and one for another system: the good one is
// tossed, the bundle and the refused packet go into bad/.
TEST_F(EchoTossSafetyTest, ARefusedPacketOfABundleIsKeptWithTheBundle) {
    Write();
    ASSERT_TRUE(WriteFileBytes(t.Root + "work/a.pkt", Good(1)));
    ASSERT_TRUE(WriteFileBytes(t.Root + "work/b.pkt",
                               Packet(Header(kNode20, "", {2, 250, 2, 0}), {Echo("TEST", 2, {}, 20)})));
    ASSERT_EQ(keldotest::RunScript(t.Root, "cd work && zip -q ../inbound/00000013.th0 a.pkt b.pkt"), 0);
    Run();
    EXPECT_EQ(Subjects(Stored("test")), (std::vector<std::string>{"Message 1"}));
    EXPECT_EQ(Files(In() + "bad/"), (std::vector<std::string>{"00000013.th0", "b.pkt"}));
    EXPECT_TRUE(Files(In()).empty());
    EXPECT_TRUE(Logged("  b.pkt does not match an AKA (2:250/2)"));
}

// A packet cut off inside its third message: the two before are tossed,
// the file is renamed for the sysop and not tried again.
TEST_F(EchoTossSafetyTest, ADamagedPacketGivesItsWholeMessagesAndIsSetAside) {
    Write();
    std::string bytes = Packet(Header(kNode20, ""), {Echo("TEST", 1, {}, 20), Echo("TEST", 2, {}, 20),
                                                     Echo("TEST", 3, {}, 20)});
    bytes.resize(bytes.size() - 40);
    Put(In() + "00000001.pkt", bytes);
    Run();
    EXPECT_EQ(Subjects(Stored("test")), (std::vector<std::string>{"Message 1", "Message 2"}));
    EXPECT_EQ(Files(In()), (std::vector<std::string>{"00000001.pkt.bad"}));
    Run();
    EXPECT_EQ(Stored("test").size(), 2u);
    EXPECT_EQ(Files(In()), (std::vector<std::string>{"00000001.pkt.bad"}));
}

// The unsecure inbound is looked at only when unsecure_dir is on.
TEST_F(EchoTossSafetyTest, MissingInboundDirectoriesEndTheProcess) {
    struct Case {
        const char* Removed;
        bool UnsecureOn;
        const char* Result;  // nullptr: the packet is tossed
    };
    const Case cases[] = {
        {"inbound", false, "Results: Inbound path does not exist in #"},
        {"unsecure", true, "Results: Unsecured path does not exist in #"},
        {"unsecure", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Removed) + (c.UnsecureOn ? " on" : " off"));
        Write(c.UnsecureOn ? "unsecure_dir=TRUE\r\n" : "");
        fs::remove_all(t.Root + "data/echodupes.dat");
        Put(In() + "00000001.pkt", Good(1));
        fs::remove_all(t.Root + c.Removed);
        Run();
        if (c.Result) {
            EXPECT_EQ(Result(), c.Result);
            EXPECT_TRUE(Stored("test").empty());
        } else {
            EXPECT_EQ(Result(), "Results: 1 echo, 0 net, 0 dupes, 1 tossed in #");
            fs::remove_all(Msgs());
        }
        fs::create_directories(t.Root + "inbound");
        fs::create_directories(t.Root + "unsecure");
        fs::create_directories(Msgs());
    }
}

// A node whose flag a mailer holds: the process ends FATAL before any file
// is touched, and the flags it took are gone again.
TEST_F(EchoTossSafetyTest, ABusyNodeEndsTheProcessBeforeAnyFileIsTouched) {
    Write();
    Put(In() + "00000001.pkt", Good(1));
    const std::string flag = Out() + BsoHexName(kNode20) + ".bsy";
    ASSERT_TRUE(WriteFileBytes(flag, ""));
    Run();
    EXPECT_EQ(Result(), "Results: Cannot import. Some nodes are BUSY in #");
    EXPECT_EQ(Files(In()), (std::vector<std::string>{"00000001.pkt"}));
    EXPECT_TRUE(Stored("test").empty());
    EXPECT_EQ(Files(Out()), (std::vector<std::string>{BsoHexName(kNode20) + ".bsy"}));
}

// Three packets of five messages; the run is stopped after the first
// packet: the others stay and the next run tosses them, none twice.
TEST_F(EchoTossSafetyTest, AStoppedRunLeavesTheRestForTheNextOne) {
    Write();
    for (int p = 0; p < 3; ++p) {
        std::vector<testsupport::PktMessageSpec> msgs;
        for (int i = 1; i <= 5; ++i) msgs.push_back(Echo("TEST", p * 5 + i, {}, 20));
        Put(In() + "0000000" + std::to_string(p) + ".pkt", Packet(Header(kNode20, ""), msgs), p * 10);
    }
    const std::string flag = t.Tree.Config.SemaphorePath.Str() + "echomail.in";
    ASSERT_TRUE(WriteFileBytes(flag, ""));
    Run(keldotest::StopAfterUnits(1), 143);
    EXPECT_TRUE(FileExists(flag));  // mail still waits
    EXPECT_EQ(Stored("test").size(), 5u);
    EXPECT_EQ(Files(In()), (std::vector<std::string>{"00000001.pkt", "00000002.pkt"}));
    EXPECT_TRUE(Logged("  Stop requested: the remaining files wait for the next run"));
    Run();
    EXPECT_FALSE(FileExists(flag));
    EXPECT_EQ(Stored("test").size(), 15u);
    EXPECT_TRUE(Files(In()).empty());
    EXPECT_EQ(Result(), "Results: 10 echo, 0 net, 0 dupes, 10 tossed in #");
}

// The process is ended at the k-th write to the disk, for every k up to a
// whole run: the next run tosses what is left, and no message is lost or
// stored twice (a message whose save ended the process may be stored once
// more: it was not known as tossed).
TEST_F(EchoTossSafetyTest, AKilledRunLosesNoMessage) {
    int k = 1;
    for (bool crashed = true; crashed; k += 3) {
        SCOPED_TRACE(k);
        testsupport::TempDir d2;
        KeldoTree fresh{d2.Path()};
        std::swap(t, fresh);
        SetUp();
        Write();
        for (int p = 0; p < 3; ++p) {
            std::vector<testsupport::PktMessageSpec> msgs;
            for (int i = 1; i <= 5; ++i) msgs.push_back(Echo("TEST", p * 5 + i, {}, 20));
            Put(In() + "0000000" + std::to_string(p) + ".pkt", Packet(Header(kNode20, ""), msgs), p * 10);
        }
        auto r = keldotest::RunKeldo(t.Root, {"-NOSCREEN"}, keldotest::kFixedNow,
                                     "ZBL_FAULT=write:" + std::to_string(k) + ":exit ");
        crashed = r.ExitCode == 86;
        if (!crashed) {
            EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        }
        // The flags of a killed run are removed by hand, as a sysop would.
        fs::remove(t.FlagPath());
        for (const std::string& f : Files(Out()))
            if (f.size() > 4 && f.substr(f.size() - 4) == ".bsy") fs::remove(Out() + f);
        Run();
        std::map<std::string, int> seen;
        for (const auto& m : Stored("test")) ++seen[m.Subject];
        int twice = 0;
        for (int n = 1; n <= 15; ++n) {
            const int c = seen["Message " + std::to_string(n)];
            EXPECT_GE(c, 1) << n;
            EXPECT_LE(c, 2) << n;
            twice += c - 1;
        }
        EXPECT_LE(twice, 1);
        EXPECT_TRUE(Files(In()).empty());
        EXPECT_FALSE(FileExists(t.Tree.DataDir() + "echodupes.jnl"));
        std::swap(t, fresh);
        ASSERT_LT(k, 2000);
    }
    EXPECT_GT(k, 30);  // the loop went through a whole run
}

}  // namespace

namespace {

using namespace tosstest;

// A save that fails (the disk refuses the base's text) neither passes the
// message on nor marks it tossed: the packet stays, and the next run tosses
// the message once.
TEST_F(EchoTossSafetyTest, AFailedSaveKeepsThePacketAndPassesNothingOn) {
    Write();
    Put(In() + "00000001.pkt", Packet(Header(kNode10, "PW10"), {Echo("TEST", 1)}));
    Run("ZBL_FAULT=write:1+:101@.jdt ");
    EXPECT_TRUE(Stored("test").empty());
    EXPECT_TRUE(Logged("  ERROR: Unable to save a msg in TEST (I/O error 101)"));
    EXPECT_EQ(Files(In()), (std::vector<std::string>{"00000001.pkt"}));
    EXPECT_FALSE(testsupport::FileExists(Out() + BsoHexName(kNode20) + ".flo"));
    EXPECT_EQ(ReadFileBytes(t.Tree.DataDir() + "echodupes.dat"), "");
    Run();
    EXPECT_EQ(Subjects(Stored("test")), (std::vector<std::string>{"Message 1"}));
    EXPECT_EQ(Sent(BsoHexName(kNode20) + ".flo").size(), 1u);
    EXPECT_TRUE(Files(In()).empty());
}

}  // namespace
