#include "keldo/pack_userbase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/data/records.h"
#include "bbs/filelist/filelist.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/files/textfile.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "PackUserBase";
constexpr std::int32_t kBufSize = 8192;

// The users removed in this run. Their per-user records are taken out of
// every base in one pass per file, whatever their number.
struct TRemovedUsers {
    std::unordered_set<std::int32_t> Indexes;
    std::vector<std::int32_t> InOrder;
    // Upper-cased names whose messages go: never empty, and never a name a
    // remaining user also has, so no other user's mail matches.
    std::unordered_set<std::string> Names;

    bool Has(std::int32_t index) const { return Indexes.count(index) != 0; }
};

enum class PackResult { NoFile, CannotOpen, NoNewFile, Unchanged, Packed, Failed };

// Rewrites a file of records without the removed users' ones: a new file
// beside it, renamed over it while the old one is still held. A file that
// loses nothing is left alone.
template <typename Rec, typename UserOf>
PackResult PackRecords(const std::string& path, const std::string& newPath, const TRemovedUsers& removed,
                       UserOf userOf) {
    if (path.empty() || newPath.empty()) return PackResult::NoFile;
    std::unique_ptr<TFileBuffer> old;
    if (!OpenBufferedFile(old, path, kBufSize, sizeof(Rec), FileOpenMode::OpenExisting, AccessExclusive))
        return LastIoError == IoFileNotFound || LastIoError == IoPathNotFound ? PackResult::NoFile
                                                                             : PackResult::CannotOpen;
    TTextReplacer out;
    if (!out.Begin(old->FileName(), newPath)) {
        old->Close();
        return PackResult::NoNewFile;
    }
    const std::int32_t count = old->GetRecordCount();
    std::int32_t dropped = 0;
    bool ok = true;
    Rec rec{};
    for (std::int32_t i = 0; ok && i < count; ++i) {
        if (!old->ReadRecord(&rec)) {
            ok = false;
            break;
        }
        if (removed.Has(static_cast<std::int32_t>(userOf(rec))))
            ++dropped;
        else
            ok = out.Write(&rec, sizeof rec);
    }
    PackResult result = PackResult::Unchanged;
    if (!ok)
        result = PackResult::Failed;
    else if (dropped > 0)
        result = out.Commit() ? PackResult::Packed : PackResult::Failed;
    std::uint32_t err = LastIoError;
    out.Abandon();
    old->Close();
    LastIoError = err;
    return result;
}

// Path + FileName + ext of a message base, by the checked join; empty when
// the record's FileName is no usable name.
std::string MessageBaseFile(const RecMessageBase& base, const char* ext) {
    std::string stem;
    if (!CheckedJoin(NativeDir(base.Path), base.FileName.View(), stem)) return {};
    return stem + ext;
}

// Takes the removed users' records out of every base. Anything left
// behind (a file held, a failed write) makes the pack incomplete: the
// users then stay marked in users.dat, so that the next run finds their
// records again instead of leaving them to whoever gets their numbers.
class TUserDataPacker {
public:
    explicit TUserDataPacker(const TRemovedUsers& removed) : Removed(removed) {}

    void Run() {
        PackMessageBases();
        PackFileScans();
        if (!StopRequested()) DeleteUserFiles();
    }
    bool Complete() const { return !Incomplete; }

private:
    // Logs what went wrong with one file; the texts are the lastread or
    // scan ones of the caller.
    void Judge(PackResult r, const char* cannotOpen, const char* cannotMake, const std::string& cannotWrite) {
        switch (r) {
            case PackResult::NoFile:
                if (cannotOpen) WriteLog(1, '!', cannotOpen);
                break;
            case PackResult::CannotOpen:
                WriteLog(1, '!', cannotOpen ? std::string(cannotOpen) : cannotWrite + " held elsewhere");
                Incomplete = true;
                break;
            case PackResult::NoNewFile:
                WriteLog(1, '!', cannotMake);
                Incomplete = true;
                break;
            case PackResult::Failed:
                WriteLog(1, '!', cannotWrite + " (" + std::to_string(LastIoError) + ")");
                Incomplete = true;
                break;
            default: break;
        }
    }

