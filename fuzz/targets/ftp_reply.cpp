// The replies of an FTP server (and any line-oriented TCP peer), fed from
// memory: the greeting, then one part of the input per command sent.
//
// The client connects, logs in and sends commands while the server has
// more to say. Every reply code is the number its first line starts with
// (or 0), a multi-line reply ends by its code or is no reply, lines have
// their length bound and no line ends in them, the password never reaches
// the status callback, and only the client's own commands (and, in telnet
// mode, well-formed option answers) go to the peer. PASV replies that
// parse name a dotted address and a port that read back the same.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/fuzz.h"
#include "lib/net/ftpclient.h"
#include "lib/net/memsocket.h"

namespace {

constexpr const char* kPassword = "Secret-Pass-123";
constexpr std::size_t kMaxChunks = 24;

class MemoryFtp : public TFTPClient {
public:
    MemoryFtp(std::vector<std::string> chunks, bool telnet)
        : TFTPClient("127.0.0.1"), Chunks(std::move(chunks)), Telnet(telnet) {}

    bool Connect(const std::string&, std::uint16_t) override {
        auto s = std::make_unique<TMemorySocket>(std::move(Chunks));
        s->TelnetClient = Telnet;
        Memory = s.get();
        Socket = std::move(s);
        return true;
    }

    TMemorySocket* Memory = nullptr;

private:
    std::vector<std::string> Chunks;
    bool Telnet;
};

std::int32_t CodeOf(const std::string& line) {
    if (line.size() < 3) return 0;
    std::int32_t code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

void CheckLine(const std::string& line, const char* what) {
    FUZZ_CHECK(line.size() <= kMaxLineLength, std::string(what) + " of " + std::to_string(line.size()) + " bytes");
    FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
               std::string(what) + " holds a line end");
}

void CheckReply(const MemoryFtp& c, std::int32_t rc) {
    FUZZ_CHECK(rc >= -1 && rc <= 999, "reply code " + std::to_string(rc));
    CheckLine(c.ResultText, "a reply line");
    FUZZ_CHECK(c.ReplyLines.size() <= kMaxReplyLines, "a reply of " + std::to_string(c.ReplyLines.size()) + " lines");
    for (const std::string& l : c.ReplyLines) CheckLine(l, "a reply line");
    if (rc >= 0) FUZZ_CHECK(rc == CodeOf(c.ResultText), "code " + std::to_string(rc) + " for \"" + c.ResultText + "\"");

    std::string host;
    std::uint16_t port = 0;
    if (ParsePasvReply(c.ResultText, host, port)) {
        int parts = 0;
        std::size_t at = 0;
        while (at <= host.size()) {
            std::size_t dot = host.find('.', at);
            const std::string n = host.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
            FUZZ_CHECK(!n.empty() && n.size() <= 3 && std::stoi(n) <= 255, "PASV host " + host);
            ++parts;
            if (dot == std::string::npos) break;
            at = dot + 1;
        }
        FUZZ_CHECK(parts == 4, "PASV host " + host);
        std::string again = "227 Entering Passive Mode (" + host + "," + std::to_string(port / 256) + "," +
                            std::to_string(port % 256) + ")";
        for (char& ch : again)
            if (ch == '.') ch = ',';
        std::string host2;
        std::uint16_t port2 = 0;
        FUZZ_CHECK(ParsePasvReply(again, host2, port2) && host2 == host && port2 == port, "PASV read back: " + again);
    }
}

// What the client sent: its command lines, and in telnet mode option
// answers (IAC WILL/WONT/DO/DONT option, or a terminal type).
void CheckSent(const std::string& sent, const std::vector<std::string>& commands) {
    std::size_t i = 0;
    std::string line;
    std::size_t next = 0;
    while (i < sent.size()) {
        const auto b = static_cast<unsigned char>(sent[i]);
        if (b == 255) {
            FUZZ_CHECK(i + 2 < sent.size(), "a cut telnet answer");
            const auto cmd = static_cast<unsigned char>(sent[i + 1]);
            if (cmd == 250) {
                const std::size_t se = sent.find("\xff\xf0", i);
                FUZZ_CHECK(se != std::string::npos, "an unended telnet subnegotiation");
                i = se + 2;
            } else {
                FUZZ_CHECK(cmd >= 251 && cmd <= 254, "telnet command " + std::to_string(cmd));
                i += 3;
            }
            continue;
        }
        if (b == '\r' && i + 1 < sent.size() && sent[i + 1] == '\n') {
            FUZZ_CHECK(next < commands.size() && line == commands[next], "sent \"" + line + "\"");
            ++next;
            line.clear();
            i += 2;
            continue;
        }
        line += sent[i++];
    }
    FUZZ_CHECK(line.empty(), "a command without its line end");
}

}  // namespace

