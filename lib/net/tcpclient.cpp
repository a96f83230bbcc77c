/*
 * Sends one command line at a time and reads the reply, whose leading three digits become the
 * result. SendCommand writes and then hands over to GetResponse, which leaves the first line in
 * ResultText, its code in ResultCode and the further lines of a multi-line reply in ReplyLines.
 * Connect has to come first, because it creates the socket that both of them test.
 */
#include "lib/net/tcpclient.h"

#include "lib/platform/socket.h"
#include "lib/text/strings.h"

namespace {

std::int32_t ReplyCode(const std::string& line) {
    if (line.size() < 3) return 0;
    std::int32_t code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        // For "226" the code grows 2, 22, 226.
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

}  // namespace

TTCPClient::TTCPClient(const std::string& bindAddress) : BindAddress(bindAddress) {}

TTCPClient::~TTCPClient() = default;

bool TTCPClient::Connect(const std::string& host, std::uint16_t port) {
    Socket = std::make_unique<TIOSocket>();
    return Socket->Connect(host, port);
}

std::int32_t TTCPClient::SendCommand(const std::string& line, const std::string& shown) {
    if (!Socket || Socket->SocketHandle == -1) return -1;
    // What is left of an earlier reply would otherwise be read as the answer to this command.
    Socket->PurgeInput(1);
    if (Socket->WriteLine(line) < 0) return -1;
    if (StatusCallback) StatusCallback(true, shown.empty() ? line : shown);
    return GetResponse();
}

std::int32_t TTCPClient::GetResponse() {
    if (!Socket || Socket->SocketHandle == -1) return -1;
    if (!Socket->DataWaiting(1) && Socket->WaitForData(SocketLimitSettings().ReplyMs, true) <= 0) return -1;
    std::string line;
    if (Socket->ReadLine(line) <= 0) return -1;
    ResultText = line;
    if (StatusCallback) StatusCallback(false, line.substr(0, kShortTextMax));
    ResultCode = ReplyCode(line);
    if (line.size() >= 4 && line[3] == '-') {
        ReplyLines.clear();
        // After a first line "220-Hello" the loop reads on until a line starts with "220 ".
        const std::string last = line.substr(0, 3) + " ";
        for (;;) {
            std::string next;
            if (Socket->ReadLine(next) < 0 || ReplyLines.size() >= kMaxReplyLines) return -1;
            if (next.empty()) continue;
            ReplyLines.push_back(next);
            if (next.compare(0, 4, last) == 0) break;
        }
    }
    return ResultCode;
}
