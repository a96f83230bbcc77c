/*
 * Finds the nodes linked to a file base and puts a file with its TIC into a node's box. FileboxDir
 * decides whether a node has a box at all; NodeTakesFiles builds on it, and AddSeenbyLines asks
 * NodeTakesFiles, so a node that cannot receive gets no Seenby line here. DeliverToFilebox works
 * from the box directory alone and does not repeat those checks, so they belong before the call.
 */
#include "bbs/tic/filebox.h"

#include <unordered_map>

#include "bbs/access/access.h"
#include "bbs/fido/fido.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"

namespace {

constexpr std::int32_t kLinkBuffer = 1024;

}  // namespace

std::string FileboxDir(const RecEchoNode& node) {
    if (node.UseFilebox == 0) return std::string();
    const std::string dir = NormalizeDir(FixSlashes(node.FileboxPath.View()));
    if (dir.empty() || dir == "/") return std::string();
    return dir;
}

bool NodeTakesFiles(const RecEchoNode& node) {
    if (node.Active == 0) return false;
    const std::string dir = FileboxDir(node);
    return !dir.empty() && IsDirectory(dir);
}

bool LoadLinkedNodes(const RecFileBase& base, std::vector<RecEchoNode>& nodes) {
    nodes.clear();
    const std::string lnk = NodeLinkFileName(base);
    if (lnk.empty()) return false;
    std::vector<std::int32_t> links;
    {
        std::unique_ptr<TFileBuffer> f;
        // The link file is read as a bare run of 4-byte node Indexes, the size of index.
        if (!OpenBufferedFile(f, lnk, kLinkBuffer, 4, FileOpenMode::OpenExisting, AccessReadShared)) return false;
        std::int32_t index = 0;
        while (f->ReadRecord(&index)) links.push_back(index);
        f->Close();
    }
    // A base without links is a success with no nodes, and echonode.dat need not be opened.
    if (links.empty()) return true;
    // echonode.dat read once; the first record of an Index wins, as in a lookup.
    std::unordered_map<std::int32_t, RecEchoNode> byIndex;
    std::unique_ptr<TFileBuffer> f;
    if (OpenBufferedFile(f, EchoNodeDatPath(), kDataFileBufSize, kEchoNodeRecSize, FileOpenMode::OpenExisting,
                         AccessReadShared)) {
        RecEchoNode rec;
        while (f->ReadRecord(&rec)) byIndex.emplace(rec.Index, rec);
        f->Close();
    }
    // Walking links, not the map, keeps the link order; an Index linked twice yields its node
    // twice.
    for (std::int32_t index : links) {
        auto it = byIndex.find(index);
        if (it != byIndex.end()) nodes.push_back(it->second);
    }
    return true;
}

void AddSeenbyLines(TZBLStringList& lines, const std::vector<RecEchoNode>& nodes, const RecNetAddress* sender) {
    const std::string senderText = sender ? AddrToStr(*sender, true) : std::string();
    for (const RecEchoNode& node : nodes) {
        const std::string addr = AddrToStr(node.Address, true);
        if (sender && addr == senderText) continue;
        if (!NodeTakesFiles(node)) continue;
        const std::string line = "Seenby " + addr;
        // This also drops the repeat when nodes holds one address twice.
        if (!HasTicLine(lines, line)) lines.Add(line);
    }
}

FileboxResult DeliverToFilebox(const TZBLStringList& lines, const std::string& source, const std::string& fileName,
                               const std::string& boxDir, DosDateTime date) {
    std::string dest;
    if (!CheckedJoin(boxDir, fileName, dest)) return FileboxResult::CopyFailed;
    if (!ReplaceFileByCopy(source, dest, true)) return FileboxResult::CopyFailed;
    // pic.zip and pic.gif both ask for pic.tic; WriteTicFile gives the second a random name, so
    // both keep a TIC.
    if (!WriteTicFile(lines, boxDir, RemoveExt(fileName), date)) {
        // RemoveFile may set LastIoError itself, so the TIC's error is saved and put back.
        const std::uint32_t keep = LastIoError;
        RemoveFile(dest);
        LastIoError = keep;
        return FileboxResult::TicFailed;
    }
    return FileboxResult::Delivered;
}
