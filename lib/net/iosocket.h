#pragma once
// TIOBase, a buffered byte stream, and TIOSocket, that stream over one TCP
// connection: connect by name or dotted address, bind, listen and accept,
// lines read with a length bound, every wait limited (lib/platform/socket.h),
// and an optional telnet mode (option answers and IAC handling).
#include <cstdint>
#include <memory>
#include <string>

inline constexpr std::size_t kIoBufferSize = 16384;
// Longest line ReadLine returns; a longer one comes in parts.
inline constexpr std::size_t kMaxLineLength = 8192;

class TIOBase {
public:
    TIOBase() = default;
    virtual ~TIOBase() = default;
    TIOBase(const TIOBase&) = delete;
    TIOBase& operator=(const TIOBase&) = delete;

    virtual bool DataWaiting(int ms) = 0;
    // Bytes sent (all of them) or -1.
    virtual long WriteBuf(const void* data, std::size_t len) = 0;
    // Bytes copied (len 0 only refills), or -1 when the connection ended.
    virtual long ReadBuf(void* dest, std::size_t len) = 0;
    virtual void BufWriteChar(char c) = 0;
    virtual void BufFlush() = 0;
    virtual long WriteStr(const std::string& text) = 0;
    virtual long WriteLine(const std::string& text) = 0;
    // The next line without CR and LF: its length, or -1 when nothing more
    // came.
    virtual long ReadLine(std::string& line) = 0;
    virtual int WaitForData(int ms, bool forRead) = 0;
    // Drops unread input; with interval > 0 (hundredths of a second) also
    // what arrives within it.
    void PurgeInput(std::int32_t interval);

    char InBuf[kIoBufferSize];
    std::size_t InPos = 0;
    std::size_t InCount = 0;
    char OutBuf[kIoBufferSize];
    std::size_t OutCount = 0;
    bool Connected = true;
};

class TIOSocket : public TIOBase {
public:
    TIOSocket();
    ~TIOSocket() override;

    bool DataWaiting(int ms) override;
    long WriteBuf(const void* data, std::size_t len) override;
    long ReadBuf(void* dest, std::size_t len) override;
    void BufWriteChar(char c) override;
    void BufFlush() override;
    long WriteStr(const std::string& text) override;
    long WriteLine(const std::string& text) override;
    long ReadLine(std::string& line) override;
    int WaitForData(int ms, bool forRead) override;

    // Ends our side, waits (bounded) for the peer to close, closes.
    void Disconnect();
    // The IPv4 address of a name or dotted text; "0.0.0.0" when neither.
    static std::string Resolve(const std::string& host);
    bool Connect(const std::string& host, std::uint16_t port);
    // A listening socket; 0 or -1.
    int Bind(const std::string& address, std::uint16_t port);
    // The next connection within timeoutMs (the limit of the settings when
    // 0 or less); none when it did not come. The listening socket stays.
    std::unique_ptr<TIOSocket> Accept(int timeoutMs);

    int SocketHandle = -1;
    std::string HostName = "Unknown";
    std::string HostAddress = "Unknown";
    std::string LocalAddress;
    std::uint8_t TelnetState = 0;
    std::uint8_t TelnetCommand = 0;
    std::uint8_t TelnetOption = 0;
    bool TelnetEcho = false;
    std::string TerminalType;
    std::string SubOption;
    bool TelnetClient = false;
    bool TelnetServer = false;
    bool CloseOnFree = true;
    // What the last receive found: a byte count, or kSockClosed (the peer
    // ended the data), kSockError or kSockTimeout.
    long LastReceive = 0;

protected:
    // One receive from the connection: a byte count, kSockClosed,
    // kSockError or kSockTimeout. A stream fed from memory replaces it.
    virtual long Receive(char* dest, std::size_t size, int timeoutMs);

private:
    std::size_t FilterTelnet(char* data, std::size_t count);
    void TelnetAnswer(std::uint8_t command, std::uint8_t option);
    void SendRaw(const std::string& bytes);
};
