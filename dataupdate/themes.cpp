/*
 * Carries themes over in two stages. The first rewrites theme.dat from the old record layout to
 * RecTheme; the second reads RecTheme records and gives each theme a directory with its files,
 * prompts and theme.ini, so it needs a theme.dat already in the new layout. Old files are copied,
 * not moved: what may go is gathered per theme and entered as removals in the commit only after
 * all themes and the configuration step have succeeded. Until then a failure leaves the old theme
 * data in place.
 */
#include "dataupdate/themes.h"

#include <cstddef>
#include <cstring>

#include "dataupdate/convert.h"
#include "dataupdate/old/records.h"
#include "dataupdate/prompts.h"
#include "dataupdate/records.h"
#include "dataupdate/steps.h"
#include "dataupdate/themeini.h"
#include "lib/files/files.h"
#include "lib/text/strings.h"

namespace {

// Gives the byte address of an offset inside the record, for copies that run across several
// members. It relies on the record being packed.
std::uint8_t* At(RecTheme& t, std::size_t offset) { return reinterpret_cast<std::uint8_t*>(&t) + offset; }

// Maps one old record to the new layout. Members that sat together in both layouts are copied as
// blocks, and values the old record lacks are set to constants.
void ConvertThemeRecord(const OldRecTheme& o, RecTheme& n) {
    n.Flags = o.Flags;
    CopyText(n.FileName, o.FileName);
    CopyText(n.Description, o.Description);
    CopyText(n.TextDir, o.Dirs[0]);
    CopyText(n.MenuDir, o.Dirs[1]);
    CopyText(n.ScriptDir, o.Dirs[2]);
    CopyText(n.Dir309, o.Dirs[3]);
    // 390 to the password character, then five fixed bytes.
    std::memcpy(At(n, offsetof(RecTheme, Field390)), o.Field390, sizeof o.Field390);
    const std::uint8_t fixed[5] = {0, 93, 9, 91, 9};
    std::memcpy(n.Field397, fixed, sizeof fixed);
    // The characters at 402-406 and the first bar.
    std::memcpy(At(n, offsetof(RecTheme, FileTagChar)), o.Field398, sizeof o.Field398);
    // Bars[0] came with the copy above, so these three fill Bars[1] to Bars[3]; the last bar is
    // stored apart in the old record.
    for (int i = 0; i < 3; ++i) std::memcpy(&n.Bars[1 + i], o.Bars416[i], sizeof n.Bars[0]);
    std::memcpy(&n.Bars[4], o.Bar468, sizeof n.Bars[4]);
    CopyBytes(n.Colors, o.Colors);
    n.Field482 = o.Field569;

    // The old record describes a single box, and all four new boxes are made from it.
    RecThemeBox& box = n.Boxes[0];
    box.Frame = o.BoxFrame;
    box.Field1 = 0;
    // The old attributes must have exactly the order of the seven members from Attr1 to
    // HeaderAttr. HeaderType follows them and is therefore set on its own.
    std::memcpy(&box.Attr1, o.BoxAttrs, sizeof o.BoxAttrs);  // Attr1 to HeaderAttr
    box.HeaderType = 0;
    box.OKAttr = o.BoxOKAttr;
    box.TextAttr = o.BoxTextAttr;
    box.BarLow = 113;
    box.BarLowKey = 127;
    box.BarHigh = 30;
    box.BarHighKey = 31;
    // Starts as a copy, so Field1, Shadow, ShadowAttr and OKAttr keep the first box's values; the
    // rest is replaced with a fixed look.
    RecThemeBox second = box;
    second.Frame = 1;
    second.Attr1 = 9;
    second.Attr2 = 1;
    second.Attr3 = 9;
    second.Attr4 = 9;
    second.HeaderAttr = 11;
    second.HeaderType = 0;
    second.TextAttr = 7;
    second.BarLow = 7;
    second.BarLowKey = 15;
    second.BarHigh = 31;
    second.BarHighKey = 27;
    n.Boxes[1] = second;
    // Boxes 0, 2 and 3 end up identical.
    n.Boxes[2] = box;
    n.Boxes[3] = box;
}

// Compares without regard to case. CopyThemeDirectory sends these three files to the root instead
// of the theme's own directory.
bool IsEditorFile(const std::string& name) {
    const std::string upper = UpperStr(name);
    return upper == "PRAV.EXE" || upper == "KRUN.EXE" || upper == "PRAV.INI";
}

// Copies `from` over `to` through a new file beside it, synced and then
// renamed: a failed or stopped copy never leaves a cut file where one stood
// (the root's editor files), and the copy is on the disk before the commit
// removes its source.
bool CopyBeside(const std::string& from, const std::string& to, bool keepTime) {
    std::string bytes;
    FsInfo info;
    // A source that is missing counts as a failure, not as an empty file. The file's time is read
    // before anything is written.
    if (ReadAllRecords(from, 1, bytes) != TReadAll::Ok || (keepTime && FsStat(from, info) != IoOk)) return false;
    TTextReplacer out;
    if (!out.Begin(to, to + ".new") || !out.Write(bytes) || !out.Close()) return false;
    // Set after Close, since writing would change the time again, and before the rename, so the
    // file appears under its final name with the right time.
    if (keepTime && FsSetFileTime(out.NewName(), info.MTime) != IoOk) return false;
    return out.Commit();
}

// Turns a stored directory into a native path. An empty result is treated by the code below as no
// directory.
std::string NativeDirField(const PString<80>& field) { return NormalizeDir(FixSlashes(field.View())); }

// The directories no removal may empty: the installation's own and every
// new theme directory.
class TProtectedDirs {
public:
    // An empty string stands for the current directory and is kept as "./", so that there is a
    // path to compare. Holds does the same with its argument.
    void Add(const std::string& dir) { Dirs.push_back(dir.empty() ? std::string("./") : dir); }
    bool Holds(const std::string& dir) const {
        // Asks the file system instead of comparing text, so that two spellings of one directory
        // can still match.
        for (const std::string& d : Dirs)
            if (FsSameFile(d, dir.empty() ? std::string("./") : dir)) return true;
        return false;
    }

private:
    std::vector<std::string> Dirs;
};

// What one converted theme leaves to remove at the commit.
struct TThemeRemovals {
    std::vector<std::string> OldDirs;
    // Full paths of the source files, added one by one as their copies succeed.
    std::vector<std::string> Copied;
    std::string PromptFile;
};

}  // namespace

