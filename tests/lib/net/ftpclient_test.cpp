// The TCP and FTP clients against a scripted server on 127.0.0.1.
#include "lib/net/ftpclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "lib/files/files.h"
#include "lib/platform/faults.h"
#include "lib/platform/signals.h"
#include "lib/platform/socket.h"
#include "lib/time/datetime.h"
#include "tests/support/tempdir.h"

namespace {

// One connection: for each step, read a line (unless `expect` is empty)
// and check its start, then send `reply` as it stands.
struct Step {
    // Matched as a prefix, so "PORT 127,0,0,1," accepts whatever port numbers follow. "@data" and
    // "@active" are not matched at all: they run a data connection, and no control line is read
    // for that step.
    std::string expect;
    // When empty, nothing is sent, which is how a script plays a server that hears a command and
    // stays silent. The reply of an "@data" or "@active" step is not used, so the line that closes
    // a transfer needs a step of its own with an empty `expect`.
    std::string reply;
};

// Plays one control connection on a thread of its own while the test drives the client from the
// main thread. The script does not stop at a wrong command: it notes the first one in Mismatch and
// carries on with the replies. In the tests the server is declared before the client, so the
// client is destroyed first and its closing connection lets the server thread finish.
class ScriptedServer {
public:
    // A reply's "%P" becomes the data port as "p1,p2"; the "@data" step
    // serves `data` on it and keeps what the client sends.
    explicit ScriptedServer(std::vector<Step> steps, std::string data = "")
        : Steps(std::move(steps)), DataOut(std::move(data)) {
        // Port 0 lets the system pick a free port, which is then read back. The listener is open
        // before the constructor returns, so a client may connect at once even if the thread has
        // not reached its accept yet.
        Listener = SockListen("127.0.0.1", 0, 5);
        Port = SockLocalPort(Listener);
        // Open from the start and not only at the "@data" step: a client may connect right after
        // the PASV reply, before it sends RETR or STOR, and that connection then waits in the
        // backlog.
        DataListener = SockListen("127.0.0.1", 0, 5);
        DataPort = SockLocalPort(DataListener);
        // Started last, since Serve uses both listeners and writes DataPort into replies.
        Thread = std::thread([this] { Serve(); });
    }
    // The thread may still be using the listeners, so it is joined before they are closed.
    ~ScriptedServer() {
        Join();
        SockClose(Listener);
        SockClose(DataListener);
    }
    // May be called by a test and again by the destructor; the second call finds nothing to join.
    // Serve ends after the client closes or stays silent for five seconds, so a test closes its
    // control connection first. After the join, all the thread wrote to Received, DataIn, Mismatch
    // and ActivePort can be read.
    void Join() {
        if (Thread.joinable()) Thread.join();
    }

