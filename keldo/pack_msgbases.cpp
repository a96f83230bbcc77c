#include "keldo/pack_msgbases.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/access/exportmark.h"
#include "bbs/data/basefiles.h"
#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/jambuilder.h"
#include "bbs/jam/jamraw.h"
#include "keldo/base_walk.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

// The packed base is built beside the old one under this name; its files
// are then renamed over the old ones.
constexpr const char* kPackName = "$packtemp$";
// Present only while the packed files are being renamed: it names the base
// they belong to, their sizes and the base's new export mark, so that the
// next run can finish a swap that a crash interrupted instead of throwing a
// finished base away.
constexpr const char* kSwapMarker = "$packtemp$.swp";
// The marker is written under this name first and renamed into place, so
// it is never seen half-written.
constexpr const char* kSwapMarkerNew = "$packtemp$.tmp";
// Renamed in this order; the export mark is written after them, as part of
// the swap, so it never names the numbers of the other base.
const char* const kSwapExts[] = {"jhr", "jdt", "jdx", "jlr"};
constexpr const char* kMarkKey = "mark";
// Left over by a pack that ended before its swap; deleted before a pack.
const char* const kStaleExts[] = {"jhr", "jdt", "jdx", "jlr", "tmp", "xlr", "xlr.new"};
constexpr std::size_t kMarkerMax = 1024;
constexpr std::size_t kCopyChunk = 65536;
constexpr std::int64_t kMax32 = 0xFFFFFFFFll;

std::string PackFile(const std::string& dir, const char* ext) { return dir + kPackName + "." + ext; }

bool Exists(const std::string& path) {
    FsInfo info;
    return FsStat(path, info, false) == IoOk && info.Exists;
}

// A base of this run left as it was, or a swap left to finish, for a
// logged reason: the process ends with a warning.
bool LeftUndone = false;

void NotPacked(const std::string& why) {
    LeftUndone = true;
    WriteLog(2, '!', "      Not packed, " + why);
}

// ---- The swap marker -----------------------------------------------------------

struct TSwapFile {
    std::string Ext;
    std::int64_t Size = 0;
};

struct TSwapMarker {
    std::string BaseName;
    std::vector<TSwapFile> Files;
    std::optional<std::int32_t> Mark;  // none: the base keeps its .xlr as it is
};

std::string MarkerText(const TSwapMarker& m) {
    std::string text = m.BaseName + "\r\n";
    for (const TSwapFile& f : m.Files) text += f.Ext + " " + std::to_string(f.Size) + "\r\n";
    if (m.Mark) text += std::string(kMarkKey) + " " + std::to_string(*m.Mark) + "\r\n";
    return text;
}

bool ParseSize(const std::string& s, std::int64_t& v) { return TryStrToNum(s, v) && v >= 0; }

// False for anything this program would not have written.
bool ParseMarker(const std::string& text, TSwapMarker& m) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) return false;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    if (lines.empty()) return false;
    m.BaseName = lines[0];
    std::string joined;
    if (!CheckedJoin("/", m.BaseName, joined) || UpperStr(m.BaseName) == UpperStr(kPackName)) return false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t blank = lines[i].find(' ');
        if (blank == std::string::npos) return false;
        TSwapFile f;
        f.Ext = lines[i].substr(0, blank);
        if (f.Ext == kMarkKey) {
            std::int64_t mark = 0;
            if (m.Mark || !ParseSize(lines[i].substr(blank + 1), mark) || mark > 0x7FFFFFFF) return false;
            m.Mark = static_cast<std::int32_t>(mark);
            continue;
        }
        if (std::find(std::begin(kSwapExts), std::end(kSwapExts), f.Ext) == std::end(kSwapExts)) return false;
        if (!ParseSize(lines[i].substr(blank + 1), f.Size)) return false;
        m.Files.push_back(f);
    }
    return true;
}

