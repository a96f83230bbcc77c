#include "keldo/pack_filebases.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "bbs/data/config.h"
#include "bbs/filelist/filelist.h"
#include "keldo/base_walk.h"
#include "keldo/dir_index.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/files/textfile.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "PackFileBases";

struct TPackSettings {
    bool CheckFiles = false;
    bool RemoveMissing = false;
};

struct TPackTotals {
    std::int32_t Entries = 0;
    std::int64_t Bytes = 0;
    // A base kept its old lists for a failure, or was packed unchecked.
    bool Incomplete = false;
};

// A work file of a base's list (ext), beside the file the list's name
// finally names (a link's target), so every rename stays in one directory.
std::string BesideList(const std::string& fileName, const char* listExt, const char* ext) {
    const std::string list = FileListPath(fileName, listExt);
    if (list.empty()) return {};
    return ExtractDir(FsReplaceTarget(list)) + ExtractName(FileListPath(fileName, ext));
}

// A listed name names a file of the base's own directory, not a path.
bool UsableListedName(std::string_view name) {
    std::string probe(name);
    if (!probe.empty() && probe[0] == '-') probe[0] = '_';  // only a stat is made of it
    return IsSafeOutsideName(probe);
}

// Size of the listed file, found by its name in any letter case (never as
// a wildcard) in the directory read once; 0 when it is missing or no
// regular file.
std::int64_t ListedFileSize(const TDirIndex& files, const std::string& dir, const std::string& name) {
    const FsDirEntry* e = files.Find(name);
    if (e == nullptr) return 0;
    if (!e->IsLink) return e->IsPlainFile ? e->Size : 0;
    FsInfo info;
    if (FsStat(dir + e->Name, info, true) != IoOk || !info.IsPlainFile) return 0;
    return info.Size;
}

enum class ReplaceResult { Kept, IndexKept, Replaced };

// .des and .dir change together: the old .des waits aside until the new
// .dir is in place, and goes back when that fails. The .dfx follows; one
// left behind (IndexKept) is rebuilt by the next pack. Kept: the old lists stay.
ReplaceResult ReplaceLists(const std::string& fileName, TTextReplacer& dir, TTextReplacer& des, TTextReplacer& dfx) {
    const std::string aside = BesideList(fileName, ".des", ".desold");
    const std::string oldDes = des.Target();  // put back under its own spelling
    if (RenameFileTo(oldDes, aside) != 0) return ReplaceResult::Kept;
    auto putBack = [&] {
        if (RenameFileTo(aside, oldDes) != 0) WriteLog(1, '!', "    The old descriptions are kept as " + aside);
    };
    if (RenameFileTo(des.NewName(), oldDes) != 0) {
        putBack();
        return ReplaceResult::Kept;
    }
    des.Committed();
    if (RenameFileTo(dir.NewName(), dir.Target()) != 0) {
        putBack();
        return ReplaceResult::Kept;
    }
    dir.Committed();
    RemoveFile(aside);
    if (RenameFileTo(dfx.NewName(), dfx.Target()) != 0) {
        WriteLog(1, '!', "    Cannot replace " + dfx.Target() + " (" + std::to_string(LastIoError) + ")");
        return ReplaceResult::IndexKept;
    }
    dfx.Committed();
    return ReplaceResult::Replaced;
}

// A pack cut short between the renames of ReplaceLists leaves the old
// .des aside: it goes back when the new .dir never took its place, and is
// dropped when it did.
void RecoverInterruptedReplace(const std::string& fileName) {
    const std::string aside = BesideList(fileName, ".des", ".desold");
    if (aside.empty() || !IsFile(aside)) return;
    const std::string des = FsReplaceTarget(FileListPath(fileName, ".des"));
    if (IsFile(BesideList(fileName, ".dir", ".dirnew")) || !IsFile(des)) {
        if (RenameFileTo(aside, des) == 0) WriteLog(1, '!', "    Old descriptions put back after an interrupted pack");
    } else {
        RemoveFile(aside);
    }
}

class TBasePacker {
public:
    TBasePacker(const RecFileBase& base, const TPackSettings& settings)
        : Settings(settings), FileName(base.FileName.Str()), Path(base.Path.Str()), FilesDir(NativeDir(base.Path)) {}

