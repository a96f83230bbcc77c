// borthen stopped by a real terminate signal while it waits on a hub that
// has stopped answering.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bbs/data/config.h"
#include "lib/files/files.h"
#include "lib/platform/process.h"
#include "lib/platform/socket.h"
#include "tests/bbs/qwk/qwk_fixture.h"
#include "tests/borthen/borthen_run.h"
#include "tests/support/tempdir.h"

namespace {

using namespace borthentest;
using testsupport::ReadFileBytes;

// A hub that greets, reads the user name and then says nothing, until the
// client closes the connection or the test ends.
class SilentHub {
public:
    SilentHub() : Listener(SockListen("127.0.0.1", 0, 5)), Port(SockLocalPort(Listener)) {
        Thread = std::thread([this] { Serve(); });
    }
    ~SilentHub() {
        Done = true;
        Thread.join();
        SockClose(Listener);
    }
    // The client has sent its user name (false after 30 s without it).
    bool WaitForUser() {
        std::unique_lock<std::mutex> lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(30), [this] { return !User.empty(); });
    }
    bool ClientClosed() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Closed;
    }
    std::string UserLine() {
        std::lock_guard<std::mutex> lock(Mutex);
        return User;
    }

private:
    void Serve() {
        std::string peer;
        const int fd = SockAccept(Listener, 30000, peer);
        if (fd < 0) return;
        SockSendAll(fd, "220 hub\r\n", 9, 5000);
        std::string line;
        char c = 0;
        while (!Done && line.find('\n') == std::string::npos) {
            const long n = SockRecv(fd, &c, 1, 100);
            if (n == 1) line += c;
            if (n == kSockClosed || n == kSockError) break;
        }
        {
            std::lock_guard<std::mutex> lock(Mutex);
            User = line.empty() ? "(none)" : line.substr(0, line.find('\r'));
        }
        Changed.notify_all();
        for (;;) {
            if (Done) break;
            const long n = SockRecv(fd, &c, 1, 100);
            if (n == kSockClosed || n == kSockError) {
                std::lock_guard<std::mutex> lock(Mutex);
                Closed = true;
                break;
            }
        }
        SockClose(fd);
    }

    int Listener;

public:
    const std::uint16_t Port;

private:
    std::thread Thread;
    std::atomic<bool> Done{false};
    std::mutex Mutex;
    std::condition_variable Changed;
    std::string User;
    bool Closed = false;
};

TEST(BorthenStop, ATerminateSignalWhileTheHubIsSilentEndsTheRunAtOnce) {
    testsupport::TempDir tmp;
    QwkTree tree(tmp.Path());
    SilentHub hub;
    ASSERT_TRUE(tree.Write(hub.Port));
    Config = tree.Tree.Config;
    NativeConfigPaths(Config);
    qwktest::PostMessages(tree.BasePath(1), std::vector<qwktest::Msg>(2));

    // Socket limits as in a real run: the hub's silence would hold borthen
    // for the 10 seconds of a reply wait, then send it on to the next step.
    // The shell writes its pid (borthen's, after the exec) in the run's directory.
    RunResult r;
    const std::string withPid = "sh -c 'echo $$ >borthen.pid; exec \"$0\" \"$@\"' ";
    std::thread run([&] { r = RunBorthen(tree.Root, {"1"}, 60000, withPid); });
    // Joined on every way out of the test, also a failed assertion.
    struct Joiner {
        std::thread& Run;
        ~Joiner() {
            if (Run.joinable()) Run.join();
        }
    } joiner{run};
    ASSERT_TRUE(hub.WaitForUser());
    EXPECT_EQ(hub.UserLine(), "USER one");
    const long pid = std::atol(ReadFileBytes(tree.Root + "borthen.pid").c_str());
    ASSERT_GT(pid, 0);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
    run.join();
    const auto took = std::chrono::steady_clock::now() - signalled;

    EXPECT_EQ(r.ExitCode, 143) << r.Stdout << r.Stderr;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(hub.ClientClosed());
    const auto log = LogTexts(ReadFileBytes(tree.LogPath()));
    auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(has("Stop requested by signal 15; no further step is begun")) << ReadFileBytes(tree.LogPath());
    EXPECT_FALSE(has("Authentication failed"));
    EXPECT_FALSE(has("Downloading QWK packet"));
    // The REP was not sent: its messages go with the next run.
    EXPECT_TRUE(has("Send of REP failed; reseting export pointers"));
    for (const qwktest::Stored& s : qwktest::ReadMessages(tree.BasePath(1))) EXPECT_FALSE(s.Sent());
    // The work directory is empty and free for the next run.
    const std::string work = tree.Root + "tempqwk/";
    EXPECT_TRUE(ListPlainFiles(work).empty());
    EXPECT_EQ(RunChildShell("flock -n " + ShellQuote(work) + " true", ChildOptions{}), 0);
}

}  // namespace