// 0, or the I/O result; false in `valid` when the file is no marker.
std::uint16_t ReadMarker(const std::string& path, TSwapMarker& m, bool& valid) {
    valid = false;
    FileHandle h;
    std::uint16_t r = FsOpen(h, path, 1, AccessReadShared, FsOpenHow::Existing);
    if (r != IoOk) return r;
    std::string text(kMarkerMax + 1, '\0');
    std::size_t got = 0;
    r = FsRead(h, text.data(), text.size(), got);
    FsClose(h);
    if (r != IoOk) return r;
    text.resize(got);
    valid = got <= kMarkerMax && ParseMarker(text, m);
    return IoOk;
}

std::uint16_t WriteMarker(const std::string& dir, const TSwapMarker& m) {
    const std::string temp = dir + kSwapMarkerNew;
    const std::string text = MarkerText(m);
    FileHandle h;
    std::uint16_t r = FsOpen(h, temp, 1, AccessExclusive, FsOpenHow::CreateTruncate);
    if (r != IoOk) return r;
    std::size_t put = 0;
    r = FsWrite(h, text.data(), text.size(), put);
    if (r == IoOk) r = FsSync(h);
    std::uint16_t c = FsClose(h);
    if (r == IoOk) r = c;
    if (r == IoOk) r = FsRename(temp, dir + kSwapMarker);
    if (r != IoOk) FsRemoveFile(temp);
    return r;
}

// Renames the packed files that are still there over the base's files,
// then writes the new export mark (through a link, into the file it names).
// False after a failed rename or write: the marker stays for the next run.
bool CompleteSwap(const std::string& dir, const TSwapMarker& m) {
    for (const TSwapFile& f : m.Files) {
        const std::string from = PackFile(dir, f.Ext.c_str());
        if (!Exists(from)) continue;  // renamed before the interruption
        std::uint8_t r = RenameFileTo(from, dir + m.BaseName + "." + f.Ext);
        if (r != 0) {
            WriteLog(1, '!', "      Cannot rename ." + UpperStr(f.Ext) + " (" + std::to_string(r) + ")");
            return false;
        }
    }
    if (m.Mark) {
        std::uint16_t r = WriteExportMarkFile(dir + m.BaseName + ".xlr", *m.Mark);
        if (r != IoOk) {
            WriteLog(1, '!', "      Cannot write .XLR (" + std::to_string(r) + ")");
            return false;
        }
    }
    return true;
}

// Finishes a swap in `dir` that a crash interrupted. False when one is
// there and cannot be finished: no new pack may start in that directory
// then, or its files would be taken for the unfinished one.
bool FinishInterruptedSwap(const std::string& dir) {
    const std::string marker = dir + kSwapMarker;
    if (!Exists(marker)) return true;
    TSwapMarker m;
    bool valid = false;
    std::uint16_t r = ReadMarker(marker, m, valid);
    bool matches = r == IoOk && valid;
    // The files still to be renamed must be the ones the marker was written
    // for: whole, and not the beginnings of a later pack.
    for (std::size_t i = 0; matches && i < m.Files.size(); ++i) {
        FsInfo info;
        const std::string from = PackFile(dir, m.Files[i].Ext.c_str());
        if (FsStat(from, info, false) == IoOk && info.Exists && (!info.IsPlainFile || info.Size != m.Files[i].Size))
            matches = false;
    }
    if (!matches) {
        WriteLog(1, '!', "      Cannot finish the interrupted pack named by " + marker);
        return false;
    }
    if (!CompleteSwap(dir, m)) return false;
    if (!RemoveFile(marker)) {
        WriteLog(1, '!', "      Cannot delete " + marker + " (" + std::to_string(LastIoError) + ")");
        return false;
    }
    WriteLog(1, '+', "      Finished the interrupted pack of " + m.BaseName);
    return true;
}

// ---- Users and numbers ---------------------------------------------------------

struct TPackUser {
    std::uint32_t Index = 0;
    std::string Handle;
};

