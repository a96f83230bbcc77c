/*
 * Walks the file bases and adds to each base's lists the files in its directory that are not
 * listed yet. MassUpload reads the settings once and hands each base record to one TMassUpload
 * object, which keeps the total and the failure flag across bases. For each base the lists are
 * opened and checked before the directory is read, and closed before its new files count towards
 * the total. A base that fails is left behind and the run goes on with the next.
 */
#include "keldo/mass_upload.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/archive/archive.h"
#include "bbs/data/config.h"
#include "bbs/filelist/appender.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

constexpr const char* kSection = "MassUpload";
constexpr std::size_t kMaxIgnore = 100;
constexpr std::size_t kIgnoreLength = 80;
constexpr std::size_t kMaxNameLength = 70;
constexpr std::size_t kUploaderLength = 30;
constexpr std::size_t kNoDescriptionLength = 50;

struct TUploadSettings {
    std::vector<std::string> Ignore;
    bool ImportFileId = true;
    std::string Uploader;
    std::string NoDescription;
};

TUploadSettings ReadSettings() {
    TUploadSettings s;
    s.Uploader = "KELDO";
    s.NoDescription = "No Description";
    if (!Ini) return s;
    // The key may be given several times: its values in file order.
    Ini->SetSequential(true);
    // An empty value ends the list just as a missing key does, so patterns after a blank one are
    // not read. The cap of 100 also bounds the loop.
    while (s.Ignore.size() < kMaxIgnore) {
        std::string pattern = Ini->ReadString(kSection, "ignore", "");
        if (pattern.empty()) break;
        s.Ignore.push_back(pattern.substr(0, kIgnoreLength));
    }
    // Switched off before the single keys below are read.
    Ini->SetSequential(false);
    // Only the value 1 turns the import on; 0, 2 or any other number turns it off.
    s.ImportFileId = Ini->ReadInteger(kSection, "import_fileid", 1) == 1;
    s.Uploader = Ini->ReadString(kSection, "uploader_name", s.Uploader).substr(0, kUploaderLength);
    s.NoDescription = Ini->ReadString(kSection, "no_description", s.NoDescription).substr(0, kNoDescriptionLength);
    return s;
}

class TMassUpload {
public:
    explicit TMassUpload(TUploadSettings settings) : Settings(std::move(settings)) {}

    // Takes one base from checks to written lists. A base without a file name or directory is
    // logged and passed over without marking the run incomplete.
    void Base(const RecFileBase& base) {
        if (base.FileName.Empty()) {
            WriteLog(3, '!', "  No filename set for base: " + base.Name.Str());
            return;
        }
        const std::string path = NativeDir(base.Path);
        if (!IsDirectory(path)) {
            WriteLog(3, '!', "  Base path does not exist: " + base.Path.Str());
            return;
        }
        TFileListAppender lists(base);
        if (!lists.OpenLists()) {
            // DirOpened tells which of the two files failed: once the .DIR is open, the fault lies
            // with the .DES.
            WriteLog(3, '!', lists.DirOpened() ? "  Cannot open or create .DES" : "  Cannot open or create .DIR");
            return;
        }
        if (!lists.ReadIndex()) {
            WriteLog(3, '!', "  Cannot read .DFX");
            Incomplete = true;
            return;
        }
        const std::int64_t hashes = lists.IndexCount();
        if (hashes >= 1) WriteLog(3, '+', "  Allocating " + NumToCommaStr(hashes * 8));
        if (!lists.OpenIndex()) {
            WriteLog(3, '!', "Cannot open or create .DFX");
            return;
        }
        // Adding to lists out of step would tie names to the wrong entries.
        if (!lists.InStep()) {
            WriteLog(1, '!', "  .DIR and .DFX of " + base.FileName.Str() + " are out of step, pack the base first");
            Incomplete = true;
            return;
        }
        std::vector<FsDirEntry> entries;
        FsListDir(path, entries);
        const std::string baseName = RemoveColorCodes(base.Name.View());
        InBase = 0;
        for (const FsDirEntry& e : entries) {
            // A stop or a full list leaves the loop, not the method, so entries already added
            // still reach Close below.
            if (StopRequested()) break;
            if (!TakeEntry(lists, path, baseName, e)) break;
        }
        // The entries are on the disk only once the lists are written.
        if (!lists.Close()) {
            WriteLog(1, '!', "  Cannot write the file lists of " + base.FileName.Str());
            Incomplete = true;
        } else {
            // With 3 files added and a failed Close, the total stays as it was.
            Added += InBase;
        }
        if (hashes >= 1) WriteLog(3, '+', "  Free " + NumToCommaStr(hashes * 8));
    }

