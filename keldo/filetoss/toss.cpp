// Tossing one TIC file into a file base.
#include <memory>

#include "bbs/access/access.h"
#include "bbs/archive/archive.h"
#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "bbs/filelist/filelist.h"
#include "bbs/outbound/outbound.h"
#include "bbs/tic/badtic.h"
#include "keldo/filetoss/toss_state.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "keldo/support.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

constexpr std::int32_t kListBuffer = 8192;
constexpr std::size_t kLDescTake = 56;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string FullAddressText(const RecNetAddress& a) {
    return NumToStr(a.Zone) + ":" + NumToStr(a.Net) + "/" + NumToStr(a.Node) + "." + NumToStr(a.Point);
}

std::string SignedText(std::uint32_t value) { return NumToStr(static_cast<std::int32_t>(value)); }

// Record numbers of the entries of the base that the pattern retires (not
// deleted, name matching ignoring case). False when the list cannot be opened.
bool FindReplaced(const RecFileBase& base, const std::string& pattern, std::vector<std::int32_t>& out) {
    out.clear();
    const std::string path = FileListPath(base.FileName.Str(), ".dir");
    std::unique_ptr<TFileBuffer> f;
    if (path.empty() || !OpenBufferedFile(f, path, kListBuffer, sizeof(RecFileEntry), FileOpenMode::OpenOrCreate,
                                          AccessShared))
        return false;
    RecFileEntry e;
    for (std::int32_t i = 0; f->ReadRecord(&e); ++i)
        if ((e.Flags & kFileDeleted) == 0 && WildcardMatch(pattern, e.FileName.View(), true)) out.push_back(i);
    f->Close();
    return true;
}

// Marks the replaced entries deleted, once the new file is listed; once
// the list is written, their files go (not one of the new file's name,
// which the copy replaced) and their index records get the empty name. The
// first entry that cannot be written ends the retiring; a list that cannot
// be closed keeps every file, as no entry is sure to be marked. False when
// anything of it failed.
bool RetireReplaced(const RecFileBase& base, const std::string& basePath, const std::string& pattern,
                    const std::vector<std::int32_t>& records, const std::string& newName) {
    const std::string path = FileListPath(base.FileName.Str(), ".dir");
    std::unique_ptr<TFileBuffer> f;
    if (path.empty() ||
        !OpenBufferedFile(f, path, kListBuffer, sizeof(RecFileEntry), FileOpenMode::OpenExisting, AccessShared)) {
        WriteLog(1, '!', "    Unable to open list file " + NumToStr(LastIoError));
        return false;
    }
    std::vector<std::pair<std::int32_t, std::string>> retired;
    bool whole = true;
    for (std::int32_t index : records) {
        RecFileEntry e;
        // The list may have changed meanwhile: only the entry still there.
        if (!f->SeekToRecord(index) || !f->ReadRecord(&e)) continue;
        if ((e.Flags & kFileDeleted) != 0 || !WildcardMatch(pattern, e.FileName.View(), true)) continue;
        WriteLog(1, '+', "    Replacing " + e.FileName.Str());
        e.Flags |= kFileDeleted;
        if (!f->SeekToRecord(index) || !f->WriteRecord(&e)) {
            WriteLog(1, '!', "    Unable to write list file " + NumToStr(LastIoError));
            whole = false;
            break;
        }
        retired.emplace_back(index, e.FileName.Str());
    }
    if (!f->Close()) {
        WriteLog(1, '!', "    Unable to write list file " + NumToStr(LastIoError));
        return false;
    }
    for (const auto& [index, name] : retired) {
        std::string old;
        if (UpperStr(name) != UpperStr(newName) && CheckedJoin(basePath, name, old) && IsPlainFile(old) &&
            !RemoveFile(old)) {
            WriteLog(1, '!', "    Cannot delete " + old + " (" + NumToStr(LastIoError) + ")");
            whole = false;
        }
        if (!WriteDfxEntry(base, index, "")) {
            WriteLog(1, '!', "    Unable to write list file " + NumToStr(LastIoError));
            whole = false;
        }
    }
    return whole;
}

