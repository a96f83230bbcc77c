#pragma once
// TTCPClient: a line-oriented command and reply client over a TIOSocket,
// reading the three-digit reply codes of text protocols such as FTP with
// their multi-line replies, and telling a status callback every command
// sent and the first line of every reply.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/net/iosocket.h"

// A multi-line reply longer than this many lines is taken as no reply.
inline constexpr std::size_t kMaxReplyLines = 1000;

class TTCPClient {
public:
    using StatusHook = std::function<void(bool sent, const std::string& line)>;

    explicit TTCPClient(const std::string& bindAddress);
    virtual ~TTCPClient();
    TTCPClient(const TTCPClient&) = delete;
    TTCPClient& operator=(const TTCPClient&) = delete;

    virtual bool Connect(const std::string& host, std::uint16_t port);
    // Drops unread input, sends the line, tells the callback `shown` (the
    // line itself when empty) and returns the reply's code; -1 without a
    // connection or a reply.
    std::int32_t SendCommand(const std::string& line, const std::string& shown = "");
    // The next reply: its code (0 when its first three characters are no
    // number), or -1 when none came in time.
    std::int32_t GetResponse();

    std::unique_ptr<TIOSocket> Socket;
    StatusHook StatusCallback;
    std::int32_t ResultCode = 0;
    std::string ResultText;
    std::vector<std::string> ReplyLines;
    std::string BindAddress;
};
