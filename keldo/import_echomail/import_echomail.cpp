/*
 * Tosses the files of the inbound directories, oldest first, and bundles the resulting mail for
 * the links. RunImportEchoMail loads the dupe ring, replays the journal into it, takes the busy
 * flags, loads the links and lends ring, journal and links to one TImportRun. ScanInbound passes
 * loose packets to ImportPacket, while ImportBundle unpacks a bundle and feeds its packets to the
 * same method. The returned fate decides whether a file is gone, renamed, moved to bad/ or waits.
 * At the end bases and link packets are closed before the ring is saved, and the journal is
 * dropped only when that save worked.
 */
#include "keldo/import_echomail/import_echomail.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/archive/archive.h"
#include "bbs/areafix/areafix.h"
#include "bbs/data/config.h"
#include "bbs/echomail/dupe.h"
#include "bbs/echomail/export.h"
#include "bbs/fido/fido.h"
#include "bbs/outbound/outbound.h"
#include "keldo/import_echomail/import_state.h"
#include "keldo/import_echomail/journal.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/ini/inireader.h"
#include "lib/log/logroller.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "ImportEchoMail";
constexpr std::size_t kMaxForward = 50;
constexpr std::size_t kMaxTwit = 100;
// In KB, so 64 MB; also used when the setting is zero or negative.
constexpr std::int32_t kDefaultMaxUnpackedKB = 64 * 1024;

void EngineLog(std::uint8_t level, char marker, const std::string& text) { WriteLog(level, marker, text); }

// Plain files of dir with the wanted extension test, oldest first, equal
// times by name.
std::vector<std::string> ListByTime(const std::string& dir, bool (*wanted)(const std::string& name)) {
    std::vector<FsDirEntry> entries;
    FsListDir(dir, entries);
    std::vector<std::pair<std::int64_t, std::string>> files;
    for (FsDirEntry& e : entries)
        if (e.IsPlainFile && wanted(e.Name)) files.emplace_back(e.MTime, std::move(e.Name));
    // Pairs compare by time first and then by name: (100, b), (100, a), (90, c) come out as c, a,
    // b.
    std::sort(files.begin(), files.end());
    std::vector<std::string> names;
    names.reserve(files.size());
    for (auto& f : files) names.push_back(std::move(f.second));
    return names;
}

bool AnyFile(const std::string&) { return true; }
bool IsPktName(const std::string& name) { return UpperStr(ExtractExt(name)) == "PKT"; }

// Expects exactly two upper-case letters. The caller cuts the extension to two, so "mo1" and "MOA"
// both count as bundles.
bool IsBundleExt(const std::string& ext2) {
    static const char* const kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    for (const char* d : kDays)
        if (ext2 == d) return true;
    return false;
}

// "RAR", "ZIP" or "LZH" by the file's first bytes; empty when unknown.
std::string ArchiveTypeByContent(const std::string& path) {
    switch (GetArchiveType(path)) {
    case 'R': return "RAR";
    case 'Z': return "ZIP";
    case 'L': return "LZH";
    default: return "";
    }
}

// A name nothing in dir has: name, else name + "." + n.
std::string FreeNameIn(const std::string& dir, const std::string& name, const std::string& suffix) {
    FsInfo info;
    // With the suffix ".bad", "x.pkt" is tried as "x.pkt.bad", then "x.pkt.1.bad", "x.pkt.2.bad"
    // and so on, so the suffix stays last.
    std::string candidate = dir + name + suffix;
    for (int n = 1; FsStat(candidate, info, false) == 0 && n < 100000; ++n)
        candidate = dir + name + "." + NumToStr(n) + suffix;
    return candidate;
}

// Only shows the failure; the caller must return by itself.
void EndFatal(const std::string& text) {
    ShowProcessStatus(text, true);
    ShowProcessResult(ResultFatal, true);
}

}  // namespace

bool LogWants(std::uint8_t level) { return Log && level <= Log->LogLevel; }

