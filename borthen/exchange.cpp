// The three operations for one network: the FTP exchange with the hub,
// the REP export into a directory, the QWK import from one.
#include <memory>

#include "bbs/archive/archive.h"
#include "bbs/data/config.h"
#include "bbs/qwk/qwkengine.h"
#include "borthen/borthen.h"
#include "lib/files/files.h"
#include "lib/net/ftpclient.h"
#include "lib/text/strings.h"

namespace {

RecUser NetworkUser(const RecQwkNet& net) {
    RecUser u{};
    u.Handle.SetClean(net.Login.View());
    u.QwkNetwork = net.Index;
    return u;
}

std::unique_ptr<TQWKEngine> MakeEngine(const RecQwkNet& net) {
    auto e = std::make_unique<TQWKEngine>(WorkDir, net.PacketID.Str(), NetworkUser(net), 999);
    e->NetworkMode = true;
    e->Extended = net.LongHeaders != 0;
    return e;
}

// The archiver's exit code decides: anything but 0 is no archive.
bool Pack(const RecQwkNet& net, const std::string& archive) {
    std::string cmd;
    return RunArchiver(cmd, WorkDir, archive, net.ArchiveID.Str(), WorkDir + "*", kArchiverPack) == 0 &&
           IsPlainFile(archive);
}

bool Unpack(const RecQwkNet& net, const std::string& archive) {
    std::string cmd;
    return RunArchiver(cmd, WorkDir, archive, net.ArchiveID.Str(), "*", kArchiverUnpack) == 0;
}

void ResetMarks(TQWKEngine& engine) {
    LogLine(1, "Send of REP failed; reseting export pointers");
    engine.ResetExportPointers();
}

// A failure that a stop caused is the stop's, and told as such.
void Failed(const std::string& line) {
    if (!Stopping()) LogLine(1, line);
}

void ImportPacket(TQWKEngine& engine) {
    if (engine.ProcessPacket(true))
        LogLine(1, "Imported " + NumToCommaStr(engine.Imported) + " messages (" + NumToCommaStr(engine.Failed) +
                       " failed)");
    else
        LogLine(1, "Unable to find QWK packet");
}

}  // namespace

void ExchangeNetwork(const RecQwkNet& net) {
    if (net.Transport != kQwkTransportFtp || net.PacketID.Empty() || net.ArchiveID.Empty()) return;
    LogLine(1, "Exchanging Mail for " + net.Name.Str());
    ClearWorkDir();
    const std::string id = net.PacketID.Str();
    const std::string rep = WorkDir + id + ".rep";

    auto engine = MakeEngine(net);
    bool built = engine->CreatePacket(true);
    if (!built) LogLine(1, "Unable to build " + id + ".rep (error " + NumToStr(engine->BuildError) + ")");
    if (built && !Pack(net, rep)) {
        LogLine(1, "Unable to pack " + id + ".rep");
        built = false;
    }
    LogLine(1, "Exported @" + id + ".rep -> " + NumToCommaStr(engine->MsgCount) + " msgs ");
    // A stop is looked at between the steps with the hub; the local ones
    // (building the REP, resetting its marks, importing a packet that
    // arrived whole: the hub may not keep it) always run to their end.
    const bool stopped = Stopping();
    if (!stopped) LogLine(1, "Connecting via FTP to " + net.Host.Str());
    const bool toSend = built && engine->MsgCount > 0;
    // An empty REP, or one that did not build, is not sent.
    if (!toSend) ClearWorkDir();

    bool sent = false;
    if (!stopped) {
        TFTPClient ftp("0.0.0.0");
        ftp.StatusCallback = LogFtpDialogue;
        if (!ftp.OpenConnection(net.Host.Str())) {
            Failed("Unable to connect");
        } else {
            LogLine(1, "Connected");
            if (!ftp.Authenticate(net.Login.Str(), net.Password.Str())) {
                Failed("Authentication failed");
            } else if (!Stopping()) {
                LogLine(1, "Logged in as " + net.Login.Str());
                const bool passive = net.Passive != 0;
                if (toSend) {
                    LogLine(1, "Sending reply packet: " + id + ".rep");
                    const std::uint8_t r = ftp.SendFile(passive, rep, id + ".rep");
                    if (r == kFtpDone)
                        sent = true;
                    else if (r == kFtpNoData)
                        Failed("Unable to open data connection");
                    else
                        Failed("Failed");
                }
                if (!Stopping()) {
                    LogLine(1, "Downloading QWK packet");
                    const std::string qwk = WorkDir + id + ".qwk";
                    const std::uint8_t g = ftp.GetFile(passive, qwk);
                    if (g == kFtpDone) {
                        LogLine(1, "OK: " + id + ".qwk" + " (" + NumToCommaStr(SizeOfFile(qwk)) + " bytes)");
                    } else if (g == kFtpNoData) {
                        Failed("Unable to open data connection");
                    } else if (g == kFtpNotThere) {
                        LogLine(1, "Packet does not exist on remote: " + id + ".qwk");
                        LogLine(1, "Response: " + ftp.ResultText);
                    } else {
                        Failed("Failed");
                    }
                }
            }
        }
        // No QUIT: closing the connection ends the session.
    }
    if (engine->MsgCount > 0 && !sent) ResetMarks(*engine);

    const std::string qwk = RealCaseName(WorkDir + id + ".qwk");
    if (IsPlainFile(qwk)) {
        if (!Unpack(net, qwk)) {
            LogLine(1, "Unable to unpack " + ExtractName(qwk));
        } else {
            FsRemoveFile(qwk);
            LogLine(1, "Importing QWK packet:");
            ImportPacket(*engine);
        }
    }
    engine.reset();
    ClearWorkDir();
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ExportNetworkPacket(const RecQwkNet& net, const std::string& directory) {
    if (net.PacketID.Empty()) {
        LogLine(1, "Not Packet ID defined for network");
        return;
    }
    const std::string id = net.PacketID.Str();
    const std::string target = directory + id + ".rep";
    LogLine(1, "Exporting " + target);
    // Packing into an existing REP would replace the messages it holds.
    FsInfo info;
    if (FsStat(target, info, false) == 0 && info.Exists) {
        LogLine(1, target + " exists; not exported");
        return;
    }
    ClearWorkDir();
    auto engine = MakeEngine(net);
    bool ok = engine->CreatePacket(true);
    if (!ok) LogLine(1, "Unable to build " + id + ".rep (error " + NumToStr(engine->BuildError) + ")");
    if (ok && engine->MsgCount > 0 && !Pack(net, target)) {
        LogLine(1, "Unable to pack " + target);
        // Whatever the archiver left there is no REP (the name was free
        // before): nothing may carry it to the hub.
        FsRemoveFile(target);
        ok = false;
    }
    if (!ok && engine->MsgCount > 0) {
        LogLine(1, "Export of REP failed; reseting export pointers");
        engine->ResetExportPointers();
    }
    ClearWorkDir();
    LogLine(1, "Exported " + NumToCommaStr(ok ? engine->MsgCount : 0) + " messages");
}

void ImportNetworkPacket(const RecQwkNet& net, const std::string& directory) {
    const std::string source = directory + net.PacketID.Str() + ".qwk";
    LogLine(1, "Importing " + source);
    ClearWorkDir();
    const std::string found = RealCaseName(source);
    if (!IsPlainFile(found) || !Unpack(net, found)) {
        ClearWorkDir();
        LogLine(1, "Unable to find QWK packet");
        return;
    }
    auto engine = MakeEngine(net);
    ImportPacket(*engine);
}
