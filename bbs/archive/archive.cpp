/*
 * Looks up external archivers, turns their templates into shell commands and runs them, and takes
 * the description lines out of uploaded archives. A run goes from the archive type to its
 * archive.dat record, through BuildArchiverCommand and on to RunShellLimited, where archiver runs
 * and plain shell commands meet. The description import unpacks into a fresh directory, renders
 * the file found there with TAnsiBuffer, splits the saved text into lines and removes the
 * directory again. The screen hooks and the output file are state shared by all runs and are read
 * at each run, so they must be set beforehand.
 */
#include "bbs/archive/archive.h"

#include <algorithm>
#include <memory>

#include "bbs/ansi/ansibuffer.h"
#include "bbs/data/config.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/process.h"
#include "lib/text/strings.h"

namespace {

ShellScreenHook g_screenSave = nullptr;
ShellScreenHook g_screenRestore = nullptr;
std::string g_outputFile;

// File name part of a path.
std::string BaseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty directory stays empty, so a name joined to it remains relative instead of landing in
// the root.
std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// Values the shell or the archiver could take for something else.
bool RefusedValue(const std::string& v) {
    // The length 5 is given because the list contains a NUL; without it the set would end after
    // '%' and NUL, CR and LF would pass.
    return v.find_first_of(std::string("\"%\0\r\n", 5)) != std::string::npos;
}

// A relative path starting with '-' would reach the archiver as an option.
std::string NoOptionPath(const std::string& v) { return (!v.empty() && v[0] == '-') ? "./" + v : v; }

// Quotes a pack mask for the shell, leaving '*' and '?' outside the
// quotes so that the shell expands them against the disk.
std::string QuoteGlob(const std::string& mask) {
    // Collects ordinary characters in run and quotes them as one piece when a wildcard or the end
    // is reached. The mask "my file*.txt" becomes the quoted "my file", a bare '*', then the
    // quoted ".txt".
    std::string out, run;
    auto flush = [&]() {
        if (!run.empty()) out += ShellQuote(run);
        run.clear();
    };
    for (char c : mask) {
        if (c == '*' || c == '?') {
            flush();
            out += c;
        } else {
            run += c;
        }
    }
    // The text after the last wildcard has nothing behind it that would flush it.
    flush();
    return out;
}

// Reads a text file line by line (LF, CR LF or CR end a line), handing
// each line, cut to maxLen characters with the rest of it skipped, to
// take until it returns false. Nothing but the current line is held, so
// a large upload costs no memory. False when unreadable.
template <class Take>
bool ReadTextLines(const std::string& fileName, std::size_t maxLen, Take take) {
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, fileName, 8192, 1, FileOpenMode::OpenExisting, AccessReadShared)) return false;
    std::string line;
    // These flags outlive a block: a CR at the end of one block and the LF at the start of the
    // next still count as a single line end.
    bool inLine = false, afterCr = false, more = true;
    std::vector<char> block(8192);
    while (more) {
        std::int32_t got = 0;
        f->ReadBlock(block.data(), static_cast<std::int32_t>(block.size()), got);
        if (got <= 0) break;
        for (std::int32_t i = 0; i < got && more; ++i) {
            char ch = block[static_cast<std::size_t>(i)];
            if (afterCr) {
                afterCr = false;
                if (ch == '\n') continue;
            }
            if (ch == '\r' || ch == '\n') {
                // take sees the line before it is cleared, and its false result stops both loops,
                // so nothing after that line is handed over.
                more = take(line);
                line.clear();
                inLine = false;
                afterCr = ch == '\r';
                continue;
            }
            // Set apart from the line's content so that a file ending in a line end yields no
            // extra empty line: "a\n" gives one line, "a\nb" gives two.
            inLine = true;
            if (line.size() < maxLen) line += ch;
        }
    }
    // A last line without a line end is still delivered, unless take has already asked to stop.
    if (more && inLine) take(line);
    f->Close();
    return true;
}

