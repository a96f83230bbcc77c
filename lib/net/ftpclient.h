#pragma once
// TFTPClient: the part of FTP (RFC 959) that uploading and downloading one
// file needs, in image type and stream mode, passive or active. Data
// connections go to, and are taken from, the control connection's peer
// only. The password never reaches the status callback.
#include <cstdint>
#include <memory>
#include <string>

#include "lib/net/tcpclient.h"

// Results of SendFile and GetFile.
inline constexpr std::uint8_t kFtpDone = 0;
inline constexpr std::uint8_t kFtpFailed = 1;        // local file, transfer or final reply
inline constexpr std::uint8_t kFtpNoData = 2;        // no data connection, or the command refused
inline constexpr std::uint8_t kFtpNotThere = 3;      // 550

class TFTPClient : public TTCPClient {
public:
    explicit TFTPClient(const std::string& bindAddress);
    ~TFTPClient() override;

    // host or host:port (21 when the port is absent or 0); reads the
    // greeting. Whether the connection was made.
    bool OpenConnection(const std::string& hostSpec);
    // USER, PASS ("PASS <not shown>" to the callback), TYPE I, MODE S.
    bool Authenticate(const std::string& login, const std::string& password);
    std::uint8_t SendFile(bool passive, const std::string& localFile, const std::string& remoteName);
    // Fetches the file named like localFile's name part into localFile,
    // which must not exist; a fetch that fails leaves no file.
    std::uint8_t GetFile(bool passive, const std::string& localFile);

    std::uint16_t DataPort = 0;
    std::string DataHost;
    bool PassiveMode = false;
    std::uint16_t PortLow = 49152;
    std::uint16_t PortHigh = 65535;

private:
    bool SetDataMode(bool passive);
    bool OpenDataConnection();
    void CloseDataConnection();
    std::int32_t TransferCommand(bool passive, const std::string& command);

    std::unique_ptr<TIOSocket> DataSocket;
    std::unique_ptr<TIOSocket> Listener;
};

// The six numbers h1,h2,h3,h4,p1,p2 of a PASV reply, wherever they stand;
// false when the reply holds none. port = p1 * 256 + p2.
bool ParsePasvReply(const std::string& reply, std::string& host, std::uint16_t& port);
