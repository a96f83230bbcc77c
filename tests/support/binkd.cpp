/*
 * Runs binkd for a pair of test nodes on the loopback address. The BinkdPair constructor picks the
 * ports, makes the directories and writes both configs, so StartServer and Poll just name a config
 * file. servers_ holds the pid of a running server, or -1, and the destructor stops what is left
 * there. A server counts as ready once its log says so, while a polling client is waited for
 * before Poll returns.
 */
#include "tests/support/binkd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/tempdir.h"

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// A lone "/" is kept: "/t/out//" becomes "/t/out", but "/" must not shrink to an empty path.
std::string NoSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Starts binkd with the arguments, its output into `output`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
    // The child carries these out in the order added. Standard error is copied from descriptor 1,
    // so that step has to follow the open of `output`, or errors would go to the parent's own
    // output.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The pointers borrow from args, which must stay unchanged until posix_spawn returns; the null
    // entry marks the end of the list.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kBinkdProgram, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits for the child; its exit code, or -1 when it is still running
// at the deadline.
int WaitUntil(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal gives 128 plus its number, so SIGTERM (15) gives 143 and -1
        // stays free for failures. This call also reaps the child: its pid must not be waited for
        // again.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Kill(pid_t pid) {
    // A pid of -1 would signal every process the user may signal, and 0 the whole process group;
    // -1 is also what servers_ holds for a stopped side.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (WaitUntil(pid, Clock::now() + std::chrono::seconds(5)) >= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

int FreeLocalPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // The port stays 0 in the zeroed address, which asks the kernel to choose one; getsockname
    // then reads back its choice.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

BinkdPair::BinkdPair(const std::string& dir, BinkdNode a, BinkdNode b, const std::string& password) : dir_(dir) {
    nodes_[0] = std::move(a);
    nodes_[1] = std::move(b);
    ports_[0] = FreeLocalPort();
    // The first socket is closed again by now, so the kernel may give the same number twice.
    do ports_[1] = FreeLocalPort();
    while (ports_[1] == ports_[0]);
    // Both nodes and both ports must be set by now, since each config names the other side's
    // address and port.
    for (BinkdSide side : {BinkdSide::A, BinkdSide::B}) {
        std::error_code ec;
        std::filesystem::create_directories(Dir(side) + "tmp", ec);
        std::filesystem::create_directories(Node(side).Outbound, ec);
        std::filesystem::create_directories(Node(side).Inbound, ec);
        WriteConfig(side, password);
    }
}

BinkdPair::~BinkdPair() {
    StopServer(BinkdSide::A);
    StopServer(BinkdSide::B);
}

std::string BinkdPair::Dir(BinkdSide side) const { return dir_ + (side == BinkdSide::A ? "binkd-a/" : "binkd-b/"); }

void BinkdPair::WriteConfig(BinkdSide side, const std::string& password) const {
    const BinkdNode& me = Node(side);
    const BinkdSide otherSide = side == BinkdSide::A ? BinkdSide::B : BinkdSide::A;
    const BinkdNode& other = Node(otherSide);
    const std::string d = Dir(side);
    const std::string zone = me.Address.substr(0, me.Address.find(':'));
    std::string cfg;
    cfg += "sysname \"Test node " + me.Address + "\"\n";
    cfg += "location \"Test\"\nsysop \"Test Sysop\"\nnodeinfo 115200,TCP,BINKP\n";
    cfg += "address " + me.Address + "@" + me.Domain + "\n";
    cfg += "domain " + me.Domain + " " + NoSlash(me.Outbound) + " " + zone + "\n";
    cfg += "iport " + std::to_string(Port(side)) + "\n";
    cfg += "listen 127.0.0.1\n";
    cfg += "inbound " + NoSlash(me.Inbound) + "\n";
    cfg += "inbound-nonsecure " + NoSlash(me.Inbound) + "\n";
    cfg += "temp-inbound " + d + "tmp\n";
    cfg += "log " + d + "binkd.log\nloglevel 6\nconlog 0\n";
    cfg += "pid-file " + d + "binkd.pid\n";
    cfg += "node " + other.Address + "@" + other.Domain + " 127.0.0.1:" + std::to_string(Port(otherSide)) + " " +
           (password.empty() ? "-" : password) + "\n";
    WriteFileBytes(ConfigPath(side), cfg);
}

bool BinkdPair::StartServer(BinkdSide side, int timeoutSeconds) {
    const int i = Idx(side);
    if (servers_[i] > 0) return true;
    // The log is appended to: only what this server writes counts.
    const std::size_t logStart = Log(side).size();
    pid_t pid = Spawn({kBinkdProgram, "-s", ConfigPath(side)}, Dir(side) + "server.out");
    if (pid <= 0) return false;
    servers_[i] = pid;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    // Its log says when it listens; a probing connection would start a
    // session that tests then see in the log.
    const std::string listening = "listen on 127.0.0.1:" + std::to_string(Port(side));
    while (Log(side).find(listening, logStart) == std::string::npos) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid || Clock::now() >= deadline) {
            servers_[i] = -1;
            Kill(pid);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void BinkdPair::StopServer(BinkdSide side) {
    const int i = Idx(side);
    Kill(servers_[i]);
    servers_[i] = -1;
}

int BinkdPair::Poll(BinkdSide side, int timeoutSeconds) {
    pid_t pid = Spawn({kBinkdProgram, "-p", "-c", ConfigPath(side)}, Dir(side) + "client.out");
    if (pid <= 0) return -1;
    int code = WaitUntil(pid, Clock::now() + std::chrono::seconds(timeoutSeconds));
    // A negative code may mean the client still runs; Kill ends and reaps it so that it does not
    // outlive this call.
    if (code < 0) Kill(pid);
    return code;
}

std::string BinkdPair::Log(BinkdSide side) const { return ReadFileBytes(Dir(side) + "binkd.log"); }

}  // namespace testsupport