TImportSettings ReadImportSettings() {
    TImportSettings s;
    if (!Ini) return s;
    s.AutoCreate = Ini->ReadBoolean(kSection, "auto_create", false);
    s.StripSeenBy = Ini->ReadBoolean(kSection, "strip_seenby", false);
    s.DupeMsgIndex = Ini->ReadInteger(kSection, "dupe_msg_index", -1);
    s.DupeDbSize = std::max<std::int32_t>(0, Ini->ReadInteger(kSection, "dupe_db_size", 32000));
    s.UnsecureDir = Ini->ReadBoolean(kSection, "unsecure_dir", false);
    s.DefaultRescan = Ini->ReadString(kSection, "default_rescan", "R=250").substr(0, 60);
    const std::int32_t maxKB = Ini->ReadInteger(kSection, "max_unpacked_kb", kDefaultMaxUnpackedKB);
    // Widened to 64 bits before the multiplication: 4194304 KB is 4294967296 bytes, which does not
    // fit in 32 bits.
    s.MaxUnpackedBytes = static_cast<std::uint64_t>(maxKB > 0 ? maxKB : kDefaultMaxUnpackedKB) * 1024;
    // In sequential mode repeated reads of one key walk through its lines. The first empty value
    // ends the list, so entries after a blank one are not read.
    Ini->SetSequential(true);
    while (s.Forward.size() < kMaxForward) {
        std::string v = TrimChar(Ini->ReadString(kSection, "forward", ""), ' ');
        if (v.empty()) break;
        s.Forward.push_back(v.substr(0, 55));
    }
    Ini->SetSequential(true);  // rewinds for the second key
    while (s.Twit.size() < kMaxTwit) {
        std::string v = TrimChar(Ini->ReadString(kSection, "twit", ""), ' ');
        if (v.empty()) break;
        s.Twit.push_back(UpperStr(v.substr(0, 35)));
    }
    // Ini is shared, and later reads such as those in CreateArea expect a plain lookup, so the
    // mode must be switched off again.
    Ini->SetSequential(false);
    return s;
}

// Settings, links, dupe ring and journal are kept as references and must outlive the run.
TImportRun::TImportRun(const TImportSettings& settings, TEchoMailLinks& links, TPKTDupe& dupe, TDupeJournal& journal)
    : Writer(TempDir, EngineLog), Settings(settings), Links(links), Dupe(dupe), Journal(journal) {
    Writer.LogLevel = Log ? Log->LogLevel : 0;
    LoadBases();
    // The range is checked before the cast to 16 bits, since 65536 would otherwise turn into base
    // 0. DupeBase may be filled even when its type is then rejected, so HaveDupeBase is the field
    // to test before using it.
    if (Settings.DupeMsgIndex != -1 && Settings.DupeMsgIndex >= 0 && Settings.DupeMsgIndex <= 0xFFFF &&
        GetMBaseByIndex(static_cast<std::uint16_t>(Settings.DupeMsgIndex), DupeBase) >= 0) {
        if (DupeBase.NetType != kNetTypeLocal)
            WriteLog(1, '!', "  Dupe base (" + RemoveColorCodes(DupeBase.Name.View()) + ") must be local");
        else
            HaveDupeBase = true;
    }
}

void TImportRun::LoadBases() {
    Bases.clear();
    ByTag.clear();
    std::unique_ptr<TFileBuffer> f;
    if (!OpenMBasesDat(f, FileOpenMode::OpenExisting)) return;
    RecMessageBase rec{};
    while (f->ReadRecord(&rec)) AddBase(rec);
    f->Close();
}

void TImportRun::AddBase(const RecMessageBase& base) {
    Bases.push_back(base);
    if (base.NetType != kNetTypeEchomail || base.EchoTag.Empty()) return;
    // An index is stored rather than a pointer, because push_back can move the elements of Bases.
    ByTag.emplace(UpperStr(base.EchoTag.View()), Bases.size() - 1);  // the first wins
}

// The tag must already be upper-cased, as the keys are. The pointer returned is good only until
// the next AddBase or LoadBases.
const RecMessageBase* TImportRun::BaseForTag(const std::string& tag) const {
    auto it = ByTag.find(tag);
    return it == ByTag.end() ? nullptr : &Bases[it->second];
}