// Writes theme.new from theme.dat and translates the result for the caller. A theme.dat that is
// missing or cannot be opened ends the program, while the other errors only fail the step.
TThemeStep ConvertThemeRecords(TUpdateContext& ctx) {
    TUpdateConsole& con = *ctx.Console;
    con.Write("Updating Theme definitions: 1.10 -> 1.12 : ");
    TConvertResult r = ConvertRecords<OldRecTheme, RecTheme>(
        ctx, ctx.DataFile("theme.dat"), ctx.DataFile("theme.new"),
        [](const OldRecTheme& o, RecTheme& n, std::int32_t) { ConvertThemeRecord(o, n); });
    switch (r) {
        case TConvertResult::Done:
            con.Line("DONE");
            return TThemeStep::Done;
        case TConvertResult::Missing:
        case TConvertResult::OpenFailed:
            con.Line("Unable to open theme.dat");
            return TThemeStep::EndProgram;
        case TConvertResult::CreateFailed:
            con.Line("Unable to create theme.new");
            return TThemeStep::Failed;
        case TConvertResult::ReadFailed:
            con.Line("Unable to read theme.dat");
            return TThemeStep::Failed;
        case TConvertResult::WriteFailed:
            con.Line("Unable to write theme.new");
            return TThemeStep::Failed;
    }
    return TThemeStep::Failed;
}