// The description of a tossed file: its FILE_ID.DIZ, else the TIC's
// LDESC lines, else its DESC, else noDesc.
std::vector<std::string> TossDescription(const std::string& copied, const TZBLStringList& lines, const TicInfo& tic,
                                         const std::string& noDesc) {
    std::vector<std::string> desc;
    std::uint8_t count = 0;
    if (ImportFileIdDiz(copied, desc, count, TempDir, kDescLinesCapacity) && !desc.empty()) return desc;
    desc.clear();
    for (std::int32_t i = 0; i < lines.Count() && desc.size() < kDescLinesCapacity; ++i) {
        const std::string line = lines.Get(i);
        if (TicKeyword(line) != "LDESC") continue;
        std::string text = line.size() > 5 ? TrimChar(line.substr(5, kLDescTake), ' ') : std::string();
        if (text.size() > kDescLineLength) text.resize(kDescLineLength);
        desc.push_back(text);
    }
    if (desc.empty() && !tic.Desc.empty()) desc.push_back(tic.Desc);
    if (desc.empty()) desc.push_back(noDesc);
    return desc;
}

}  // namespace

void TFileToss::TossTicFile(const std::string& dir, const std::string& ticName) {
    // Failures before the sender is known go to the general bad directory.
    Settings = General;
    std::string ticPath;
    if (!CheckedJoin(dir, ticName, ticPath)) {
        WriteLog(1, '!', "    Unusable TIC file name " + Quoted(ticName) + "; left alone");
        return;
    }
    std::unique_ptr<TZBLStringList> lines;
    TicInfo tic;
    if (!ParseTicFile(ticPath, lines, tic, Log)) return;
    WriteLog(1, '+', "    File " + tic.FileName + " Area " + tic.Area + " From " + AddrToStr(tic.From, true));
    auto bad = [&](const std::string& reason) {
        HandleBadTic(reason, dir, tic.FileName, ticName, Settings.BadDir, Counters, Log);
    };

    // The announced file: a plain name, a plain file of this inbound.
    std::string inbound;
    FsInfo info;
    if (!IsTicFileNameUsable(tic.FileName) || !CheckedJoin(dir, tic.FileName, inbound) ||
        FsStat(inbound, info, false) != IoOk || !info.IsPlainFile)
        return bad("filename");
    inbound = FsResolvePath(inbound);  // the spelling on disk, for every later step
    if (Settings.CheckSize && !tic.Size.empty() && info.Size != StrToNum(tic.Size)) return bad("file size");
    if (Settings.CheckCrc && !tic.Crc.empty()) {
        const std::uint32_t crc = TicFileCrc(inbound);
        const auto ticCrc = static_cast<std::uint32_t>(HexToNum(tic.Crc));
        if (crc != ticCrc) {
            WriteLog(3, '-', "    CRC " + TicCrcText(crc) + "(" + SignedText(crc) + ") TIC " + tic.Crc + "(" +
                                 SignedText(ticCrc) + ")");
            return bad("file CRC (got " + TicCrcText(crc) + ")");
        }
    }
    // A TIC without To names none of the addresses, not an unused slot.
    const std::int16_t own =
        IsZeroAddress(tic.To) ? -1 : FindOwnAddress(tic.To.Zone, tic.To.Net, tic.To.Node, tic.To.Point);
    if (own < 0) return bad("destination " + FullAddressText(tic.To));

    // A node without a TIC password is no proof of who sent the file: its
    // TIC files count as unsecure and get no settings of the node.
    RecEchoNode node{};
    const std::string fromText = AddrToStr(tic.From, true);
    const bool found = FindEchoNodeByAddr(fromText, node, true, -1);
    const bool known = found && !node.TicPassword.Empty();
    if (known) {
        if (UpperStr(node.TicPassword.View()) != tic.Pw) return bad("TIC password");
        Settings = ReadTossSettings(Ini, TossNodePrefix(tic.From));
    } else {
        if (found) WriteLog(2, '!', "    No TIC password set for " + fromText + "; sender counts as unsecure");
        if (!Settings.AllowUnsecure) return bad("from address");
        Settings = ReadTossSettings(Ini, "");
    }

    // An empty tag is no area: it must not find a base without a tag.
    RecFileBase base{};
    if (tic.Area.empty() || !FindFBaseByTag(tic.Area, base)) {
        if (!Settings.AutoCreate) return bad("area");
        bool isBad = false;
        if (!CreateArea(tic, static_cast<std::uint8_t>(own), known ? &node : nullptr, base, isBad)) {
            if (isBad) bad("area");
            return;
        }
    }
    const std::string basePath = NormalizeDir(FixSlashes(base.Path.View()));
    if (!IsDirectory(basePath)) return bad("fbase path");

    // Replaced entries are found now and retired once the new file is
    // listed; only a sender whose password was checked may ask for it.
    std::vector<std::int32_t> replaced;
    if (!tic.Replaces.empty()) {
        if (!Settings.AllowReplace || !known || !IsSafeReplacePattern(tic.Replaces)) {
            WriteLog(2, '-', "    Replace " + Quoted(tic.Replaces) + " not allowed");
        } else {
            WriteLog(2, '-', "    Replace " + Quoted(tic.Replaces));
            if (!FindReplaced(base, tic.Replaces, replaced)) {
                NotWritten("    Unable to open list file " + NumToStr(LastIoError));
                return;
            }
        }
    }
    if (replaced.empty() && IsDuplicateFile(base, tic.FileName, Config.FileDupeScan == kFileDupeScanAll))
        return bad("file: dupe");

    std::string target;
    if (!CheckedJoin(basePath, tic.FileName, target) || !ReplaceFileByCopy(inbound, target, true))
        return bad("copy to base");

    const std::vector<std::string> desc = TossDescription(target, *lines, tic, Settings.NoDesc);
    RecFileEntry entry{};
    entry.FileName.SetClean(tic.FileName);
    FsInfo copied;
    const std::int64_t size = tic.Size.empty() ? (FsStat(target, copied) == IoOk ? copied.Size : 0) : StrToNum(tic.Size);
    entry.Size = static_cast<std::int32_t>(size);
    entry.FileDate = static_cast<std::int32_t>(NowDos());
    entry.Uploader.SetClean(Settings.Uploader);
    if (AddFileEntry(base, entry, desc) < 0) {
        // The copy stays in the base; the next run lists it again.
        NotWritten("    Unable to open list file " + NumToStr(LastIoError));
        return;
    }
    if (!replaced.empty() && !RetireReplaced(base, basePath, tic.Replaces, replaced, tic.FileName)) Unwritten = true;
    WriteLog(1, '+', "    Added to " + RemoveColorCodes(base.Name.View()));
    ++Counters.Import;

    if ((base.Flags & kFBaseHub) != 0)
        WriteLog(3, '+', "Not sending to links; this system is hub");
    else
        ForwardTicToLinks(tic.From, tic.FileName, target, base, *lines, tic.TicDate);
    // Left behind, the TIC would come back as a dupe: the sysop must know.
    for (const std::string& done : {ticPath, inbound})
        if (!RemoveFile(done)) NotWritten("    Cannot delete " + done + " (" + NumToStr(LastIoError) + ")");
}

