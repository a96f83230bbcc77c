/*
 * Keeps packets that were not sent and brings them back for another try. BundleKeepingUnsent moves
 * what the bundler left into the unsent directory, and SetAsideLeftoverPackets does so for packets
 * of an interrupted run. OfferUnsentPackets takes the whole ones back and records them in their
 * links' Packets, so it has to run before the bundling that is to send them. A packet that the
 * bundler keeps again returns to the unsent directory.
 */
#include <set>

#include "bbs/data/config.h"
#include "bbs/echomail/export.h"
#include "bbs/fido/fido.h"
#include "bbs/outbound/claim.h"
#include "bbs/pkt/reader.h"
#include "lib/files/files.h"
#include "lib/text/strings.h"

namespace {

void Log(const OutboundLog& log, std::uint8_t level, char marker, const std::string& text) {
    if (log) log(level, marker, text);
}

// ClaimFreshName is given extensions with their dot, which ExtractExt leaves off. A name without
// an extension gets no lone dot.
std::string DotExt(const std::string& name) {
    const std::string ext = ExtractExt(name);
    return ext.empty() ? std::string() : "." + ext;
}

// Moves `name` of tempDir into the unsent directory; the name it got, or
// empty (logged) when it could not be moved.
std::string MoveToUnsent(const std::string& tempDir, const std::string& name, const OutboundLog& log) {
    const std::string dir = UnsentPacketDir();
    std::string dest;
    if (CreateDirPath(dir)) dest = ClaimFreshName(dir, RemoveExt(name), DotExt(name));
    if (dest.empty() || MoveFileTo(tempDir + name, dest) != 0) {
        // Removes the claimed file, so a failed move leaves nothing under that name in the unsent
        // directory.
        if (!dest.empty()) FsRemoveFile(dest);
        Log(log, 1, '!', "  ERROR: Unable to move unsent packet " + name + " into " + dir + " (I/O error " +
                             NumToStr(LastIoError) + ")");
        return {};
    }
    return dest;
}

// A temporary packet's name: what OpenLinkPacket gives, a stem and the
// node's record index.
bool IsTempPacketName(const std::string& name) {
    // Ten digits are enough for the largest 32-bit index, 2147483647. "0012abcd.17" passes and
    // "0012abcd.pkt" does not; the stem itself is not examined further.
    const std::string ext = ExtractExt(name);
    if (ext.empty() || ext.size() > 10 || RemoveExt(name).empty()) return false;
    for (char c : ext)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string UnsentPacketDir() { return Config.SystemPath.Str() + "unsent/"; }

BundleResult BundleKeepingUnsent(TEchoMailLinks& links, const std::string& tempDir, const OutboundLog& log,
                                 TKeptPackets* kept) {
    // The names to leave alone are collected before bundling, rather than looking for the recorded
    // ones afterwards, because the bundler may rename a packet. If note.txt was there and
    // 0012abcd.17 is left under a new name, only note.txt is in `others` and the packet is still
    // found.
    std::set<std::string> recorded, others;
    for (const auto& link : links)
        for (const auto& p : link.Packets) recorded.insert(p.FileName);
    for (const auto& name : ListPlainFiles(tempDir))
        if (!recorded.count(name)) others.insert(name);

    const BundleResult result = BundleOutbound(links, tempDir, log);

    TKeptPackets count;
    // What is left besides the files that were there before is a packet of
    // this run that the bundler kept (under its own name, or renamed for
    // packing).
    for (const auto& name : ListPlainFiles(tempDir)) {
        if (others.count(name)) continue;
        const std::string dest = MoveToUnsent(tempDir, name, log);
        // MoveToUnsent has logged the error already, so this only counts.
        if (dest.empty()) {
            ++count.Lost;
            continue;
        }
        ++count.SetAside;
        Log(log, 1, '!', "  Packet " + name + " was not sent; kept as " + dest);
    }
    if (kept) *kept = count;
    return result;
}

std::int32_t OfferUnsentPackets(TEchoMailLinks& links, const std::string& tempDir, const OutboundLog& log) {
    const std::string dir = UnsentPacketDir();
    if (!IsDirectory(dir)) return 0;
    std::int32_t offered = 0;
    TPKTReader reader;
    for (const auto& name : ListPlainFiles(dir)) {
        const std::string path = dir + name;
        // Reading through every message is the test for wholeness: only a reader that stops at End
        // has met no error on the way.
        PktStatus st = reader.OpenPacket(path);
        while (st == PktStatus::Ok) st = reader.ReadMessage();
        // Copied before the reader is closed and used for the next file. Closing comes before the
        // move, since some platforms refuse to move an open file.
        const RecNetAddress dest = reader.PacketDest;
        reader.ClosePacket();
        if (st != PktStatus::End) {
            Log(log, 1, '!', "  Unsent packet " + path + " is not a whole packet (" + PktStatusText(st) + "); left there");
            continue;
        }
        TEchoMailLinkRec* link = nullptr;
        for (auto& l : links)
            if (AddrEqual(l.Node.Address, dest)) {
                link = &l;
                break;
            }
        if (!link) {
            Log(log, 1, '!', "  No link for unsent packet " + path + " (to " + AddrToStr(dest, true) + "); left there");
            continue;
        }
        // The new name has the form IsTempPacketName accepts, so if this run is killed before
        // bundling, SetAsideLeftoverPackets can find the packet again.
        const std::string claim = ClaimFreshName(tempDir, GetTimeSerial(), "." + NumToStr(link->Node.Index));
        if (claim.empty() || MoveFileTo(path, claim) != 0) {
            if (!claim.empty()) FsRemoveFile(claim);
            Log(log, 1, '!', "  ERROR: Unable to move unsent packet " + path + " into " + tempDir);
            continue;
        }
        // Being recorded also keeps the packet out of `others` in BundleKeepingUnsent, which can
        // then set it aside again.
        link->Packets.push_back(TTempPacket{ExtractName(claim), true});
        ++offered;
        Log(log, 2, '+', "  Sending unsent packet " + name + " to " + AddrToStr(dest, true));
    }
    return offered;
}

std::int32_t SetAsideLeftoverPackets(const std::string& tempDir, const OutboundLog& log) {
    std::int32_t moved = 0;
    TPKTReader reader;
    for (const auto& name : ListPlainFiles(tempDir)) {
        if (!IsTempPacketName(name)) continue;
        // Opening checks only the start of the packet, so one cut off later is moved too;
        // OfferUnsentPackets does the full reading.
        const bool packet = reader.OpenPacket(tempDir + name) == PktStatus::Ok;
        reader.ClosePacket();
        if (!packet) continue;
        const std::string dest = MoveToUnsent(tempDir, name, log);
        if (dest.empty()) continue;
        ++moved;
        Log(log, 1, '!', "  Packet " + name + " of an interrupted run was not sent; kept as " + dest);
    }
    return moved;
}
