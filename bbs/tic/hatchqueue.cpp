/*
 * Keeps a text queue that writers extend and a reader empties. AppendHatchLines adds to it under a
 * write lock; TakeHatchQueue renames it to the work name under the same kind of lock and returns
 * its lines, ParseHatchLine turns a line into an entry, and FinishHatchQueue deletes the work
 * file. That deletion must come after the lines are handled: until then TakeHatchQueue returns the
 * same work file again.
 */
#include "bbs/tic/hatchqueue.h"

#include <set>

#include "lib/files/files.h"
#include "lib/lists/stringlist.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"

namespace {

// A queue replaced between our open and our lock is opened again; the
// reader renames it only once per run, so a few rounds always suffice.
constexpr int kAppendRounds = 10;

std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> out;
    TLineSplitter split(out);
    split.Feed(bytes.data(), bytes.size());
    split.Finish();
    return out;
}

// Returns the size as well as the bytes, because AppendHatchLines writes at that offset. A read
// shorter than the size is an error, so nothing is appended after seeing only part of the queue.
std::uint16_t ReadAll(FileHandle& h, std::string& bytes, std::int64_t& size) {
    bytes.clear();
    std::uint16_t r = FsSize(h, size);
    if (r == IoOk) r = FsSeek(h, 0);
    if (r != IoOk) return r;
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    if (size > 0) r = FsRead(h, bytes.data(), bytes.size(), got);
    if (r == IoOk && got != bytes.size()) r = IoReadError;
    return r;
}

}  // namespace

bool ParseBaseNumber(std::string_view text, std::uint16_t& number) {
    return ParseDecimalWord(TrimChar(text, ' '), number);
}

HatchLineKind ParseHatchLine(std::string_view line, HatchEntry& entry) {
    entry = HatchEntry{};
    if (TrimChar(line, ' ').empty()) return HatchLineKind::Blank;
    // For "7: a.zip :b.zip:1x" this gives BaseIndex 7; the lines below give a.zip, b.zip and Force
    // true, as only the first character of field 4 counts.
    if (!ParseBaseNumber(NthWord(1, line, ':'), entry.BaseIndex)) return HatchLineKind::BadBase;
    entry.FileName = TrimChar(NthWord(2, line, ':'), ' ');
    entry.Replaces = TrimChar(NthWord(3, line, ':'), ' ');
    entry.Force = TrimChar(NthWord(4, line, ':'), ' ').substr(0, 1) == "1";
    return HatchLineKind::Entry;
}

// Neither name may hold ':', or ParseHatchLine would split it into two fields.
std::string FormatHatchLine(std::uint16_t baseIndex, std::string_view fileName, std::string_view replaces) {
    return NumToStr(baseIndex) + ":" + std::string(fileName) + ":" + std::string(replaces) + ":1";
}

std::uint16_t AppendHatchLines(const std::string& queuePath, const std::vector<std::string>& lines,
                               std::int32_t* added) {
    if (added) *added = 0;
    for (int round = 0; round < kAppendRounds; ++round) {
        FileHandle h;
        if (!OpenOrCreateRetry(h, queuePath, 1, AccessDenyWrite)) return static_cast<std::uint16_t>(LastIoError);
        // Renamed away by the reader while we waited for the lock: that
        // file is no longer the queue.
        if (!FsHandleIsPath(h, queuePath)) {
            FsClose(h);
            continue;
        }
        std::string bytes;
        std::int64_t size = 0;
        std::uint16_t r = ReadAll(h, bytes, size);
        std::string more;
        std::int32_t count = 0;
        if (r == IoOk) {
            std::set<std::string> queued;
            // The queue's own lines seed the set, so the insert below fails both for a line
            // already queued and for a repeat within lines.
            for (auto& l : SplitLines(bytes)) queued.insert(std::move(l));
            for (const std::string& l : lines) {
                if (!queued.insert(l).second) continue;
                more += l + "\r\n";
                ++count;
            }
            // A last line without a line end would run into the first new one, so it is ended
            // first; an empty queue needs nothing.
            if (!more.empty() && size > 0 && bytes.back() != '\n' && bytes.back() != '\r') more.insert(0, "\r\n");
            if (!more.empty()) r = FsSeek(h, size);
            if (r == IoOk && !more.empty()) {
                std::size_t put = 0;
                r = FsWrite(h, more.data(), more.size(), put);
                if (r == IoOk && put != more.size()) r = IoWriteError;
            }
        }
        // A failed close can mean lost data, so it fails the append unless an earlier error is
        // already held.
        const std::uint16_t c = FsClose(h);
        if (r == IoOk) r = c;
        LastIoError = r;
        if (r == IoOk && added) *added = count;
        return r;
    }
    LastIoError = IoAccessDenied;
    return IoAccessDenied;
}

HatchTake TakeHatchQueue(const std::string& dataDir, std::vector<std::string>& lines) {
    lines.clear();
    const std::string work = dataDir + kHatchWorkName;
    const std::string queue = dataDir + kHatchQueueName;
    if (!IsFile(work)) {
        if (!IsFile(queue)) return HatchTake::Nothing;
        FileHandle h;
        // The queue may vanish between the check and the open; then there is nothing to take,
        // which is no failure.
        if (!ResetRetry(h, queue, 1, AccessDenyWrite)) return IsFile(queue) ? HatchTake::Failed : HatchTake::Nothing;
        // Under the lock no writer is half-way through a line.
        const std::uint16_t r = FsRename(queue, work);
        FsClose(h);
        if (r != IoOk) {
            LastIoError = r;
            return HatchTake::Failed;
        }
    }
    TZBLStringList list;
    // On failure the work file stays, so the next call tries it again.
    if (list.LoadFromFile(work, false, false, false) != IoOk) return HatchTake::Failed;
    for (std::int32_t i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
    return HatchTake::Taken;
}

bool FinishHatchQueue(const std::string& dataDir) { return RemoveFile(dataDir + kHatchWorkName); }
