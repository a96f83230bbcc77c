// Hatching the queued files of "hatch.dat" into their file echoes.
#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "bbs/filelist/filelist.h"
#include "bbs/tic/filebox.h"
#include "bbs/tic/hatchqueue.h"
#include "keldo/filetoss/toss_state.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

// A stop leaves the lines not yet done as the work file, for the next run.
// False when they could not be saved.
bool KeepRemainingLines(const std::vector<std::string>& lines, std::size_t from) {
    // The line at `from` has not been started, so it is kept too: a stop at index 2 of five lines
    // saves indexes 2, 3 and 4.
    TZBLStringList rest;
    for (std::size_t i = from; i < lines.size(); ++i) rest.Add(lines[i]);
    if (rest.SaveToFile(Config.DataPath.Str() + kHatchWorkName, false) == IoOk) return true;
    WriteLog(1, '!', "  Cannot save the rest of the hatch queue (" + NumToStr(LastIoError) + ")");
    return false;
}

}  // namespace

// Later successes do not clear the mark, so one failed write is enough to change how RunFileToss
// ends the process.
void TFileToss::NotWritten(const std::string& line) {
    WriteLog(1, '!', line);
    Unwritten = true;
}

// Takes the pending lines in up to two rounds and hands them one by one to HatchQueueLine. The
// work file is removed only when a round has gone through all its lines; a stop or a failure
// returns early, which also leaves the flag file standing.
void TFileToss::ProcessHatchQueue() {
    ShowProcessStatus("Scanning Hatches", false);
    const std::string dataDir = Config.DataPath.Str();
    bool processed = false;
    // A work file left by an interrupted run first, then the queue.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> lines;
        const HatchTake take = TakeHatchQueue(dataDir, lines);
        // Leaves the loop rather than the method, so a flag whose lines were done in the first
        // round is still removed below.
        if (take == HatchTake::Nothing) break;
        if (take == HatchTake::Failed) {
            NotWritten("  Cannot open hatch queue (" + NumToStr(LastIoError) + ")");
            return;
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (StopRequested()) {
                // KeepRemainingLines has already logged the failure, so the mark is set directly
                // instead of through NotWritten.
                if (!KeepRemainingLines(lines, i)) Unwritten = true;
                return;
            }
            HatchQueueLine(lines[i]);
            StopTestUnitDone();
        }
        if (!FinishHatchQueue(dataDir)) {
            // Taken again now, it would be hatched twice in this run; it
            // stays, with its flag, as the queue was not consumed.
            NotWritten("  Cannot remove " + dataDir + kHatchWorkName + " (" + NumToStr(LastIoError) + ")");
            return;
        }
        processed = true;
    }
    // Lines queued meanwhile keep their flag.
    if (processed && !IsFile(dataDir + kHatchQueueName)) RemoveFile(Config.SemaphorePath.Str() + kHatchFlagName);
}