bool TFileToss::CreateArea(const TicInfo& tic, std::uint8_t ownNumber, const RecEchoNode* knownNode,
                           RecFileBase& base, bool& bad) {
    bad = true;
    if (!IsUsableAreaTag(tic.Area)) {
        WriteLog(1, '!', "    Cannot create area " + Quoted(tic.Area) + ": unusable tag");
        return false;
    }
    const std::string prefix = knownNode ? TossNodePrefix(tic.From) : std::string();
    RecFileBase nb{};
    switch (BuildTicAreaBase(Ini, prefix, Settings, tic, ownNumber, nb)) {
        case TicAreaRefusal::None: break;
        case TicAreaRefusal::Name:
            WriteLog(1, '!', "    Cannot create area " + tic.Area + ": unusable file name");
            return false;
        case TicAreaRefusal::Path:
            WriteLog(1, '!', "    Cannot create area " + tic.Area + ": path too long");
            return false;
    }
    bad = false;
    if (IsFile(FileListPath(nb.FileName.Str(), ".dir"))) {
        WriteLog(2, '!', "    Skip create area; datafiles exist");
        return false;
    }
    const std::int32_t index = NewFileBaseIndex();
    if (index < 0 || index > 65535) {
        WriteLog(1, '!', "    Cannot create area " + tic.Area + ": no free base number");
        return false;
    }
    nb.Index = static_cast<std::uint16_t>(index);
    CreateDirPath(nb.Path.Str());  // a failure shows as a missing base directory
    if (!AppendFileBase(nb)) {
        NotWritten("    Cannot create area " + tic.Area + " (" + NumToStr(LastIoError) + ")");
        return false;
    }
    if (knownNode) AddNodeLink(nb, knownNode->Index);
    WriteLog(1, '+', "    Created area " + nb.EchoTag.Str());
    base = nb;
    return true;
}
