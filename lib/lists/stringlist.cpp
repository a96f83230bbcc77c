/*
 * Keeps an ordered list of texts in memory, finds texts by CRC-64, and moves the list to and from
 * a text file. Loading passes raw bytes through TLineSplitter, filters and expands the lines, then
 * appends them with Add; saving writes a temporary file that takes the old one's place. A load
 * with keepLocked parks the open file in Held and the next SaveToFile consumes it, so the lock
 * spans the whole read-change-write cycle. Code that changes Entries must keep TotalLen in step
 * and give a changed text a fresh entry, so that its cached CRC is dropped.
 */
#include "lib/lists/stringlist.h"

#include <algorithm>

#include "lib/files/files.h"
#include "lib/hash/crc.h"
#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"
#include "lib/time/datetime.h"

// The file of a locked load, held open (and locked) until the save.
class TFileHandleHolder {
public:
    FileHandle File;
    std::string Path;  // as found on disk
};

namespace {

constexpr std::size_t kShortText = 255;
// Size of one read, and the fill level at which SaveToFile flushes its buffer.
constexpr std::size_t kIoBuffer = 16384;
constexpr int kLoadAttempts = 15;
// With 15 attempts, a load waits about 3 seconds in all before it gives up.
constexpr std::uint32_t kLoadPauseMs = 200;
// Reading under an exclusive lock; creating a missing file needs write access.
constexpr FileAccessMode kReadExclusive = 16;

// Replaces the contents of out, so one buffer can serve many lines. A TAB becomes 8 spaces
// whatever its column: "a", TAB, "b" gives 10 characters.
void ExpandControls(const std::string& in, std::string& out) {
    out.clear();
    for (char c : in) {
        if (c == '\t')
            out.append(8, ' ');
        else if (c == '\x0c')
            out += "^L";
        else if (c == '\x1b')
            out += "^[";
        else
            out.push_back(c);
    }
}

// Appends to out without clearing it, since SaveToFile collects many lines in one buffer. A caret
// that ends the text or stands before another character is copied as it is. Spaces that came from
// a TAB stay spaces.
void AppendContracted(std::string& out, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^' && i + 1 < text.size() && (text[i + 1] == 'L' || text[i + 1] == '[')) {
            out.push_back(text[i + 1] == 'L' ? '\x0c' : '\x1b');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
}

// Only the space character counts as blank; an empty line is blank too, while a line holding a TAB
// is not.
bool BlankAfterTrim(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

// Reads the whole file from its start into lines (CR LF, CR or LF end a line).
std::uint16_t ReadLines(FileHandle& h, std::vector<std::string>& lines) {
    std::uint16_t rc = FsSeek(h, 0);
    if (rc != IoOk) return rc;
    std::vector<char> buf(kIoBuffer);
    TLineSplitter split(lines);
    for (;;) {
        std::size_t got = 0;
        rc = FsRead(h, buf.data(), buf.size(), got);
        // Lines gathered so far stay in the vector on an error, so the caller has to discard them.
        if (rc != IoOk) return rc;
        if (got == 0) break;
        split.Feed(buf.data(), got);
    }
    split.Finish();
    return IoOk;
}

// The temporary file shares the target's directory, so the final rename stays within one file
// system. Nothing is put between directory and name, so ExtractDir has to deliver its trailing
// separator.
std::string TempNameBeside(const std::string& target) {
    return ExtractDir(target) + "." + ExtractName(target) + "." + RandomFileName() + ".tmp";
}

std::string_view ShortText(std::string_view text) { return text.substr(0, std::min(text.size(), kShortText)); }

// The new entry starts with HasCrc false, which is what makes Set forget the CRC of the text it
// replaces.
TStringEntry MakeEntry(std::string_view text) {
    TStringEntry e;
    e.Text.assign(text);
    return e;
}

// Computes the CRC on first use and stores it in the entry's mutable fields. The const lookups
// therefore write to the entries, so threads sharing a list need a lock even for GetCrc and
// IndexOf.
std::uint64_t EntryCrc(const TStringEntry& e) {
    if (!e.HasCrc) {
        e.Crc = Crc64String(e.Text);
        e.HasCrc = true;
    }
    return e.Crc;
}

}  // namespace

// All state lives in the members, so a line or a CR LF pair may be split between two calls. For
// "a", CR, LF, "b" the CR stores "a", the LF is dropped, and "b" waits in Line for Finish. Two CRs
// in a row still give an empty line, because only an LF is swallowed.
void TLineSplitter::Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (SkipLf) {
            SkipLf = false;
            if (c == '\n') continue;
        }
        if (c == '\r' || c == '\n') {
            Lines.push_back(std::move(Line));
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // is collected.
            Line.clear();
            InLine = false;
            SkipLf = c == '\r';
        } else {
            Line.push_back(c);
            InLine = true;
        }
    }
}

