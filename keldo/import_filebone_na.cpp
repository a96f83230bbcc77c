/*
 * Turns a file area list into file base records, each with a directory below a configured root.
 * The root must exist before anything is loaded; then TFileAreaImport reads its defaults and the
 * base catalog in Start, and Take handles one line at a time. Every line is counted, so that log
 * messages point to the right place in the list. Lines that do not fit are skipped without ending
 * the run, whereas a stop, a read error or a failed append leaves it incomplete.
 */
#include "keldo/import_filebone_na.h"

#include <cstdint>
#include <string>

#include "bbs/data/config.h"
#include "keldo/new_bases.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "keldo/support.h"
#include "lib/files/files.h"
#include "lib/files/textfile.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "Import_FILEBONE.NA";
constexpr std::size_t kMaxLine = 255;

// Without an ini file the defaults given by the callers apply, so the import can still fill its
// template.
std::string IniText(std::string_view key, std::string_view def) {
    return Ini ? Ini->ReadString(kSection, key, def) : std::string(def);
}

bool IniFlag(std::string_view key, bool def) { return Ini ? Ini->ReadBoolean(kSection, key, def) : def; }

class TFileAreaImport {
public:
    explicit TFileAreaImport(std::string rootDir) : Root(std::move(rootDir)) {}

    // False when the base list cannot be read whole.
    bool Start() {
        // Has to run before Take, which copies the template and looks names up in the catalog
        // loaded at the end.
        UseEchoTag = IniFlag("use_echotag", true);
        Lower = IniFlag("lowercase_filename", true);
        Template.DispFile.SetClean(IniText("dispfile", ""));
        Template.Template.SetClean(IniText("template", "ansiflst"));
        Template.AcsList.SetClean(IniText("acs_list", ""));
        Template.AcsFtp.SetClean(IniText("acs_ftp", ""));
        Template.AcsDownload.SetClean(IniText("acs_download", ""));
        Template.AcsUpload.SetClean(IniText("acs_upload", ""));
        Template.AcsHatch.SetClean(IniText("acs_hatch", ""));
        Template.AcsSysop.SetClean(IniText("acs_sysop", "s255"));
        Template.NewScan = static_cast<std::uint8_t>(StrToNum(IniText("new_scan", "1")));
        if (IniFlag("free_files", false)) Template.Flags |= kFBaseFree;
        if (IniFlag("show_uploader", true)) Template.Flags |= kFBaseShowUploader;
        if (IniFlag("anon_ftp", false)) Template.Flags |= kFBaseAnonFtp;
        return Bases.Load();
    }

