#include "keldo/export_echomail.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "bbs/access/access.h"
#include "bbs/access/exportmark.h"
#include "bbs/data/config.h"
#include "bbs/data/errortext.h"
#include "bbs/echomail/export.h"
#include "bbs/fido/fido.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "bbs/outbound/outbound.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "keldo/support.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "ExportEchoMail";
constexpr int kChatNodes = 256;

void EngineLog(std::uint8_t level, char marker, const std::string& text) { WriteLog(level, marker, text); }

// Upper-cased names of the users online on any node.
std::unordered_set<std::string> OnlineUsers() {
    std::unordered_set<std::string> names;
    for (int n = 0; n < kChatNodes; ++n) {
        RecChatNode rec;
        if (ReadChatRecord(static_cast<std::uint8_t>(n), rec) && rec.Active != 0)
            names.insert(UpperStr(rec.UserName.View()));
    }
    return names;
}

class TExportRun {
public:
    TExportRun(TEchoMailLinks& links, bool skipOnline)
        : Writer(TempDir, EngineLog), Links(links), SkipOnline(skipOnline) {
        Writer.LogLevel = Log ? Log->LogLevel : 0;
        if (SkipOnline) Online = OnlineUsers();
    }

    // Every networked base of mbases.dat; false when a stop was asked for.
    bool ScanBases() {
        std::unique_ptr<TFileBuffer> bases;
        if (!OpenMBasesDat(bases, FileOpenMode::OpenExisting)) return true;
        const std::int32_t count = bases->GetRecordCount();
        RecMessageBase base{};
        bool go = true;
        for (std::int32_t i = 0; go && i < count && bases->ReadRecord(&base); ++i) {
            if (ProcessBar) ProcessBar->Update(i + 1, count);
            go = ScanBase(base);
        }
        bases->Close();
        return go;
    }

    std::int32_t Skipped = 0;
    // A Sent attribute or an export mark could not be written: the rest of
    // that base, or all of it, is scanned again.
    bool MarkFailed = false;
    TEchoMailWriter Writer;

private:
    // The scan state of one base.
    struct BaseScan {
        std::int64_t Mark = 0;
        bool Held = false;
        std::int32_t Exported = 0;
    };

    // A message stays for a later run: the mark stops before it. A base
    // without Sent marks cannot look past it (the next run would send the
    // later ones again), so its scan ends there.
    bool Hold(BaseScan& s, std::int64_t number, bool useSent) {
        if (!s.Held) {
            s.Held = true;
            s.Mark = number - 1;
        }
        return useSent;
    }

    bool ScanBase(const RecMessageBase& base) {
        if (base.NetType == kNetTypeLocal) return true;
        const std::string name = RemoveColorCodes(base.Name.View());
        if (base.EchoTag.Empty() && base.NetType != kNetTypeNetmail) {
            // A QWK base without a tag is not FidoNet's.
            if (base.QwkNetwork == 0) WriteLog(1, '!', "  WARNING: No TAG for " + name);
            return true;
        }
        ShowProcessStatus(name, false);
        std::unique_ptr<TJamBase> jam;
        if (OpenMessageBase(jam, base, TempDir, false) != 0 || !jam) return true;
        OwnAddressNumber(base);  // logs a number out of range once

        TBaseLinks baseLinks;
        if (base.NetType != kNetTypeNetmail) {
            baseLinks = ReadBaseLinks(base);
            if (baseLinks.FileState == TBaseLinks::State::Unreadable) {
                WriteLog(1, '!', "  Cannot read " + NodeLinkFileName(base) + "; " + name + " waits for the next run");
                jam->Close();
                return true;
            }
        }

        std::int32_t stored = 0;
        const bool markRead = ReadExportMarkFile(ExportMarkFileName(base), stored);
        BaseScan s;
        s.Mark = stored;
        WriteLog(3, '+', "  Resuming from " + NumToStr(s.Mark + 1) + " in " + base.FileName.Str());

        // A base networked by QWK too: the QWK exchange has the Sent
        // attribute; here the export mark alone says what went out.
        const bool useSent = base.QwkNetwork == 0;
        bool stopped = false;
        const std::int64_t first = std::clamp<std::int64_t>(s.Mark + 1, 0, 0xFFFFFFFFll);
        for (jam->SeekMessage(static_cast<std::uint32_t>(first)); jam->MessageFound(); jam->NextLiveMessage()) {
            if (StopRequested()) {
                stopped = true;
                break;
            }
            if (!ScanMessage(base, *jam, baseLinks, useSent, s)) break;
        }
        jam->Close();

        // Unchanged, the mark is not written again; a missing one is made
        // once the base was looked at.
        if (s.Mark != stored || (!markRead && !stopped)) {
            if (WriteExportMark(base, static_cast<std::int32_t>(s.Mark)) != 0) {
                WriteLog(1, '!', "  ERROR: Unable to write " + ExportMarkFileName(base) + " (I/O error " +
                                     NumToStr(LastIoError) + ")");
                MarkFailed = true;
            }
        }
        if (s.Exported > 0) WriteLog(2, '-', "  " + NumToStr(s.Exported) + " msgs from " + name);
        return !stopped;
    }

