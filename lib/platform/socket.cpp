/*
 * Wraps IPv4 TCP sockets as plain descriptors with time-outs, and adds an advisory lock on a
 * directory. Connected and listening sockets are non-blocking, so waits go through PollOne, which
 * also ends on a stop request. Addresses travel as dotted text: SockResolve produces it from a
 * host name, and SockConnect and SockListen accept nothing else. Descriptors handed out belong to
 * the caller until SockClose, while DirLock keeps and closes its own.
 */
#include "lib/platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/platform/signals.h"


namespace {

// False for anything but a complete dotted address, host names included; SockResolve relies on
// this to tell the two apart.
bool ToAddr(const std::string& dotted, std::uint16_t port, sockaddr_in& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    return inet_pton(AF_INET, dotted.c_str(), &sa.sin_addr) == 1;
}

std::string Dotted(const sockaddr_in& sa) {
    char buf[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf) == nullptr) return {};
    return buf;
}

void SetNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return;
    fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Real time, whatever the clock seam says: peers do not wait for it.
std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A wait looks at the stop request this often, so that one asked for just
// before the wait began is seen too.
constexpr std::int64_t kStopSliceMs = 100;

// A stop request ends the wait as a time-out: a program asked to stop is
// never held by a silent peer. An interrupted wait goes on for the time left.
int PollOne(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    // A fixed end time keeps interruptions and slices from stretching the wait. A negative
    // time-out counts as 0 and still polls once.
    const std::int64_t end = MonotonicNs() + static_cast<std::int64_t>(std::max(timeoutMs, 0)) * 1000000;
    for (;;) {
        if (StopRequested()) return 0;
        // Rounding up turns 0.4 ms left into 1, so the wait neither ends early nor spins with zero
        // time-outs.
        const std::int64_t left = (end - MonotonicNs() + 999999) / 1000000;  // whole ms, rounded up
        int r = poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left, 0, kStopSliceMs)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return r;
        if (r == 0) {
            // Only the last slice is a real time-out: a 250 ms wait polls for about 100, 100 and
            // 50 ms, and the third empty poll returns 0.
            if (left <= kStopSliceMs) return 0;
            continue;
        }
        // The event wins over a hang-up reported with it, so data that is still readable is not
        // lost.
        if ((p.revents & events) != 0) return 1;
        return -1;  // error or hang-up without the event
    }
}

}  // namespace

SocketLimits& SocketLimitSettings() {
    // One shared instance, returned by reference: a change made through it applies to later
    // callers too.
    static SocketLimits limits;
    return limits;
}

void SocketLimitsFromEnv() {
    const char* v = std::getenv("ZBL_SOCKET_TIMEOUT_MS");
    if (v == nullptr || *v == '\0') return;
    char* end = nullptr;
    long cap = std::strtol(v, &end, 10);
    // The whole text must be a positive number; "500ms", "0" and "-1" leave the limits alone.
    if (end == v || *end != '\0' || cap <= 0) return;
    SocketLimits& s = SocketLimitSettings();
    // The cap only lowers: 500 turns a limit of 30000 into 500 and leaves one of 200. The cast
    // cannot overflow, as the cap is below an int here.
    for (int* ms : {&s.ConnectMs, &s.IdleMs, &s.ReplyMs, &s.AcceptMs, &s.DrainMs})
        if (*ms > cap) *ms = static_cast<int>(cap);
}

