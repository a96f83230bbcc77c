/*
 * Claims new file names, builds the link table from echonode.dat, takes each link's temporary
 * packet from creation to its end bytes, and holds the busy flags of the active nodes. A link is
 * loaded first; OpenLinkPacket then claims a name and adds an entry to Packets, the caller writes
 * through OutPacket, and CloseLinkPacket marks that last entry complete or not. TNodeBusyFlags
 * works apart from the link table and reads the node file itself on Acquire.
 */
#include <algorithm>
#include <utility>

#include "bbs/access/access.h"
#include "bbs/outbound/claim.h"
#include "bbs/outbound/outbound.h"
#include "lib/files/files.h"
#include "lib/platform/busyfile.h"
#include "lib/platform/clock.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

constexpr std::int32_t kEchoNodeBufSize = 8192;
// Serials step every hundredth of a second; a handful of tries always finds one.
constexpr int kClaimTries = 20;

// Calls visit for every active record of echonode.dat; false when the
// file cannot be opened.
template <typename Visit>
bool ForEachActiveNode(Visit visit) {
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, EchoNodeDatPath(), kEchoNodeBufSize, kEchoNodeRecSize, FileOpenMode::OpenExisting,
                          AccessShared, 0))
        return false;
    RecEchoNode rec;
    while (f->ReadRecord(&rec))
        if (rec.Active != 0) visit(rec);
    f->Close();
    return true;
}

}  // namespace

// Every flag AcquireBusyFlag took is on the owned-flag table of the signal
// path, which removes a flag only while its name still holds our file.
void ReleaseNodeBusyFlagsFromSignal() { RemoveOwnedFlagsFromSignal(); }

std::string ClaimFreshName(const std::string& dir, const std::string& stem, const std::string& ext) {
    std::string s = stem;
    // The first try uses the given stem and the other 19 a fresh serial each, so a caller that
    // goes on using the stem must read it back from the returned path.
    for (int i = 0; i < kClaimTries; ++i) {
        std::string path = dir + s + ext;
        std::uint16_t rc = FsCreateExclusive(path, "");
        if (rc == IoOk) return path;
        // Only a taken name is a reason to try another one; any other error goes to the caller at
        // once.
        if (rc != IoFileExists) {
            LastIoError = rc;
            return std::string();
        }
        s = GetTimeSerial();
    }
    LastIoError = IoFileExists;
    return std::string();
}

// ---- Links ----------------------------------------------------------------------

void LoadEchoMailLinks(TEchoMailLinks& links, const std::string& packetName, const OutboundLog& log) {
    links.clear();
    ForEachActiveNode([&](const RecEchoNode& rec) {
        TEchoMailLinkRec link;
        link.Node = rec;
        // Links with an archiver share one stem and differ by the node index in the extension:
        // stem 12ab with nodes 3 and 7 gives 12ab.3 and 12ab.7.
        link.PacketName = rec.ArchiveType.Empty() ? GetTimeSerial() : packetName;
        links.push_back(std::move(link));
    });
    if (!log) return;
    log(3, '-', "LINKS:");
    for (const auto& link : links)
        log(3, '-',
            "  Node " + NumToStr(link.Node.Index) + " " + AddrToStr(link.Node.Address, true) + "@" +
                link.Node.Domain.Str());
}

std::string LinkPacketPath(const TEchoMailLinkRec& link, const std::string& tempDir) {
    return tempDir + link.PacketName + "." + NumToStr(link.Node.Index);
}

bool OpenLinkPacket(TEchoMailLinkRec& link, const std::string& tempDir) {
    if (link.OutPacket) CloseLinkPacket(link);
    if (link.PacketName.empty()) link.PacketName = GetTimeSerial();
    const std::string ext = "." + NumToStr(link.Node.Index);
    std::string path = ClaimFreshName(tempDir, link.PacketName, ext);
    if (path.empty()) return false;
    // The claim may have settled on another stem, and LinkPacketPath must name the file that is
    // really open.
    link.PacketName = ExtractName(RemoveExt(path));
    auto f = std::make_unique<TFileBuffer>(kTempPacketBufSize);
    if (!f->Open(path, 1, FileOpenMode::OpenExisting, AccessShared)) {
        // Saved across the removal, so that the caller sees why the open failed and not how the
        // removal went.
        std::uint32_t keep = LastIoError;
        FsRemoveFile(path);
        LastIoError = keep;
        return false;
    }
    link.OutPacket = std::move(f);
    link.Packets.push_back(TTempPacket{ExtractName(path), false});
    return true;
}

bool CloseLinkPacket(TEchoMailLinkRec& link, bool freshName) {
    bool ok = true;
    if (link.OutPacket) {
        static const std::uint8_t kEnd[2] = {0, 0};
        ok = link.OutPacket->WriteBlock(kEnd, 2);
        // Close stands left of && so that the file is closed even when the end bytes could not be
        // written.
        ok = link.OutPacket->Close() && ok;
        // OpenLinkPacket adds its entry together with OutPacket, so the last entry is the packet
        // being closed.
        if (!link.Packets.empty()) link.Packets.back().Complete = ok;
        link.OutPacket.reset();
    }
    if (freshName) link.PacketName = GetTimeSerial();
    return ok;
}

bool CloseLinkPackets(TEchoMailLinks& links) {
    bool ok = true;
    // The call stands left of && so that one failure does not leave the later links open.
    for (auto& link : links) ok = CloseLinkPacket(link) && ok;
    return ok;
}

// ---- Node busy flags ------------------------------------------------------------

TNodeBusyFlags::TNodeBusyFlags(BusySleeper sleeper) : sleep_(std::move(sleeper)) {
    if (!sleep_) sleep_ = [](std::uint32_t ms) { ClockSleepMs(ms); };
}

TNodeBusyFlags::~TNodeBusyFlags() { Release(); }

bool TNodeBusyFlags::Acquire() {
    Release();
    busy_.clear();
    std::vector<std::string> wanted;
    ForEachActiveNode([&](const RecEchoNode& rec) {
        const std::string dir = OutboundDirectory(rec);
        CreateDirPath(dir);  // a directory that cannot be made leaves the flag busy
        std::string base = dir + OutboundBaseName(rec.Address);
        // Two records of one address share the flag: taken once.
        if (std::find(wanted.begin(), wanted.end(), base) == wanted.end()) wanted.push_back(std::move(base));
    });
    for (int pass = 1; !wanted.empty(); ++pass) {
        std::vector<std::string> still;
        for (auto& base : wanted) {
            BusyFlagId id;
            if (AcquireBusyFlag(base, id))
                held_.push_back(Held{base, id, -1});
            else
                still.push_back(std::move(base));
        }
        wanted.swap(still);
        if (wanted.empty()) break;
        // The last pass gives up without a pause: 60 passes have at most 59 pauses between them,
        // about 59 seconds at 1000 ms. Flags already taken stay held through the pauses.
        if (pass >= kNodeBusyPasses || StopRequested()) {
            busy_ = std::move(wanted);
            Release();
            return false;
        }
        sleep_(kNodeBusyPauseMs);
    }
    return true;
}

void TNodeBusyFlags::Release() {
    for (auto& h : held_) ReleaseBusyFlag(h.Base, h.Id);
    held_.clear();
}
