// The reply reader over a peer scripted in memory: a reply arrives after
// the command that asks for it, and the peer's close ends a reply cut short.
#include "lib/net/memsocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/net/tcpclient.h"

namespace {

class MemoryClient : public TTCPClient {
public:
    explicit MemoryClient(std::vector<std::string> chunks) : TTCPClient("127.0.0.1") {
        auto s = std::make_unique<TMemorySocket>(std::move(chunks));
        Memory = s.get();
        Socket = std::move(s);
    }
    TMemorySocket* Memory;
};

TEST(MemorySocket, RepliesFollowTheirCommands) {
    MemoryClient c({"220-Welcome\r\n220 ready\r\n", "331 Password\r\n", "230 in\r\n"});
    EXPECT_EQ(c.GetResponse(), 220);
    EXPECT_EQ(c.ReplyLines, (std::vector<std::string>{"220 ready"}));
    // Nothing more until the client asks.
    EXPECT_EQ(c.GetResponse(), -1);
    EXPECT_EQ(c.SendCommand("USER me"), 331);
    EXPECT_EQ(c.SendCommand("PASS secret"), 230);
    EXPECT_EQ(c.Memory->Sent, "USER me\r\nPASS secret\r\n");
    // All said: the peer has closed.
    EXPECT_EQ(c.SendCommand("NOOP"), -1);
}

TEST(MemorySocket, MultiLineReplyCutByTheCloseIsNoReply) {
    MemoryClient c({"211-Status\r\n 211 not the end\r\n"});
    EXPECT_EQ(c.GetResponse(), -1);
    EXPECT_EQ(c.ResultText, "211-Status");
}

TEST(MemorySocket, LinesLongerThanTheBoundComeInParts) {
    TMemorySocket s({std::string(kMaxLineLength + 10, 'x') + "\n"});
    std::string line;
    EXPECT_EQ(s.ReadLine(line), static_cast<long>(kMaxLineLength));
    EXPECT_EQ(s.ReadLine(line), 10);
    EXPECT_EQ(s.ReadLine(line), -1);
}

}  // namespace
