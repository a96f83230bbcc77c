/*
 * Goes through the file bases and adds the files named in each base's listing to its file lists,
 * with their descriptions. A listing line that names a file starts a pending entry, continuation
 * lines add to its description, and the entry is stored when the next file line or the end of the
 * listing shows that it is whole. One TListingImport serves all bases: the state of a listing is
 * reset in Base, while Imported and Incomplete carry over to the final status. A failure ends the
 * work on that base but not on the ones after it.
 */
#include "keldo/import_files_bbs.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/filelist/appender.h"
#include "keldo/dir_index.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/files/textfile.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

constexpr const char* kSection = "Import_FILES.BBS";
constexpr std::size_t kMaxNameLength = 70;
constexpr std::size_t kUploaderLength = 30;
constexpr std::size_t kDescLineLength = 50;
constexpr std::size_t kDescBufferLines = 99;
// Characters of a listing line that are looked at; a listing may come with
// an upload, and a line of a gigabyte must not be held whole.
constexpr std::size_t kMaxLine = 65536;
constexpr std::size_t kFirstWordWindow = 255;

struct TListingSettings {
    std::string FilesBbs = "files.bbs";
    bool UpdateFiles = false;
    bool DeleteAfter = false;
    std::int32_t DescFirst = 0;
    std::size_t DescStart = 14;
    char DescChar = ' ';
    std::string Uploader = "Tavrin BBS";
};

TListingSettings ReadSettings() {
    TListingSettings s;
    if (!Ini) return s;
    s.FilesBbs = FixSlashes(Ini->ReadString(kSection, "filesbbs", s.FilesBbs));
    s.UpdateFiles = Ini->ReadBoolean(kSection, "update_files", false);
    s.DeleteAfter = Ini->ReadBoolean(kSection, "delete_after", false);
    // Any negative value becomes -1, which takes no description from the file's own line. 0 takes
    // the text from the second word on, and a positive number the text from that column on.
    s.DescFirst = std::max(Ini->ReadInteger(kSection, "desc_first", 0), -1);
    // A continuation line needs a character position to test.
    s.DescStart = static_cast<std::size_t>(Ini->ReadIntegerRange(kSection, "desc_start", 14, 1, 0x7FFFFFFF));
    const std::string c = Ini->ReadString(kSection, "desc_char", " ");
    s.DescChar = c.empty() ? ' ' : c[0];
    s.Uploader = Ini->ReadString(kSection, "uploader_name", s.Uploader).substr(0, kUploaderLength);
    return s;
}

std::string DescText(std::string_view text) { return TrimChar(text, ' ').substr(0, kDescLineLength); }

// The text of a line from its 1-based position on; empty past its end.
std::string_view From(std::string_view line, std::size_t position) {
    return position >= 1 && position <= line.size() ? line.substr(position - 1) : std::string_view();
}

class TListingImport {
public:
    explicit TListingImport(TListingSettings settings) : Settings(std::move(settings)) {
        MaxLines = std::min<std::size_t>(Config.MaxDescLines, kDescBufferLines);
    }