    // One live message; false when the base's scan ends here.
    bool ScanMessage(const RecMessageBase& base, TJamBase& jam, const TBaseLinks& baseLinks, bool useSent,
                     BaseScan& s) {
        const std::int64_t number = jam.CurrentMessage();
        jam.ReadHeader();
        if (jam.IoStatus != 0) {
            WriteLog(1, '!', "  Cannot read #" + NumToStr(number) + " in " + base.FileName.Str() +
                                 "; it waits for the next run");
            return Hold(s, number, useSent);
        }
        if (number > s.Mark && !s.Held) s.Mark = number;
        if (!jam.IsLocal() || jam.IsDeleted() || (useSent && jam.IsSent())) return true;

        if (SkipOnline && Online.count(UpperStr(jam.GetFrom())) != 0) {
            WriteLog(2, '-', "  Skip export: " + jam.GetFrom() + " is online");
            ++Skipped;
            return Hold(s, number, useSent);
        }
        const TExportResult r = ExportMessage(jam.GetOrigAddress(), base, jam, Links, Writer, &baseLinks);
        if (r.Outcome == ExportOutcome::NoRoute) {
            WriteLog(1, '!', "  No netmail route " + jam.GetTo() + "@" + AddrToStr(jam.GetDestAddress(), true));
            return Hold(s, number, useSent);
        }
        if (r.Outcome != ExportOutcome::Done) {
            WriteLog(1, '!', "  Export of #" + NumToStr(number) + " in " + base.FileName.Str() +
                                 " failed; it waits for the next run");
            return Hold(s, number, useSent);
        }
        ++s.Exported;
        if (useSent) {
            jam.SetSent(true);
            // It went out and the export mark moves past it; the base is
            // left alone from here on, as after any failed rewrite.
            if (!jam.RewriteHeader()) {
                WriteLog(1, '!', "  ERROR: Unable to mark #" + NumToStr(number) + " in " + base.FileName.Str() +
                                     " sent: " + ErrorCodeText(static_cast<std::int16_t>(jam.IoStatus)) +
                                     "; the rest waits for the next run");
                MarkFailed = true;
                return false;
            }
        }
        StopTestUnitDone();
        return true;
    }

    TEchoMailLinks& Links;
    bool SkipOnline;
    std::unordered_set<std::string> Online;
};

void EndFatal(const std::string& text) {
    ShowProcessStatus(text, true);
    ShowProcessResult(ResultFatal, true);
}

}  // namespace

void ExportEchoMail() {
    ShowProcess("Exporting EchoMail", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);
    SetAsideLeftoverPackets(TempDir, EngineLog);
    EmptyDirExcept(TempDir, "");

    if (!IsDirectory(Config.OutboundPath.Str())) {
        EndFatal("Outbound directory does not exist");
        return;
    }
    const bool skipOnline = !Ini || Ini->ReadBoolean(kSection, "skip_online", true);

    ShowProcessStatus("Waiting for BUSY nodes", false);
    // Held until the bundles and flow files are in place.
    TNodeBusyFlags flags;
    if (!flags.Acquire()) {
        WriteLog(1, '!', "  Cannot export. Some nodes are BUSY");
        EndFatal("Cannot export. Some nodes are BUSY");
        return;
    }

    ShowProcessStatus("Scanning...", false);
    TEchoMailLinks links;
    LoadEchoMailLinks(links, GetTimeSerial(), EngineLog);
    OfferUnsentPackets(links, TempDir, EngineLog);

    TExportRun run(links, skipOnline);
    const bool complete = run.ScanBases();

    CloseLinkPackets(links);
    BundleKeepingUnsent(links, TempDir, EngineLog);
    flags.Release();
    links.clear();

    // A stop is the one way the scan ends early.
    ShowProcessEnd("|15" + NumToStr(run.Writer.EchoCount) + " |07echo, |15" + NumToStr(run.Writer.NetCount) +
                       " |07net, |15" + NumToStr(run.Skipped) + " |07skipped",
                   complete && !run.MarkFailed);
    // New mail that a stopped run did not reach still waits.
    if (complete) RemoveFile(Config.SemaphorePath.Str() + "echomail.out");
}
