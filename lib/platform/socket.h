#pragma once
// TCP sockets over IPv4: connect with a time-out, listen and accept, send
// everything or fail, receive with a time-out, and a non-blocking lock on
// a directory (two runs never share a work directory).
//
// Every wait is a poll with a limit, and a stop request (StopRequested)
// ends it as a time-out; sends never raise SIGPIPE. Results:
// a descriptor (>= 0) or kNoSocket, byte counts, or the codes below.
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kNoSocket = -1;
// SockRecv / SockWait results besides a byte count.
inline constexpr long kSockClosed = 0;
inline constexpr long kSockError = -1;
inline constexpr long kSockTimeout = -2;

// Limits of every wait, in milliseconds. Tests shorten them.
struct SocketLimits {
    int ConnectMs = 30000;  // a connection being made
    int IdleMs = 60000;     // no byte moving on an open connection
    int ReplyMs = 10000;    // the first byte of a reply to a command
    int AcceptMs = 10000;   // the server's data connection in active mode
    int DrainMs = 30000;    // the peer's close after ours
};
SocketLimits& SocketLimitSettings();
// ZBL_SOCKET_TIMEOUT_MS in the environment caps every limit (test seam of
// the built programs).
void SocketLimitsFromEnv();

// The IPv4 address of a host name or dotted text, as dotted text; false
// when neither.
bool SockResolve(const std::string& host, std::string& dotted);
// Connects to a dotted address; kNoSocket on failure or time-out, and for
// 0.0.0.0 (what an unresolved name gives).
int SockConnect(const std::string& dotted, std::uint16_t port, int timeoutMs);
// A listening socket on the dotted address and port (address reuse on).
int SockListen(const std::string& dotted, std::uint16_t port, int backlog);
// The next connection on a listening socket within timeoutMs; kNoSocket
// when none came. `peer` receives its address.
int SockAccept(int listener, int timeoutMs, std::string& peer);
// 1 ready, 0 timed out, -1 error or hang-up without data.
int SockWait(int fd, bool forRead, int timeoutMs);
// Sends all bytes (looping over partial sends); false on an error or when
// nothing could be sent for timeoutMs.
bool SockSendAll(int fd, const void* data, std::size_t size, int timeoutMs);
// Up to size bytes: the count, kSockClosed, kSockError or kSockTimeout.
long SockRecv(int fd, void* data, std::size_t size, int timeoutMs);
// Ends our sending (the peer sees the end of the data).
void SockShutdownSend(int fd);
void SockClose(int fd);
// Dotted local and peer addresses of a connected socket ("" when unknown).
std::string SockLocalAddress(int fd);
std::string SockPeerAddress(int fd);
std::uint16_t SockLocalPort(int fd);

// Holds an exclusive, non-blocking lock on a directory while the object
// lives. Lock() is false when another process holds it (or the directory
// cannot be opened).
class DirLock {
public:
    DirLock() = default;
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;
    bool Lock(const std::string& dir);
    void Unlock();

private:
    int Fd = -1;
};
