/*
 * Builds the surroundings in which the end-to-end tests run borthen: a configuration tree with two
 * QWK networks, a Python FTP server as their hub, and helpers that pack, unpack and read logs. The
 * network list in QwkTree feeds both sides, since HubUser turns an entry into a server login and
 * Write stores it for borthen. Write also creates the hub's home directories, so it runs once
 * before the server starts and again when the port is known.
 */
#include "tests/borthen/borthen_run.h"

#include <fstream>
#include <thread>

#include "lib/platform/process.h"
#include "tests/support/archivers.h"
#include "tests/support/tempdir.h"

namespace borthentest {

std::string BorthenPath() { return testsupport::BuildDir() + "/borthen/borthen"; }

RunResult RunBorthen(const std::string& dir, const std::vector<std::string>& args, int socketLimitMs,
                     const std::string& prefix) {
    // Inherited settings are removed first, so that the caller's environment can't change a run.
    // The prefix stands directly before the program, which lets "flock tempqwk " wrap it.
    return testsupport::RunProgram(dir,
                                   "unset tavrinbbs ZBL_FIXED_TIME ZBL_FAULT; TZ=UTC ZBL_FIXED_TIME=" +
                                       std::to_string(kFixedNow) + " ZBL_SOCKET_TIMEOUT_MS=" +
                                       std::to_string(socketLimitMs) + " " + prefix,
                                   BorthenPath(), args);
}

bool FtpHub::Start(const std::string& dir, const std::vector<std::string>& users) {
    Stop();
    const std::string portFile = dir + "ftphub.port";
    std::string cmd = "/usr/bin/python3 " + ShellQuote(ZBL_FTPHUB_SCRIPT) + " " + ShellQuote(portFile);
    for (const std::string& u : users) cmd += " " + ShellQuote(u);
    // All three streams are redirected, as a server holding the captured pipe open would keep the
    // call from returning. "echo $!" prints the process ID.
    cmd += " >" + ShellQuote(dir + "ftphub.log") + " 2>&1 </dev/null & echo $!";
    Pid = std::atol(testsupport::CaptureCommand(cmd).c_str());
    if (Pid <= 0) return false;
    // The server writes its port once it listens.
    for (int i = 0; i < 1000; ++i) {
        const std::string text = testsupport::ReadFileBytes(portFile);
        if (!text.empty()) {
            Port = std::atoi(text.c_str());
            return Port > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void FtpHub::Stop() {
    // A repeated call does nothing. The check also keeps "kill 0" from being run, which would
    // signal the whole process group.
    if (Pid > 0) RunChildShell("kill " + std::to_string(Pid) + " 2>/dev/null", ChildOptions{});
    Pid = 0;
    Port = 0;
}

RecQwkNet MakeNet(std::int32_t index, const std::string& name, const std::string& packetId, bool passive,
                  const std::string& login, const std::string& password) {
    RecQwkNet n{};
    n.Index = index;
    n.Name.SetClean(name);
    n.Transport = kQwkTransportFtp;
    n.PacketID.SetClean(packetId);
    n.Passive = passive ? 1 : 0;
    n.Login.SetClean(login);
    n.Password.SetClean(password);
    n.ArchiveID.SetClean("ZIP");
    n.Active = 1;
    return n;
}

QwkTree::QwkTree(const std::string& root) : Root(root), Tree(root) {
    Nets.push_back(MakeNet(1, "Hub One", "HUBONE", true, "one", "pw-one"));
    Nets.push_back(MakeNet(2, "Hub Two", "HUBTWO", false, "two", "pw-two"));
    // This base takes place 1, so the base of network i is number i + 1.
    Tree.AddMessageBase(1, "local");
    Tree.Archives = {testsupport::ZipArchiver()};
}

std::string QwkTree::BasePath(int network) const { return Tree.MsgsDir() + "net" + std::to_string(network); }

std::string QwkTree::HubUser(const RecQwkNet& net) const {
    return net.Login.Str() + ":" + net.Password.Str() + ":" + HubHome(net);
}

bool QwkTree::Write(int hubPort) {
    // Starts at the number of bases present, so a repeated call adds only what is new. With one
    // base and two networks it runs for 1 and 2; the next call starts at 3 and adds nothing.
    for (std::size_t i = Tree.MessageBases.size(); i <= Nets.size(); ++i) {
        RecMessageBase& b = Tree.AddMessageBase(static_cast<std::uint16_t>(i + 1), "net" + std::to_string(i),
                                                "NET" + std::to_string(i), kNetTypeEchomail);
        b.QwkNetwork = static_cast<std::int32_t>(i);
        b.QwkConference = 7;
    }
    for (RecQwkNet& n : Nets) {
        n.Host.SetClean("127.0.0.1:" + std::to_string(hubPort));
        // The empty file makes sure the network's home directory exists.
        if (!testsupport::WriteFileBytes(HubHome(n) + ".keep", "")) return false;
    }
    return Tree.Write() && testsupport::WriteRecords(Tree.DataDir() + "qwknet.dat", Nets);
}

bool WriteHubQwk(const std::string& path, const std::vector<testsupport::QwkTestMessage>& messages) {
    const std::string dir = path + ".d/";
    if (!testsupport::WriteFileBytes(dir + "messages.dat", testsupport::QwkMessageFile("hub packet", messages)))
        return false;
    // With -j the archive holds messages.dat without its directory. The helper directory beside
    // the packet is removed once zip has succeeded.
    const int rc = RunChildShell(std::string(testsupport::kZipProgram) + " -q -j " + ShellQuote(path) + " " +
                                     ShellQuote(dir + "messages.dat") + " && rm -rf " + ShellQuote(dir),
                                 ChildOptions{});
    return rc == 0;
}

bool Unzip(const std::string& zip, const std::string& dir) {
    // With -o existing files are overwritten without a question that would stop the test.
    return RunChildShell(std::string(testsupport::kUnzipProgram) + " -o -qq " + ShellQuote(zip) + " -d " +
                             ShellQuote(dir),
                         ChildOptions{}) == 0;
}

std::vector<std::string> LogTexts(const std::string& log) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t e = log.find("\r\n", pos);
        if (e == std::string::npos) e = log.size();
        const std::string line = log.substr(pos, e - pos);
        // A line of 16 characters or fewer gives an empty text instead of being dropped, so
        // positions still match the log.
        out.push_back(line.size() > 16 ? line.substr(16) : std::string());
        // Without a final line end, e is the size of the log; pos then lies beyond it and the loop
        // ends.
        pos = e + 2;
    }
    return out;
}

}  // namespace borthentest
