/*
 * Drives a complete toss run: it checks the directories the settings need, takes the busy flags,
 * tosses one or two inbound directories oldest TIC first, and then works through the hatch queue.
 * The TFileToss object carries settings, counters and the Unwritten mark through these steps, and
 * the closing line is built from them. A stop request skips the steps still to come, but the flags
 * are released and the totals shown all the same.
 */
#include "keldo/filetoss/filetoss.h"

#include <algorithm>

#include "bbs/data/config.h"
#include "bbs/outbound/outbound.h"
#include "keldo/filetoss/toss_state.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

// Settings starts as a copy of General, so changing it later leaves the general values intact.
TFileToss::TFileToss(TIniReader& ini) : Ini(ini) {
    Log = [](std::uint8_t level, char marker, const std::string& text) { WriteLog(level, marker, text); };
    General = ReadTossSettings(Ini, "");
    Settings = General;
}

// Base records count addresses from 1: a value of 3 picks element 2 of the array. Zero or a number
// beyond the array falls back to the first address, so the index stays in range.
RecNetAddress FileBaseOwnAddress(const RecFileBase& base) {
    const int n = base.NetAddress >= 1 && base.NetAddress <= kNetAddressCount ? base.NetAddress : 1;
    return Config.NetAddress[n - 1];
}

void TFileToss::TossTicDirectory(const std::string& dir) {
    if (!IsDirectory(dir)) {
        ShowProcessStatus("Inbound path \"" + dir + "\" missing", false);
        return;
    }
    std::vector<FsDirEntry> entries;
    FsListDir(dir, entries);
    // Stamp, a blank and the name: sorted, the oldest first and equal
    // stamps in byte order of the names.
    std::vector<std::string> list;
    for (const FsDirEntry& e : entries) {
        if (!e.IsPlainFile || UpperStr(ExtractExt(e.Name)) != "TIC") continue;
        DateTime stamp{};
        EpochToLocalDateTime(e.MTime, stamp);
        // The stamp has a fixed width with the largest unit first, so plain text order is also
        // time order.
        list.push_back(FormatDatePattern(stamp, "YYYYMMDDHHIISS") + " " + e.Name);
    }
    std::sort(list.begin(), list.end());
    const auto total = static_cast<std::int32_t>(list.size());
    for (std::int32_t i = 0; i < total; ++i) {
        // The stop is checked between files, so a TIC file already begun is finished first.
        if (StopRequested()) return;
        // Everything after the stamp: a name may hold blanks.
        const std::string& entry = list[static_cast<std::size_t>(i)];
        const std::string name = entry.substr(entry.find(' ') + 1);
        ShowProcessStatus("Tossing " + name, false);
        TossTicFile(dir, name);
        StopTestUnitDone();
        if (ProcessBar) ProcessBar->Update(i + 1, total);
    }
}

void RunFileToss() {
    ShowProcess("Toss FDN/TIC Files", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel("FileToss");
    if (!Ini) return;

    TFileToss toss(*Ini);
    const TTossSettings& s = toss.General;
    if (!s.BadDir.empty() && !IsDirectory(s.BadDir)) {
        ShowProcessStatus("Bad dir does not exist " + s.BadDir, true);
        ShowProcessResult(ResultFatal, false);
        return;
    }
    // The prefix may end in the beginning of a name, so its directory part is what must exist.
    // Without auto-create it is not checked.
    if (s.AutoCreate && (s.DirPrefix.empty() || !IsDirectory(ExtractDir(s.DirPrefix)))) {
        ShowProcessStatus("Auto-create prefix path does not exist", true);
        ShowProcessResult(ResultFatal, false);
        return;
    }

    // The flags are held across tossing and hatching, because both deliver into the nodes'
    // fileboxes.
    ShowProcessStatus("Waiting for BUSY nodes", false);
    TNodeBusyFlags flags;
    if (!flags.Acquire()) {
        for (const std::string& busy : flags.Busy()) WriteLog(1, '!', "  Node busy: " + busy + ".bsy");
        ShowProcessStatus("Cannot import. Some nodes are BUSY", true);
        ShowProcessResult(ResultFatal, true);
        return;
    }

    toss.TossTicDirectory(AddPathDelim(Config.InboundPath.Str()));
    if (s.UnsecureDir && !StopRequested()) toss.TossTicDirectory(AddPathDelim(Config.UnsecureInbound.Str()));
    if (!StopRequested()) toss.ProcessHatchQueue();
    flags.Release();

    const TTossCounters& c = toss.Counters;
    ShowProcessEnd("|15" + NumToCommaStr(c.Import) + " |07import, |15" + NumToCommaStr(c.Toss) + " |07toss, |15" +
                       NumToCommaStr(c.Hatch) + " |07hatch, |15" + NumToCommaStr(c.Bad) + " |07bad",
                   !toss.Unwritten);
}
