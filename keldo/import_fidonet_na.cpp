/*
 * Reads an echo list line by line and appends a message base record for each usable area whose
 * file name is not yet in the base list. ParseLine splits a line into tag and description, and
 * TEchoListImport fills a copy of a template record from them. Start must succeed before the first
 * Take, since it loads both the template and the catalog that the duplicate check relies on. The
 * process counts as complete only when the list was read to its end and no append failed.
 */
#include "keldo/import_fidonet_na.h"

#include <cstdint>
#include <string>

#include "bbs/data/config.h"
#include "keldo/new_bases.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "keldo/support.h"
#include "lib/files/textfile.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "Import_FIDONET.NA";
constexpr std::size_t kMaxLine = 255;

// One area of the echo list.
struct EchoArea {
    std::string Tag;
    std::string Description;
};

// False for a line that names no area (empty, or a ";" comment).
bool ParseLine(const std::string& raw, EchoArea& area) {
    std::string line = ReplaceAll(TrimChar(raw, ' '), "\t", " ");
    if (line.empty() || line[0] == ';') return false;
    area.Tag = RemoveControlChars(NthWord(1, line, ' '));
    // "TEST   Test messages" gives the tag "TEST" and the description "Test messages"; a line with
    // "TEST" alone uses the tag for both.
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos)
        area.Description = area.Tag;  // the whole line, as the tag is
    else
        area.Description = RemoveControlChars(TrimChar(std::string_view(line).substr(blank), ' '));
    return true;
}

class TEchoListImport {
public:
    // False when the base list cannot be read whole.
    bool Start() {
        // The settings shared by all new bases come from the ini section; network type and message
        // path are then set over whatever it gave.
        Template = MessageBaseFromIni(kSection);
        Template.NetType = kNetTypeEchomail;
        Template.Path.SetClean(Config.MsgsPath.View());
        Lower = IniSwitchIsOne(kSection, "lowercase_filename", "1");
        return Bases.Load();
    }

    void Take(const EchoArea& area) {
        // The stem the base's files will have: it alone reaches the disk.
        std::string fileName = area.Tag.substr(0, Template.FileName.Capacity());
        fileName = ReplaceAll(ReplaceAll(fileName, "/", "_"), "\\", "_");
        if (Lower) fileName = LowerStr(fileName);
        if (!IsUsableAreaTag(fileName)) {
            WriteLog(2, '!', "  Unusable area tag: " + area.Tag);
            return;
        }
        // The comparison is by stem, not by tag, so a different tag that comes to the same stem is
        // passed over as well. The warning about a cut tag comes after this, so an area that
        // already has its base does not repeat it.
        if (Bases.HasFileName(fileName)) return;
        if (area.Tag.size() > Template.FileName.Capacity())
            WriteLog(1, '!', "  Area tag longer than " + std::to_string(Template.FileName.Capacity()) +
                                 " characters, cut to " + fileName + ": " + area.Tag);
        RecMessageBase b = Template;
        b.Name.SetClean(area.Description);
        b.QwkName.SetClean(area.Tag);
        b.NewsName.SetClean(ReplaceAll(area.Description, " ", "."));
        b.FileName.SetClean(fileName);
        b.EchoTag.SetClean(area.Tag);
        Bases.Append(b, area.Tag);
    }

    std::int32_t Created() const { return Bases.Appended(); }
    bool Failed() const { return Bases.AppendFailed(); }

private:
    RecMessageBase Template{};
    bool Lower = true;
    TMessageBaseCatalog Bases;
};

}  // namespace

void ImportFidonetNa() {
    ShowProcess("Import FIDONET.NA", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);

    const std::string fileName = FixSlashes(Ini ? Ini->ReadString(kSection, "filename", "fidonet.na") : "fidonet.na");
    TTextReader list;
    if (!list.Open(fileName)) {
        ShowProcessStatus("Cannot find NA file", true);
        ShowProcessResult(ResultWarning, true);
        return;
    }
    TEchoListImport run;
    bool complete = run.Start();
    if (!complete) {
        WriteLog(1, '!', "  Cannot read mbases.dat");
    } else {
        std::string raw;
        EchoArea area;
        // Starting from Line makes a stop before the first read count as incomplete, since only
        // End counts as a full pass.
        TextRead got = TextRead::Line;
        // A stop or a failed append is tested before the next line is read, and leaves got at
        // Line.
        while (!StopRequested() && !run.Failed() && (got = list.ReadLine(raw, kMaxLine)) == TextRead::Line) {
            if (!ParseLine(raw, area)) continue;
            ShowProcessStatus(area.Description, false);
            run.Take(area);
        }
        if (got == TextRead::Failed) WriteLog(1, '!', "  Cannot read " + list.OpenedPath());
        complete = got == TextRead::End && !run.Failed();
    }
    list.Close();
    ShowProcessEnd("Created |15" + std::to_string(run.Created()) + " |07base(s)", complete);
}
