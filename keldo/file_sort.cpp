/*
 * Rewrites the list of each file base in sorted order. The settings become an attribute and a sort
 * mode, the base walk hands each base to SortBase, and shared totals collect what the closing line
 * reports. SortBase reads the live entries into memory, sorts small keys that point back to them,
 * and writes list and index to temporary files. The list is committed before the index, and the
 * index only if the list went in.
 */
#include "keldo/file_sort.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bbs/filelist/filelist.h"
#include "keldo/base_walk.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/files/textfile.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/sort/sort.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "FileSort";
constexpr std::int64_t kMaxEntries = 250000;

// The values are the numbers accepted by the `attribute` setting, so their order must not change.
// ByValue has to stay the highest, as the range check in FileSort relies on it.
enum SortAttribute : std::uint8_t { ByName = 0, BySize = 1, ByDate = 2, ByValue = 3 };

// Keys are text even for numbers; the mode passed to the sort decides whether they are compared as
// numbers. The unsigned cast keeps a size from turning into a negative key. File names are
// upper-cased so that letter case does not affect their order.
std::string SortKey(const RecFileEntry& entry, std::uint8_t attribute) {
    switch (attribute) {
        case BySize: return NumToStr(static_cast<std::uint32_t>(entry.Size));
        case ByDate: return NumToStr(entry.FileDate);
        case ByValue: return NumToStr(entry.Value);
        default: return UpperStr(entry.FileName.View());
    }
}

struct TSortTotals {
    std::int32_t Files = 0;
    std::int32_t Bases = 0;
    // A base kept its old list, or its old index, for a failure.
    bool Incomplete = false;
};

// Sorts one base's .dir into a new list beside it, with a .dfx rebuilt
// record for record, and puts both in place; the old list stays held
// (and untouched on any failure) until then.
void SortBase(const RecFileBase& base, std::uint8_t attribute, std::uint8_t mode, TSortTotals& totals) {
    const std::string fileName = base.FileName.Str();
    const std::string list = FileListPath(fileName, ".dir");
    if (list.empty()) return;
    FsInfo info;
    // A list whose size cannot be read counts as 0 records here, which leaves the decision to the
    // open below.
    const std::int64_t records =
        FsStat(list, info) == IoOk ? info.Size / static_cast<std::int64_t>(sizeof(RecFileEntry)) : 0;
    if (records > kMaxEntries) {
        WriteLog(1, '!', "    Too many files to sort");
        return;
    }
    std::unique_ptr<TFileBuffer> old;
    if (!OpenBufferedFile(old, list, 16384, sizeof(RecFileEntry), FileOpenMode::OpenExisting, AccessShared)) return;
    TTextReplacer newDir, newDfx;
    if (!newDir.Begin(list, FileListPath(fileName, ".dirsort")) ||
        !newDfx.Begin(FileListPath(fileName, ".dfx"), FileListPath(fileName, ".dfxsort"))) {
        old->Close();
        return;
    }

    // The entries are held in memory, so the sorted list is written in one
    // sequential pass rather than by seeking through the old file.
    const std::int32_t count = std::min<std::int32_t>(old->GetRecordCount(), static_cast<std::int32_t>(kMaxEntries));
    std::vector<RecFileEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    TSort table(count);
    // A table that did not get room for all the records ends the work before any entry is read.
    bool ok = table.Capacity == count;
    RecFileEntry entry{};
    for (std::int32_t i = 0; ok && i < count; ++i) {
        if (StopRequested() || !old->ReadRecord(&entry)) ok = false;
        if (!ok || (entry.Flags & kFileDeleted) != 0) continue;
        // The number stored with the key is the position the entry is about to take in the vector,
        // so Add must come before push_back. With the second of three records deleted, the third
        // is stored under 1, not 2.
        ok = table.Add(SortKey(entry, attribute), static_cast<std::int64_t>(entries.size()));
        entries.push_back(entry);
    }
    if (ok) table.Sort(1, table.Count, mode);
    for (std::int32_t i = 1; ok && i <= table.Count; ++i) {
        // Table items count from 1, while their Value is a vector position from 0. Each entry and
        // its hash are written in the same pass, so record n of the index belongs to record n of
        // the list.
        const RecFileEntry& e = entries[static_cast<std::size_t>(table.Item(i).Value)];
        const RecFileIndex index{FileNameHash(e.FileName.Str())};
        ok = newDir.Write(&e, sizeof e) && newDfx.Write(&index, sizeof index);
    }
    // Both files are closed before either is committed, so a late write error still leaves the old
    // pair in place.
    ok = ok && newDir.Close() && newDfx.Close();
    if (ok && !newDir.Commit()) {
        WriteLog(1, '!', "    Cannot replace " + list + " (" + std::to_string(LastIoError) + ")");
        ok = false;
        totals.Incomplete = true;
    } else if (!ok && !StopRequested()) {
        // A stop also clears ok but is kept out of this branch: the old list stays and no failure
        // is reported.
        WriteLog(1, '!', "    Cannot sort " + list + " (" + std::to_string(LastIoError) + ")");
        totals.Incomplete = true;
    }
    if (ok) {
        totals.Files += table.Count;
        // An index left behind is rebuilt by the next sort or pack.
        if (!newDfx.Commit()) {
            WriteLog(1, '!', "    Cannot replace " + newDfx.Target() + " (" + std::to_string(LastIoError) + ")");
            totals.Incomplete = true;
        }
    }
    old->Close();
    if (ok) StopTestUnitDone();
}

}  // namespace

void FileSort() {
    ShowProcess("Sort File Bases", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);
    std::uint8_t attribute = static_cast<std::uint8_t>(Ini->ReadInteger(kSection, "attribute", 0));
    std::uint8_t direction = static_cast<std::uint8_t>(Ini->ReadInteger(kSection, "direction", 0));
    if (attribute > ByValue) attribute = ByName;
    if (direction > 1) direction = 0;
    // The direction is added to the ascending mode, which requires each descending constant to
    // directly follow its ascending one. Size with direction 1 gives SortNumberAscending + 1.
    const std::uint8_t mode = static_cast<std::uint8_t>((attribute == ByName ? SortTextAscending : SortNumberAscending) +
                                                        direction);

    TSortTotals totals;
    ForEachFileBase([&](const RecFileBase& base) {
        ++totals.Bases;
        SortBase(base, attribute, mode, totals);
    });
    ShowProcessEnd("Sorted |15" + std::to_string(totals.Files) + " |07files in |15" + std::to_string(totals.Bases) +
                       " |07bases",
                   !totals.Incomplete);
}
