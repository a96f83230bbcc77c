/*
 * Buffers both directions of one TCP connection and strips telnet commands from what arrives.
 * ReadBuf refills InBuf through Receive and, in telnet mode, FilterTelnet; ReadLine and PurgeInput
 * build on it. Output leaves through WriteBuf, either directly or collected in OutBuf until
 * BufFlush. FilterTelnet may answer the peer in the middle of a read, so reading can also send.
 */
#include "lib/net/iosocket.h"

#include <algorithm>

#include "lib/platform/socket.h"
#include "lib/time/timetext.h"

namespace {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kOptBinary = 0;
constexpr std::uint8_t kOptEcho = 1;
constexpr std::uint8_t kOptSga = 3;
constexpr std::uint8_t kOptTermType = 24;
constexpr std::size_t kMaxSubOption = 255;

SocketLimits& Limits() { return SocketLimitSettings(); }

}  // namespace

void TIOBase::PurgeInput(std::int32_t interval) {
    InPos = 0;
    InCount = 0;
    if (interval <= 0) return;
    const std::int32_t deadline = TimeoutStart(interval);
    char scratch[2048];
    while (!TimeoutReached(deadline) && DataWaiting(1)) {
        // Length 0 refills InBuf without copying, and resetting the positions then drops the
        // bytes. The loop ends early once DataWaiting finds nothing.
        if (ReadBuf(scratch, 0) <= 0) break;
        InPos = 0;
        InCount = 0;
    }
}

TIOSocket::TIOSocket() = default;

// Virtual calls made from here run TIOSocket's own versions, because a derived part is already
// destroyed.
TIOSocket::~TIOSocket() {
    if (CloseOnFree) Disconnect();
}

void TIOSocket::Disconnect() {
    if (SocketHandle != -1) {
        BufFlush();
        // Closing with received bytes unread can make TCP reset the connection and lose data the
        // peer has not read yet. So only the sending side ends first, and what still comes is read
        // and dropped until the peer closes or time is up.
        SockShutdownSend(SocketHandle);
        // TimeoutStart counts in hundredths of a second: 2000 ms become 200.
        const std::int32_t deadline = TimeoutStart(Limits().DrainMs / 10);
        char scratch[4096];
        while (!TimeoutReached(deadline)) {
            if (SockRecv(SocketHandle, scratch, sizeof scratch, Limits().DrainMs) <= 0) break;
        }
        SockClose(SocketHandle);
        SocketHandle = -1;
    }
    Connected = false;
}

int TIOSocket::WaitForData(int ms, bool forRead) {
    int r = SockWait(SocketHandle, forRead, ms);
    if (r < 0 && forRead) {
        // A hang-up may still hold the end of the data: let a read find it.
        return 1;
    }
    return r;
}

bool TIOSocket::DataWaiting(int ms) {
    // Buffered bytes count first: the socket may be silent while a whole line is already here.
    if (InPos < InCount) return true;
    return SocketHandle != -1 && WaitForData(ms, true) > 0;
}

long TIOSocket::Receive(char* dest, std::size_t size, int timeoutMs) {
    return SockRecv(SocketHandle, dest, size, timeoutMs);
}

// Refills only when InBuf is empty, then hands out at most what is there: with 100 bytes buffered,
// a request for 32768 returns 100. A close, an error and a timeout all return -1; LastReceive
// keeps the difference, which GetFile uses to recognise a finished transfer.
long TIOSocket::ReadBuf(void* dest, std::size_t len) {
    if (InPos >= InCount) {
        InPos = 0;
        InCount = 0;
        for (;;) {
            long n = Receive(InBuf, kIoBufferSize - 1, Limits().IdleMs);
            LastReceive = n;
            if (n <= 0) {
                Connected = false;
                return -1;
            }
            std::size_t got = static_cast<std::size_t>(n);
            if (TelnetClient || TelnetServer) got = FilterTelnet(InBuf, got);
            // A block of nothing but telnet commands filters down to 0 bytes, so another receive
            // follows.
            if (got > 0) {
                InCount = got;
                break;
            }
        }
    }
    std::size_t take = std::min(len, InCount - InPos);
    if (take > 0) std::copy(InBuf + InPos, InBuf + InPos + take, static_cast<char*>(dest));
    InPos += take;
    return static_cast<long>(take);
}