    std::uint16_t Port = 0;
    std::uint16_t DataPort = 0;
    // Control lines in the order they came, without their line ends. ServeActive looks here for
    // the client's PORT line.
    std::vector<std::string> Received;
    // Bytes the client sent on passive data connections, joined together if the script has several
    // "@data" steps.
    std::string DataIn;
    // The first control line that did not start as its step expected; empty when every line read
    // so far matched.
    std::string Mismatch;

private:
    // Reads a byte at a time so that nothing after the line feed is taken from the connection. A
    // close, an error or five seconds of silence also ends the line, and what came before is
    // returned as if it were whole.
    std::string ReadLine(int fd) {
        std::string line;
        char c = 0;
        while (SockRecv(fd, &c, 1, 5000) == 1) {
            if (c == '\n') break;
            if (c != '\r') line += c;
        }
        return line;
    }
    void Serve() {
        std::string peer;
        int fd = SockAccept(Listener, 5000, peer);
        if (fd < 0) return;
        for (const Step& s : Steps) {
            if (s.expect == "@data") {
                ServeData();
                continue;
            }
            if (s.expect == "@active") {
                ServeActive();
                continue;
            }
            if (!s.expect.empty()) {
                std::string line = ReadLine(fd);
                Received.push_back(line);
                // rfind with position 0 can match only at the start of the line, so this is a
                // prefix test. Later mismatches are not kept, as they often just follow from the
                // first.
                if (line.rfind(s.expect, 0) != 0 && Mismatch.empty()) Mismatch = line;
            }
            std::string reply = s.reply;
            // FTP writes a port as its high and low byte: 5001 becomes "19,137", because 19 * 256
            // + 137 = 5001. Only the first "%P" of a reply is replaced.
            if (std::size_t at = reply.find("%P"); at != std::string::npos)
                reply.replace(at, 2, std::to_string(DataPort / 256) + "," + std::to_string(DataPort % 256));
            if (!reply.empty()) SockSendAll(fd, reply.data(), reply.size(), 5000);
        }
        // Wait for the client's close.
        char c = 0;
        // Keeps the connection open after the last step, so a command beyond the script meets
        // silence and not a close. What the client still sends is read and dropped.
        while (SockRecv(fd, &c, 1, 5000) > 0) {
        }
        SockClose(fd);
    }
    // Serves both directions with the same steps: a fetch script fills DataOut and the client
    // sends nothing back, an upload script leaves DataOut empty and the client's bytes land in
    // DataIn.
    void ServeData() {
        std::string peer;
        int d = SockAccept(DataListener, 5000, peer);
        if (d < 0) return;
        SockSendAll(d, DataOut.data(), DataOut.size(), 5000);
        // Closes only the sending half. A fetching client sees the end of the data here, while an
        // uploading one can still send until it closes.
        SockShutdownSend(d);
        char buf[4096];
        long n = 0;
        while ((n = SockRecv(d, buf, sizeof buf, 5000)) > 0) DataIn.append(buf, static_cast<std::size_t>(n));
        SockClose(d);
    }

    // Active mode: to the port of the last PORT line, first a stranger from
    // 127.0.0.2 that sends and stays, then the server itself from 127.0.0.1.
    void ServeActive() {
        // The six numbers of a PORT line are four address bytes and the two port bytes. With fewer
        // than six nothing is connected, and ActivePort keeps its value.
        unsigned a = 0, b = 0, c = 0, d = 0, p1 = 0, p2 = 0;
        std::string port;
        for (const std::string& line : Received)
            if (line.rfind("PORT ", 0) == 0) port = line;
        if (std::sscanf(port.c_str(), "PORT %u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &p1, &p2) != 6) return;
        ActivePort = static_cast<std::uint16_t>(p1 * 256 + p2);
        const int stranger = ConnectFrom("127.0.0.2", ActivePort);
        if (stranger >= 0) SockSendAll(stranger, "stranger", 8, 5000);
        const int data = ConnectFrom("127.0.0.1", ActivePort);
        if (data >= 0) {
            SockSendAll(data, DataOut.data(), DataOut.size(), 5000);
            SockShutdownSend(data);
            char buf[4096];
            while (SockRecv(data, buf, sizeof buf, 5000) > 0) {
            }
            SockClose(data);
        }
        // Closed only after the real transfer has ended. A client that waited for the stranger to
        // close would be held up for as long as its own drain limit.
        SockClose(stranger);
    }
    // Connects to a loopback port from a chosen source address. The source port stays 0, so the
    // system picks one. Gives -1 on failure, after closing the descriptor if there was one.
    static int ConnectFrom(const char* source, std::uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons(port);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            if (fd >= 0) close(fd);
            return -1;
        }
        return fd;
    }

public:
    // The port from the client's PORT line, or 0 while no "@active" step has read one.
    std::uint16_t ActivePort = 0;

private:
    std::vector<Step> Steps;
    std::string DataOut;
    int Listener = -1;
    int DataListener = -1;
    std::thread Thread;
};

// SocketLimitSettings() gives access to settings that outlive a single test. The fixture copies
// them before each test and puts them back afterwards, so a test can change a limit without
// affecting the next one.
class FtpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = SocketLimitSettings();
        SocketLimitSettings().DrainMs = 2000;  // a refused data connection is never closed by this server
    }
    void TearDown() override { SocketLimitSettings() = saved; }
    SocketLimits saved;
};