    void Base(const RecFileBase& base) {
        if (base.FileName.Empty()) {
            WriteLog(1, '!', "No filename set for base: " + base.Name.Str());
            return;
        }
        Dir = NativeDir(base.Path);
        if (!IsDirectory(Dir)) {
            WriteLog(1, '!', "Path does not exist: " + base.Path.Str());
            return;
        }
        ShowProcessStatus(RemoveColorCodes(base.Name.View()), false);
        TTextReader listing;
        // A base without a listing is the normal case and is passed over without a log line.
        if (!listing.Open(Dir + Settings.FilesBbs)) return;
        TFileListAppender lists(base);
        if (!lists.OpenLists()) return;
        if (!OpenIndex(lists, base)) {
            Incomplete = true;
            return;
        }
        Files.Load(Dir);

        // Points to a local of this call, so it is valid only while the lines are taken and is
        // cleared before the lists are closed.
        Lists = &lists;
        // What an earlier base left behind must not leak into this one: a leftover pending file
        // would be stored in the wrong lists.
        InBase = 0;
        Pending = TPending{};
        Buffer.clear();
        Complete = true;
        std::string line;
        TextRead got = TextRead::Line;
        // Store clears Complete on a failure, which ends the loop; a stop ends it too but leaves
        // Complete true.
        while (Complete && !StopRequested() && (got = listing.ReadLine(line, kMaxLine)) == TextRead::Line)
            TakeLine(line);
        // The last file's description is whole only at the end of the
        // listing; one cut short by a stop or a read error waits for the
        // next run.
        if (Complete && got == TextRead::End) Store();
        Lists = nullptr;
        // The entries are on the disk only once the lists are written.
        if (!lists.Close()) {
            WriteLog(1, '!', "  Cannot write the file lists of " + base.FileName.Str());
            Complete = false;
        } else {
            // Counted only after a good close, so entries that were not written do not show in the
            // total.
            Imported += InBase;
        }
        if (got == TextRead::Failed) {
            WriteLog(1, '!', "  Cannot read " + listing.OpenedPath());
            Complete = false;
        }
        if (!Complete) Incomplete = true;
        const std::string listingPath = listing.OpenedPath();
        listing.Close();
        // A listing whose files could not all be taken in is kept, so that
        // nothing of it is lost.
        if (Settings.DeleteAfter) {
            // The stop has to be tested here as well, since it does not clear Complete.
            if (Complete && !StopRequested())
                RemoveFile(listingPath);
            else
                WriteLog(1, '!', "  " + listingPath + " kept: not imported whole");
        }
    }

    std::int32_t Imported = 0;
    // A listing could not be taken in whole for a failure (its lists out
    // of step, unreadable or not written): the rest waits for the next run.
    bool Incomplete = false;

private:
    struct TPending {
        bool Active = false;
        bool Refused = false;
        std::string Name;      // as found on disk
        std::string FullPath;  // as logged
        // Stays 0 when no plain file of that name was found, which Store reports as missing.
        std::int64_t Size = 0;
    };

    bool OpenIndex(TFileListAppender& lists, const RecFileBase& base) {
        const std::string stem = base.FileName.Str();
        // The index is read and opened before the step check, which compares it with the entry
        // list. The false return makes Base give up this listing and mark the run incomplete.
        if (!lists.ReadIndex()) {
            WriteLog(1, '!', "  Cannot read .DFX of " + stem);
            return false;
        }
        if (!lists.OpenIndex()) {
            WriteLog(1, '!', "  Cannot open or create .DFX of " + stem);
            return false;
        }
        // Adding to lists out of step would tie names to the wrong entries.
        if (!lists.InStep()) {
            WriteLog(1, '!', "  .DIR and .DFX of " + stem + " are out of step, pack the base first");
            return false;
        }
        // FindLive is used only with update_files on, so the names are read just for that case.
        if (Settings.UpdateFiles && !lists.ReadLiveNames()) {
            WriteLog(1, '!', "  Cannot read .DIR of " + stem);
            return false;
        }
        return true;
    }

    bool IsContinuation(const std::string& line) const {
        // Looks at the first character, so the line must not be empty; TakeLine has returned for
        // blank lines by then. With desc_start 1 the mark stands in the first column, so with
        // desc_char "|" the line "|more text" continues a description although it has no leading
        // blank.
        return line[0] == ' ' || (Settings.DescStart == 1 && line[0] == Settings.DescChar);
    }

    void TakeLine(const std::string& line) {
        if (TrimChar(line, ' ').empty()) return;
        if (IsContinuation(line)) {
            // With desc_start 14 and desc_char "|", a continuation has "|" in column 14 and its
            // text from column 15 on. An indented line without the mark is skipped and does not
            // end the pending file.
            if (line.size() < Settings.DescStart || line[Settings.DescStart - 1] != Settings.DescChar) return;
            // Lines beyond the limit are dropped, and the file is still stored with those before
            // them.
            if (Buffer.size() < MaxLines) Buffer.push_back(DescText(From(line, Settings.DescStart + 1)));
            return;
        }
        // A new file line shows that the description before it is whole, so the old entry is
        // stored before StartFile overwrites it.
        Store();
        StartFile(line);
    }