std::string TImportRun::SetAside(const std::string& path, const std::string& dir) {
    const std::string bad = dir + "bad/";
    if (!IsDirectory(bad)) CreateDirPath(bad);
    const std::string target = FreeNameIn(bad, ExtractName(path), "");
    if (MoveFileTo(path, target) != 0) {
        WriteLog(1, '!', "  ERROR: Unable to move " + path + " to " + bad);
        return "";
    }
    WriteLog(1, '!', "  Set aside: " + target);
    return target;
}

// "12ab.pkt" becomes "12ab.pkt.bad". Its extension now starts with "BA", which is neither "PK" nor
// a day, so later scans pass over it as unknown.
void TImportRun::MarkBad(const std::string& path) {
    const std::string target = FreeNameIn(ExtractDir(path), ExtractName(path), ".bad");
    if (RenameFileTo(path, target) != 0) {
        WriteLog(1, '!', "  ERROR: Unable to rename " + path + " to " + ExtractName(target));
        return;
    }
    WriteLog(1, '!', "  Renamed to " + ExtractName(target) + " for the sysop to look at");
}

// The directory is listed once, before the first file is handled. Packets that ImportBundle puts
// into it during the scan are therefore not met again until the next run.
bool TImportRun::ScanInbound(const std::string& dir, bool unsecure) {
    Unsecure = unsecure;
    InboundDir = dir;
    WriteLog(3, '!', "  Import from " + dir);
    for (const std::string& name : ListByTime(dir, AnyFile)) {
        if (StopRequested()) return false;
        const std::string ext2 = UpperStr(ExtractExt(name)).substr(0, 2);
        if (ext2 == "PK") {
            const PacketFate fate = ImportPacket(dir + name);
            if (fate == PacketFate::Refused) MarkBad(dir + name);
            // Refused and Kept both count here; an Imported packet needs nothing more, as its file
            // is already deleted.
            if (fate != PacketFate::Imported) ++Counters.Kept;
        } else if (IsBundleExt(ext2)) {
            ImportBundle(dir, name);
        } else {
            WriteLog(3, '!', "  Unknown inbound file " + name);
            continue;
        }
        StopTestUnitDone();
    }
    // Asked once more, so a stop that arrives during the last file also makes the scan count as
    // incomplete.
    return !StopRequested();
}