    std::int32_t Added = 0;
    // A base could not take its new files (lists out of step, unreadable
    // or not written): they wait for the next run.
    bool Incomplete = false;

private:
    // The first matching pattern decides, so the order of the patterns does not matter.
    bool Ignored(const std::string& name) const {
        for (const std::string& pattern : Settings.Ignore)
            if (WildcardMatch(pattern, name, true)) return true;
        return false;
    }

    // False when the lists can take no more.
    bool TakeEntry(TFileListAppender& lists, const std::string& path, const std::string& baseName,
                   const FsDirEntry& e) {
        // Directories and names over 70 characters are passed over without a log line; true means
        // go on with the next entry.
        if (e.IsDir || e.Name.size() > kMaxNameLength) return true;
        // A FIFO would hang the description import, a link would list a
        // file that lies elsewhere.
        if (!e.IsPlainFile) {
            WriteLog(3, '!', "  Not a regular file: " + e.Name);
            return true;
        }
        if (Ignored(e.Name)) {
            WriteLog(3, '+', "  Ignored " + e.Name);
            return true;
        }
        if (lists.IsListed(e.Name)) return true;
        WriteLog(1, '+', "    Add: " + e.Name + " To: " + baseName);

        RecFileEntry entry{};
        entry.FileName.SetClean(e.Name);
        // Sizes from 2 GiB to just under 4 GiB come out negative: 3,000,000,000 is stored as
        // -1,294,967,296.
        entry.Size = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.Size));
        // The date is the moment of the upload, not the file's own date.
        entry.FileDate = static_cast<std::int32_t>(NowDos());
        entry.Uploader.SetClean(Settings.Uploader);
        std::vector<std::string> lines;
        if (Settings.ImportFileId) {
            std::uint8_t count = 0;
            // The path and name are joined as they are, so path has to end in a separator.
            ImportFileIdDiz(path + e.Name, lines, count, TempDir, kDescLinesCapacity);
            // Cleared after each file, so that nothing unpacked from one is left for the next.
            EmptyDirExcept(TempDir, "");
        }
        // Covers both a file that yields no description and an import that is switched off, so Add
        // gets at least one line.
        if (lines.empty()) lines.push_back(Settings.NoDescription);
        if (!lists.Add(entry, lines)) return false;
        ++InBase;
        StopTestUnitDone();
        return true;
    }

    TUploadSettings Settings;
    std::int32_t InBase = 0;  // added to the base in hand
};

}  // namespace

void MassUpload() {
    ShowProcess("Mass Upload Files", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);
    TMassUpload run(ReadSettings());

    std::unique_ptr<TFileBuffer> bases;
    if (OpenFBasesDat(bases, FileOpenMode::OpenExisting)) {
        const std::int64_t size = bases->GetSize();
        const std::int32_t count = bases->GetRecordCount();
        RecFileBase base{};
        // A stop request or a failed read ends the walk early; the total so far is still shown.
        for (std::int32_t i = 0; i < count && !StopRequested() && bases->ReadRecord(&base); ++i) {
            ShowProcessStatus(base.Name.View(), false);
            // The position is taken after the read, so the bar already counts the base about to be
            // scanned.
            if (ProcessBar)
                ProcessBar->Update(static_cast<std::int32_t>(bases->GetPos()), static_cast<std::int32_t>(size));
            run.Base(base);
        }
        bases->Close();
    }
    ShowProcessEnd("Uploaded |15" + std::to_string(run.Added) + " |07file(s)", !run.Incomplete);
}