// Lines of a text held in memory, read the same way.
std::vector<std::string> SplitLines(const std::string& text, std::size_t maxLen) {
    std::vector<std::string> lines;
    std::string line;
    bool inLine = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            inLine = false;
            // With the whole text in memory the LF of a CR LF pair can be skipped by looking
            // ahead, so no flag is needed as in ReadTextLines.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        inLine = true;
        if (line.size() < maxLen) line += c;
    }
    if (inLine) lines.push_back(line);
    return lines;
}

// Writes a whole file as a new file beside the target and renames it over,
// so that a symbolic link in the target's place is replaced, never followed.
bool ReplaceFile(const std::string& target, const std::string& data) {
    std::string temp;
    FileHandle f;
    // Starting with IoFileExists lets the loop run its first try. Only that result leads to the
    // next name, ".new0" to ".new99"; any other error ends the search at once.
    std::uint16_t r = IoFileExists;
    for (int i = 0; i < 100 && r == IoFileExists; ++i) {
        temp = target + ".new" + std::to_string(i);
        r = FsOpen(f, temp, 1, AccessExclusive, FsOpenHow::CreateNew);  // never an existing name or link
    }
    if (r != IoOk) return false;
    std::size_t put = 0;
    bool ok = data.empty() || FsWrite(f, data.data(), data.size(), put) == IoOk;
    // The close comes first in the expression so that the handle is released even after a failed
    // write, and an error reported by the close also prevents the rename.
    ok = FsClose(f) == IoOk && ok;
    if (ok) ok = FsRename(temp, target) == 0;
    // On any failure the target keeps its old content and only the temporary file is removed.
    if (!ok) FsRemoveFile(temp);
    return ok;
}

// A line made up of nothing but colour codes counts as blank too; the saved image text may carry
// such codes at a line's start.
bool IsBlankDescLine(const std::string& line) { return RemoveColorCodes(line).empty(); }

}  // namespace

void SetShellScreenHooks(ShellScreenHook save, ShellScreenHook restore) {
    g_screenSave = save;
    g_screenRestore = restore;
}

void SetShellOutputFile(const std::string& path) { g_outputFile = path; }

const std::string& ShellOutputFile() { return g_outputFile; }

namespace {

int RunShellLimited(const std::string& workDir, const std::string& command, std::uint64_t maxFileBytes) {
    ChildOptions options;
    options.WorkDir = workDir;
    options.OutputFile = g_outputFile;
    options.FileSizeLimit = maxFileBytes;
    // Each hook is tested on its own, as either may be null. The restore follows whatever the
    // child returned, including a command that was never started.
    if (g_screenSave) g_screenSave();
    int code = RunChildShell(command, options);
    if (g_screenRestore) g_screenRestore();
    return code;
}

// Declared ahead because RunArchiver calls it before its definition, which stands in the second
// unnamed namespace further down.
int RunArchiverLimited(std::string& cmdLine, const std::string& path, const std::string& archive,
                       const std::string& ext, const std::string& fileMask, std::uint8_t mode,
                       std::uint64_t maxFileBytes);

}  // namespace

int RunShellCommand(const std::string& workDir, const std::string& command) {
    return RunShellLimited(workDir, command, 0);
}

bool FindArchiver(const std::string& type, RecArchive& rec) {
    std::string wanted = UpperStr(type);
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, Config.DataPath.Str() + "archive.dat", 4096, sizeof(RecArchive), FileOpenMode::OpenExisting,
                          AccessReadShared))
        return false;
    bool found = false;
    RecArchive r;
    while (!found && f->ReadRecord(&r)) {
        if (r.Active == 0) continue;
        if (r.OS != 0 && r.OS != 3) continue;
        if (UpperStr(r.Ext.View()) == wanted) {
            // rec is written only on a match, so the caller's record is unchanged when the result
            // is false.
            rec = r;
            found = true;
        }
    }
    f->Close();
    return found;
}

