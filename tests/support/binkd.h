#pragma once
// Two binkd mailers on 127.0.0.1 for tests of the outbound and inbound:
// each node gets its config, log and work files in its own directory below
// the test's temporary directory, and a free port. A node runs as a server
// (stopped by its process id) or makes one polling run as a client.
#include <string>
#include <sys/types.h>

namespace testsupport {

// binkd as the test script installs it.
inline const char* const kBinkdProgram = "/usr/sbin/binkd";

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLocalPort();

struct BinkdNode {
    std::string Address;   // "zone:net/node[.point]", without domain
    std::string Domain = "fidonet";
    // Outbound directory of the node's default zone, ending in '/'. Other
    // zones are "<outbound>.<zzz>/" beside it, so an outbound named after
    // the domain matches the BBS's own layout.
    std::string Outbound;
    std::string Inbound;   // ending in '/'
};

enum class BinkdSide { A = 0, B = 1 };

class BinkdPair {
public:
    // dir: an existing directory ending in '/'; node A's files go into
    // dir + "binkd-a/", B's into dir + "binkd-b/". Both nodes know each
    // other with the session password (none when empty). Creates the
    // directories and writes both configs.
    BinkdPair(const std::string& dir, BinkdNode a, BinkdNode b, const std::string& password = "secret");
    ~BinkdPair();  // stops the servers still running
    BinkdPair(const BinkdPair&) = delete;
    BinkdPair& operator=(const BinkdPair&) = delete;

    // Starts the node as a server only and waits until it listens (its log
    // says so). False when binkd is missing, did not start or did not
    // listen within the time-out.
    bool StartServer(BinkdSide side, int timeoutSeconds = 10);
    // Stops a server by its process id (SIGTERM, then SIGKILL).
    void StopServer(BinkdSide side);
    // One client run of the node: calls the nodes it has mail or polls for,
    // sends and receives, and quits once its queue is empty. The exit code,
    // or -1 when it could not be run or did not end within the time-out
    // (it is then killed).
    int Poll(BinkdSide side, int timeoutSeconds = 30);

    const BinkdNode& Node(BinkdSide side) const { return nodes_[Idx(side)]; }
    int Port(BinkdSide side) const { return ports_[Idx(side)]; }
    std::string Dir(BinkdSide side) const;
    std::string ConfigPath(BinkdSide side) const { return Dir(side) + "binkd.cfg"; }
    // The node's binkd log so far.
    std::string Log(BinkdSide side) const;

private:
    static int Idx(BinkdSide side) { return side == BinkdSide::A ? 0 : 1; }
    void WriteConfig(BinkdSide side, const std::string& password) const;

    std::string dir_;
    BinkdNode nodes_[2];
    int ports_[2] = {0, 0};
    pid_t servers_[2] = {-1, -1};
};

}  // namespace testsupport