    void DeletePrivateMessages(const RecMessageBase& base) {
        std::unique_ptr<TJamBase> jam;
        // A pack never creates a base that is not there.
        const std::uint8_t rc = MessageBaseFile(base, "").empty() ? IoFileNotFound
                                                                  : OpenMessageBase(jam, base, TempDir, false);
        if (rc != 0 || !jam) {
            WriteLog(3, '!', "Cannot open " + base.FileName.Str());
            if (rc != IoFileNotFound && rc != IoPathNotFound) Incomplete = true;
            return;
        }
        WriteLog(3, '+', "    Deleting private messages");
        if (!Removed.Names.empty()) {
            for (jam->SeekMessage(0); jam->MessageFound() && !StopRequested(); jam->NextLiveMessage()) {
                jam->ReadHeader();
                if (jam->IoStatus != 0 || jam->IsDeleted()) continue;  // nothing is judged on a header not read
                if (Removed.Names.count(UpperStr(jam->GetFrom())) == 0 &&
                    Removed.Names.count(UpperStr(jam->GetTo())) == 0)
                    continue;
                const std::uint32_t number = jam->GetMessageNumber();
                if (!jam->DeleteMessage()) {
                    WriteLog(1, '!', "    Cannot delete msg #" + std::to_string(number) + " (" +
                                         std::to_string(jam->IoStatus) + ")");
                    Incomplete = true;
                    break;
                }
                WriteLog(2, '+', "    Msg #" + std::to_string(number));
            }
        }
        jam->Close();
    }

    void PackMessageBases() {
        std::unique_ptr<TFileBuffer> bases;
        if (!OpenMBasesDat(bases, FileOpenMode::OpenExisting)) {
            WriteLog(3, '!', "Cannot open msg bases");
            if (LastIoError != IoFileNotFound) Incomplete = true;
            return;
        }
        RecMessageBase base{};
        while (!StopRequested() && bases->ReadRecord(&base)) {
            WriteLog(3, '+', "  Packing msgbase: " + RemovePipeCodes(base.Name.View()));
            WriteLog(3, '+', "    Packing lastread");
            Judge(PackRecords<RecJamLastRead>(MessageBaseFile(base, ".jlr"), MessageBaseFile(base, ".jlrnew"), Removed,
                                              [](const RecJamLastRead& r) { return r.UserID; }),
                  "    Cannot open LR file", "    Cannot make LR file", "    Cannot write LR file");
            WriteLog(3, '+', "    Packing scan settings");
            Judge(PackRecords<RecMsgScan>(MessageBaseFile(base, ".scn"), MessageBaseFile(base, ".scnnew"), Removed,
                                          [](const RecMsgScan& r) { return r.UserIndex; }),
                  nullptr, "    Cannot make SCN file", "    Cannot write SCN file");
            if ((base.Flags & kMBasePrivateOnly) != 0) DeletePrivateMessages(base);
            StopTestUnitDone();
        }
        bases->Close();
    }

    void PackFileScans() {
        std::unique_ptr<TFileBuffer> bases;
        if (!OpenFBasesDat(bases, FileOpenMode::OpenExisting)) {
            WriteLog(3, '!', "Cannot open file bases");
            if (LastIoError != IoFileNotFound) Incomplete = true;
            return;
        }
        RecFileBase base{};
        while (!StopRequested() && bases->ReadRecord(&base)) {
            WriteLog(3, '+', "  Packing filebase: " + RemovePipeCodes(base.Name.View()));
            Judge(PackRecords<RecFileScan>(FileListPath(base.FileName.Str(), ".scn"),
                                           FileListPath(base.FileName.Str(), ".scnnew"), Removed,
                                           [](const RecFileScan& r) { return r.UserIndex; }),
                  nullptr, "  Cannot make SCN file", "  Cannot write SCN file");
            StopTestUnitDone();
        }
        bases->Close();
    }

    // "draft_" + Index + "_" + anything, and "twit_" + Index + ".dat", of
    // the removed users, in one listing of the data directory.
    void DeleteUserFiles() {
        const std::string dir = NativeDir(Config.DataPath);
        std::unordered_set<std::string> drafts;
        for (std::int32_t index : Removed.InOrder) drafts.insert(NumToStr(index));
        std::vector<FsDirEntry> entries;
        if (FsListDir(dir, entries) == IoOk) {
            for (const FsDirEntry& e : entries) {
                if (e.IsDir) continue;
                const std::string upper = UpperStr(e.Name);
                if (upper.rfind("DRAFT_", 0) != 0) continue;
                const std::size_t end = upper.find('_', 6);
                if (end != std::string::npos && drafts.count(upper.substr(6, end - 6)) != 0) Delete(dir + e.Name);
            }
        } else {
            WriteLog(1, '!', "  Cannot list " + dir + " (" + std::to_string(LastIoError) + ")");
            Incomplete = true;
        }
        for (std::int32_t index : Removed.InOrder) {
            const std::string twit = dir + "twit_" + NumToStr(index) + ".dat";
            FsInfo info;
            if (FsStat(twit, info, false) == IoOk) Delete(twit);
        }
    }