// The users not marked deleted, read once per run by the first base that
// needs them; nullptr while users.dat cannot be read whole.
class TPackUsers {
public:
    const std::vector<TPackUser>* Get() {
        if (Loaded) return &Users;
        std::vector<TPackUser> users;
        const UsersRead read = ForEachLiveUser([&](const RecUser& user) {
            users.push_back({static_cast<std::uint32_t>(user.Index), user.Handle.Str()});
        });
        if (read != UsersRead::Whole) return nullptr;
        Users = std::move(users);
        Loaded = true;
        return &Users;
    }

private:
    bool Loaded = false;
    std::vector<TPackUser> Users;
};

// Old numbers of the kept messages in copy order (ascending); the k-th
// kept message becomes number k + 1.
class TNumberMap {
public:
    void Add(std::uint32_t oldNumber) { Old.push_back(oldNumber); }
    // The new number of a kept message; 0 for a removed one (and for 0).
    std::uint32_t Exact(std::uint32_t n) const {
        if (n == 0) return 0;
        auto it = std::lower_bound(Old.begin(), Old.end(), n);
        return it != Old.end() && *it == n ? static_cast<std::uint32_t>(it - Old.begin() + 1) : 0;
    }
    // The new number of the highest kept message at or below n; 0 when none.
    std::uint32_t AtOrBelow(std::uint32_t n) const {
        return static_cast<std::uint32_t>(std::upper_bound(Old.begin(), Old.end(), n) - Old.begin());
    }

private:
    std::vector<std::uint32_t> Old;
};

// ---- One base --------------------------------------------------------------------

class TBasePack {
public:
    TBasePack(const RecMessageBase& base, TPackUsers& users) : Base(base), Users(users) {}

    // Messages removed; none when the base was left as it was.
    std::optional<std::int64_t> Run();

private:
    bool OpenOld();
    bool Scan();
    bool Copy();
    bool CopyMessage(std::size_t slot);
    bool LastReads(const std::vector<TPackUser>& users);
    void Mark();
    bool Unchanged();
    // Begun: the marker is written, so the swap is finished by this run or the next.
    enum class SwapResult { NotBegun, Interrupted, Done };
    SwapResult Swap();
    std::int64_t OldHigh() const {
        std::int64_t h = static_cast<std::int64_t>(Header.BaseMsgNum) + static_cast<std::int64_t>(Index.size()) - 1;
        return std::clamp<std::int64_t>(h, 0, kMax32);
    }
    std::uint32_t NumberOf(std::size_t slot) const {
        return static_cast<std::uint32_t>(Header.BaseMsgNum + slot);
    }
    void Stopped() { NotPacked("stopped"); }

    const RecMessageBase& Base;
    TPackUsers& Users;
    std::string Dir, Name, Stem;
    TJamRawFile Jhr, Jdt, Jdx;
    RecJamBaseHeader Header{};
    std::vector<RecJamIndex> Index;
    std::int64_t JhrSize = 0, JdtSize = 0, JdxSize = 0;
    std::vector<std::uint32_t> Kept;  // index slots of the kept messages
    TNumberMap Map;
    TJamBaseBuilder Builder;
    std::optional<std::int32_t> NewMark;
    std::string Subfields;
    std::vector<char> Chunk;
};

bool TBasePack::OpenOld() {
    if (Jhr.Open(Stem + ".jhr", AccessReadShared) != IoOk || Jdt.Open(Stem + ".jdt", AccessReadShared) != IoOk ||
        Jdx.Open(Stem + ".jdx", AccessReadShared) != IoOk)
        return false;  // no base to pack
    if (ReadJamBaseHeader(Jhr, Header) != IoOk || !JamSignatureOk(Header.Signature)) {
        NotPacked("its header file holds no base header");
        return false;
    }
    std::uint16_t r = ReadJamIndexFile(Jdx, Index);
    if (r == IoOk) r = Jhr.Size(JhrSize);
    if (r == IoOk) r = Jdt.Size(JdtSize);
    if (r == IoOk) r = Jdx.Size(JdxSize);
    if (r != IoOk) {
        NotPacked("its files cannot be read (" + std::to_string(r) + ")");
        return false;
    }
    return true;
}