    void Take(std::int32_t lineNumber, const std::string& raw) {
        // Comment lines are recognised by their very first character and passed over silently;
        // other lines that do not fit are logged.
        if (!raw.empty() && (raw[0] == '%' || raw[0] == ';')) return;
        const std::string line = ReplaceAll(TrimChar(raw, ' '), "\t", " ");
        const std::string number = std::to_string(lineNumber);
        if (UpperStr(NthWord(1, line, ' ')) != "AREA") {
            WriteLog(3, '!', "Line #" + number + " does not start with \"AREA\"");
            return;
        }
        // The flag is the fourth word and the description starts at the fifth: in "Area GAMES 0 !
        // Game files" the fifth word begins at position 16, so the text from offset 15 on, "Game
        // files", is taken. A position past the end of the line gives an empty description.
        if (NthWord(4, line, ' ').find('!') == std::string::npos) {
            WriteLog(3, '!', "Line #" + number + " does not contain filebone flag (!)");
            return;
        }
        const std::size_t from = NthWordPos(5, line, ' ');
        const std::string description =
            RemoveControlChars(TrimChar(from <= line.size() ? std::string_view(line).substr(from - 1) : "", ' '));
        const std::string tag = RemoveControlChars(NthWord(2, line, ' '));
        ShowProcessStatus(description, false);

        // The tag names the base's directory below the root: only a tag
        // that is one plain name may.
        const std::string used = Lower ? LowerStr(tag) : tag;
        if (!IsUsableAreaTag(used)) {
            WriteLog(2, '!', "  Unusable area tag: " + tag);
            return;
        }
        // The stem is cut to the record's field, but the directory below uses the whole tag, so
        // the two can differ for a long tag.
        std::string fileName = used.substr(0, Template.FileName.Capacity());
        fileName = ReplaceAll(ReplaceAll(fileName, "/", "_"), "\\", "_");
        if (Bases.HasFileName(fileName)) return;
        // Root already ends in a slash: "/srv/files/" and "games" give "/srv/files/games/".
        const std::string path = Root + used + "/";
        // A path cut to fit the field would name another directory, so the area is skipped before
        // anything is created.
        if (path.size() > Template.Path.Capacity()) {
            WriteLog(2, '!', "  Directory path too long for a base record, area skipped: " + path);
            return;
        }
        if (tag.size() > Template.FileName.Capacity())
            WriteLog(1, '!', "  Area tag longer than " + std::to_string(Template.FileName.Capacity()) +
                                 " characters, cut to " + fileName + ": " + tag);

        RecFileBase b = Template;
        b.Name.SetClean(UseEchoTag ? tag : description);
        // Built from the name just chosen, so it follows use_echotag: the description "Game files"
        // becomes "Game_files".
        b.FtpName.SetClean(ReplaceAll(b.Name.View(), " ", "_"));
        b.FileName.SetClean(fileName);
        b.EchoTag.SetClean(UpperStr(used));
        b.Path.SetClean(path);
        // A directory that cannot be created is only logged; the record is appended all the same.
        if (!CreateDirPath(path)) WriteLog(2, '!', "  Cannot create directory " + path);
        Bases.Append(b, tag);
    }

    std::int32_t Created() const { return Bases.Appended(); }
    bool Failed() const { return Bases.AppendFailed(); }

private:
    std::string Root;
    bool UseEchoTag = true;
    bool Lower = true;
    RecFileBase Template{};
    TFileBaseCatalog Bases;
};

}  // namespace

void ImportFileboneNa() {
    ShowProcess("Import FILEBONE.NA", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);

    TTextReader list;
    if (!list.Open(FixSlashes(IniText("filename", "filebone.na")))) {
        ShowProcessStatus("Cannot find NA file", true);
        ShowProcessResult(ResultWarning, true);
        return;
    }
    const std::string root = AddPathDelim(FixSlashes(IniText("root_dir", "")));
    // A root of "/" is treated as no root set, which also rules out the top of the file system as
    // the root for areas. Both cases end the process as fatal, whereas a missing list is just a
    // warning.
    if (root == "/" || !IsDirectory(root)) {
        list.Close();
        ShowProcessStatus(root == "/" ? "No root directory" : "Root directory does not exist", true);
        ShowProcessResult(ResultFatal, true);
        return;
    }

    TFileAreaImport run(root);
    bool complete = run.Start();
    if (!complete) {
        WriteLog(1, '!', "  Cannot read fbases.dat");
    } else {
        std::string raw;
        // Raised for each line read, comments included, so the first line is 1.
        std::int32_t lineNumber = 0;
        TextRead got = TextRead::Line;
        while (!StopRequested() && !run.Failed() && (got = list.ReadLine(raw, kMaxLine)) == TextRead::Line)
            run.Take(++lineNumber, raw);
        if (got == TextRead::Failed) WriteLog(1, '!', "  Cannot read " + list.OpenedPath());
        // After a stop got is still Line, so the end status shows an unfinished import even though
        // no error occurred.
        complete = got == TextRead::End && !run.Failed();
    }
    list.Close();
    ShowProcessEnd("Created |15" + std::to_string(run.Created()) + " |07base(s)", complete);
}
