#include "keldo/processes.h"

#include <algorithm>
#include <array>
#include <string>

#include "keldo/export_echomail.h"
#include "keldo/program.h"
#include "keldo/purge_msgbases.h"
#include "keldo/status.h"

const ProcessEntry kProcessTable[21] = {
    {"Import_FIDONET.NA", "Import FIDONET.NA", 1, nullptr},
    {"Import_MessageBase", "Import Message Bases", 16, nullptr},
    {"Import_FILEBONE.NA", "Import FILEBONE.NA", 2, nullptr},
    {"MassUpload", "Mass Upload Files", 3, nullptr},
    {"GenerateTopLists", "Generating Top Lists", 7, nullptr},
    {"Import_FILES.BBS", "Import FILES.BBS", 6, nullptr},
    {"GenerateAllFiles", "Generating AllFiles List", 20, nullptr},
    {"ExportEchoMail", "Exporting EchoMail", 9, ExportEchoMail},
    {"ImportEchoMail", "Importing EchoMail", 8, nullptr},
    {"PurgeMessageBases", "Purging Message Bases", 12, PurgeMessageBases},
    {"PackMessageBases", "Packing Message Bases", 13, nullptr},
    {"PostTextFiles", "Post Messages", 14, nullptr},
    {"LinkMessages", "Linking Messages", 15, nullptr},
    {"MergeNodeLists", "Merging Nodelists", 17, nullptr},
    {"FileToss", "Toss FDN/TIC Files", 5, nullptr},
    {"PackFileBases", "Pack File Bases", 18, nullptr},
    {"FileSort", "Sort File Bases", 19, nullptr},
    {"PurgeUserBase", "Purge User Base", 10, nullptr},
    {"PackUserBase", "Pack User Base", 11, nullptr},
    {"Export_FILEBONE.NA", "Export FILEBONE.NA", 21, nullptr},
    {"AutoHatch", "Auto Hatch", 4, nullptr},
};

bool ReadProcessSwitch(const char* key) {
    bool on = Ini && Ini->ReadBoolean("General", key, false);
    if (on) {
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
    if (ProcessesEnabled == 0) return 0;
    std::array<std::size_t, 21> order{};
    for (std::size_t i = 0; i < 21; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [](std::size_t a, std::size_t b) { return kProcessTable[a].RunOrder < kProcessTable[b].RunOrder; });
    for (std::size_t i : order) {
        if (!enabled[i]) continue;
        const ProcessEntry& p = kProcessTable[i];
        if (p.Run)
            p.Run();
        else
            ReportUnavailable(p);
    }
    return ProcessesEnabled;
}