    // Adds what was removed to the totals when the new lists took the old
    // ones' place.
    void Pack(TPackTotals& totals) {
        RecoverInterruptedReplace(FileName);
        if (!OpenFileListFiles(FileName, OldDir, OldDes, FileOpenMode::OpenExisting)) return;
        // A directory that is not there (a disk not mounted) says nothing
        // about its files: they are neither marked offline nor dropped.
        if (Settings.CheckFiles && (FilesDir.empty() || !IsDirectory(FilesDir) || !Files.Load(FilesDir))) {
            WriteLog(1, '!', "    Base path cannot be read, files not checked: " + Path);
            Settings.CheckFiles = false;
            totals.Incomplete = true;
        }
        const std::int64_t oldDirSize = OldDir->GetSize();
        OldDesSize = OldDes->GetSize();
        if (!NewDir.Begin(FileListPath(FileName, ".dir"), FileListPath(FileName, ".dirnew")) ||
            !NewDes.Begin(FileListPath(FileName, ".des"), FileListPath(FileName, ".desnew")) ||
            !NewDfx.Begin(FileListPath(FileName, ".dfx"), FileListPath(FileName, ".dfxnew")))
            return CloseOld();
        if (oldDirSize % static_cast<std::int64_t>(sizeof(RecFileEntry)) != 0)
            WriteLog(1, '!', "    " + FileName + ".dir ends in a partial record, which is left out");

        bool ok = CopyEntries();
        ok = ok && NewDir.Close() && NewDes.Close() && NewDfx.Close();
        if (!ok) {
            if (!StopRequested()) {
                WriteLog(1, '!', "    Cannot write the new lists (" + std::to_string(LastIoError) + ")");
                totals.Incomplete = true;
            }
            return CloseOld();
        }
        // The old lists stay held until the new ones are in place.
        const ReplaceResult replaced = ReplaceLists(FileName, NewDir, NewDes, NewDfx);
        if (replaced == ReplaceResult::Kept) {
            WriteLog(1, '!', "    Cannot replace the lists of " + FileName + " (" + std::to_string(LastIoError) + ")");
            totals.Incomplete = true;
            return CloseOld();
        }
        if (replaced == ReplaceResult::IndexKept) totals.Incomplete = true;
        CloseOld();
        totals.Entries += Removed;
        totals.Bytes += (oldDirSize - Kept * static_cast<std::int64_t>(sizeof(RecFileEntry))) + (OldDesSize - DesSize);
        StopTestUnitDone();
    }

private:
    void CloseOld() {
        if (OldDir) OldDir->Close();
        if (OldDes) OldDes->Close();
    }

    bool CopyEntries() {
        const std::int32_t count = OldDir->GetRecordCount();
        RecFileEntry entry{};
        for (std::int32_t i = 0; i < count; ++i) {
            if (StopRequested() || !OldDir->ReadRecord(&entry)) return false;
            const std::string name = entry.FileName.Str();
            if ((entry.Flags & kFileDeleted) != 0) {
                WriteLog(2, '+', "    Removing entry " + name);
                ++Removed;
                continue;
            }
            if (Settings.CheckFiles && !CheckFile(entry, name)) {
                ++Removed;
                continue;
            }
            if (!CopyDescription(entry, name)) return false;
            const RecFileIndex index{FileNameHash(name)};
            if (!NewDir.Write(&entry, sizeof entry) || !NewDfx.Write(&index, sizeof index)) return false;
            ++Kept;
        }
        return true;
    }

    // False when the entry goes because its file is missing.
    bool CheckFile(RecFileEntry& entry, const std::string& name) {
        if (!UsableListedName(name)) {
            WriteLog(1, '!', "    Not checked, no usable file name: " + name);
            return true;
        }
        const std::int64_t size = ListedFileSize(Files, FilesDir, name);
        if (static_cast<std::int32_t>(size) != entry.Size) {
            WriteLog(2, '+', "    Adjust size " + NumToCommaStr(size) + " " + name);
            entry.Size = static_cast<std::int32_t>(size);
        }
        if (size != 0) return true;
        if (Settings.RemoveMissing) {
            WriteLog(2, '+', "    Removing missing file " + name);
            return false;
        }
        if ((entry.Flags & kFileOffline) == 0) {
            entry.Flags |= kFileOffline;
            WriteLog(2, '+', "    Setting OFFLINE " + name);
        }
        return true;
    }

    // Copies the entry's description lines to the end of the new .des and
    // points the entry at them. A description that runs past the old file
    // keeps the lines that were whole. False on a failed write.
    bool CopyDescription(RecFileEntry& entry, const std::string& name) {
        if (DesSize > std::numeric_limits<std::int32_t>::max()) {
            LastIoError = IoWriteError;
            return false;
        }
        const std::int64_t start = DesSize;
        std::uint8_t copied = 0;
        bool whole = entry.DescLines == 0 ||
                     (entry.DescOffset >= 0 && entry.DescOffset < OldDesSize && OldDes->SeekToPos(entry.DescOffset));
        char text[256];
        for (std::uint8_t k = 0; whole && k < entry.DescLines; ++k) {
            std::uint8_t len = 0;
            whole = OldDes->ReadBytes(&len, 1) == 1 && (len == 0 || OldDes->ReadBytes(text, len) == len);
            if (!whole) break;
            if (!NewDes.Write(&len, 1) || (len != 0 && !NewDes.Write(text, len))) return false;
            DesSize += 1 + len;
            ++copied;
        }
        if (!whole) WriteLog(1, '!', "    Description cut short: " + name);
        entry.DescOffset = static_cast<std::int32_t>(start);
        entry.DescLines = copied;
        return true;
    }

    TPackSettings Settings;
    std::string FileName;
    std::string Path;
    std::string FilesDir;
    TDirIndex Files;  // FilesDir, read once per base
    std::unique_ptr<TFileBuffer> OldDir, OldDes;
    std::int64_t OldDesSize = 0;
    TTextReplacer NewDir, NewDes, NewDfx;
    std::int64_t DesSize = 0;
    std::int64_t Kept = 0;
    std::int32_t Removed = 0;
};

}  // namespace

void PackFileBases() {
    ShowProcess("Pack File Bases", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);
    TPackSettings settings;
    settings.CheckFiles = Ini->ReadBoolean(kSection, "check_files", false);
    settings.RemoveMissing = Ini->ReadBoolean(kSection, "remove_missing", false);

    TPackTotals totals;
    ForEachFileBase([&](const RecFileBase& base) { TBasePacker(base, settings).Pack(totals); });
    ShowProcessEnd("Removed |15" + std::to_string(totals.Entries) + " |07records, |15" + std::to_string(totals.Bytes) +
                       " |07bytes",
                   !totals.Incomplete);
}