void FuzzSetUp() {}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    auto add = [&](const char* name, const std::vector<std::string>& chunks, char mode = '\0') {
        seeds.Add(name, std::string(1, mode) + zfuzz::JoinParts(chunks));
    };
    add("login", {"220 FTP ready\r\n", "331 Password required\r\n", "230 Logged in\r\n", "200 Type set to I\r\n",
                  "200 Mode S\r\n", "227 Entering Passive Mode (127,0,0,1,195,80)\r\n"});
    add("multi-line", {"220-Welcome\r\n220-to the hub\r\n220 ready\r\n", "230-No password needed\r\n\r\n230 ok\r\n",
                       "200 ok\r\n", "200 ok\r\n", "211-Status\r\n 211 is not the end\r\n211 End\r\n"});
    add("refused", {"421 Too many users\r\n", "530 Not logged in\r\n"});
    add("no-code", {"hello\r\n", "33\r\n", "abc def\r\n"});
    add("cut-multi-line", {"220-first\r\n220-second\r\n"});
    add("pasv-forms", {"220 x\r\n", "230 in\r\n", "200\r\n", "200\r\n", "227 =10,1,2,3,4,5\r\n",
                       "227 (999,1,1,1,1,1) (1,2,3,4,5,6)\r\n", "227 1,2,3,4,5\r\n"});
    add("long-line", {std::string(9000, '2') + "\r\n", "230 " + std::string(20000, 'x') + "\n"});
    add("lf-only", {"220 ready\n331 more\n", "230 ok\n"});
    add("telnet-options", {std::string("\xff\xfb\x01\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0") + "220 hi\r\n",
                           std::string("\xff\xff") + "331 pw\r\n", "230 ok\r\n"},
        '\x01');
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool telnet = data[0] & 1;
    std::vector<std::string> chunks = zfuzz::SplitParts(data + 1, size - 1, kMaxChunks);
    while (!chunks.empty() && chunks.back().empty()) chunks.pop_back();
    const std::size_t chunkCount = chunks.size();

    MemoryFtp c(chunks, telnet);
    std::vector<std::string> shown;
    c.StatusCallback = [&](bool sent, const std::string& line) {
        if (sent) shown.push_back(line);
        FUZZ_CHECK(!sent || line.find(kPassword) == std::string::npos, "the password reached the status callback");
    };
    FUZZ_CHECK(c.OpenConnection("hub.example:2121"), "OpenConnection");
    CheckReply(c, c.ResultCode);
    std::vector<std::string> commands;
    const bool in = c.Authenticate("fuzzuser", kPassword);
    for (const std::string& s : shown)
        commands.push_back(s == "PASS <not shown>" ? std::string("PASS ") + kPassword : s);
    if (in) FUZZ_CHECK(shown.size() >= 3 && shown[shown.size() - 2] == "TYPE I" && shown.back() == "MODE S", "login");
    CheckReply(c, c.ResultCode);

    // More commands while the server has replies left.
    for (std::size_t n = 0; n < chunkCount; ++n) {
        const std::int32_t rc = c.SendCommand("NOOP");
        commands.push_back("NOOP");
        CheckReply(c, rc);
    }
    CheckReply(c, c.GetResponse());
    CheckSent(c.Memory->Sent, commands);

    // The same bytes read as lines by a telnet server.
    std::string all;
    for (const std::string& ch : chunks) all += ch;
    TMemorySocket server({all});
    server.TelnetServer = true;
    std::string line;
    std::size_t lines = 0;
    while (server.ReadLine(line) >= 0) {
        CheckLine(line, "a line");
        FUZZ_CHECK(++lines <= all.size() + 1, "reading lines does not end");
    }
    FUZZ_CHECK(server.TerminalType.size() <= 12, "terminal type " + server.TerminalType);
    return 0;
}
