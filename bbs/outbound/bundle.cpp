#include <algorithm>
#include <set>
#include <utility>

#include "bbs/access/access.h"
#include "bbs/archive/archive.h"
#include "bbs/outbound/claim.h"
#include "bbs/outbound/outbound.h"
#include "lib/files/files.h"
#include "lib/platform/busyfile.h"
#include "lib/platform/clock.h"
#include "lib/platform/process.h"
#include "lib/text/strings.h"

namespace {

constexpr std::int32_t kPacketHeaderSize = 58;
// Sequence characters a bundle name can take: 0-9 and a-y.
constexpr int kBundleSeqCount = 35;

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The sending system of a packet, from its header. A sender that is a
// point writes 65535 as its net and its real net in the auxiliary field.
bool ReadPacketOrigin(const std::string& path, RecNetAddress& origin) {
    TFileBuffer f(kPacketHeaderSize);
    if (!f.Open(path, 1, FileOpenMode::OpenExisting, AccessShared)) return false;
    unsigned char h[kPacketHeaderSize];
    const bool whole = f.ReadBytes(h, kPacketHeaderSize) == kPacketHeaderSize;
    f.Close();
    if (!whole) return false;
    origin = RecNetAddress{};
    origin.Zone = Le16(h + 34) != 0 ? Le16(h + 34) : Le16(h + 46);
    origin.Net = Le16(h + 20);
    origin.Node = Le16(h + 0);
    const bool typePlus = Le16(h + 44) == 1 && Le16(h + 40) == 256;
    if (typePlus && Le16(h + 50) != 0 && origin.Net == 65535) origin.Net = Le16(h + 38);
    return true;
}

bool IsBundleSeq(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// Whole kilobytes above 90 % of the node's limit; no limit when 0.
bool OverBundleLimit(std::int64_t bytes, std::uint16_t maxKB) {
    return maxKB != 0 && (bytes / 1024) * 10 > static_cast<std::int64_t>(maxKB) * 9;
}

int TodayWeekday() {
    LocalClockTime lt;
    if (!ClockToLocal(ClockNowSeconds(), lt)) return 0;
    return lt.weekday;
}

struct BundleChoice {
    std::string Path;
    bool Created = false;  // an empty file this run made for the new bundle
};

// The day's bundle for the node: the stored sequence character while the
// weekday is the same and the bundle is still there and below the size
// limit, else the next one. A name that is taken by something else (an
// emptied file, a full bundle, not a plain file) moves the sequence on; a
// new bundle's name is created exclusively. node receives the weekday and
// sequence character chosen.
bool ChooseBundle(RecEchoNode& node, const std::string& outDir, const std::string& stem, int today,
                  BundleChoice& out) {
    char seq = IsBundleSeq(node.BundleSeq) ? static_cast<char>(node.BundleSeq) : '0';
    auto name = [&](char c) { return outDir + stem + "." + BundleDayLetters(today) + c; };
    if (node.BundleWeekday != today) {
        node.BundleWeekday = static_cast<std::uint8_t>(today);
        seq = '0';
    } else {
        std::int64_t size = SizeOfFile(name(seq));
        if (size == 0 || OverBundleLimit(size, node.MaxBundleKB)) seq = NextBundleChar(seq);
    }
    for (int i = 0; i < kBundleSeqCount; ++i, seq = NextBundleChar(seq)) {
        const std::string path = name(seq);
        FsInfo info;
        if (FsStat(path, info, false) != IoOk || !info.Exists) {
            std::uint16_t rc = FsCreateExclusive(path, "");
            if (rc == IoFileExists) continue;
            if (rc != IoOk) return false;
            out = BundleChoice{path, true};
        } else if (info.IsPlainFile && info.Size > 0 && !OverBundleLimit(info.Size, node.MaxBundleKB)) {
            out = BundleChoice{FsResolvePath(path), false};
        } else {
            continue;
        }
        node.BundleSeq = static_cast<std::uint8_t>(seq);
        return true;
    }
    return false;
}

class Bundler {
public:
    Bundler(const std::string& tempDir, const OutboundLog& log) : temp_(tempDir), log_(log), today_(TodayWeekday()) {}

    void Packet(const TTempPacket& p, std::int32_t index);
    BundleResult Result;

private:
    void Log(std::uint8_t level, char marker, const std::string& text) const {
        if (log_) log_(level, marker, text);
    }
    void Keep(const std::string& why) {
        ++Result.Kept;
        Log(1, '!', why);
    }
    void List(const RecEchoNode& node, const std::string& flow, const std::string& file) {
        if (AddToFlowFile(node.Address, flow, file, log_) != FlowResult::Failed) return;
        ++Result.FlowFailures;
        Log(1, '!', "  ERROR: Unable to update " + flow + "; " + file + " is not listed");
    }
    bool SendUnpacked(const RecEchoNode& node, const std::string& source, const std::string& outDir,
                      const std::string& flow);
    bool Pack(const BundleChoice& bundle, const std::string& archiveType, const std::string& packet, int& code);

    std::string temp_;
    const OutboundLog& log_;
    int today_;
    // Members packed into each bundle in this run: a second packet of the
    // same name would replace the first inside the archive.
    std::set<std::pair<std::string, std::string>> members_;
};

bool Bundler::SendUnpacked(const RecEchoNode& node, const std::string& source, const std::string& outDir,
                           const std::string& flow) {
    const std::string name = ExtractName(source);
    std::string dest = ClaimFreshName(outDir, RemoveExt(name), ".pkt");
    if (dest.empty() || MoveFileTo(source, dest) != 0) {
        if (!dest.empty()) FsRemoveFile(dest);
        Keep("  ERROR: Unable to move " + name + " into " + outDir + "; left in " + temp_);
        return false;
    }
    ++Result.Listed;
    List(node, flow, dest);
    return true;
}

bool Bundler::Pack(const BundleChoice& bundle, const std::string& archiveType, const std::string& packet,
                   int& code) {
    code = kArchiverNotRun;
    std::string work;
    if (!MakeFreshWorkDir(temp_, "bundle.", work)) return false;
    // The archiver works on a copy: a failure half-way leaves the bundle
    // in the outbound as it was.
    const std::string copy = work + ExtractName(bundle.Path);
    bool ok = bundle.Created || CopyFileTo(bundle.Path, copy, true);
    if (ok) {
        std::string cmd;
        code = RunArchiver(cmd, work, copy, archiveType, packet, kArchiverPack);
        if (!cmd.empty()) Log(3, '-', "  EXEC: " + cmd);
        FsInfo info;
        ok = code == 0 && FsStat(copy, info, false) == IoOk && info.IsPlainFile && info.Size > 0;
    }
    if (ok) ok = MoveFileTo(copy, bundle.Path) == 0;
    RemoveTree(work);
    return ok;
}

void Bundler::Packet(const TTempPacket& p, std::int32_t index) {
    const std::string tempPath = temp_ + p.FileName;
    std::string stem = RemoveExt(p.FileName);
    if (!p.Complete) {
        Keep("  ERROR: Packet " + p.FileName + " was not written whole; left in " + temp_);
        return;
    }
    RecEchoNode node;
    if (!GetEchoNodeByIndex(index, node)) {
        Keep("ERROR: Unable to find echonode " + NumToStr(index) + " while bundling (" + stem + ".pkt)(" +
             p.FileName + ")");
        return;
    }
    RecNetAddress origin;
    if (!ReadPacketOrigin(tempPath, origin)) {
        Keep("  ERROR: Unable to read packet " + p.FileName + "; left in " + temp_);
        return;
    }
    const std::string outDir = OutboundDirectory(node);
    CreateDirPath(outDir);
    const std::string flow = FlowFileName(node);
    if (node.ArchiveType.Empty()) {
        SendUnpacked(node, tempPath, outDir, flow);
        return;
    }

    BundleChoice bundle;
    if (!ChooseBundle(node, outDir, ArcmailBundleName(origin, node.Address), today_, bundle)) {
        ++Result.PackFailures;
        Log(1, '!', "  ERROR: No free bundle name for " + AddrToStr(node.Address, true) + " in " + outDir +
                        "; sending " + p.FileName + " unpacked");
        SendUnpacked(node, tempPath, outDir, flow);
        return;
    }
    SaveEchoNode(node);

    // The member's name inside the bundle, new to the bundle in this run.
    const std::string key = UpperStr(bundle.Path);
    if (members_.count({key, UpperStr(stem)})) stem = GetTimeSerial();
    std::string packet = ClaimFreshName(temp_, stem, ".pkt");
    if (packet.empty() || MoveFileTo(tempPath, packet) != 0) {
        if (!packet.empty()) FsRemoveFile(packet);
        if (bundle.Created) FsRemoveFile(bundle.Path);
        Keep("  ERROR: Unable to rename " + p.FileName + " in " + temp_);
        return;
    }
    stem = RemoveExt(ExtractName(packet));

    int code = 0;
    if (!Pack(bundle, node.ArchiveType.Str(), packet, code)) {
        if (bundle.Created) FsRemoveFile(bundle.Path);
        ++Result.PackFailures;
        std::string why = code == kArchiverNotRun ? " (no archiver for " + node.ArchiveType.Str() + " was run)"
                                                   : " (exit code " + NumToStr(code) + ")";
        Log(1, '!', "  ERROR: Packing " + ExtractName(packet) + " into " + bundle.Path + " failed" + why +
                        "; sending it unpacked");
        SendUnpacked(node, packet, outDir, flow);
        return;
    }
    members_.insert({key, UpperStr(stem)});
    FsRemoveFile(packet);
    ++Result.Bundled;
    List(node, flow, bundle.Path);
}

}  // namespace

BundleResult BundleOutbound(TEchoMailLinks& links, const std::string& tempDir, const OutboundLog& log) {
    struct Job {
        TTempPacket Packet;
        std::int32_t Index;
    };
    std::vector<Job> jobs;
    std::set<std::string> recorded;
    for (auto& link : links) {
        CloseLinkPacket(link);
        for (auto& p : link.Packets) {
            recorded.insert(p.FileName);
            jobs.push_back(Job{std::move(p), link.Node.Index});
        }
        link.Packets.clear();
    }
    // In name order, as the directory lists them.
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.Packet.FileName < b.Packet.FileName; });

    Bundler b(tempDir, log);
    for (const auto& name : ListPlainFiles(tempDir)) {
        if (recorded.count(name)) continue;
        ++b.Result.Stray;
        if (log) log(2, '!', "  Not bundled (not written by this run): " + name);
    }
    for (const auto& job : jobs) b.Packet(job.Packet, job.Index);
    return b.Result;
}