// Hatches one queued file: it finds the base and the entry, checks the file on disk, builds the
// TIC lines once, delivers to each active linked node with a usable filebox, and finally marks the
// entry. A line that fails one of the early checks is dropped, since the caller counts it as done
// either way.
void TFileToss::HatchQueueLine(const std::string& line) {
    HatchEntry q;
    switch (ParseHatchLine(line, q)) {
        case HatchLineKind::Blank: return;
        case HatchLineKind::BadBase: WriteLog(1, '!', "  Hatch line without a base number: " + line); return;
        case HatchLineKind::Entry: break;
    }
    RecFileBase base{};
    if (q.FileName.empty() || GetFBaseByIndex(q.BaseIndex, base) < 0) return;
    ShowProcessStatus("Hatching: " + q.FileName + " from " + RemoveColorCodes(base.Name.View()), false);

    RecFileEntry entry{};
    if (FindFileEntry(q.FileName, base, entry) < 0) {
        WriteLog(2, '!', "    File not found in base");
        return;
    }
    // From here on the name is spelled as in the file list, not as in the queue line.
    const std::string name = entry.FileName.Str();
    // Force on the queue line lets a file go out again although its entry is already marked.
    if (!q.Force && (entry.Flags & kFileHatched) != 0) {
        WriteLog(2, '!', "    " + name + " has already been hatched");
        return;
    }
    const std::string basePath = NormalizeDir(FixSlashes(base.Path.View()));
    std::string path;
    FsInfo info;
    std::int64_t size = 0;
    // The size stays 0 for a name the join refuses, a missing file and a directory, so the single
    // test below covers them all. An empty file is turned away by it as well.
    if (CheckedJoin(basePath, name, path) && FsStat(path, info) == IoOk && !info.IsDir) size = info.Size;
    if (size <= 0) {
        WriteLog(2, '!', "    " + name + " does not exist in \"" + base.Path.Str() + "\"");
        return;
    }

    const RecNetAddress own = FileBaseOwnAddress(base);
    const std::string ownText = AddrToStr(own, true);
    TZBLStringList lines;
    lines.Add(kTicCreatedLine);
    lines.Add("Area " + base.EchoTag.Str());
    lines.Add("AreaDesc " + RemoveColorCodes(base.Name.View()));
    lines.Add("File " + name);
    lines.Add("Size " + NumToStr(size));
    // Size and checksum are taken from the file on disk, not from the entry, so they describe what
    // is delivered.
    lines.Add("CRC " + TicCrcText(TicFileCrc(path)));
    if (!q.Replaces.empty()) lines.Add("Replaces " + q.Replaces);
    std::vector<std::string> desc;
    if (ReadFileDescription(base, entry, desc)) {
        for (std::size_t i = 0; i < desc.size(); ++i) {
            const std::string text = RemoveColorCodes(desc[i]);
            // The first description line goes out twice, as the short and as the long form: two
            // lines of text give one Desc and two LDesc.
            if (i == 0) lines.Add("Desc " + text);
            lines.Add("LDesc " + text);
        }
    }
    lines.Add(TicPathLine(own));
    lines.Add("Seenby " + ownText);

    std::vector<RecEchoNode> nodes;
    if (LoadLinkedNodes(base, nodes)) {
        // There is no sender to pass, as the file starts its way here. The seen-by lines must be
        // complete before the first delivery, so that each node learns of the others.
        AddSeenbyLines(lines, nodes, nullptr);
        for (const RecEchoNode& node : nodes) {
            if (node.Active == 0) continue;
            const std::string addr = AddrToStr(node.Address, true);
            WriteLog(1, '+', "  Tossing to " + addr);
            const std::string box = FileboxDir(node);
            if (box.empty()) {
                WriteLog(1, '!', "    FileBox not assigned for node");
                continue;
            }
            if (!IsDirectory(box)) {
                WriteLog(1, '!', "    FileBox directory does not exist for node");
                continue;
            }
            // The list is reused from node to node, so these lines are set again before each
            // delivery.
            SetTicLine(lines, "Pw", node.TicPassword.View());
            SetTicLine(lines, "To", addr);
            SetTicLine(lines, "From", ownText);
            SetTicLine(lines, "Origin", ownText);
            switch (DeliverToFilebox(lines, path, name, box, NowDos())) {
                case FileboxResult::Delivered: ++Counters.Toss; break;
                // The other nodes are still served, and the entry is still marked hatched
                // afterwards.
                case FileboxResult::CopyFailed: NotWritten("  Unable to copy to filebox"); break;
                case FileboxResult::TicFailed: NotWritten("    Unable to write TIC file"); break;
            }
        }
    }

    // The entry as it is now, so that nothing changed meanwhile is undone.
    RecFileEntry fresh{};
    // Looked up again because the deliveries may have taken a while and the record may have moved.
    // A negative index means the entry is gone, and then nothing is written.
    const std::int32_t index = FindFileEntry(name, base, fresh);
    if (index >= 0) {
        // Only this bit is added; the other flags keep the values just read.
        fresh.Flags |= kFileHatched;
        if (!WriteFileEntry(base, fresh, index)) NotWritten("    Unable to mark " + name + " hatched");
    }
    // Counts the file once, however many nodes took it: one file delivered to three nodes adds 1
    // here and 3 to Toss.
    ++Counters.Hatch;
}
