// keldo on a real terminal (tmux): the status screen is drawn, and a run
// stopped by SIGTERM leaves the terminal with its cursor shown, its colours
// reset and the closing line written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/platform/fs.h"
#include "lib/platform/process.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

using testsupport::CaptureCommand;

bool WaitFor(const std::string& path, const std::string& text, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (ReadFileBytes(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// keldo running PurgeMessageBases in a tmux terminal, held inside its open
// retries: mbases.dat is held open exclusively by the test.
class HeldRunInTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is required";
        t.LogCache = false;
        ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
        ASSERT_EQ(FsOpen(held, t.Tree.DataDir() + "mbases.dat", 1, AccessExclusive, FsOpenHow::Existing), IoOk);
        tm = "tmux -L zblk" + dir.Path().substr(dir.Path().size() - 7, 6) + " -f /dev/null ";
        const std::string script = dir / "run.sh";
        ASSERT_TRUE(testsupport::WriteFileBytes(
            script, "cd " + ShellQuote(dir.Path()) + "\n" + keldotest::KeldoCommand(-1) +
                        " keldo.ini &\npid=$!\necho $pid > pid.txt\nwait $pid\necho $? > rc.txt\nprintf after\n"
                        "sleep 30\n"));
        ASSERT_EQ(std::system(("LANG=C.UTF-8 " + tm + "new-session -d -x 80 -y 25 \"env LANG=C.UTF-8 TERM=screen sh " +
                               script + "\"").c_str()),
                  0);
        started = true;
        ASSERT_TRUE(WaitFor(t.LogPath(), "Process: Purging Message Bases", 10000))
            << CaptureCommand(tm + "capture-pane -p -t 0");
    }
    void TearDown() override {
        if (started) std::system((tm + "kill-server").c_str());
    }
    std::string Pid() { return ReadFileBytes(dir / "pid.txt"); }
    // Waits for the run's exit code; "" when it did not end in time.
    std::string ExitCode(int ms) { return WaitFor(dir / "rc.txt", "\n", ms) ? ReadFileBytes(dir / "rc.txt") : ""; }

    TempDir dir;
    keldotest::KeldoTree t{dir.Path()};
    FileHandle held;
    std::string tm;
    bool started = false;
};

TEST_F(HeldRunInTerminal, TerminateSignalRestoresTheTerminal) {
    std::string pane = CaptureCommand(tm + "capture-pane -p -t 0");
    EXPECT_NE(pane.find("Purging Message Bases"), std::string::npos) << pane;
    EXPECT_NE(pane.find("WORKING"), std::string::npos) << pane;
    EXPECT_EQ(std::system(("kill -TERM " + Pid()).c_str()), 0);
    ASSERT_EQ(ExitCode(10000), "143\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string cursor = CaptureCommand(tm + "display -p -t 0 '#{cursor_flag}'");
    std::string after = CaptureCommand(tm + "capture-pane -p -e -t 0");
    std::string plain = CaptureCommand(tm + "capture-pane -p -t 0");

    EXPECT_FALSE(FileExists(t.FlagPath()));
    EXPECT_EQ(cursor.substr(0, 1), "1");
    EXPECT_NE(plain.find("> Execution of 1 processes complete"), std::string::npos) << plain;
    // The shell's own text after the run carries no colour of ours.
    size_t pos = after.find("after");
    ASSERT_NE(pos, std::string::npos) << after;
    std::string before = after.substr(0, pos);
    size_t esc = before.rfind('\x1b');
    ASSERT_NE(esc, std::string::npos);
    std::string last = before.substr(esc);
    EXPECT_TRUE(last.rfind("\x1b[0m", 0) == 0 || last.rfind("\x1b[39m", 0) == 0 || last.rfind("\x1b[49m", 0) == 0)
        << last.substr(1);
}

// A terminal whose output the sysop stopped with ^S blocks every write to
// it; a stopped run must still end, its flag removed, and not hang there.
TEST_F(HeldRunInTerminal, TerminateSignalEndsARunOnAStoppedTerminal) {
    EXPECT_EQ(std::system((tm + "send-keys -t 0 C-s").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string pid = Pid();
    EXPECT_EQ(std::system(("kill -TERM " + pid).c_str()), 0);
    const std::string code = ExitCode(12000);
    if (code.empty()) std::system(("kill -KILL " + pid).c_str());
    ASSERT_FALSE(code.empty()) << "the run hung on the stopped terminal";
    EXPECT_EQ(code, "143\n");
    EXPECT_FALSE(FileExists(t.FlagPath()));
}

}  // namespace