bool BuildArchiverCommand(const std::string& tmpl, std::uint8_t mode, const std::string& archive,
                          const std::string& fileMask, const std::string& path, std::string& command) {
    // Cleared first, and assigned only after the whole template has been filled, so a refusal
    // halfway leaves no partial command behind.
    command.clear();
    std::string out;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '%') {
            out += tmpl[i];
            continue;
        }
        if (i + 1 >= tmpl.size()) break;
        char which = tmpl[++i];
        const std::string* value = which == '1' ? &archive : which == '2' ? &fileMask : which == '3' ? &path : nullptr;
        // Both characters are dropped for an unknown code, so "%%" yields nothing rather than a
        // percent sign.
        if (!value) continue;
        if (RefusedValue(*value)) return false;
        if (which == '2' && mode == kArchiverPack) {
            // The prefix is added before quoting: the pack mask "-x*" turns into "./-x*", of which
            // only the '*' is left for the shell to expand.
            out += QuoteGlob(NoOptionPath(*value));
        } else if (which == '2') {
            // A member mask cannot be made safe by a "./" prefix.
            if (!value->empty() && (*value)[0] == '-') return false;
            out += ShellQuote(*value);
        } else {
            out += ShellQuote(NoOptionPath(*value));
        }
    }
    command = out;
    return true;
}

int RunArchiver(std::string& cmdLine, const std::string& path, const std::string& archive, const std::string& ext,
                const std::string& fileMask, std::uint8_t mode) {
    return RunArchiverLimited(cmdLine, path, archive, ext, fileMask, mode, 0);
}

namespace {

int RunArchiverLimited(std::string& cmdLine, const std::string& path, const std::string& archive,
                       const std::string& ext, const std::string& fileMask, std::uint8_t mode,
                       std::uint64_t maxFileBytes) {
    cmdLine.clear();
    std::string type = ext;
    if (type.empty()) {
        // The extension is sought in the file name alone, so a dot in a directory does not count:
        // "/up.d/pack" has no type, while "/up.d/a.tar.gz" has the type "gz".
        std::string name = BaseName(archive);
        std::size_t dot = name.find_last_of('.');
        type = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    }
    if (type.empty()) return kArchiverNotRun;
    RecArchive rec;
    if (!FindArchiver(type, rec)) return kArchiverNotRun;

    // A mode other than pack or unpack leaves the template empty, and then nothing runs.
    std::string tmpl = mode == kArchiverPack ? rec.Pack.Str() : mode == kArchiverUnpack ? rec.Unpack.Str() : std::string();
    // This has to be tested before the general '@' check below, which would turn it away. The
    // result is kArchiverNotRun even when file_id.diz was written, so callers have to look into
    // the directory to learn the outcome.
    if (UpperStr(tmpl) == "@TEXTDIZ") {
        ExtractTextDiz(archive, path);
        return kArchiverNotRun;
    }
    if (tmpl.empty() || tmpl[0] == '@') return kArchiverNotRun;

    std::string command;
    if (!BuildArchiverCommand(tmpl, mode, archive, fileMask, path, command)) return kArchiverNotRun;
    int code = RunShellLimited(std::string(), command, maxFileBytes);
    if (code == kArchiverNotRun) return kArchiverNotRun;
    // Set only after a run took place; on all the earlier returns cmdLine stays empty.
    cmdLine = command;
    return code;
}

}  // namespace

int UnpackToFreshDir(std::string& cmdLine, std::string& workDir, const std::string& parentDir,
                     const std::string& archive, const std::string& ext, const std::string& fileMask,
                     std::uint64_t maxFileBytes) {
    cmdLine.clear();
    if (!MakeFreshWorkDir(parentDir, "unpack.", workDir)) {
        workDir.clear();
        return kArchiverNotRun;
    }
    // workDir remains set when the archiver fails or does not run, so the caller has to remove the
    // directory in those cases as well.
    return RunArchiverLimited(cmdLine, workDir, archive, ext, fileMask, kArchiverUnpack, maxFileBytes);
}

bool ExtractTextDiz(const std::string& textFile, const std::string& destDir) {
    bool begun = false, any = false;
    std::string out;
    auto take = [&](const std::string& raw) {
        if (!begun) {
            // The marker may stand anywhere in the line and in any letter case. The line holding
            // it is not copied, nor is the text behind it.
            begun = UpperStr(raw).find("@BEGIN_FILE_ID_DIZ") != std::string::npos;
            return true;
        }
        // Returning false makes ReadTextLines stop. If the end marker is missing, the lines up to
        // the end of the file are taken.
        if (UpperStr(raw).find("@END_FILE_ID_DIZ") != std::string::npos) return false;
        std::string line = TrimChar(raw, ' ');
        if (line.size() > 50) line.resize(50);
        if (!line.empty()) {
            any = true;
            out += line;
            out += "\r\n";
        }
        return true;
    };
    if (!ReadTextLines(textFile, 255, take)) return false;
    // With no text after the begin marker an existing file_id.diz is left as it was.
    if (!any) return false;
    return ReplaceFile(WithSlash(destDir) + "file_id.diz", out);
}

