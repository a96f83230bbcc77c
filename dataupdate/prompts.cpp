/*
 * Loads prompt files into a table indexed by prompt number and cuts a theme's file down to where
 * it differs from the defaults. Both files are loaded before anything is written; the result goes
 * to a new file, and two renames then put it in place and keep the full text as a backup.
 */
#include "dataupdate/prompts.h"

#include <cstdint>
#include <string_view>

#include "dataupdate/datafile.h"
#include "lib/files/files.h"
#include "lib/text/strings.h"

namespace {

// The prompt number of a line, or -1.
int PromptNumber(std::string_view line) {
    std::string_view head = line.substr(0, 3);
    // Zero needs its own test because the range check below refuses it: "552" gives 552, but "553"
    // gives -1.
    if (head == "000") return 0;
    std::int64_t n = StrToNum(head);
    return n >= 1 && n < kPromptCount ? static_cast<int>(n) : -1;
}

}  // namespace

bool LoadPromptText(const std::string& fileName, RecPromptData& prompts) {
    for (std::string& p : prompts) p.clear();
    std::string text;
    // With records of one byte there is no partial last record to lose, so the whole text arrives.
    if (ReadAllRecords(fileName, 1, text) != TReadAll::Ok) return false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line feed still counts; start then moves past the size and ends
        // the loop.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The line is stored with its number, so a merge can write it back unchanged.
        if (int n = PromptNumber(line); n >= 0) prompts[static_cast<std::size_t>(n)] = std::string(line);
        start = end + 1;
    }
    return true;
}

TPromptMerge MergeThemePrompts(const std::string& defaultFile, const std::string& themeFile) {
    RecPromptData defaults, theme;
    if (!LoadPromptText(defaultFile, defaults) || !LoadPromptText(themeFile, theme)) return TPromptMerge::NotLoaded;
    std::string text;
    for (int n = 0; n < kPromptCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        if (theme[i] != defaults[i]) text += theme[i] + "\r\n";
    }
    TTextReplacer out;
    if (!out.Begin(themeFile, themeFile + ".new") || !out.Write(text) || !out.Close()) return TPromptMerge::WriteFailed;
    // Through a link, the file it names is merged and backed up beside itself.
    const std::string target = out.Target();
    const std::string backup = RemoveExt(target) + ".bak";
    if (RenameFileTo(target, backup) != 0) return TPromptMerge::WriteFailed;
    // Between the two renames no file has the target's name, which is why a failure here moves the
    // backup back.
    if (RenameFileTo(out.NewName(), target) != 0) {
        // The full text goes back where it was.
        RenameFileTo(backup, target);
        return TPromptMerge::WriteFailed;
    }
    out.Committed();
    return TPromptMerge::Merged;
}