void TLineSplitter::Finish() {
    // Text ending in a line end adds nothing here: "a", LF is one line, not two.
    if (InLine) Lines.push_back(std::move(Line));
    Line.clear();
    InLine = false;
    SkipLf = false;
}

TZBLStringList::TZBLStringList() = default;

// Defined here, where TFileHandleHolder is complete; the unique_ptr member cannot destroy a type
// that is only declared.
TZBLStringList::~TZBLStringList() = default;

bool TZBLStringList::KeptOpen() const { return Held != nullptr; }

// Held is left alone, so after a locked load the list can be emptied, refilled and saved under the
// same lock.
void TZBLStringList::Clear() {
    Entries.clear();
    TotalLen = 0;
}

// Stores the text at full length, unlike AddIfNew and Insert; file lines come in this way.
void TZBLStringList::Add(std::string_view text) {
    Entries.push_back(MakeEntry(text));
    TotalLen += static_cast<std::int32_t>(text.size());
}

std::int32_t TZBLStringList::AddIfNew(std::string_view text) {
    text = ShortText(text);
    const std::int32_t found = IndexOf(text);
    if (found == -1) Add(text);
    return found;
}

void TZBLStringList::Insert(std::int32_t index, std::string_view text) {
    if (index < 0 || index > Count()) return;
    text = ShortText(text);
    Entries.insert(Entries.begin() + index, MakeEntry(text));
    TotalLen += static_cast<std::int32_t>(text.size());
}

void TZBLStringList::Delete(std::int32_t index) {
    if (index < 0 || index >= Count()) return;
    // The length has to be taken off while the entry still exists.
    TotalLen -= static_cast<std::int32_t>(Entries[static_cast<std::size_t>(index)].Text.size());
    Entries.erase(Entries.begin() + index);
}

std::string TZBLStringList::Get(std::int32_t index) const {
    if (index < 0 || index >= Count()) return {};
    return Entries[static_cast<std::size_t>(index)].Text;
}

std::string_view TZBLStringList::View(std::int32_t index) const {
    if (index < 0 || index >= Count()) return {};
    return Entries[static_cast<std::size_t>(index)].Text;
}

void TZBLStringList::Set(std::int32_t index, std::string_view text) {
    if (index < 0 || index >= Count()) return;
    TStringEntry& e = Entries[static_cast<std::size_t>(index)];
    // Adds the difference between new and old length, so it must run before the entry is replaced.
    TotalLen += static_cast<std::int32_t>(text.size()) - static_cast<std::int32_t>(e.Text.size());
    e = MakeEntry(text);
}

std::uint64_t TZBLStringList::GetCrc(std::int32_t index) const {
    if (index < 0 || index >= Count()) return 0;
    return EntryCrc(Entries[static_cast<std::size_t>(index)]);
}

// Scans from the front and stops at the first match, computing missing CRCs on the way; later
// searches reuse them.
std::int32_t TZBLStringList::IndexOf(std::string_view text) const {
    const std::uint64_t crc = Crc64String(text);
    for (std::size_t i = 0; i < Entries.size(); ++i)
        if (EntryCrc(Entries[i]) == crc) return static_cast<std::int32_t>(i);
    return -1;
}

// Bounds are inclusive: with 5 entries, Sort(-2, 9, 0) is clamped to 0..4 and orders the whole
// list. Cached CRCs move with their entries and stay valid.
void TZBLStringList::Sort(std::int32_t lo, std::int32_t hi, std::uint8_t mode) {
    if (hi <= 0) return;
    // Out-of-range bounds are clamped rather than read past the list.
    lo = std::max(lo, 0);
    hi = std::min(hi, Count() - 1);
    if (lo >= hi) return;
    auto first = Entries.begin() + lo;
    auto last = Entries.begin() + hi + 1;
    // std::string compares bytes as unsigned and puts a prefix first.
    if (mode == 1)
        std::sort(first, last, [](const TStringEntry& a, const TStringEntry& b) { return b.Text < a.Text; });
    else
        std::sort(first, last, [](const TStringEntry& a, const TStringEntry& b) { return a.Text < b.Text; });
}

void TZBLStringList::SortAll() { Sort(0, Count() - 1, 0); }