    // A file left behind would go to whoever later gets the user's number.
    void Delete(const std::string& path) {
        if (RemoveFile(path)) return;
        WriteLog(1, '!', "  Cannot delete " + path + " (" + std::to_string(LastIoError) + ")");
        Incomplete = true;
    }

    const TRemovedUsers& Removed;
    bool Incomplete = false;
};

void EndFatal(const char* text) {
    ShowProcessStatus(text, true);
    ShowProcessResult(ResultFatal, true);
}

}  // namespace

void PackUserBase() {
    ShowProcess("Pack User Base", true);
    if (IsAnyNodeOnline()) {
        ShowProcessStatus("Cannot run, users online", true);
        ShowProcessResult(ResultWarning, false);
        return;
    }
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);

    std::unique_ptr<TFileBuffer> users;
    if (!OpenBufferedFile(users, UsersDatPath(), kBufSize, kUserRecSize, FileOpenMode::OpenExisting,
                          AccessExclusive))
        return EndFatal("Cannot open user DB");
    TTextReplacer usersNew;
    if (!usersNew.Begin(users->FileName(), NativeDir(Config.DataPath) + "users.new")) {
        users->Close();
        return EndFatal("Cannot make user DB");
    }

    // users.dat stays held, exclusively, until users.new has replaced it.
    TRemovedUsers removed;
    std::unordered_set<std::string> keptNames, removedNames;
    const std::int64_t size = users->GetSize();
    const std::int32_t count = users->GetRecordCount();
    if (size % kUserRecSize != 0) WriteLog(1, '!', "  users.dat ends in a partial record, which is left out");
    RecUser user{};
    std::int32_t removedRecords = 0;
    bool ok = true;
    for (std::int32_t i = 0; ok && i < count; ++i) {
        if (ProcessBar) ProcessBar->Update(i + 1, count);
        if (!users->ReadRecord(&user)) {
            ok = false;
            break;
        }
        const std::string handle = UpperStr(user.Handle.View().substr(0, 30));
        const std::string realName = UpperStr(user.RealName.View().substr(0, 30));
        if ((user.Flags & kUserDeleted) == 0) {
            ok = usersNew.Write(&user, sizeof user);
            keptNames.insert(handle);
            keptNames.insert(realName);
            continue;
        }
        ++removedRecords;
        ShowProcessStatus("Deleting user: " + user.Handle.Str(), false);
        if (removed.Indexes.insert(user.Index).second) removed.InOrder.push_back(user.Index);
        removedNames.insert(handle);
        removedNames.insert(realName);
    }
    if (!ok || !usersNew.Close()) {
        WriteLog(1, '!', "  Cannot write users.new (" + std::to_string(LastIoError) + ")");
        usersNew.Abandon();
        users->Close();
        return EndFatal("Cannot make user DB");
    }
    for (const std::string& name : removedNames)
        if (!name.empty() && keptNames.count(name) == 0) removed.Names.insert(name);

    TUserDataPacker packer(removed);
    if (!removed.InOrder.empty()) packer.Run();

    std::int32_t deleted = 0;
    bool complete = true;
    if (StopRequested()) {
        // The users stay marked deleted; the next run finishes them.
        usersNew.Abandon();
    } else if (removed.InOrder.empty()) {
        usersNew.Abandon();  // it would be a copy of users.dat
    } else if (!packer.Complete()) {
        WriteLog(1, '!', "  Deleted users stay in users.dat until all their records are gone");
        usersNew.Abandon();
        complete = false;
    } else if (IsAnyNodeOnline()) {
        // Someone logged on meanwhile: the BBS may be using users.dat now.
        usersNew.Abandon();
        users->Close();
        return EndFatal("Cannot run, users online");
    } else if (RenameFileTo(usersNew.NewName(), usersNew.Target()) != 0) {
        WriteLog(1, '!', "  Cannot replace users.dat (" + std::to_string(LastIoError) + ")");
        usersNew.Abandon();
        users->Close();
        return EndFatal("Cannot make user DB");
    } else {
        usersNew.Committed();
        deleted = removedRecords;
    }
    users->Close();
    ShowProcessEnd("|15" + std::to_string(deleted) + " |07deleted", complete);
}