bool CopyThemeDirectory(TUpdateConsole& con, const std::string& source, const std::string& destination,
                        const std::string& root, std::vector<std::string>& copied) {
    // A theme without this directory has nothing to copy, which is success.
    if (source.empty()) return true;
    if (!IsDirectory(source) || !IsDirectory(destination)) {
        con.Line("Directory does not exist: " + source + " > " + destination);
        return false;
    }
    const std::string src = AddPathDelim(source), dst = AddPathDelim(destination);
    std::vector<FsDirEntry> entries;
    if (FsListDir(src, entries) != IoOk) {
        con.Line("Cannot copy " + src);
        return false;
    }
    // Subdirectories, links and devices are not copied.
    for (const FsDirEntry& e : entries) {
        if (!e.IsPlainFile) continue;
        const std::string from = src + e.Name;
        // With a root given, a file such as PRAV.EXE goes to the root and other files go to the
        // destination. The name keeps its case.
        const std::string to = (IsEditorFile(e.Name) && !root.empty() ? AddPathDelim(root) : dst) + e.Name;
        // Source and target are the same file when a theme already uses the new place. It must not
        // get into copied, or the commit would remove the only copy.
        if (FsSameFile(from, to)) continue;
        if (!CopyBeside(from, to, true)) {
            con.Line("Cannot copy " + from);
            return false;
        }
        // Added only after the copy is complete, because each path in this list may later be
        // removed.
        copied.push_back(from);
    }
    return true;
}