long TIOSocket::ReadLine(std::string& line) {
    line.clear();
    for (;;) {
        // A refill that succeeds leaves at least one byte, so the index below is valid. A last
        // line without a line end is still returned, and an empty line gives 0, not -1.
        if (InPos >= InCount && ReadBuf(nullptr, 0) < 0) return line.empty() ? -1 : static_cast<long>(line.size());
        const char c = InBuf[InPos++];
        if (c == '\n') break;
        if (c != '\r') line += c;
        if (line.size() >= kMaxLineLength) break;
    }
    return static_cast<long>(line.size());
}

// Sends the bytes as they are. Doubling IAC is left to BufFlush, so telnet commands can go out
// through here.
long TIOSocket::WriteBuf(const void* data, std::size_t len) {
    if (!SockSendAll(SocketHandle, data, len, Limits().IdleMs)) return -1;
    return static_cast<long>(len);
}

long TIOSocket::WriteStr(const std::string& text) { return WriteBuf(text.data(), text.size()); }

long TIOSocket::WriteLine(const std::string& text) { return WriteStr(text + "\r\n"); }

void TIOSocket::BufWriteChar(char c) {
    OutBuf[OutCount++] = c;
    if (OutCount == kIoBufferSize) BufFlush();
}

void TIOSocket::BufFlush() {
    if (OutCount == 0) return;
    if (TelnetClient || TelnetServer) {
        std::string doubled;
        doubled.reserve(OutCount * 2);
        for (std::size_t i = 0; i < OutCount; ++i) {
            doubled += OutBuf[i];
            // A data byte 255 goes out twice, as a single one would start a command at the peer.
            if (static_cast<std::uint8_t>(OutBuf[i]) == kIac) doubled += OutBuf[i];
        }
        WriteBuf(doubled.data(), doubled.size());
    } else {
        WriteBuf(OutBuf, OutCount);
    }
    OutCount = 0;
}

std::string TIOSocket::Resolve(const std::string& host) {
    std::string dotted;
    return SockResolve(host, dotted) ? dotted : "0.0.0.0";
}

bool TIOSocket::Connect(const std::string& host, std::uint16_t port) {
    if (SocketHandle != -1) Disconnect();
    HostName = host;
    HostAddress = Resolve(host);
    SocketHandle = SockConnect(HostAddress, port, Limits().ConnectMs);
    if (SocketHandle == -1) return false;
    Connected = true;
    // Known only once connected; TFTPClient names this address in PORT.
    LocalAddress = SockLocalAddress(SocketHandle);
    return true;
}

int TIOSocket::Bind(const std::string& address, std::uint16_t port) {
    if (SocketHandle != -1) Disconnect();
    SocketHandle = SockListen(address, port, 5);
    return SocketHandle == -1 ? -1 : 0;
}

std::unique_ptr<TIOSocket> TIOSocket::Accept(int timeoutMs) {
    std::string peer;
    int fd = SockAccept(SocketHandle, timeoutMs > 0 ? timeoutMs : Limits().AcceptMs, peer);
    if (fd == -1) return nullptr;
    auto s = std::make_unique<TIOSocket>();
    s->SocketHandle = fd;
    s->HostAddress = peer;
    s->HostName = peer;  // no reverse lookup: it could wait on a resolver
    s->LocalAddress = SockLocalAddress(fd);
    s->TelnetClient = TelnetClient;
    s->TelnetServer = TelnetServer;
    // Offers echo and suppress-go-ahead, and asks for the terminal type and binary mode.
    if (TelnetServer) {
        const std::uint8_t hello[] = {kIac, kWill, kOptEcho, kIac, kWill, kOptSga,
                                      kIac, kDo,   kOptTermType, kIac, kDo, kOptBinary};
        s->WriteBuf(hello, sizeof hello);
    }
    return s;
}

