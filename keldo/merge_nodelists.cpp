#include "keldo/merge_nodelists.h"

#include <string>
#include <vector>

#include "bbs/archive/archive.h"
#include "bbs/data/config.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/files/textfile.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "MergeNodeLists";
constexpr std::size_t kLineLength = 255;

bool IsDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// One file that may be an issue: where it lies, its name and its time
// stamp as a packed DOS date and time.
struct TIssue {
    std::string Dir;
    std::string Name;
    std::uint32_t Dos = 0;
};

std::int32_t DayOf(const TIssue& issue) { return NodelistDayNumber(ExtractExt(issue.Name)); }
unsigned YearOf(const TIssue& issue) { return (issue.Dos >> 25) + 1980; }

// The newer of two issues: the higher day number unless the other one's
// year is later; on equal day numbers the later year, and b on a tie. So
// an issue of early January beats one of the December before. 1 for a,
// 2 for b.
int CompareNodelists(const TIssue& a, const TIssue& b) {
    const std::int32_t da = DayOf(a), db = DayOf(b);
    const unsigned ya = YearOf(a), yb = YearOf(b);
    WriteLog(3, '+', "   Compare " + a.Name + " " + std::to_string(ya) + " / " + b.Name + " " + std::to_string(yb));
    int result = 0;
    if (da >= db) result = ya >= yb ? 1 : 2;
    if (db >= da) result = yb >= ya ? 2 : 1;
    WriteLog(3, '+', "      Result " + std::to_string(result));
    return result;
}

// Only regular files count (by lstat): a link or a device planted in an
// inbound or an archive is never read.
std::vector<FsDirEntry> ListFiles(const std::string& dir) {
    std::vector<FsDirEntry> entries, files;
    FsListDir(dir, entries);
    for (FsDirEntry& e : entries)
        if (e.IsPlainFile) files.push_back(std::move(e));
    return files;
}

// The newest issue of base name `upperBase` in dir; best starts empty.
bool FindNewestNodelist(const std::string& dir, const std::string& upperBase, TIssue& best) {
    best = TIssue{};
    WriteLog(3, '+', "Searching \"" + dir + "*\" for nodelist \"" + upperBase + "\"");
    bool found = false;
    for (const FsDirEntry& e : ListFiles(dir)) {
        if (UpperStr(RemoveExt(e.Name)) != upperBase) continue;
        WriteLog(3, '+', "   Found \"" + e.Name + "\"");
        if (NodelistDayNumber(ExtractExt(e.Name)) <= 0) continue;
        TIssue candidate{dir, e.Name, FsUnixToDosTime(e.MTime)};
        if (CompareNodelists(candidate, best) == 1) best = candidate;
        found = true;
    }
    return found;
}

class TNodelistMerge {
public:
    explicit TNodelistMerge(const NodelistFilter& filter) : Filter(filter) {}

    void Entry(const std::string& value) {
        const std::string dir = ExtractDir(value);
        const std::string base = UpperStr(ExtractName(value));
        std::vector<std::string> workDirs = ExtractArchives(dir, base);

        TIssue plain, packed;
        const bool havePlain = FindNewestNodelist(dir, base, plain);
        bool havePacked = false;
        for (const std::string& work : workDirs) {
            TIssue inArchive;
            if (!FindNewestNodelist(work, base, inArchive)) continue;
            if (!havePacked || CompareNodelists(inArchive, packed) == 1) packed = inArchive;
            havePacked = true;
        }
        if (havePlain && havePacked)
            Append(CompareNodelists(plain, packed) == 1 ? plain : packed);
        else if (havePlain)
            Append(plain);
        else if (havePacked)
            Append(packed);
        for (const std::string& work : workDirs) RemoveTree(work);
    }

    // Puts the new list in place when anything was merged into it; the
    // previous list stays otherwise. False when a merged list could not
    // be put in place.
    bool Finish(bool stopped) {
        if (!Out.IsOpen()) return !Failed;
        if (stopped || Failed) {
            Out.Abandon();
            return !Failed;
        }
        if (Out.Commit()) return true;
        WriteLog(1, '!', "Cannot write file (" + std::to_string(LastIoError) + "): " + Out.Target());
        return false;
    }

private:
    // Every archive of the list goes into a fresh directory of its own.
    std::vector<std::string> ExtractArchives(const std::string& dir, const std::string& base) {
        std::vector<std::string> workDirs;
        WriteLog(3, '+', "Searching \"" + dir + "*\" for archive \"" + base + "\"");
        for (const FsDirEntry& e : ListFiles(dir)) {
            if (UpperStr(RemoveExt(e.Name)) != base) continue;
            const std::string type = NodelistArchiveType(ExtractExt(e.Name));
            if (type.empty()) continue;
            ShowProcessStatus("Extracting " + e.Name, false);
            std::string cmdLine, work;
            UnpackToFreshDir(cmdLine, work, TempDir, dir + e.Name, type, "*");
            WriteLog(3, '!', cmdLine);
            if (!work.empty()) workDirs.push_back(work);
        }
        return workDirs;
    }