// Goes on with the next theme after most failures, so that one run reports them all, but a single
// failed theme is enough to keep all the old data. On success configLines holds the output of the
// configuration step for the caller to show.
TThemeStep ConvertThemes(TUpdateContext& ctx, std::string& configLines) {
    TUpdateConsole& con = *ctx.Console;
    configLines.clear();
    con.Line("- Converting theme data (" + ctx.SystemDir + ":" + ctx.DataDir + ")");
    con.Line();
    const std::string themesRoot = ctx.SystemDir + "themes/";
    if (!CreateDirPath(themesRoot)) {
        con.Line("Cannot create themes directory");
        return TThemeStep::Failed;
    }
    TRecordReader in;
    if (std::uint16_t r = in.Open(ctx.DataFile("theme.dat"), sizeof(RecTheme)); r != IoOk) {
        con.Line("Cannot open themes");
        // Without a theme file there is nothing to convert.
        return r == IoFileNotFound ? TThemeStep::Done : TThemeStep::Failed;
    }

    TProtectedDirs protect;
    // The installation's directories are protected before the first theme is read, since an old
    // record may name one of them as its text or menu directory.
    for (const std::string& dir : {ctx.SystemDir, ctx.DataDir, themesRoot, ctx.RootDir}) protect.Add(dir);
    std::vector<TThemeRemovals> converted;
    bool allConverted = true;
    RecTheme theme{};
    for (;;) {
        if (!in.Next(theme)) {
            // A cut last record is treated like a read error. No removal has been entered yet, so
            // the old data stays.
            if (in.Error() != 0 || in.PartialTail()) {
                con.Line("Critical error while reading theme.dat");
                return TThemeStep::EndProgram;
            }
            break;
        }
        const std::string name = theme.FileName.Str();
        // A record without a name is passed over and does not count as a failure.
        if (name.empty()) continue;
        con.Line("    - Converting: " + name);
        std::string themeDir, promptFile;
        // The name becomes a directory and a file name: only as a plain name.
        if (!CheckedJoin(themesRoot, LowerStr(name), themeDir) || !CheckedJoin(ctx.DataDir, name + ".txt", promptFile)) {
            con.Line("       - Skipped: the name cannot be a directory name");
            allConverted = false;
            continue;
        }
        // Added after the check, which needs the bare name. A theme "Default" gets
        // themes/default/, while its prompt file is looked up as Default.txt with the case
        // unchanged.
        themeDir += '/';
        const std::string dirs[3] = {themeDir + "text/", themeDir + "menus/", themeDir + "scripts/"};
        if (!CreateDirPath(themeDir) || !CreateDirPath(dirs[0]) || !CreateDirPath(dirs[1]) || !CreateDirPath(dirs[2])) {
            con.Line("Unable to create directory structure at: " + themeDir);
            return TThemeStep::EndProgram;
        }
        // Removals are decided after the loop, so the directories of later themes are protected
        // from the removals of earlier ones too.
        protect.Add(themeDir);
        for (const std::string& d : dirs) protect.Add(d);

        con.Line("       - Copy theme files (may take a few minutes)");
        TThemeRemovals removals;
        const std::string oldDirs[3] = {NativeDirField(theme.TextDir), NativeDirField(theme.MenuDir),
                                        NativeDirField(theme.ScriptDir)};
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) ok = CopyThemeDirectory(con, oldDirs[i], dirs[i], ctx.SystemDir, removals.Copied);
        // The time is not kept, because the merge below changes this copy anyway. The old prompt
        // file itself stays untouched.
        ok = ok && CopyBeside(promptFile, themeDir + "prompts.txt", false);
        if (!ok) con.Line("Error copying files. You may need to restore backup");

        con.Line("       - Updating theme prompts");
        if (ok && MergeThemePrompts(ctx.DataFile("prompts.dat"), themeDir + "prompts.txt") != TPromptMerge::Merged) {
            con.Line("Error writing " + themeDir + "prompts.txt");
            ok = false;
        }
        if (WriteThemeIni(themeDir + "theme.ini", theme) != IoOk) {
            con.Line("Error writing " + themeDir + "theme.ini");
            ok = false;
        }
        // The removals gathered for this theme are dropped here, so a theme copied only in part
        // never loses its sources.
        if (!ok) {
            allConverted = false;
            continue;
        }
        for (const std::string& d : oldDirs)
            if (!d.empty()) removals.OldDirs.push_back(d);
        removals.PromptFile = promptFile;
        converted.push_back(std::move(removals));
    }
    in.Close();
    // The old theme data goes only once every theme has its directory.
    if (!allConverted) return TThemeStep::Failed;

    // The configuration step prints to ctx.Console, so a local console is put in its place to
    // catch the lines. The real one must be restored before this function returns, as the local
    // one ends with it.
    TUpdateConsole configConsole;
    TUpdateConsole* shown = ctx.Console;
    ctx.Console = &configConsole;
    // Runs before any removal is entered, so a failure here still leaves the old theme data
    // complete.
    const bool configured = ConfigStepThemes(ctx);
    ctx.Console = shown;
    configLines = configConsole.Text();
    // The caught lines are shown at once and then cleared, so the caller gets them only when the
    // step succeeds.
    if (!configured) {
        con.Line();
        con.Write(configLines);
        configLines.clear();
        return TThemeStep::Failed;
    }

    // Nothing is deleted here; the removals are only entered. If a theme's text directory was
    // ctx.DataDir, its files were copied, but neither they nor the directory are removed.
    for (const TThemeRemovals& t : converted) {
        for (const std::string& file : t.Copied)
            if (!protect.Holds(ExtractDir(file))) ctx.Commit.AddRemoval(file, false);
        for (const std::string& dir : t.OldDirs)
            if (!protect.Holds(dir)) ctx.Commit.AddRemoval(dir, true);
        // Lies in the protected data directory, but is named as a single file, so it is entered
        // without asking protect.
        ctx.Commit.AddRemoval(t.PromptFile, false);
    }
    ctx.Commit.AddRemoval(ctx.DataFile("theme.dat"), false);
    con.Line("   - Updating/removing old theme data");
    return TThemeStep::Done;
}