// Decides which messages stay before anything is written, so that every
// link can be given its new number as its message is copied.
bool TBasePack::Scan() {
    for (std::size_t slot = 0; slot < Index.size(); ++slot) {
        if (StopRequested()) {
            Stopped();
            return false;
        }
        const std::int64_t number = static_cast<std::int64_t>(Header.BaseMsgNum) + static_cast<std::int64_t>(slot);
        RecJamMsgHeader h{};
        JamHeaderRead got = number > kMax32 ? JamHeaderRead::Bad
                                            : ReadJamMsgHeader(Jhr, JhrSize, Index[slot], NumberOf(slot), h);
        if (got == JamHeaderRead::Deleted) continue;
        bool whole = got == JamHeaderRead::Ok && h.SubfieldLen <= kJamMaxSubfieldRead &&
                     static_cast<std::int64_t>(Index[slot].HdrOffset) + kJamMsgHeaderSize + h.SubfieldLen <= JhrSize &&
                     static_cast<std::int64_t>(h.TxtOffset) + h.TxtLen <= JdtSize;
        if (!whole) {
            // Dropping what cannot be read would lose it for good.
            NotPacked("message #" + std::to_string(number) + " cannot be read");
            return false;
        }
        if ((h.Attribute & JamAttr::Deleted) != 0) continue;
        Kept.push_back(static_cast<std::uint32_t>(slot));
        Map.Add(NumberOf(slot));
    }
    return true;
}

// Header fields, subfields and text bytes as they are; only the number,
// the text offset and the reply links change.
bool TBasePack::CopyMessage(std::size_t slot) {
    const RecJamIndex& rec = Index[slot];
    RecJamMsgHeader h{};
    if (ReadJamMsgHeader(Jhr, JhrSize, rec, NumberOf(slot), h) != JamHeaderRead::Ok ||
        (h.Attribute & JamAttr::Deleted) != 0) {
        NotPacked("the base changed while it was packed");
        return false;
    }
    Subfields.resize(h.SubfieldLen);
    std::uint16_t r = Jhr.Read(static_cast<std::int64_t>(rec.HdrOffset) + kJamMsgHeaderSize, Subfields.data(),
                               Subfields.size());
    for (std::int64_t at = h.TxtOffset, end = at + h.TxtLen; r == IoOk && at < end;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(end - at, kCopyChunk));
        r = Jdt.Read(at, Chunk.data(), n);
        if (r == IoOk) r = Builder.AddText(Chunk.data(), n);
        at += static_cast<std::int64_t>(n);
    }
    if (r == IoOk) {
        h.ReplyTo = Map.Exact(h.ReplyTo);
        h.Reply1st = Map.Exact(h.Reply1st);
        h.ReplyNext = Map.Exact(h.ReplyNext);
        r = Builder.AddMessage(h, Subfields, rec.UserCRC);
    }
    if (r != IoOk) {
        NotPacked("message #" + std::to_string(NumberOf(slot)) + " cannot be copied (" + std::to_string(r) + ")");
        return false;
    }
    return true;
}

bool TBasePack::Copy() {
    RecJamBaseHeader fresh = Header;
    fresh.BaseMsgNum = 1;
    fresh.ModCounter = Header.ModCounter + 1;  // readers that cache by it see the change
    std::uint16_t r = Builder.Create(Dir + kPackName, fresh, Stem);
    if (r != IoOk) {
        NotPacked("the packed base cannot be created (" + std::to_string(r) + ")");
        return false;
    }
    Chunk.resize(kCopyChunk);
    for (std::uint32_t slot : Kept) {
        if (StopRequested()) {
            Stopped();
            return false;
        }
        if (!CopyMessage(slot)) return false;
        StopTestUnitDone();
    }
    return true;
}