    void StartFile(const std::string& line) {
        Pending = TPending{};
        Pending.Active = true;
        const std::string name = NthWord(1, line, ' ');
        Pending.Name = name;
        Pending.FullPath = Dir + name;
        std::string full;
        // Only a plain file directly in the base's directory, named without
        // wildcards, may be listed.
        if (name.size() > kMaxNameLength) {
            Pending.Refused = true;
            WriteLog(2, '!', "  File name longer than " + std::to_string(kMaxNameLength) + " characters: " + name);
        } else if (name.find_first_of("*?") != std::string::npos || !CheckedJoin(Dir, name, full)) {
            Pending.Refused = true;
            WriteLog(2, '!', "  Unusable file name: " + name);
        } else if (const FsDirEntry* onDisk = Files.Find(name); onDisk != nullptr && onDisk->IsPlainFile) {
            // The spelling in the directory replaces that of the listing, unless it is longer than
            // the limit.
            if (onDisk->Name.size() <= kMaxNameLength) Pending.Name = onDisk->Name;
            Pending.FullPath = Dir + Pending.Name;
            Pending.Size = onDisk->Size;
        }
        // Cleared even when the file's own line gives no description, so that the lines of the
        // file before are not carried over.
        Buffer.clear();
        if (Settings.DescFirst < 0) return;
        // "GAME.ZIP  A small game" has its second word at position 11, giving "A small game". The
        // second word is looked for in the first 255 characters, but the text is then taken from
        // the whole line.
        if (Settings.DescFirst == 0)
            Buffer.push_back(DescText(From(line, NthWordPos(2, std::string_view(line).substr(0, kFirstWordWindow), ' '))));
        else
            Buffer.push_back(DescText(From(line, static_cast<std::size_t>(Settings.DescFirst))));
    }

    void Store() {
        if (!Pending.Active || Pending.Refused) {
            Pending.Active = false;
            return;
        }
        // Cleared before the work starts, so a second call stores nothing twice.
        Pending.Active = false;
        if (Pending.Size == 0) {
            WriteLog(3, '!', Pending.FullPath + " does not exist");
            return;
        }
        // The record's size has 32 bits, so the low 32 bits are kept: 3000000000 bytes become
        // -1294967296. The comparison with a stored entry below uses the same form.
        const auto size = static_cast<std::int32_t>(static_cast<std::uint32_t>(Pending.Size));
        if (Settings.UpdateFiles) {
            const std::int32_t index = Lists->FindLive(Pending.Name);
            if (index >= 0) {
                RecFileEntry entry{};
                if (!Lists->ReadEntry(index, entry)) {
                    Complete = false;
                    return;
                }
                // An equal size counts as unchanged: the entry keeps its date and description and
                // is not counted.
                if (entry.Size == size) return;
                entry.Size = size;
                entry.FileDate = static_cast<std::int32_t>(NowDos());
                if (!Lists->Replace(index, entry, Buffer)) {
                    Complete = false;
                    return;
                }
                Taken();
                return;
            }
        } else if (Lists->IsListed(Pending.Name)) {
            return;
        }
        RecFileEntry entry{};
        entry.FileName.SetClean(Pending.Name);
        entry.Size = size;
        // The date is the moment of the import, not the time of the file on disk.
        entry.FileDate = static_cast<std::int32_t>(NowDos());
        entry.Uploader.SetClean(Settings.Uploader);
        if (!Lists->Add(entry, Buffer)) {
            Complete = false;
            return;
        }
        Taken();
    }

    void Taken() {
        ++InBase;
        StopTestUnitDone();
    }

    TListingSettings Settings;
    std::size_t MaxLines = 0;
    std::string Dir;
    TDirIndex Files;  // the base directory, read once per listing
    TFileListAppender* Lists = nullptr;
    TPending Pending;
    std::vector<std::string> Buffer;
    bool Complete = true;
    // Moves into Imported after the lists are closed without error.
    std::int32_t InBase = 0;  // added or updated in the base in hand
};

}  // namespace

void ImportFilesBbs() {
    ShowProcess("Import FILES.BBS", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);
    TListingImport run(ReadSettings());

    std::unique_ptr<TFileBuffer> bases;
    if (OpenFBasesDat(bases, FileOpenMode::OpenExisting)) {
        const std::int32_t count = bases->GetRecordCount();
        RecFileBase base{};
        // The stop is tested before each record, and a record that cannot be read ends the loop.
        for (std::int32_t i = 0; i < count && !StopRequested() && bases->ReadRecord(&base); ++i) run.Base(base);
        bases->Close();
    }
    ShowProcessEnd("Imported |15" + std::to_string(run.Imported) + " |07file(s)", !run.Incomplete);
}
