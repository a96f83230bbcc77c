#include "keldo/import_messagebase.h"

#include <cstdint>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "keldo/new_bases.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "Import_MessageBase";

class TDiskBaseImport {
public:
    // False when the base list cannot be read whole.
    bool Start() {
        Template = MessageBaseFromIni(kSection);
        Template.NetType = static_cast<std::uint8_t>(
            Ini ? Ini->ReadIntegerRange(kSection, "net_type", kNetTypeLocal, kNetTypeLocal, kNetTypeNetmail) : 0);
        SearchSubdirs = Ini && Ini->ReadBoolean(kSection, "search_subdir", false);
        return Bases.Load();
    }

    // dir ends in '/' and fits RecMessageBase.Path. A subdirectory is
    // searched whole before the scan of its parent goes on; a link to a
    // directory is not a directory here, so no loop can form.
    void Scan(const std::string& dir) {
        std::vector<FsDirEntry> entries;
        if (FsListDir(dir, entries) != IoOk) return;
        for (const FsDirEntry& e : entries) {
            if (StopRequested() || Failed()) return;
            if (e.IsDir) {
                if (SearchSubdirs) ScanSubdir(dir, e.Name);
                continue;
            }
            if (UpperStr(ExtractExt(e.Name)) != "JHR") continue;
            Take(dir, RemoveExt(e.Name));
        }
    }

    std::int32_t Created() const { return Bases.Appended(); }
    bool Failed() const { return Bases.AppendFailed(); }

private:
    void ScanSubdir(const std::string& dir, const std::string& name) {
        const std::string sub = dir + name + "/";
        // A '\' would read back as a separator: the stored path would name
        // another directory.
        if (name.find('\\') != std::string::npos || sub.size() > Template.Path.Capacity()) {
            WriteLog(2, '!', "  Directory path does not fit a base record, not searched: " + sub);
            return;
        }
        Scan(sub);
    }

    void Take(const std::string& dir, const std::string& name) {
        if (name.empty()) return;
        // Such a name would name no real base and be created again on
        // every run.
        if (name.size() > Template.FileName.Capacity() || name.find('\\') != std::string::npos ||
            dir.size() > Template.Path.Capacity()) {
            WriteLog(2, '!', "  Base name does not fit a base record, skipped: " + dir + name);
            return;
        }
        if (Bases.HasFileName(name)) return;
        ShowProcessStatus(name, false);
        RecMessageBase b = Template;
        b.Name.SetClean(name);
        b.QwkName.SetClean(name);
        b.NewsName.SetClean(ReplaceAll(name, " ", "."));
        b.FileName.SetClean(name);
        b.Path.SetClean(dir);
        b.EchoTag.SetClean(name);
        Bases.Append(b, name);
    }

    RecMessageBase Template{};
    bool SearchSubdirs = false;
    TMessageBaseCatalog Bases;
};

}  // namespace

void ImportMessageBase() {
    ShowProcess("Import Message Bases", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);

    TDiskBaseImport run;
    bool complete = true;
    const std::string msgs = Config.MsgsPath.Str();
    if (IsDirectory(msgs)) {
        complete = run.Start();
        if (!complete)
            WriteLog(1, '!', "  Cannot read mbases.dat");
        else
            run.Scan(AddPathDelim(msgs));
        complete = complete && !run.Failed();
    }
    ShowProcessEnd("Created |15" + std::to_string(run.Created()) + " |07base(s)", complete);
}
