/*
 * Writes log lines to a file, either through a TFileBuffer cache or straight through a file
 * handle, and starts new files by day or by size. The constructor picks the file name and opens
 * it; AddEntry formats a line, writes it, and then checks whether the file has to be changed.
 * Daily logs carry the date in their name and old ones are pruned, while size-limited logs are
 * shifted through numbered names. A log that cannot be opened leaves IsOpen false, and entries are
 * then dropped without an error.
 */
#include "lib/log/logroller.h"

#include <algorithm>
#include <vector>

#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

// The log file when it is written without the cache.
class TLogFileHolder {
public:
    FileHandle File;
};

namespace {

// Logging never changes the I/O result a caller may still be reading.
class KeepLastIoError {
public:
    // Restoring in the destructor covers every way out of the scope, early returns included.
    KeepLastIoError() : Saved(LastIoError) {}
    ~KeepLastIoError() { LastIoError = Saved; }

private:
    std::uint32_t Saved;
};

// Returns bare names without the directory. A directory that cannot be listed gives an empty
// result, so nothing is pruned.
std::vector<std::string> LogListPlainFiles(const std::string& dir) {
    std::vector<FsDirEntry> entries;
    std::vector<std::string> names;
    if (FsListDir(dir.empty() ? "./" : dir, entries) != IoOk) return names;
    for (const FsDirEntry& e : entries)
        if (e.IsPlainFile) names.push_back(e.Name);
    return names;
}

bool LogOpenCache(TFileBuffer& cache, const std::string& name) {
    return cache.Open(name, 1, FileOpenMode::OpenAppend, AccessShared) && cache.Opened;
}

void LogCloseCache(TFileBuffer& cache) {
    if (cache.Opened) cache.Close();
}

// Lines longer than the cache go in pieces the cache can take.
void LogWriteCache(TFileBuffer& cache, const std::string& line) {
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t n = std::min(line.size() - at, static_cast<std::size_t>(cache.BufSize));
        if (!cache.WriteBlock(line.data() + at, static_cast<std::int32_t>(n))) return;
        at += n;
    }
}

// Buffer start plus the position within it, so the size check also counts bytes not yet flushed.
std::int64_t LogCachePosition(TFileBuffer& cache) { return cache.BufStart + cache.BufPos; }

// One attempt at the existing file, positioned at its end; a missing file
// is created. An existing file that cannot be opened leaves the log closed.
bool LogOpenPlain(std::unique_ptr<TLogFileHolder>& holder, const std::string& name) {
    holder = std::make_unique<TLogFileHolder>();
    FileHandle& h = holder->File;
    bool open = FsOpen(h, name, 1, AccessShared, FsOpenHow::Existing) == IoOk;
    // Creating is tried only when no such file exists, so an existing file that refuses to open is
    // not touched.
    if (!open && !IsFile(name)) open = FsOpen(h, name, 1, AccessShared, FsOpenHow::CreateKeep) == IoOk;
    std::int64_t size = 0;
    if (open && FsSize(h, size) == IoOk && FsSeek(h, size) == IoOk) return true;
    if (open) FsClose(h);
    // An empty holder goes with IsOpen being false; WriteText and CurrentSize dereference it and
    // rely on that.
    holder.reset();
    return false;
}

void LogWritePlain(TLogFileHolder& holder, const std::string& line) {
    std::size_t put = 0;
    FsWrite(holder.File, line.data(), line.size(), put);
}

// A size that cannot be read counts as 0, which never triggers a roll.
std::int64_t LogPlainSize(TLogFileHolder& holder) {
    std::int64_t size = 0;
    if (FsSize(holder.File, size) != IoOk) return 0;
    return size;
}

bool IsDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SameIgnoringCase(std::string_view a, std::string_view b) { return UpperStr(a) == UpperStr(b); }

}  // namespace

TLogRoller::TLogRoller(const std::string& fileName, std::uint8_t level, LogRollType rollType,
                       std::uint8_t maxFiles, std::int32_t maxSizeKB, bool buffered)
    : LogLevel(level), MaxFileCount(maxFiles), Roll(rollType), UseCache(buffered) {
    KeepLastIoError keep;
    // Multiplied in 64 bits and then stored in 32; the largest limit that fits is 2097151 KB. Zero
    // turns rolling by size off.
    MaxBytes = static_cast<std::int32_t>(static_cast<std::int64_t>(maxSizeKB) * 1024);
    // For "logs/app.log" the base is "logs/app" and the extension ".log"; a daily log puts the
    // date between them, as in app.YYYYMMDD.log.
    Base = RemoveExt(fileName);
    OrigExtension = "." + ExtractExt(fileName);
    CurExt = OrigExtension;
    const DateTime now = NowDateTime();
    // Taken from the same moment as the dated name below, so the two agree even around midnight.
    LastDay = now.Day;
    if (Roll == LogRollDaily && MaxFileCount > 0) {
        CurExt = "." + FormatDatePattern(now, "YYYYMMDD") + OrigExtension;
        // Prunes only when today's file is about to be created. Up to MaxFileCount older files
        // stay beside it.
        if (!IsFile(CurrentFileName())) PruneFiles();
    }
    // Must exist before OpenLog, which dereferences it.
    if (UseCache) Cache = std::make_unique<TFileBuffer>(kCacheSize);
    OpenLog();
}

TLogRoller::~TLogRoller() {
    KeepLastIoError keep;
    CloseLog();
    Cache.reset();
}