// ---- Telnet ----------------------------------------------------------------------

void TIOSocket::SendRaw(const std::string& bytes) { WriteBuf(bytes.data(), bytes.size()); }

// Called for WILL and DO only. DO is answered with WILL or WONT, WILL with DO or DONT: a client
// that gets 255 253 24 sends 255 251 24. A server does not confirm the options of its greeting
// again, since answering answers could go on without end; unknown ones it refuses.
void TIOSocket::TelnetAnswer(std::uint8_t command, std::uint8_t option) {
    const bool isDo = command == kDo;
    auto reply = [&](bool yes) {
        const std::uint8_t answer = isDo ? (yes ? kWill : kWont) : (yes ? kDo : kDont);
        SendRaw(std::string{static_cast<char>(kIac), static_cast<char>(answer), static_cast<char>(option)});
    };
    if (TelnetServer) {
        if (option == kOptEcho) {
            TelnetEcho = true;
        } else if (option == kOptBinary || option == kOptSga) {
        } else if (option == kOptTermType) {
            // Asks for the terminal name, which comes back as a suboption and ends up in
            // TerminalType.
            SendRaw(std::string{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kOptTermType), 1,
                                static_cast<char>(kIac), static_cast<char>(kSe)});
        } else {
            reply(false);
        }
        return;
    }
    const bool known = option == kOptBinary || option == kOptEcho || option == kOptSga || option == kOptTermType;
    if (option == kOptEcho) TelnetEcho = false;
    reply(known);
}

// Removes telnet commands in place and returns the number of data bytes left; out never passes i,
// so no unread byte is overwritten. State 0 is data, 1 follows IAC, 2 awaits the option, 3 is
// inside a suboption. The state is a member, so a command split over two receives carries on. The
// bytes 65 255 253 1 66 leave 65 66.
std::size_t TIOSocket::FilterTelnet(char* data, std::size_t count) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint8_t>(data[i]);
        switch (TelnetState) {
            case 0:
                if (b == kIac)
                    TelnetState = 1;
                else
                    data[out++] = static_cast<char>(b);
                break;
            case 1:
                if (b == kIac) {
                    data[out++] = static_cast<char>(b);
                    TelnetState = 0;
                } else if (b >= kSb && b <= kDont) {
                    TelnetCommand = b;
                    TelnetState = 2;
                } else {
                    TelnetState = 0;
                }
                break;
            case 2:
                TelnetState = 0;
                if (TelnetCommand == kSb) {
                    TelnetOption = b;
                    TelnetState = 3;
                } else if (TelnetCommand == kWill || TelnetCommand == kDo) {
                    TelnetAnswer(TelnetCommand, b);
                }
                break;
            case 3:
                if (b == kSe) {
                    if (TelnetOption == kOptTermType) {
                        if (TelnetClient) {
                            std::string r{static_cast<char>(kIac), static_cast<char>(kSb),
                                          static_cast<char>(kOptTermType), 0};
                            r += "ansi";
                            r += '\0';
                            r += static_cast<char>(kIac);
                            r += static_cast<char>(kSe);
                            SendRaw(r);
                        } else {
                            TerminalType = SubOption.substr(0, 12);
                        }
                    }
                    SubOption.clear();
                    TelnetState = 0;
                } else if (b != 0 && b != kIac && SubOption.size() < kMaxSubOption) {
                    // Zero bytes and IAC are skipped and small letters become capitals, so a 0
                    // followed by xterm is kept as XTERM. Characters past the bound are dropped,
                    // but the state holds until kSe.
                    SubOption += static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
                }
                break;
            default: TelnetState = 0; break;
        }
    }
    return out;
}
