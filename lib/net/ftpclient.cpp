/*
 * Moves one file over FTP: OpenConnection, then Authenticate, then SendFile or GetFile. Both
 * transfers go through TransferCommand, which has SetDataMode agree on the data path and
 * OpenDataConnection fill DataSocket, in an order that depends on the mode. The file runs through
 * DataSocket in blocks while commands and replies stay on Socket. Local work and the server's
 * final reply together decide the result.
 */
#include "lib/net/ftpclient.h"

#include <cctype>
#include <random>
#include <vector>

#include "lib/files/files.h"
#include "lib/platform/socket.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

constexpr std::size_t kTransferBlock = 32768;
constexpr int kPortTries = 20;

bool Preliminary(std::int32_t code) { return code >= 100 && code <= 199; }
bool Completed(std::int32_t code) { return code == 226 || code == 250; }

std::mt19937& Random() {
    static std::mt19937 gen{std::random_device{}()};
    return gen;
}

}  // namespace

bool ParsePasvReply(const std::string& reply, std::string& host, std::uint16_t& port) {
    // The first run of six comma-separated numbers, with or without brackets.
    for (std::size_t start = 0; start < reply.size(); ++start) {
        if (!std::isdigit(static_cast<unsigned char>(reply[start]))) continue;
        // Without this, 1227 would be refused and then taken as 227 one digit later.
        if (start > 0 && std::isdigit(static_cast<unsigned char>(reply[start - 1]))) continue;
        std::vector<long> numbers;
        std::size_t i = start;
        while (numbers.size() < 6) {
            long value = 0;
            std::size_t digits = 0;
            // Reads a fourth digit so that 1234 is refused. As no comma is checked after the sixth
            // number, it would otherwise pass there as 123.
            while (i < reply.size() && std::isdigit(static_cast<unsigned char>(reply[i])) && digits < 4) {
                value = value * 10 + (reply[i] - '0');
                ++i;
                ++digits;
            }
            if (digits == 0 || digits > 3 || value > 255) break;
            numbers.push_back(value);
            if (numbers.size() == 6) break;
            if (i >= reply.size() || reply[i] != ',') break;
            ++i;
        }
        if (numbers.size() != 6) continue;
        host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) +
               "." + std::to_string(numbers[3]);
        port = static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
        return true;
    }
    return false;
}

TFTPClient::TFTPClient(const std::string& bindAddress) : TTCPClient(bindAddress) {
    DataPort = static_cast<std::uint16_t>(PortLow + Random()() % 16383);
}

TFTPClient::~TFTPClient() {
    CloseDataConnection();
    Listener.reset();
}

bool TFTPClient::OpenConnection(const std::string& hostSpec) {
    const std::size_t colon = hostSpec.find(':');
    const std::string host = hostSpec.substr(0, colon);
    std::int64_t port = colon == std::string::npos ? 0 : StrToNum(NthWord(2, hostSpec, ':'));
    // A port out of range, such as 70000, also becomes 21.
    if (port <= 0 || port > 65535) port = 21;
    if (!Connect(host, static_cast<std::uint16_t>(port))) return false;
    GetResponse();  // the greeting; a refusal shows at USER
    return true;
}

bool TFTPClient::Authenticate(const std::string& login, const std::string& password) {
    std::int32_t rc = SendCommand("USER " + login);
    if (rc == 331) rc = SendCommand("PASS " + password, "PASS <not shown>");
    // A server that needs no password logs in at USER.
    if (rc != 230) return false;
    // Image type keeps the server from converting line ends; in stream mode the close of the data
    // connection marks the end of the file, which both transfers rely on.
    SendCommand("TYPE I");
    SendCommand("MODE S");
    return true;
}

// Agrees on the data path without opening it: passive stores DataHost and DataPort, active leaves
// a listening socket in Listener.
bool TFTPClient::SetDataMode(bool passive) {
    Listener.reset();
    if (passive) {
        if (SendCommand("PASV") != 227) return false;
        std::string named;
        std::uint16_t port = 0;
        if (!ParsePasvReply(ResultText, named, port)) return false;
        // Only the server we talk to: never a host the reply names.
        DataHost = Socket->HostAddress;
        DataPort = port;
        PassiveMode = true;
        return true;
    }
    PassiveMode = false;
    const std::string local = Socket->LocalAddress;
    // A random port may be in use, hence several tries. The modulus leaves out PortHigh itself.
    for (int attempt = 0; attempt < kPortTries && !Listener; ++attempt) {
        DataPort = static_cast<std::uint16_t>(PortLow + Random()() % (PortHigh - PortLow));
        auto l = std::make_unique<TIOSocket>();
        if (l->Bind(BindAddress, DataPort) == 0) Listener = std::move(l);
    }
    if (!Listener) return false;
    std::string line = "PORT " + ReplaceAll(local, ".", ",") + "," + std::to_string(DataPort / 256) + "," +
                       std::to_string(DataPort % 256);
    return SendCommand(line) == 200;
}