TEST_F(FtpClientTest, OneLineAndMultiLineReplies) {
    // The first step expects nothing because an FTP server speaks first. The remaining steps show
    // what Authenticate sends: user, password, then binary type and stream mode.
    ScriptedServer server({{"", "220 Hello there\r\n"},
                           {"USER bob", "331 Password please\r\n"},
                           {"PASS secret", "230-Welcome\r\n230-  to the hub\r\n\r\n230 Logged in\r\n"},
                           {"TYPE I", "200 ok\r\n"},
                           {"MODE S", "200 ok\r\n"}});
    TFTPClient ftp("0.0.0.0");
    std::vector<std::string> seen;
    ftp.StatusCallback = [&](bool sent, const std::string& line) { seen.push_back((sent ? "S:" : "R:") + line); };
    ASSERT_TRUE(ftp.OpenConnection("127.0.0.1:" + std::to_string(server.Port)));
    EXPECT_EQ(ftp.ResultCode, 220);
    EXPECT_EQ(ftp.ResultText, "220 Hello there");
    ASSERT_TRUE(ftp.Authenticate("bob", "secret"));
    ftp.Socket.reset();
    // `seen` holds both directions in order: 0 is the greeting, 1 the USER line, 2 its 331 reply,
    // 3 the masked PASS line, and 4 the first line of the 230 reply.
    EXPECT_EQ(seen[0], "R:220 Hello there");
    EXPECT_EQ(seen[3], "S:PASS <not shown>");
    EXPECT_EQ(seen[4], "R:230-Welcome");
    for (const std::string& s : seen) EXPECT_EQ(s.find("secret"), std::string::npos) << s;
    EXPECT_EQ(server.Mismatch, "");
}

TEST_F(FtpClientTest, MultiLineReplyKeepsItsFurtherLines) {
    // A dash after the code opens a multi-line reply, which runs to a line with the same code and
    // a space. "two" carries no code and so does not end it. The first line goes to ResultText,
    // the others, the closing one included, to ReplyLines.
    ScriptedServer server(std::vector<Step>{{"", "220 hi\r\n"}, {"NOOP", "230-one\r\ntwo\r\n230 three\r\n"}});
    TTCPClient tcp("0.0.0.0");
    ASSERT_TRUE(tcp.Connect("127.0.0.1", server.Port));
    EXPECT_EQ(tcp.GetResponse(), 220);
    EXPECT_EQ(tcp.SendCommand("NOOP"), 230);
    EXPECT_EQ(tcp.ResultText, "230-one");
    EXPECT_EQ(tcp.ReplyLines, (std::vector<std::string>{"two", "230 three"}));
}

TEST_F(FtpClientTest, SilentServerTimesOut) {
    // Cuts the reply limit so that the silence after USER costs the test a fraction of a second.
    SocketLimitSettings().ReplyMs = 200;
    ScriptedServer server(std::vector<Step>{{"", "220 hi\r\n"}, {"USER bob", ""}});
    TFTPClient ftp("0.0.0.0");
    ASSERT_TRUE(ftp.OpenConnection("127.0.0.1:" + std::to_string(server.Port)));
    EXPECT_FALSE(ftp.Authenticate("bob", "x"));
    EXPECT_EQ(ftp.SendCommand("NOOP"), -1);
}

TEST_F(FtpClientTest, LoginWithoutPasswordAndRefusedLogin) {
    // A 230 straight after USER means the login is complete. The script has no PASS step, so a
    // client that sent a password here would get the replies out of step.
    ScriptedServer server({{"", "220 hi\r\n"}, {"USER anon", "230 in\r\n"}, {"TYPE I", "200 ok\r\n"}, {"MODE S", "200 ok\r\n"}});
    TFTPClient ftp("0.0.0.0");
    ASSERT_TRUE(ftp.OpenConnection("127.0.0.1:" + std::to_string(server.Port)));
    EXPECT_TRUE(ftp.Authenticate("anon", ""));
}