    void Append(const TIssue& issue) {
        const std::string source = issue.Dir + issue.Name;
        ShowProcessStatus("Merging " + source, false);
        TTextReader reader;
        if (!reader.Open(source)) {
            WriteLog(3, '!', "Cannot open file (" + std::to_string(LastIoError) + "): " + source);
            return;
        }
        const std::string dataDir = NativeDir(Config.DataPath);
        if (!Out.IsOpen() && !Failed && !Out.Begin(dataDir + "nodelist.txt", dataDir + "nodelist.$$$")) {
            WriteLog(3, '!', "Cannot open file (" + std::to_string(LastIoError) + "): " + dataDir + "nodelist.$$$");
            reader.Close();
            return;
        }
        std::string line;
        TextRead got = TextRead::Line;
        while (!Failed && (got = reader.ReadLine(line, kLineLength)) == TextRead::Line) {
            if (FilterNodelistLine(line, Filter) == NodelistLineAction::Drop) continue;
            Failed = !Out.WriteLine(line);
        }
        if (Failed) WriteLog(1, '!', "Cannot write file (" + std::to_string(LastIoError) + "): " + Out.NewName());
        // Half an issue must not replace the whole previous list.
        if (got == TextRead::Failed) {
            WriteLog(1, '!', "Cannot read file (" + std::to_string(LastIoError) + "): " + source);
            Failed = true;
        }
        reader.Close();
    }

    NodelistFilter Filter;
    TTextReplacer Out;
    bool Failed = false;
};

}  // namespace

NodelistLineAction FilterNodelistLine(std::string_view line, const NodelistFilter& filter) {
    if (line.empty() || line[0] == ';' || line == "\x1A") return NodelistLineAction::Drop;
    if (filter.StripDown && StartsWith(line, "Down")) return NodelistLineAction::Drop;
    if (filter.StripPrivate && StartsWith(line, "Pvt")) return NodelistLineAction::Drop;
    return NodelistLineAction::Keep;
}

std::int32_t NodelistDayNumber(std::string_view ext) {
    if (!IsDigits(ext) || ext.size() > 9) return 0;
    return static_cast<std::int32_t>(StrToNum(ext));
}

std::string NodelistArchiveType(std::string_view ext) {
    if (ext.size() != 3 || !IsDigits(ext.substr(1))) return {};
    switch (UpperChar(ext[0])) {
        case 'A': return "ARJ";
        case 'L': return "LZH";
        case 'R': return "RAR";
        case 'Z': return "ZIP";
        default: return {};
    }
}

void MergeNodeLists() {
    ShowProcess("Merging Nodelists", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);

    NodelistFilter filter;
    filter.StripDown = Ini->ReadBoolean(kSection, "strip_down", false);
    filter.StripPrivate = Ini->ReadBoolean(kSection, "strip_private", false);

    // The entries in file order, up to the first empty one.
    std::vector<std::string> entries;
    Ini->SetSequential(true);
    for (std::string v; !(v = Ini->ReadString(kSection, "nodefile", "")).empty();) entries.push_back(FixSlashes(v));
    Ini->SetSequential(false);

    const std::size_t total = entries.size();
    std::size_t done = 0;
    TNodelistMerge merge(filter);
    for (const std::string& entry : entries) {
        if (StopRequested()) break;
        ++done;
        ShowProcessStatus("Merging " + ExtractName(entry), false);
        if (ProcessBar) ProcessBar->Update(static_cast<std::int32_t>(done), static_cast<std::int32_t>(total));
        merge.Entry(entry);
        StopTestUnitDone();
    }
    const bool stopped = StopRequested();
    const bool placed = merge.Finish(stopped);
    // A stopped merge is dropped whole: nothing of it was merged.
    if (stopped) done = 0;

    ShowProcessEnd("Merged |15" + std::to_string(done) + " |07of |15" + std::to_string(total) + " |07nodelist(s)",
                   placed);
}