void TImportRun::ImportBundle(const std::string& dir, const std::string& name) {
    const std::string path = dir + name;
    // The sending link's archiver, by the name its bundles get.
    std::string type;
    // The bundle name each link would use towards each of our own addresses is worked out and
    // compared with this stem. The first match with a non-empty archive type wins; unset own
    // addresses are skipped.
    const std::string stem = UpperStr(RemoveExt(name));
    for (const TEchoMailLinkRec& link : Links) {
        for (int i = 0; i < kNetAddressCount && type.empty(); ++i) {
            const RecNetAddress& own = Config.NetAddress[i];
            if (IsZeroAddress(own)) continue;
            if (UpperStr(ArcmailBundleName(link.Node.Address, own)) == stem) type = link.Node.ArchiveType.Str();
        }
        if (!type.empty()) break;
    }
    // No link claimed the name, or the one that did has no archive type set, so the content
    // decides.
    if (type.empty()) type = ArchiveTypeByContent(path);
    if (type.empty()) {
        WriteLog(2, '!', "  Cannot find arctype for " + name + "; skipping");
        SetAside(path, dir);
        ++Counters.Kept;
        return;
    }

    ShowProcessStatus("Extracting " + name, false);
    std::string cmdLine, work;
    const int code = UnpackToFreshDir(cmdLine, work, TempDir, path, type, "*.pkt", Settings.MaxUnpackedBytes);
    if (work.empty()) {
        // Not the bundle's fault: it waits for the next run.
        WriteLog(1, '!', "  ERROR: Unable to make a work directory in " + TempDir + "; " + name + " waits");
        ++Counters.Kept;
        return;
    }
    if (!cmdLine.empty()) WriteLog(3, '-', "  " + cmdLine);
    // Only plain *.pkt files directly in the fresh directory are taken.
    std::vector<std::string> packets;
    // Packets are listed only after exit code 0, so what a failed unpacking left behind is never
    // tossed. A bundle with no packets in it takes the same path as a failure.
    if (code == 0) packets = ListByTime(work, IsPktName);
    if (packets.empty()) {
        // The exit code is logged only when the archiver really ran; otherwise it would say
        // nothing about the bundle.
        if (code != 0 && code != kArchiverNotRun)
            WriteLog(2, '!', "  Unpacking " + name + " failed (exit code " + NumToStr(code) + ")");
        WriteLog(2, '!', "  Unable to extract bundle; skipping");
        RemoveTree(work);
        SetAside(path, dir);
        ++Counters.Kept;
        return;
    }

    std::vector<std::string> refused, waiting;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // A stop leaves the packets not yet tossed in the inbound.
        if (StopRequested()) {
            // With three packets and a stop noticed after the first, i is 1 and the second and
            // third are added to those already waiting.
            waiting.insert(waiting.end(), packets.begin() + static_cast<std::ptrdiff_t>(i), packets.end());
            break;
        }
        const PacketFate fate = ImportPacket(work + packets[i]);
        if (fate == PacketFate::Refused) refused.push_back(packets[i]);
        if (fate == PacketFate::Kept) waiting.push_back(packets[i]);
    }
    // A packet that waits goes into the inbound as a loose packet, tried
    // again by the next run; refused ones go with the bundle into bad/.
    bool keepBundle = false;
    for (const std::string& p : waiting) {
        // The bundle's stem goes in front to keep packets of different bundles apart: "12cd.pkt"
        // from "00ab.mo1" becomes "00ab-12cd.pkt".
        const std::string target = FreeNameIn(dir, RemoveExt(name) + "-" + RemoveExt(p), ".pkt");
        if (MoveFileTo(work + p, target) != 0) {
            WriteLog(1, '!', "  ERROR: Unable to keep " + p + " of " + name + "; the bundle stays");
            // The work directory is removed below, so the bundle is then the only place that still
            // has this packet.
            keepBundle = true;
        } else {
            WriteLog(2, '!', "  " + p + " of " + name + " waits in the inbound as " + ExtractName(target));
        }
        ++Counters.Kept;
    }
    // Refused packets are still in the work directory and must be moved before RemoveTree. The
    // bundle is deleted only when nothing was refused and every waiting packet found its place in
    // the inbound. Bundle and refused packets together add one to Kept, while each waiting packet
    // was counted by itself.
    if (!refused.empty()) {
        SetAside(path, dir);
        for (const std::string& p : refused) SetAside(work + p, dir);
        ++Counters.Kept;
    } else if (!keepBundle) {
        if (!RemoveFile(path)) WriteLog(1, '!', "  ERROR: Unable to delete " + path);
    }
    RemoveTree(work);
}