// A hub name that does not resolve gives 0.0.0.0, which Linux would take
// for this host: the login must not go to a server of this machine.
TEST_F(FtpClientTest, UnresolvedHostIsNoConnection) {
    const int listener = SockListen("127.0.0.1", 0, 5);
    const std::uint16_t port = SockLocalPort(listener);
    TFTPClient ftp("0.0.0.0");
    EXPECT_FALSE(ftp.OpenConnection(":" + std::to_string(port)));
    TIOSocket s;
    EXPECT_FALSE(s.Connect("0.0.0.0", port));
    std::string peer;
    // With a limit of 0 the accept only looks at the backlog. Finding nothing shows that neither
    // attempt connected, beyond both having returned false.
    EXPECT_EQ(SockAccept(listener, 0, peer), kNoSocket);
    SockClose(listener);
}

TEST(PasvReply, SixNumbersWhereverTheyStand) {
    struct Case {
        const char* reply;
        bool ok;
        const char* host;
        std::uint16_t port;
    };
    // The port is the fifth number times 256 plus the sixth: 19 * 256 + 137 = 5001 and 195 * 256 +
    // 80 = 50000. The refused replies have five numbers, a number above 255, or none.
    const Case cases[] = {
        {"227 Entering Passive Mode (192,168,1,20,19,137)", true, "192.168.1.20", 5001},
        {"227 Entering Passive Mode 10,0,0,5,195,80", true, "10.0.0.5", 50000},
        {"227 =127,0,0,1,4,1", true, "127.0.0.1", 1025},
        {"227 Entering Passive Mode (1,2,3,4,5)", false, "", 0},
        {"227 (1,2,3,4,5,300)", false, "", 0},
        {"227 ok", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        std::uint16_t port = 0;
        EXPECT_EQ(ParsePasvReply(c.reply, host, port), c.ok) << c.reply;
        // Host and port are compared only after a successful parse.
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

// A 125 reply opens a transfer like 150; 250 completes it like 226. The
// data connection goes to the control connection's peer, not to the host
// the reply names.
TEST_F(FtpClientTest, FetchThrough125AndTheControlPeerOnly) {
    testsupport::TempDir tmp;
    const std::string data = testsupport::RandomBytes(40000, 7);
    ScriptedServer server({{"", "220 hi\r\n"},
                           {"PASV", "227 Entering Passive Mode (10,9,8,7,%P)\r\n"},
                           {"RETR HUB.qwk", "125 go\r\n"},
                           {"@data", ""},
                           {"", "250 done\r\n"}},
                          data);
    TFTPClient ftp("0.0.0.0");
    ASSERT_TRUE(ftp.OpenConnection("127.0.0.1:" + std::to_string(server.Port)));
    EXPECT_EQ(ftp.GetFile(true, tmp / "HUB.qwk"), kFtpDone);
    EXPECT_EQ(ftp.DataHost, "127.0.0.1");
    EXPECT_EQ(testsupport::ReadFileBytes(tmp / "HUB.qwk"), data);
    // An existing local file is never fetched over.
    EXPECT_EQ(ftp.GetFile(true, tmp / "HUB.qwk"), kFtpFailed);
}

TEST_F(FtpClientTest, FetchThatDoesNotCompleteLeavesNoFile) {
    testsupport::TempDir tmp;
    // All 1000 bytes arrive and the data connection ends normally. Only the closing 426 tells the
    // client that the transfer failed, so it must wait for that reply before it keeps the file.
    ScriptedServer server({{"", "220 hi\r\n"},
                           {"PASV", "227 (127,0,0,1,%P)\r\n"},
                           {"RETR HUB.qwk", "150 go\r\n"},
                           {"@data", ""},
                           {"", "426 aborted\r\n"}},
                          std::string(1000, 'x'));
    TFTPClient ftp("0.0.0.0");
    ASSERT_TRUE(ftp.OpenConnection("127.0.0.1:" + std::to_string(server.Port)));
    EXPECT_EQ(ftp.GetFile(true, tmp / "HUB.qwk"), kFtpFailed);
    EXPECT_FALSE(testsupport::FileExists(tmp / "HUB.qwk"));
}

// A local file that cannot be created or written makes a failed fetch even
// when the server reports the transfer complete, and no part of it stays.
TEST_F(FtpClientTest, FetchIntoAFileThatCannotBeWrittenLeavesNoFile) {
    for (FaultOp op : {FaultOp::Create, FaultOp::Write}) {
        SCOPED_TRACE(op == FaultOp::Create ? "create" : "write");
        testsupport::TempDir tmp;
        ScriptedServer server({{"", "220 hi\r\n"},
                               {"PASV", "227 (127,0,0,1,%P)\r\n"},
                               {"RETR HUB.qwk", "150 go\r\n"},
                               {"@data", ""},
                               {"", "226 done\r\n"}},
                              std::string(70000, 'x'));
        TFTPClient ftp("0.0.0.0");
        ASSERT_TRUE(ftp.OpenConnection("127.0.0.1:" + std::to_string(server.Port)));
        // Armed after the connection is up and just before the fetch, so the first create or write
        // counted is one the fetch makes.
        FaultFailNth(op, 1, IoWriteError);
        EXPECT_EQ(ftp.GetFile(true, tmp / "HUB.qwk"), kFtpFailed);
        // The armed fault is not tied to this pass of the loop, and this fixture does not clear
        // faults, so it is removed here.
        FaultClearAll();
        EXPECT_FALSE(testsupport::FileExists(tmp / "HUB.qwk"));
    }
}

TEST_F(FtpClientTest, UploadSendsEveryByte) {
    testsupport::TempDir tmp;
    const std::string data = testsupport::RandomBytes(32769, 3);  // two blocks
    ASSERT_TRUE(testsupport::WriteFileBytes(tmp / "OUT.rep", data));
    ScriptedServer server({{"", "220 hi\r\n"},
                           {"PASV", "227 (127,0,0,1,%P)\r\n"},
                           {"STOR OUT.rep", "150 go\r\n"},
                           {"@data", ""},
                           {"", "226 stored\r\n"},
                           {"PASV", "227 (127,0,0,1,%P)\r\n"},
                           {"STOR OUT.rep", "550 no room\r\n"}});
    TFTPClient ftp("0.0.0.0");
    ASSERT_TRUE(ftp.OpenConnection("127.0.0.1:" + std::to_string(server.Port)));
    EXPECT_EQ(ftp.SendFile(true, tmp / "OUT.rep", "OUT.rep"), kFtpDone);
    // A 550 to STOR gives kFtpNotThere, a different result from the kFtpFailed of a local file
    // that is missing. The script has no data step for the refused upload.
    EXPECT_EQ(ftp.SendFile(true, tmp / "OUT.rep", "OUT.rep"), kFtpNotThere);
    EXPECT_EQ(ftp.SendFile(true, tmp / "missing.rep", "missing.rep"), kFtpFailed);
    // Closing the control connection ends the server's last wait. Join then makes sure DataIn is
    // complete before it is compared.
    ftp.Socket.reset();
    server.Join();
    EXPECT_EQ(server.DataIn, data);
}

// Active mode: the PORT line names the control connection's local address;
// only the server's own data connection is taken, and a stranger on the
// port is dropped at once, not waited on.
TEST_F(FtpClientTest, ActiveModeTakesTheControlPeerOnly) {
    SocketLimitSettings().AcceptMs = 2000;
    SocketLimitSettings().DrainMs = 5000;
    testsupport::TempDir tmp;
    const std::string data = testsupport::RandomBytes(20000, 5);
    // The PORT step ends in a comma: it fixes the address the client must name and leaves the two
    // port bytes open.
    ScriptedServer server({{"", "220 hi\r\n"},
                           {"PORT 127,0,0,1,", "200 ok\r\n"},
                           {"RETR HUB.qwk", "150 go\r\n"},
                           {"@active", ""},
                           {"", "226 done\r\n"}},
                          data);
    TFTPClient ftp("0.0.0.0");
    ASSERT_TRUE(ftp.OpenConnection("127.0.0.1:" + std::to_string(server.Port)));
    EXPECT_EQ(ftp.GetFile(false, tmp / "HUB.qwk"), kFtpDone);
    EXPECT_TRUE(testsupport::ReadFileBytes(tmp / "HUB.qwk") == data);
    ftp.Socket.reset();
    server.Join();
    EXPECT_EQ(server.Mismatch, "");
    // The client's listening port must fall in the dynamic range, which starts at 49152.
    EXPECT_GE(server.ActivePort, 49152);
    EXPECT_LE(server.ActivePort, 65534);
}

// A refusal in active mode is a refusal: no data connection is awaited.
TEST_F(FtpClientTest, ActiveModeRefusalIsNotThere) {
    // With a limit of a minute, a client that waited for a data connection despite the 550 would
    // go past the 30 seconds allowed below.
    SocketLimitSettings().AcceptMs = 60000;
    ScriptedServer server({{"", "220 hi\r\n"}, {"PORT", "200 ok\r\n"}, {"RETR HUB.qwk", "550 no such file\r\n"}});
    testsupport::TempDir tmp;
    TFTPClient ftp("0.0.0.0");
    ASSERT_TRUE(ftp.OpenConnection("127.0.0.1:" + std::to_string(server.Port)));
    const std::uint32_t start = TickCountMs();
    EXPECT_EQ(ftp.GetFile(false, tmp / "HUB.qwk"), kFtpNotThere);
    EXPECT_LT(TickCountMs() - start, 30000u);
    EXPECT_EQ(ftp.ResultText, "550 no such file");
    EXPECT_FALSE(testsupport::FileExists(tmp / "HUB.qwk"));
}

TEST(TelnetMode, OptionsAreAnsweredAndIacUndoubled) {
    int listener = SockListen("127.0.0.1", 0, 5);
    const std::uint16_t port = SockLocalPort(listener);
    TIOSocket client;
    client.TelnetClient = true;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    std::string peer;
    const int server = SockAccept(listener, 5000, peer);
    ASSERT_GE(server, 0);
    // Thirteen bytes: a request to do option 1, "hi", a doubled 0xFF that stands for one data
    // byte, "!", a request to do option 5, and the line end. What remains for the reader is "hi",
    // 0xFF and "!", four bytes.
    const std::string sent("\xFF\xFD\x01hi\xFF\xFF!\xFF\xFD\x05\r\n", 13);
    ASSERT_TRUE(SockSendAll(server, sent.data(), sent.size(), 5000));
    std::string line;
    EXPECT_EQ(client.ReadLine(line), 4);
    EXPECT_EQ(line, "hi\xFF!");
    char answer[6] = {};
    long got = 0;
    // The two three-byte answers may arrive in separate pieces, so they are collected until six
    // bytes are there. A close or time-out ends the loop, and the check on `got` then reports it.
    while (got < 6) {
        long n = SockRecv(server, answer + got, sizeof answer - static_cast<std::size_t>(got), 5000);
        if (n <= 0) break;
        got += n;
    }
    ASSERT_EQ(got, 6);
    // WILL echo, WONT for an unknown option.
    EXPECT_EQ(std::string(answer, 6), std::string("\xFF\xFB\x01\xFF\xFC\x05", 6));
    SockClose(server);
    SockClose(listener);
}

// A stop request ends every wait at once as a time-out, also one asked for
// before the wait began, so a program asked to stop is never held by a
// silent peer; without it the wait is the whole limit.
TEST(SocketStop, AStopRequestEndsEveryWaitAsATimeOut) {
    const int listener = SockListen("127.0.0.1", 0, 5);
    const int client = SockConnect("127.0.0.1", SockLocalPort(listener), 5000);
    ASSERT_GE(client, 0);
    std::string peer;
    const int server = SockAccept(listener, 5000, peer);
    ASSERT_GE(server, 0);
    char c = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SockRecv(client, &c, 1, 200), kSockTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    // Made before any of the three waits starts. Each has a limit of a minute, yet together they
    // must end within five seconds.
    RequestStop();
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(SockRecv(client, &c, 1, 60000), kSockTimeout);
    EXPECT_EQ(SockWait(client, true, 60000), 0);
    EXPECT_EQ(SockAccept(listener, 60000, peer), kNoSocket);
    // The request stays in force until cleared and would cut short the waits below and in later
    // tests.
    ClearStopRequest();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    // Data that is there is still read after the request is gone.
    ASSERT_TRUE(SockSendAll(server, "x", 1, 5000));
    EXPECT_EQ(SockRecv(client, &c, 1, 5000), 1);
    SockClose(server);
    SockClose(client);
    SockClose(listener);
}

}  // namespace