bool SockResolve(const std::string& host, std::string& dotted) {
    sockaddr_in sa{};
    // An address already in dotted form needs no name lookup.
    if (ToAddr(host, 0, sa)) {
        dotted = Dotted(sa);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
    bool ok = false;
    // The first IPv4 address that converts to text wins; later ones are not tried.
    for (addrinfo* a = res; a != nullptr && !ok; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        dotted = Dotted(*reinterpret_cast<sockaddr_in*>(a->ai_addr));
        ok = !dotted.empty();
    }
    freeaddrinfo(res);
    return ok;
}

int SockConnect(const std::string& dotted, std::uint16_t port, int timeoutMs) {
    sockaddr_in sa{};
    if (!ToAddr(dotted, port, sa)) return kNoSocket;
    // 0.0.0.0 names no peer; Linux would connect it to this host, and a hub
    // that did not resolve would get our login from a local server.
    if (sa.sin_addr.s_addr == htonl(INADDR_ANY)) return kNoSocket;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    // Set before connect, so that it returns EINPROGRESS at once and timeoutMs governs the wait
    // instead of the kernel's own limit.
    SetNonBlocking(fd, true);
    int r = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r != 0 && errno == EINPROGRESS) {
        if (PollOne(fd, POLLOUT, timeoutMs) == 1) {
            // Writable means only that the attempt has finished. SO_ERROR tells how: a refused
            // connection is writable too.
            int err = 0;
            socklen_t len = sizeof err;
            r = (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
        } else {
            r = -1;
        }
    }
    if (r != 0) {
        close(fd);
        return kNoSocket;
    }
    return fd;
}

int SockListen(const std::string& dotted, std::uint16_t port, int backlog) {
    sockaddr_in sa{};
    if (!ToAddr(dotted, port, sa)) return kNoSocket;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    int one = 1;
    // Lets a restarted program bind its port while old connections still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return kNoSocket;
    }
    // A connection can vanish between the poll and the accept; a blocking listener would then hang
    // in accept4 past its time-out.
    SetNonBlocking(fd, true);
    return fd;
}

int SockAccept(int listener, int timeoutMs, std::string& peer) {
    if (listener < 0 || PollOne(listener, POLLIN, timeoutMs) != 1) return kNoSocket;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
    // asked for here.
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return kNoSocket;
    peer = Dotted(sa);
    return fd;
}

int SockWait(int fd, bool forRead, int timeoutMs) {
    if (fd < 0) return -1;
    // Gives 1 when ready, 0 on a time-out or stop request, and -1 on an error.
    return PollOne(fd, forRead ? POLLIN : POLLOUT, timeoutMs);
}

bool SockSendAll(int fd, const void* data, std::size_t size, int timeoutMs) {
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // With MSG_NOSIGNAL a closed peer gives an error here rather than a SIGPIPE. One call may
        // take only part of the data, hence the loop.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The time-out starts afresh at each wait, so it limits a stall and not the whole
            // transfer. After false, part of the data may already be sent.
            if (PollOne(fd, POLLOUT, timeoutMs) != 1) return false;
            continue;
        }
        return false;
    }
    return true;
}

long SockRecv(int fd, void* data, std::size_t size, int timeoutMs) {
    if (fd < 0) return kSockError;
    for (;;) {
        // Reading comes before waiting, so bytes that have already arrived are returned even when
        // a stop is requested.
        ssize_t n = recv(fd, data, size, 0);
        if (n > 0) return static_cast<long>(n);
        if (n == 0) return kSockClosed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return kSockError;
        int w = PollOne(fd, POLLIN, timeoutMs);
        if (w == 0) return kSockTimeout;
        if (w < 0) {
            // A hang-up may still leave bytes or the end of the data to read.
            n = recv(fd, data, size, 0);
            if (n > 0) return static_cast<long>(n);
            return n == 0 ? kSockClosed : kSockError;
        }
    }
}

void SockShutdownSend(int fd) {
    // Closes the sending half only: the peer sees the end of the data, and its remaining bytes can
    // still be received.
    if (fd >= 0) shutdown(fd, SHUT_WR);
}

void SockClose(int fd) {
    if (fd >= 0) close(fd);
}

std::string SockLocalAddress(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return Dotted(sa);
}

std::string SockPeerAddress(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return Dotted(sa);
}

// Useful after listening on port 0, where the system picks the port. 0 means failure or an unbound
// socket.
std::uint16_t SockLocalPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

DirLock::~DirLock() { Unlock(); }

// Any lock already held is dropped first, even if the new one then fails. LOCK_NB makes a held
// lock fail at once. flock belongs to the open file, so a second DirLock on the same directory
// conflicts even within one process.
bool DirLock::Lock(const std::string& dir) {
    Unlock();
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    Fd = fd;
    return true;
}

void DirLock::Unlock() {
    // Closing the descriptor gives up the lock, and the -1 makes a repeated Unlock, such as the
    // destructor's, do nothing.
    if (Fd >= 0) close(Fd);
    Fd = -1;
}