bool TFTPClient::OpenDataConnection() {
    DataSocket.reset();
    if (PassiveMode) {
        auto s = std::make_unique<TIOSocket>();
        if (!DataHost.empty() && DataPort != 0 && s->Connect(DataHost, DataPort)) DataSocket = std::move(s);
        return DataSocket != nullptr;
    }
    if (!Listener) return false;
    // Only a connection from the server we talk to is taken.
    const std::uint32_t start = TickCountMs();
    const auto limit = static_cast<std::uint32_t>(SocketLimitSettings().AcceptMs);
    while (!DataSocket) {
        // The unsigned difference stays right when the tick counter wraps. The limit covers the
        // whole loop, so a dropped connection does not restart the wait.
        const std::uint32_t spent = TickCountMs() - start;
        if (spent >= limit) break;
        // Above 0 here, which matters because Accept takes 0 or less as a request for its default
        // wait.
        const int left = static_cast<int>(limit - spent);
        auto s = Listener->Accept(left);
        if (!s) break;
        if (s->HostAddress == Socket->HostAddress) {
            DataSocket = std::move(s);
        } else {
            // Dropped at once: a stranger that kept it open would otherwise
            // hold the wait for the server's own connection.
            SockClose(s->SocketHandle);
            // With -1 the destructor neither waits for this peer nor closes the handle again.
            s->SocketHandle = -1;
        }
    }
    Listener.reset();
    return DataSocket != nullptr;
}

void TFTPClient::CloseDataConnection() { DataSocket.reset(); }

// Returns the reply code of the command, or -1 when the data connection could not be arranged.
// Passive connects first, as the server listens once it has answered PASV. Active accepts only
// after a 1xx reply, since a refused command brings no connection to wait for.
std::int32_t TFTPClient::TransferCommand(bool passive, const std::string& command) {
    if (!SetDataMode(passive)) {
        Listener.reset();
        return -1;
    }
    if (PassiveMode) {
        if (!OpenDataConnection()) return -1;
        return SendCommand(command);
    }
    std::int32_t rc = SendCommand(command);
    if (!Preliminary(rc)) {
        Listener.reset();
        return rc;
    }
    return OpenDataConnection() ? rc : -1;
}

std::uint8_t TFTPClient::SendFile(bool passive, const std::string& localFile, const std::string& remoteName) {
    if (!IsFile(localFile)) return kFtpFailed;
    FileHandle file;
    // A file that cannot be read is a failed send, before anything is sent.
    if (!ResetRetry(file, localFile, 1, AccessReadShared)) return kFtpFailed;
    std::int32_t rc = TransferCommand(passive, "STOR " + ExtractName(remoteName));
    if (!Preliminary(rc) || !DataSocket) {
        CloseFile(file);
        CloseDataConnection();
        return rc == 550 ? kFtpNotThere : kFtpNoData;
    }
    bool failed = false;
    std::vector<char> block(kTransferBlock);
    for (;;) {
        std::int32_t got = 0;
        if (!BlockReadRetry(file, block.data(), static_cast<std::int32_t>(block.size()), got)) {
            failed = true;
            break;
        }
        if (got <= 0) break;
        if (DataSocket->WriteBuf(block.data(), static_cast<std::size_t>(got)) < 0) {
            failed = true;
            break;
        }
    }
    CloseFile(file);
    // This close tells the server that the file is complete. Its final reply comes after that, so
    // waiting for the reply first would stall.
    CloseDataConnection();
    rc = GetResponse();
    return (Completed(rc) && !failed) ? kFtpDone : kFtpFailed;
}

std::uint8_t TFTPClient::GetFile(bool passive, const std::string& localFile) {
    FsInfo info;
    // Checked before anything is sent, so that the cleanup at the end does not delete a file that
    // was there before.
    if (FsStat(localFile, info, false) == 0 && info.Exists) return kFtpFailed;
    std::int32_t rc = TransferCommand(passive, "RETR " + ExtractName(localFile));
    if (!Preliminary(rc) || !DataSocket) {
        CloseDataConnection();
        return rc == 550 ? kFtpNotThere : kFtpNoData;
    }
    FileHandle file;
    // Without a local file the loop is skipped, but the data connection is still closed and the
    // final reply read, so that it is not taken for the answer to a later command.
    bool failed = !RewriteRetry(file, localFile, 1, AccessDenyWrite);
    const bool created = !failed;
    std::vector<char> block(kTransferBlock);
    while (!failed) {
        long got = DataSocket->ReadBuf(block.data(), block.size());
        if (got < 0) {
            // Only the end of the data is a finished transfer.
            if (DataSocket->LastReceive != kSockClosed) failed = true;
            break;
        }
        std::int32_t done = 0;
        if (got > 0 && (!BlockWriteRetry(file, block.data(), static_cast<std::int32_t>(got), done) || done != got))
            failed = true;
    }
    // A close that fails makes the transfer fail too, even when every write succeeded.
    if (created && !CloseFile(file)) failed = true;
    CloseDataConnection();
    rc = GetResponse();
    if (Completed(rc) && !failed) return kFtpDone;
    if (created) RemoveFile(localFile);
    return kFtpFailed;
}
