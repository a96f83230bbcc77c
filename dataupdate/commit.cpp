/*
 * Makes a set of finished new files live so that an interrupted run can be completed later.
 * CommitRung turns the commit set into a journal, puts that on the disk and only then lets Run
 * change anything; FinishJournal sends a journal read back from disk through the same Run with the
 * resuming checks on. Removals come first, then renames, then the version, and the journal is
 * deleted last, because its presence is what marks the work as unfinished. The text written by
 * JournalText and the strict reading in ParseJournal must be changed together.
 */
#include "dataupdate/commit.h"

#include <cstring>
#include <set>

#include "dataupdate/records.h"
#include "lib/files/files.h"
#include "lib/hash/crc.h"

namespace {

// ParseJournal compares the first line with this exactly, so a journal with another head is
// unreadable.
constexpr const char* kJournalHead = "dataupdate journal 1";

// Paths go into the journal's lines with '%', TAB, CR, LF and NUL escaped.
std::string Escape(const std::string& s) {
    // A path holding a TAB between a and b becomes a%09b. Escaping '%' as well keeps the result
    // reversible, and no path can break a line or a field.
    std::string out;
    for (char c : s) {
        if (c == '%' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[(static_cast<unsigned char>(c) >> 4) & 15];
            out += hex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses Escape and takes only uppercase hex digits, as Escape writes them. On false, out may
// hold the part decoded so far.
bool Unescape(const std::string& s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must be there: "%4" fails because 0 + 2 reaches its size of 2, while "%41"
        // passes and gives 'A'.
        if (i + 2 >= s.size()) return false;
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = digit(s[i + 1]), lo = digit(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Splits at each TAB and keeps empty fields. Even an empty line yields one empty field, which is
// why ParseJournal may read f[0] unchecked.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return f;
}

// Takes digits only, with no sign or spaces; base 16 accepts lowercase letters, matching Hex32.
bool ParseNumber(const std::string& s, std::uint64_t& v, int base) {
    if (s.empty()) return false;
    v = 0;
    for (char c : s) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    return true;
}

// Fills eight digits from the right, so 0x1A gives "0000001a".
std::string Hex32(std::uint32_t v) {
    static const char* hex = "0123456789abcdef";
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = hex[v & 15];
    return s;
}

// The -1 for a missing or non-plain file makes CommitRung stop early, and on a resumed run it
// differs from the size CommitRung recorded, so that rename is skipped.
std::int64_t FileSize(const std::string& path) {
    FsInfo info;
    return FsStat(path, info) == IoOk && info.IsPlainFile ? info.Size : -1;
}

// A directory that is already gone is passed over silently, which lets a resumed run repeat this.
// A failed removal is reported but does not stop the commit.
void RemoveOldDirectory(TUpdateConsole& con, const std::string& dir) {
    std::string trimmed = dir;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (!IsDirectory(trimmed)) return;
    if (FsRemoveDir(trimmed) == IoOk) return;
    con.Line("Unable to remove: " + dir);
    con.Line("You may have subdirectories that need to be manually moved");
}

// The set makes each directory get synced once, however many files were renamed into it.
void SyncDirs(const std::vector<std::string>& paths) {
    std::set<std::string> dirs;
    for (const std::string& p : paths) dirs.insert(ExtractDir(p));
    for (const std::string& d : dirs) FsSyncDir(d);
}

// Removals, then renames, then the version; the journal goes last.
TCommitResult Run(TUpdateContext& ctx, const TJournal& journal, bool resuming) {
    // Removal results are not checked, so repeating them on a resumed run cannot hold up the
    // renames.
    for (const TRemoval& r : journal.Removals) {
        if (r.Directory)
            RemoveOldDirectory(*ctx.Console, r.Path);
        else
            FsRemoveFile(r.Path);
    }
    std::vector<std::string> touched;
    for (const TJournalRename& r : journal.Renames) {
        // On a rerun a rename already done finds no new file, or another
        // one of that name (the version's own tavrin.new).
        if (resuming && (FileSize(r.From) != r.Size || Crc32File(r.From) != r.Crc)) continue;
        if (RenameFileTo(r.From, r.To) != 0) return TCommitResult::Interrupted;
        touched.push_back(r.To);
    }
    SyncDirs(touched);
    // This must follow the renames: a configuration step may have left its own tavrin.new waiting
    // to replace tavrin.dat, and StoreVersion writes through that same name. Storing the version
    // earlier would overwrite the waiting record.
    if (!StoreVersion(ctx, journal.Version)) return TCommitResult::Interrupted;
    const std::string path = ctx.DataFile(kJournalName);
    // A failed removal matters only if the journal still exists, since the next run would then
    // find it.
    if (!RemoveFile(path) && IsFile(path)) return TCommitResult::Interrupted;
    FsSyncDir(ctx.DataDir);
    return TCommitResult::Done;
}

}  // namespace

std::string JournalText(const TJournal& j) {
    std::string text = std::string(kJournalHead) + "\n";
    text += "version\t" + Escape(j.Version) + "\n";
    for (const TRemoval& r : j.Removals) text += std::string(r.Directory ? "rmdir\t" : "remove\t") + Escape(r.Path) + "\n";
    for (const TJournalRename& r : j.Renames)
        text += "rename\t" + std::to_string(r.Size) + "\t" + Hex32(r.Crc) + "\t" + Escape(r.From) + "\t" + Escape(r.To) + "\n";
    // The closing line proves the text is complete; ParseJournal refuses a journal cut off before
    // it.
    text += "end\n";
    return text;
}

// Refuses the whole text at the first unknown or malformed line. On false, j may be partly filled
// and must not be run.
bool ParseJournal(const std::string& text, TJournal& j) {
    j = TJournal{};
    std::size_t start = 0;
    bool head = false, version = false, end = false;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) return false;  // every line is ended
        const std::string line = text.substr(start, nl - start);
        start = nl + 1;
        if (end) return false;
        if (!head) {
            if (line != kJournalHead) return false;
            head = true;
            continue;
        }
        std::vector<std::string> f = Fields(line);
        if (f[0] == "end" && f.size() == 1) {
            end = true;
        } else if (f[0] == "version" && f.size() == 2) {
            if (!Unescape(f[1], j.Version)) return false;
            version = true;
        } else if ((f[0] == "remove" || f[0] == "rmdir") && f.size() == 2) {
            TRemoval r;
            r.Directory = f[0] == "rmdir";
            if (!Unescape(f[1], r.Path)) return false;
            j.Removals.push_back(r);
        } else if (f[0] == "rename" && f.size() == 5) {
            TJournalRename r;
            std::uint64_t size = 0, crc = 0;
            // The checksum is held to 32 bits before it is narrowed, so a longer number is refused
            // rather than cut.
            if (!ParseNumber(f[1], size, 10) || !ParseNumber(f[2], crc, 16) || crc > 0xFFFFFFFFull) return false;
            if (!Unescape(f[3], r.From) || !Unescape(f[4], r.To)) return false;
            r.Size = static_cast<std::int64_t>(size);
            r.Crc = static_cast<std::uint32_t>(crc);
            j.Renames.push_back(r);
        } else {
            return false;
        }
    }
    // Removals and renames may be absent, but head, version and end are required.
    return head && version && end;
}

TJournalState ReadJournal(const std::string& path, TJournal& journal) {
    std::string text;
    switch (ReadAllRecords(path, 1, text)) {
        case TReadAll::Missing:
            return TJournalState::None;
        case TReadAll::Ok:
            return ParseJournal(text, journal) ? TJournalState::Found : TJournalState::Unreadable;
        // A journal that cannot be opened or read is kept apart from None, so the caller can tell
        // it from having no commit to finish.
        default:
            return TJournalState::Unreadable;
    }
}

bool StoreVersion(TUpdateContext& ctx, const std::string& version) {
    std::string record;
    // A record too short for the head is refused before its first bytes are overwritten.
    if (ReadAllRecords(ctx.ConfigFile(), 1, record) != TReadAll::Ok || record.size() < kConfigHeadSize) return false;
    PString<8> field{};
    std::memcpy(&field, record.data(), sizeof field);
    field.Set(version);
    std::memcpy(record.data(), &field, sizeof field);
    TTextReplacer out;
    if (!out.Begin(ctx.ConfigFile(), ctx.ConfigNewFile()) || !out.Write(record) || !out.Commit()) return false;
    FsSyncDir(ExtractDir(out.Target()));
    return true;
}

TCommitResult CommitRung(TUpdateContext& ctx, const std::string& version) {
    TJournal journal;
    journal.Version = version;
    journal.Removals = ctx.Commit.Removals();
    for (const TRename& r : ctx.Commit.Renames()) {
        TJournalRename jr;
        jr.From = r.From;
        jr.To = r.To;
        jr.Size = FileSize(r.From);
        jr.Crc = Crc32File(r.From);
        // A listed new file that has vanished stops the commit while every old file is still in
        // place.
        if (jr.Size < 0) return TCommitResult::NotStarted;
        journal.Renames.push_back(jr);
    }
    // The journal itself appears by a rename, whole or not at all.
    const std::string path = ctx.DataFile(kJournalName), temp = path + ".new";
    const std::string text = JournalText(journal);
    TTextReplacer out;
    if (!out.Begin(path, temp) || !out.Write(text) || !out.Commit()) return TCommitResult::NotStarted;
    if (FsSyncDir(ExtractDir(out.Target())) != IoOk) {
        // Not known to be on the disk: take it back rather than run on it.
        RemoveFile(path);
        return TCommitResult::NotStarted;
    }
    // From here the journal copy drives the work, so the set is emptied even if Run ends as
    // Interrupted.
    ctx.Commit.Clear();
    return Run(ctx, journal, false);
}

TCommitResult FinishJournal(TUpdateContext& ctx, const TJournal& journal) { return Run(ctx, journal, true); }