bool ImportFileIdDiz(const std::string& archive, std::vector<std::string>& lines, std::uint8_t& count,
                     const std::string& tempDir, std::size_t capacity) {
    // count is a single byte, so more than 255 lines could not be reported. With capacity 100, a
    // MaxDescLines of 0 gives 100 lines and one of 20 gives 20.
    capacity = std::min<std::size_t>(capacity, 255);
    std::size_t maxLines = Config.MaxDescLines == 0 ? capacity : std::min<std::size_t>(Config.MaxDescLines, capacity);
    if (maxLines == 0) return false;

    std::string cmdLine, work;
    // The exit code is ignored on purpose of the logic below: what counts is whether a description
    // file lies in the directory, which also covers the "@TEXTDIZ" case.
    UnpackToFreshDir(cmdLine, work, WithSlash(tempDir), archive, std::string(), "file_id.*");
    if (work.empty()) return false;

    // Only plain files count: a FILE_ID.DIZ that is a link is not read.
    // The name as asked for wins over its other letter cases, then the
    // first in byte order (the listing is sorted).
    std::string found;
    std::vector<std::string> names = ListPlainFiles(work);
    // Both spellings of the first name are tried before the second name, so "FILE_ID.ANS" wins
    // over "file_id.diz".
    for (const char* wanted : {"file_id.ans", "file_id.diz"}) {
        if (std::find(names.begin(), names.end(), wanted) != names.end()) {
            found = wanted;
            break;
        }
        for (const auto& n : names) {
            if (UpperStr(n) == UpperStr(wanted)) {
                found = n;
                break;
            }
        }
        if (!found.empty()) break;
    }

    bool ok = false;
    std::vector<std::string> result;
    if (!found.empty()) {
        TAnsiBuffer image(static_cast<std::int32_t>(maxLines));
        if (image.LoadFile(work + found, false)) {
            // The saved text is read back from memory; the unpacked file is
            // never written to (it might be a hard link to something else).
            std::string text = image.SaveText(true, 50, true);
            result = SplitLines(text, kDescLineLength);
            // The cut comes before blank lines are dropped, so leading blank lines use up the
            // limit: with a maximum of 10 and two blank lines on top, at most 8 lines remain.
            if (result.size() > maxLines) result.resize(maxLines);
            std::size_t first = 0;
            while (first < result.size() && IsBlankDescLine(result[first])) ++first;
            result.erase(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(first));
            while (!result.empty() && IsBlankDescLine(result.back())) result.pop_back();
            ok = true;
        }
    }
    // Runs on success and failure alike, and only after the text has been read into memory.
    RemoveTree(work);
    if (!ok) return false;
    // The caller's variables are touched only from here on. A description whose lines are all
    // blank still succeeds, with a count of 0.
    lines = std::move(result);
    count = static_cast<std::uint8_t>(lines.size());
    return true;
}

char GetArchiveType(const std::string& fileName) {
    if (fileName.empty()) return '?';
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, fileName, 16, 1, FileOpenMode::OpenExisting, AccessReadShared)) return '?';
    // The tests below also compare n with the bytes they need, so a file shorter than a signature
    // is never matched by the zero filling.
    unsigned char b[5] = {0, 0, 0, 0, 0};
    std::int32_t n = 0;
    f->ReadBlock(b, 5, n);
    f->Close();
    if (n <= 0) return '?';
    if (n >= 3 && b[0] == 'R' && b[1] == 'a' && b[2] == 'r') return 'R';
    if (n >= 2 && b[0] == 'P' && b[1] == 'K') return 'Z';
    // The first two bytes may hold anything; the mark "-lh" or "-lz" starts at the third.
    if (n >= 5 && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z')) return 'L';
    return '?';
}
