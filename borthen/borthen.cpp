/*
 * Runs the poller from the command line: it picks the networks and the operation, then hands each
 * active network to the exchange, export or import function. Configuration is loaded first,
 * because the log path and the work directory both come from it. The work directory is then
 * created and locked before any operation may empty it. A stop request is looked at before each
 * network in an ALL run and once more at the end, where it decides the exit code.
 */
#include "borthen/borthen.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bbs/archive/archive.h"
#include "bbs/data/config.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/clock.h"
#include "lib/platform/signals.h"
#include "lib/platform/socket.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

// Empty until BorthenMain sets it. It ends in a slash, so file names are appended directly.
std::string WorkDir;

namespace {

const char* const kUsage[] = {
    "Syntax: BORTHEN [ALL]",
    "                [Qwk Network Index]",
    "",
    "                [EXPORT] [Index/ALL] [PATH TO CREATE REP]",
    "                [IMPORT] [Index/ALL] [PATH OF QWK PACKET]",
    "",
    "Ex: BORTHEN ALL                    - Exchange with ALL QWK hubs via FTP",
    "    BORTHEN 1                      - Exchange with only Qwk Network #1",
    "    BORTHEN 1 EXPORT /bbs/qwknet   - Create REP packet in /bbs/qwknet",
    "    BORTHEN ALL IMPORT /bbs/qwknet - Import QWK packets from /bbs/qwknet",
    "",
    "NOTE: To exchange mail its as simple as \"borthen all\" and Tavrin will",
    "      export QWK messages, exchange via FTP, and import new messages.  The",
    "      export and import functions are only provided for systems that may",
    "      want to use an alternative transport method.",
};

// Flushes after each line, so progress shows at once even when stdout is a pipe or a file.
void ConsoleLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The directory matters only to export and import; an exchange works in WorkDir alone.
void RunOperation(PollOperation op, const RecQwkNet& net, const std::string& directory) {
    switch (op) {
        case PollOperation::Exchange: ExchangeNetwork(net); break;
        case PollOperation::Export: ExportNetworkPacket(net, directory); break;
        case PollOperation::Import: ImportNetworkPacket(net, directory); break;
    }
}

}  // namespace

// Needs a loaded Config for the log path, which is why the two load failures in BorthenMain go to
// the console only.
void LogLine(std::uint8_t level, const std::string& text) {
    if (level < 3) ConsoleLine(text);
    const std::string stamp = FormatDatePattern(NowDateTime(), "NNN DD HH:II:SS");
    AppendTextLine(Config.LogsPath.Str() + "borthen.log", stamp + " " + text);  // a failing append is ignored
}

void LogFtpDialogue(bool sent, const std::string& text) { LogLine(3, (sent ? "S:" : "R:") + text); }

// The static flag keeps the log to one line however often the steps ask. With signal 15 that line
// reads "Stop requested by signal 15; no further step is begun"; with signal number 0 the signal
// part is left out.
bool Stopping() {
    static bool logged = false;
    if (!StopRequested()) return false;
    if (!logged) {
        logged = true;
        const int signo = StopSignal();
        LogLine(1, "Stop requested" + (signo != 0 ? " by signal " + NumToStr(signo) : std::string()) +
                       "; no further step is begun");
    }
    return true;
}

void ClearWorkDir() {
    std::vector<FsDirEntry> entries;
    // With an empty WorkDir the names below would be relative to the current directory, so nothing
    // is deleted then.
    if (WorkDir.empty() || FsListDir(WorkDir, entries) != 0) return;
    for (const FsDirEntry& e : entries) {
        if (e.IsDir)
            RemoveTree(WorkDir + e.Name);
        else
            FsRemoveFile(WorkDir + e.Name);
    }
}

int BorthenMain(int argc, char** argv) {
    // Test seam: a run at a fixed local time gives reproducible logs.
    if (const char* fixed = std::getenv("ZBL_FIXED_TIME"); fixed && *fixed)
        ClockFixNow(std::strtoll(fixed, nullptr, 10));
    const std::uint8_t loaded = LoadConfig(true, Config, false);
    if (loaded == kConfigNotFound) {
        ConsoleLine("Unable to read TAVRIN.DAT");
        return 1;
    }
    if (loaded == kConfigWrongVersion) {
        ConsoleLine("Data file version mismatch");
        return 1;
    }
    ConsoleLine("");
    LogLine(1, kBorthenStartup);
    ConsoleLine("");

    WorkDir = Config.SystemPath.Str() + "tempqwk/";
    CreateDirPath(WorkDir);

    const std::string selector = UpperStr(TrimChar(argc > 1 ? argv[1] : "", ' '));
    const std::string second = UpperStr(argc > 2 ? argv[2] : "");
    // Any other second word, or none, selects the exchange.
    const PollOperation op = second == "EXPORT"   ? PollOperation::Export
                             : second == "IMPORT" ? PollOperation::Import
                                                  : PollOperation::Exchange;
    // Unlike the two words before it, the path keeps its case, since Linux file names depend on
    // it.
    const std::string directory = AddPathDelim(NativePath(argc > 3 ? argv[3] : ""));

    std::int64_t number = 0;
    if (selector != "ALL") {
        number = StrToNum(selector);
        // The upper bound makes the later cast to int32 exact: 2147483647 passes, 2147483648 is
        // refused.
        if (number <= 0 || number > 0x7FFFFFFF) {
            LogLine(1, "Invalid command line: \"" + selector + "\"");
            ConsoleLine("");
            for (const char* line : kUsage) ConsoleLine(line);
            return 0;
        }
    }

    // Two runs never share the work directory.
    DirLock lock;
    // The lock object lives until BorthenMain returns and so covers every operation. It comes
    // before the first of them because they call ClearWorkDir, which would delete another run's
    // files.
    if (!lock.Lock(WorkDir)) {
        LogLine(1, "Work directory " + WorkDir + " is in use by another run; nothing done");
        return 0;
    }

    if (selector == "ALL") {
        std::unique_ptr<TFileBuffer> f;
        if (OpenBufferedFile(f, QwkNetDatPath(), 8192, kQwkNetRecSize, FileOpenMode::OpenExisting, AccessShared)) {
            // The whole list is read and the file closed before the first network is served, so
            // qwknet.dat is not held open during slow FTP sessions.
            std::vector<RecQwkNet> nets;
            RecQwkNet net{};
            while (!f->AtEnd() && f->ReadRecord(&net)) nets.push_back(net);
            f->Close();
            for (const RecQwkNet& n : nets) {
                if (Stopping()) break;
                if (n.Active != 0) RunOperation(op, n, directory);
            }
        }
    } else {
        RecQwkNet net{};
        // An unknown or inactive network is passed over without a message.
        if (GetQwkNetByIndex(static_cast<std::int32_t>(number), net) && net.Active != 0)
            RunOperation(op, net, directory);
    }
    // A run that was asked to stop ends with the code of the signal.
    return Stopping() ? StopExitCode() : 0;
}
