#pragma once
// Running the built borthen on a data tree with QWK networks, as cron
// would, against a real FTP server on 127.0.0.1 as the hub.
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/qwk/qwknet.h"
#include "tests/support/datatree.h"
#include "tests/support/programrun.h"
#include "tests/support/qwkpacket.h"

namespace borthentest {

// 18 Feb 2020 21:32:42 UTC; runs use TZ=UTC.
inline constexpr std::int64_t kFixedNow = 1582061562;

std::string BorthenPath();

using RunResult = testsupport::ProgramRun;

// Runs borthen in dir with TZ=UTC, the fixed clock, socket limits of
// `socketLimitMs` and without the installation variable.
RunResult RunBorthen(const std::string& dir, const std::vector<std::string>& args, int socketLimitMs = 5000,
                     const std::string& prefix = "");

// The FTP server of tests/support/ftphub.py: a free port on 127.0.0.1,
// users "name:password:home", stopped by its process id.
class FtpHub {
public:
    ~FtpHub() { Stop(); }
    bool Start(const std::string& dir, const std::vector<std::string>& users);
    void Stop();
    int Port = 0;
    long Pid = 0;
};

RecQwkNet MakeNet(std::int32_t index, const std::string& name, const std::string& packetId, bool passive,
                  const std::string& login, const std::string& password);

// A tree with a local first base and, per network i (1-based), an
// echomail base "net<i>" carrying conference 7 of that network; the zip
// archiver; qwknet.dat from Nets, their Host set to the hub's port.
struct QwkTree {
    explicit QwkTree(const std::string& root);
    bool Write(int hubPort);
    std::string BasePath(int network) const;
    std::string HubHome(const RecQwkNet& net) const { return Root + "hub/" + net.Login.Str() + "/"; }
    std::string LogPath() const { return Tree.Config.LogsPath.Str() + "borthen.log"; }
    std::string HubUser(const RecQwkNet& net) const;

    std::string Root;
    testsupport::DataTree Tree;
    std::vector<RecQwkNet> Nets;
};

// A zip holding messages.dat (first block "hub packet") at path.
bool WriteHubQwk(const std::string& path, const std::vector<testsupport::QwkTestMessage>& messages);
// The members of a zip, unpacked into dir.
bool Unzip(const std::string& zip, const std::string& dir);

// Log lines without their 15-character stamp and blank.
std::vector<std::string> LogTexts(const std::string& log);

}  // namespace borthentest