bool TLogRoller::OpenLog() {
    if (UseCache)
        IsOpen = LogOpenCache(*Cache, CurrentFileName());
    else
        IsOpen = LogOpenPlain(File, CurrentFileName());
    return IsOpen;
}

// The cache object is kept so that OpenLog can reuse it for the next file, while the plain holder
// is destroyed.
void TLogRoller::CloseLog() {
    if (UseCache) {
        if (Cache) LogCloseCache(*Cache);
    } else {
        File.reset();
    }
    IsOpen = false;
}

// Call only while IsOpen is true; without the cache, File is null when the log is closed.
void TLogRoller::WriteText(const std::string& line) {
    if (UseCache)
        LogWriteCache(*Cache, line);
    else
        LogWritePlain(*File, line);
}

std::int64_t TLogRoller::CurrentSize() {
    if (UseCache) return LogCachePosition(*Cache);
    return LogPlainSize(*File);
}

void TLogRoller::AddEntry(LogLineKind kind, std::uint8_t level, char marker, std::string_view text) {
    // Higher numbers mean more detail: with LogLevel 3, an entry of level 3 is written and one of
    // level 4 is dropped.
    if (level > LogLevel || !IsOpen) return;
    KeepLastIoError keep;

    std::string line;
    const DateTime now = NowDateTime();
    switch (kind) {
        case LogLineStamped:
        case LogLineStamped2:
            line.push_back(marker);
            line += ' ';
            line += FormatDatePattern(now, DateFormat);
            line += "  ";
            line += text;
            line += "\r\n";
            break;
        case LogLineHeader:
            // The dashes cover the marker, the space and the stamp of a normal line, so header
            // text starts in the same column. A 20-character date pattern gives 22 dashes.
            line.assign(DateFormat.size() + 2, '-');
            line += "  ";
            line += text;
            line += ' ';
            line += FormatDatePattern(now, "DDD, NNN DD YYYY");
            line += " (loglevel ";
            line += NumToStr(LogLevel);
            line += ")\r\n";
            break;
        case LogLineEmpty:
            line = "\r\n";
            break;
        default:
            // Other kinds are written as they come; the caller supplies the line end.
            line.assign(text);
            break;
    }
    // Written before the checks below, so the entry that finds a new day or passes the size limit
    // still lands in the old file.
    WriteText(line);

    if (Roll == LogRollDaily && MaxFileCount > 0) {
        const DateTime today = NowDateTime();
        if (today.Day != LastDay) {
            CloseLog();
            LastDay = today.Day;
            CurExt = "." + FormatDatePattern(today, "YYYYMMDD") + OrigExtension;
            if (!IsFile(CurrentFileName())) PruneFiles();
            OpenLog();
        }
    }

    if (Roll == LogRollSize && MaxFileCount > 0 && MaxBytes > 0 && IsOpen) {
        // A file of exactly MaxBytes is not rolled yet.
        if (CurrentSize() > MaxBytes) RollBySize();
    }
}

// With MaxFileCount 3, file 3 is removed, 2 becomes 3, 1 becomes 2, and the current file becomes
// 1. Working from the highest number down keeps a rename from landing on a file that has yet to
// move. The log is closed first and reopened under the now free name.
void TLogRoller::RollBySize() {
    CloseLog();
    auto numbered = [this](int n) { return Base + "." + NumToStr(n) + CurExt; };
    RemoveFile(numbered(MaxFileCount));
    for (int n = MaxFileCount - 1; n >= 1; --n) RenameFileTo(numbered(n), numbered(n + 1));
    RenameFileTo(CurrentFileName(), numbered(1));
    OpenLog();
}

// Only the log's own dated files (base name, a dot, eight digits, the
// extension, any case) are counted and deleted; anything else in the logs
// directory that happens to share the base name is left alone.
void TLogRoller::PruneFiles() {
    const std::string dir = ExtractDir(Base);
    const std::string name = ExtractName(Base);
    // For base "app" and extension ".log" this is 3 + 1 + 8 + 4 = 16 characters. Checking the
    // length first keeps the fixed positions used below inside the name.
    const std::size_t want = name.size() + 1 + 8 + OrigExtension.size();

    struct Dated {
        std::string Digits;
        std::string Name;
    };
    std::vector<Dated> logs;
    for (const std::string& entry : LogListPlainFiles(dir)) {
        if (entry.size() != want) continue;
        const std::string_view e(entry);
        if (!SameIgnoringCase(e.substr(0, name.size()), name)) continue;
        if (e[name.size()] != '.') continue;
        const std::string_view digits = e.substr(name.size() + 1, 8);
        if (!IsDigits(digits)) continue;
        // In the same example the dot is at 3, the digits at 4 to 11, and the extension starts at
        // 12.
        if (!SameIgnoringCase(e.substr(name.size() + 9), OrigExtension)) continue;
        logs.push_back({std::string(digits), entry});
    }
    // Newest date first, whatever the case of the names.
    std::sort(logs.begin(), logs.end(), [](const Dated& a, const Dated& b) {
        // Eight digits in year, month, day order compare as text just as the dates do.
        if (a.Digits != b.Digits) return a.Digits > b.Digits;
        return a.Name > b.Name;
    });
    // The oldest file is at the back. It leaves the vector whether or not the removal worked, so
    // the loop always ends.
    while (logs.size() > MaxFileCount) {
        RemoveFile(dir + logs.back().Name);
        logs.pop_back();
    }
}