std::uint16_t TZBLStringList::LoadFromFile(const std::string& fileName, bool skipBlank, bool expandCtrl,
                                           bool keepLocked) {
    auto holder = std::make_unique<TFileHandleHolder>();
    FileHandle& h = holder->File;
    std::uint16_t rc = IoAccessDenied;
    for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
        // Cleared before each open, so that the test below reflects this attempt and not an
        // earlier one.
        IoSetDenialFinal(false);
        rc = FsOpen(h, fileName, 1, kReadExclusive, FsOpenHow::Existing);
        // The holder may have saved (renamed a new list over the name) between
        // our open and our lock: then we hold the old, unlinked file.
        if (rc == IoOk && !FsHandleIsPath(h, h.OpenedPath)) {
            FsClose(h);
            rc = IoAccessDenied;
        }
        // Only a lock another process holds clears by waiting.
        if (rc == IoAccessDenied && IoDenialIsFinal()) break;
        if (rc == IoAccessDenied) {
            SleepMs(kLoadPauseMs);
            continue;
        }
        // Without keepLocked a missing file is reported to the caller and not created.
        if (rc == IoFileNotFound && keepLocked) rc = FsOpen(h, fileName, 1, AccessExclusive, FsOpenHow::CreateKeep);
        break;
    }
    LastIoError = rc;
    if (rc != IoOk) return rc;

    // Lines go into a local vector first, so a read error halfway leaves the list as it was.
    std::vector<std::string> lines;
    rc = ReadLines(h, lines);
    if (rc != IoOk) {
        LastIoError = rc;
        FsClose(h);
        return rc;
    }
    std::string expanded;
    for (std::string& line : lines) {
        // Tested before expansion, so a line holding just a TAB is kept and may become 8 spaces.
        if (skipBlank && BlankAfterTrim(line)) continue;
        if (expandCtrl) {
            ExpandControls(line, expanded);
            Add(expanded);
        } else {
            Add(line);
        }
    }
    if (keepLocked) {
        holder->Path = h.OpenedPath.empty() ? fileName : h.OpenedPath;
        Held = std::move(holder);
    } else {
        FsClose(h);
    }
    return IoOk;
}

// The list goes into a new file beside the old one, which is replaced by a
// rename only once every write, the sync and the close succeeded: a full
// disk or a failing write never leaves a short list behind.
std::uint16_t TZBLStringList::SaveToFile(const std::string& fileName, bool expandCtrl) {
    // Moving the holder into a local releases the file on every return path, and not before the
    // rename is done. The guard below does the same for an unlocked save.
    std::unique_ptr<TFileHandleHolder> held = std::move(Held);
    TFileHandleHolder guard;
    std::string target;
    std::uint16_t rc = IoOk;
    if (held) {
        target = FsReplaceTarget(held->Path);
    } else {
        // Hold an existing file exclusively while it is replaced, as a locked load would.
        rc = FsOpen(guard.File, fileName, 1, kReadExclusive, FsOpenHow::Existing);
        if (rc == IoOk || rc == IoFileNotFound)
            target = FsReplaceTarget(fileName);
        else {
            LastIoError = rc;
            return rc;
        }
    }

    const std::string temp = TempNameBeside(target);
    FileHandle out;
    rc = FsOpen(out, temp, 1, AccessExclusive, FsOpenHow::CreateTruncate);
    // Done before any text is written; a failure here removes the temporary file and ends the
    // save.
    if (rc == IoOk) rc = FsTakeModeOf(out, target);
    if (rc != IoOk) {
        if (out.IsOpen()) {
            FsClose(out);
            FsRemoveFile(temp);
        }
        LastIoError = rc;
        return rc;
    }
    std::string buf;
    // The buffer is flushed once it reaches 16384 bytes, so the extra 512 let a last line of up to
    // 511 bytes and its CR LF fit without growing it.
    buf.reserve(kIoBuffer + 512);
    auto flush = [&]() -> std::uint16_t {
        std::size_t put = 0;
        const std::uint16_t r = FsWrite(out, buf.data(), buf.size(), put);
        buf.clear();
        return r;
    };
    for (const TStringEntry& e : Entries) {
        if (expandCtrl)
            AppendContracted(buf, e.Text);
        else
            buf += e.Text;
        buf += "\r\n";
        if (buf.size() >= kIoBuffer) {
            rc = flush();
            if (rc != IoOk) break;
        }
    }
    // Writes the remainder below the threshold. An empty list writes nothing and the target
    // becomes an empty file.
    if (rc == IoOk && !buf.empty()) rc = flush();
    if (rc == IoOk) rc = FsSync(out);
    // The file is closed even after a failed write, but the close result counts only when nothing
    // failed earlier.
    const std::uint16_t closeRc = FsClose(out);
    if (rc == IoOk) rc = closeRc;
    if (rc == IoOk) rc = FsRename(temp, target);
    if (rc != IoOk) FsRemoveFile(temp);
    LastIoError = rc;
    return rc;
}