// One record per live user: a pointer at a removed message moves down to
// the highest kept message at or below it.
bool TBasePack::LastReads(const std::vector<TPackUser>& users) {
    std::unordered_map<std::uint32_t, RecJamLastRead> old;
    FileHandle f;
    if (ResetRetry(f, Stem + ".jlr", 1, AccessReadShared)) {
        std::int64_t size = 0;
        std::uint16_t r = FsSize(f, size);
        std::vector<RecJamLastRead> recs(static_cast<std::size_t>(r == IoOk ? size / static_cast<std::int64_t>(sizeof(RecJamLastRead)) : 0));
        std::size_t got = 0;
        if (r == IoOk && !recs.empty()) r = FsRead(f, recs.data(), recs.size() * sizeof(RecJamLastRead), got);
        if (r == IoOk && got < recs.size() * sizeof(RecJamLastRead)) r = IoReadError;
        FsClose(f);
        if (r != IoOk) {
            NotPacked("its lastread file cannot be read (" + std::to_string(r) + ")");
            return false;
        }
        for (const RecJamLastRead& rec : recs) old.emplace(rec.UserID, rec);  // the first record counts
    } else if (LastIoError != IoFileNotFound) {
        NotPacked("its lastread file cannot be read (" + std::to_string(LastIoError) + ")");
        return false;
    }
    std::vector<RecJamLastRead> out;
    std::unordered_map<std::uint32_t, std::size_t> at;
    out.reserve(users.size());
    for (const TPackUser& u : users) {
        RecJamLastRead was{};
        auto it = old.find(u.Index);
        if (it != old.end()) was = it->second;
        const std::uint32_t last = Map.AtOrBelow(was.LastReadMsg);
        const std::uint32_t high = Map.AtOrBelow(was.HighReadMsg);
        auto [pos, added] = at.emplace(u.Index, out.size());
        if (added) out.push_back(RecJamLastRead{JamCrc(u.Handle), u.Index, last, high});
        else {
            out[pos->second].LastReadMsg = last;
            out[pos->second].HighReadMsg = high;
        }
    }
    for (const RecJamLastRead& rec : out) {
        std::uint16_t r = Builder.AddLastRead(rec);
        if (r != IoOk) {
            NotPacked("the packed lastread file cannot be written (" + std::to_string(r) + ")");
            return false;
        }
    }
    return true;
}

// A base without a mark keeps none; one whose mark names a removed message
// gets the highest kept one below it, so the export neither skips nor
// repeats a message. Written by the swap.
void TBasePack::Mark() {
    std::int32_t mark = 0;
    if (!ReadExportMarkFile(Stem + ".xlr", mark)) return;
    NewMark = static_cast<std::int32_t>(mark > 0 ? Map.AtOrBelow(static_cast<std::uint32_t>(mark)) : 0);
}

// Nobody wrote into the old base since it was read: a message written now
// would be lost with the old files.
bool TBasePack::Unchanged() {
    RecJamBaseHeader h{};
    std::int64_t jhr = 0, jdt = 0, jdx = 0;
    bool same = ReadJamBaseHeader(Jhr, h) == IoOk && Jhr.Size(jhr) == IoOk && Jdt.Size(jdt) == IoOk &&
                Jdx.Size(jdx) == IoOk && h.ModCounter == Header.ModCounter && h.ActiveMsgs == Header.ActiveMsgs &&
                h.BaseMsgNum == Header.BaseMsgNum && jhr == JhrSize && jdt == JdtSize && jdx == JdxSize;
    if (!same) NotPacked("the base changed while it was packed");
    return same;
}

TBasePack::SwapResult TBasePack::Swap() {
    TSwapMarker m;
    m.BaseName = Name;
    m.Mark = NewMark;
    for (const char* ext : kSwapExts) {
        FsInfo info;
        std::uint16_t r = FsStat(PackFile(Dir, ext), info, false);
        if (r != IoOk || !info.IsPlainFile) {
            NotPacked(std::string("the packed .") + ext + " file is gone");
            return SwapResult::NotBegun;
        }
        m.Files.push_back({ext, info.Size});
    }
    std::uint16_t r = WriteMarker(Dir, m);
    if (r != IoOk) {
        NotPacked("the swap cannot be begun (" + std::to_string(r) + ")");
        return SwapResult::NotBegun;
    }
    if (!CompleteSwap(Dir, m)) {
        LeftUndone = true;
        return SwapResult::Interrupted;
    }
    if (!RemoveFile(Dir + kSwapMarker)) {
        WriteLog(1, '!', "      Cannot delete " + Dir + kSwapMarker + " (" + std::to_string(LastIoError) + ")");
        LeftUndone = true;
    }
    return SwapResult::Done;
}