void RunImportEchoMail() {
    ShowProcess("Importing EchoMail", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);
    // The temp directory is cleared before anything of this run is put there, so its contents do
    // not survive the start of a run.
    EmptyDirExcept(TempDir, "");
    // Work directories a killed run left behind.
    std::vector<FsDirEntry> leftovers;
    FsListDir(TempDir, leftovers);
    for (const FsDirEntry& e : leftovers)
        if (e.IsDir && e.Name.rfind("unpack.", 0) == 0) RemoveTree(TempDir + e.Name + "/");

    const std::string inbound = AddPathDelim(Config.InboundPath.Str());
    const std::string unsecure = AddPathDelim(Config.UnsecureInbound.Str());
    if (Config.InboundPath.Empty() || !IsDirectory(inbound)) {
        EndFatal("Inbound path does not exist");
        return;
    }
    const TImportSettings settings = ReadImportSettings();
    // Looked at only when it is to be scanned.
    if (settings.UnsecureDir && (Config.UnsecureInbound.Empty() || !IsDirectory(unsecure))) {
        EndFatal("Unsecured path does not exist");
        return;
    }

    TPKTDupe dupe(settings.DupeDbSize);
    // A ring that cannot be read is logged and does not end the run.
    if (const std::uint16_t r = dupe.Load(); r != 0)
        WriteLog(1, '!', "  ERROR: Unable to read " + dupe.FileName() + " (I/O error " + NumToStr(r) + ")");
    TDupeJournal journal(Config.DataPath.Str() + kDupeJournalName);
    if (const std::int32_t n = journal.Recover(dupe); n > 0)
        WriteLog(1, '!', "  " + NumToStr(n) + " msgs were tossed by a run that did not end; they are not tossed again");

    ShowProcessStatus("Waiting for BUSY nodes", false);
    TNodeBusyFlags flags;
    if (!flags.Acquire()) {
        for (const std::string& busy : flags.Busy()) WriteLog(1, '!', "  Node busy: " + busy + ".bsy");
        WriteLog(1, '!', "  Cannot import. Some nodes are BUSY");
        // The keys just recovered are in the ring, so they are saved even though nothing is
        // imported. If the save fails the journal stays, and the next run recovers them again.
        if (const std::uint16_t r = dupe.Save(); r == 0) journal.Finish();
        EndFatal("Cannot import. Some nodes are BUSY");
        return;
    }

    TEchoMailLinks links;
    LoadEchoMailLinks(links, GetTimeSerial(), EngineLog);
    OfferUnsentPackets(links, TempDir, EngineLog);

    TImportRun run(settings, links, dupe, journal);
    // Each request gets a fresh context over the run's own writer and link table, so changes to
    // the links reach the packets that follow.
    run.AreaFix = [](TPKTReader& reader, TEchoMailWriter& writer, TEchoMailLinks& table, const std::string& rescan,
                     bool fromUnsecure) {
        TAreaFixContext ctx(writer, table);
        ctx.DefaultRescan = rescan;
        ctx.Unsecure = fromUnsecure;
        return HandleAreaFixRequest(reader, ctx);
    };
    bool complete = run.ScanInbound(inbound, false);
    // The unsecure inbound is scanned only when the first scan ran to its end without a stop.
    if (complete && settings.UnsecureDir) complete = run.ScanInbound(unsecure, true);
    if (!complete) WriteLog(1, '!', "  Stop requested: the remaining files wait for the next run");

    run.Finish();
    CloseLinkPackets(links);
    // Until this save succeeds the journal is the lasting record of what was tossed. After a
    // failure it is left in place, so the next run can put the keys back into the ring.
    if (const std::uint16_t r = dupe.Save(); r != 0)
        WriteLog(1, '!', "  ERROR: Unable to write " + dupe.FileName() + " (I/O error " + NumToStr(r) + ")");
    else
        journal.Finish();

    // With neither netmail nor echomail written for a link, bundling is skipped.
    if (run.Writer.NetCount + run.Writer.EchoCount > 0) {
        ShowProcessStatus("Bundling Messages", false);
        BundleKeepingUnsent(links, TempDir, EngineLog);
    }
    const TImportCounters& c = run.Counters;
    std::string result = "|15" + NumToStr(c.Echo) + " |07echo, |15" + NumToStr(c.Net) + " |07net, |15" +
                         NumToStr(c.Dupes) + " |07dupes, |15" + NumToStr(run.Writer.NetCount + run.Writer.EchoCount) +
                         " |07tossed";
    if (c.Bad > 0) result += ", |15" + NumToStr(c.Bad) + " |07bad";
    ShowProcessStatus(result, true);
    ShowProcessResult(complete ? ResultDone : ResultWarning, true);
    // A stopped run leaves the semaphore file, since inbound files may still be waiting.
    if (complete) RemoveFile(Config.SemaphorePath.Str() + "echomail.in");
    // The busy flags are held until after bundling, so the nodes stay reserved while their
    // outbound files change.
    flags.Release();
    links.clear();
}
