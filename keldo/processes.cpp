/*
 * Turns the switches of section General into a run. The whole table is read and logged first, then
 * the enabled processes are called one after another by ascending RunOrder. Both passes share
 * table indexes, so sorting moves neither the rows nor their on/off flags. The tally in
 * ProcessesEnabled is both the return value and the number the shutdown screen prints.
 */
#include "keldo/processes.h"

#include <algorithm>
#include <array>
#include <string>

#include "keldo/autohatch.h"
#include "keldo/export_echomail.h"
#include "keldo/export_filebone_na.h"
#include "keldo/file_sort.h"
#include "keldo/filetoss/filetoss.h"
#include "keldo/generate_allfiles.h"
#include "keldo/generate_toplists.h"
#include "keldo/import_fidonet_na.h"
#include "keldo/import_filebone_na.h"
#include "keldo/import_echomail/import_echomail.h"
#include "keldo/import_files_bbs.h"
#include "keldo/import_messagebase.h"
#include "keldo/link_messages.h"
#include "keldo/mass_upload.h"
#include "keldo/merge_nodelists.h"
#include "keldo/pack_filebases.h"
#include "keldo/pack_msgbases.h"
#include "keldo/pack_userbase.h"
#include "keldo/post_textfiles.h"
#include "keldo/program.h"
#include "keldo/purge_msgbases.h"
#include "keldo/purge_userbase.h"
#include "keldo/status.h"
#include "lib/platform/signals.h"

// A row's position decides when its switch is read, RunOrder when it runs: Import_MessageBase is
// read second but, with 16, runs right after LinkMessages with 15. Each value from 1 to 21 occurs
// once, so the unstable sort has no ties to settle. A new row also needs the 21s in RunProcesses
// and the header raised.
const ProcessEntry kProcessTable[21] = {
    {"Import_FIDONET.NA", "Import FIDONET.NA", 1, ImportFidonetNa},
    {"Import_MessageBase", "Import Message Bases", 16, ImportMessageBase},
    {"Import_FILEBONE.NA", "Import FILEBONE.NA", 2, ImportFileboneNa},
    {"MassUpload", "Mass Upload Files", 3, MassUpload},
    {"GenerateTopLists", "Generating Top Lists", 7, GenerateTopLists},
    {"Import_FILES.BBS", "Import FILES.BBS", 6, ImportFilesBbs},
    {"GenerateAllFiles", "Generating AllFiles List", 20, GenerateAllFiles},
    {"ExportEchoMail", "Exporting EchoMail", 9, ExportEchoMail},
    {"ImportEchoMail", "Importing EchoMail", 8, RunImportEchoMail},
    {"PurgeMessageBases", "Purging Message Bases", 12, PurgeMessageBases},
    {"PackMessageBases", "Packing Message Bases", 13, PackMessageBases},
    {"PostTextFiles", "Post Messages", 14, PostTextFiles},
    {"LinkMessages", "Linking Messages", 15, LinkMessages},
    {"MergeNodeLists", "Merging Nodelists", 17, MergeNodeLists},
    {"FileToss", "Toss FDN/TIC Files", 5, RunFileToss},
    {"PackFileBases", "Pack File Bases", 18, PackFileBases},
    {"FileSort", "Sort File Bases", 19, FileSort},
    {"PurgeUserBase", "Purge User Base", 10, PurgeUserBase},
    {"PackUserBase", "Pack User Base", 11, PackUserBase},
    {"Export_FILEBONE.NA", "Export FILEBONE.NA", 21, ExportFileboneNa},
    {"AutoHatch", "Auto Hatch", 4, RunAutoHatch},
};

bool ReadProcessSwitch(const char* key) {
    // Without a loaded Ini, or without the key, the switch counts as off.
    bool on = Ini && Ini->ReadBoolean("General", key, false);
    if (on) {
        // Added to and not reset here: reading the same key twice would count it twice.
        ++ProcessesEnabled;
        WriteLog(3, '-', std::string("EXEC ") + key);
    } else {
        WriteLog(3, '-', std::string("SKIP ") + key);
    }
    return on;
}

namespace {

// A switched-on process that this build does not carry: shown and logged
// like any process that cannot run, so the sysop sees it was not done.
void ReportUnavailable(const ProcessEntry& p) {
    ShowProcess(p.ScreenName, true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(p.Key);
    WriteLog(1, '!', std::string("Process not available in this build: ") + p.Key);
    ShowProcessStatus("Not available", true);
    ShowProcessResult(ResultWarning, true);
}

}  // namespace

int RunProcesses() {
    std::array<bool, 21> enabled{};
    for (std::size_t i = 0; i < 21; ++i) enabled[i] = ReadProcessSwitch(kProcessTable[i].Key);
    // Zero makes the caller show "No processes configured" and end with exit code 1.
    if (ProcessesEnabled == 0) return 0;
    std::array<std::size_t, 21> order{};
    for (std::size_t i = 0; i < 21; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [](std::size_t a, std::size_t b) { return kProcessTable[a].RunOrder < kProcessTable[b].RunOrder; });
    for (std::size_t i : order) {
        if (!enabled[i]) continue;
        // Looked at only between processes; one already running has to test for the stop itself,
        // as PostTextFiles does between files.
        if (StopRequested()) break;  // a stop asked for: no further process starts
        const ProcessEntry& p = kProcessTable[i];
        if (p.Run)
            p.Run();
        else
            ReportUnavailable(p);
    }
    // Enabled, not completed: with five switched on and a stop after two, this is still 5.
    return ProcessesEnabled;
}