std::optional<std::int64_t> TBasePack::Run() {
    Stem = MessageBaseStem(Base);
    if (Stem.empty()) {
        NotPacked("its file name is refused: " + Base.FileName.Str());
        return std::nullopt;
    }
    Dir = ExtractDir(Stem);
    Name = ExtractName(Stem);
    if (UpperStr(Name) == UpperStr(kPackName)) {
        NotPacked("its file name is refused: " + Name);
        return std::nullopt;
    }
    if (!FinishInterruptedSwap(Dir)) {
        LeftUndone = true;
        return std::nullopt;
    }
    for (const char* ext : kStaleExts) {
        const std::string stale = PackFile(Dir, ext);
        if (Exists(stale) && !RemoveFile(stale)) {
            NotPacked(stale + " cannot be deleted (" + std::to_string(LastIoError) + ")");
            return std::nullopt;
        }
    }
    if (!OpenOld()) return std::nullopt;
    for (const char* ext : kSwapExts) {
        FsInfo info;
        if (FsStat(Stem + "." + ext, info, false) == IoOk && info.IsLink) {
            // A rename would put a file where the link was (the export
            // mark is written through its link).
            NotPacked("its files are symbolic links");
            return std::nullopt;
        }
    }
    const std::vector<TPackUser>* users = Users.Get();
    if (!users) {
        // Packed without them, every lastread would be lost.
        NotPacked("users.dat cannot be read");
        return std::nullopt;
    }
    bool ok = Scan() && Copy() && LastReads(*users);
    if (ok) Mark();
    if (ok) {
        std::uint16_t r = Builder.Finish();
        if (r != IoOk) {
            NotPacked("the packed base cannot be written (" + std::to_string(r) + ")");
            ok = false;
        }
    }
    ok = ok && Unchanged();
    Jhr.Close();
    Jdt.Close();
    Jdx.Close();
    const SwapResult swapped = ok ? Swap() : SwapResult::NotBegun;
    if (swapped == SwapResult::NotBegun) Builder.Discard();
    if (swapped != SwapResult::Done) return std::nullopt;
    const std::int64_t removed = OldHigh() - static_cast<std::int64_t>(Builder.Messages());
    WriteLog(2, '+', "      Removed " + std::to_string(removed) + " msgs");
    return removed;
}

}  // namespace

void FinishInterruptedPacks() {
    std::unique_ptr<TFileBuffer> bases;
    if (!OpenMBasesDat(bases, FileOpenMode::OpenExisting)) return;
    std::set<std::string> dirs;
    RecMessageBase base{};
    const std::int32_t count = bases->GetRecordCount();
    for (std::int32_t i = 0; i < count && bases->ReadRecord(&base); ++i) {
        std::string stem = MessageBaseStem(base);
        if (!stem.empty()) dirs.insert(ExtractDir(stem));
    }
    bases->Close();
    for (const std::string& dir : dirs) FinishInterruptedSwap(dir);
}

void PackMessageBases() {
    ShowProcess("Packing Message Bases", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel("PackMessageBases");

    LeftUndone = false;
    FinishInterruptedPacks();
    std::int64_t removed = 0;
    std::int32_t seen = 0;
    TPackUsers users;
    ForEachMessageBase([&](const RecMessageBase& base) {
        ++seen;
        if (std::optional<std::int64_t> n = TBasePack(base, users).Run()) removed += *n;
    });
    ShowProcessEnd("Removed |15" + std::to_string(removed) + " |07msgs in |15" + std::to_string(seen) + " |07bases",
                   !LeftUndone);
}
