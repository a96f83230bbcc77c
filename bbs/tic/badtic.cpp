/*
 * Clears away a rejected TIC and the file it names: both are deleted when no bad directory is
 * given, else moved there under names not yet taken. HandleBadTic finds out which of the two
 * exist, ClaimBadNames reserves their targets as empty files, and MoveOnto puts the sources over
 * them. Failed moves are only logged; the caller gets no result.
 */
#include "bbs/tic/badtic.h"

#include "lib/files/files.h"
#include "lib/platform/busyfile.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"

namespace {

// Suffixes tried before giving up on a bad directory that is full of them.
constexpr int kSuffixTries = 1000;

// With n = 2, "a.zip" becomes "a.2.zip" and "readme" becomes "readme.2"; n = 0 leaves the name as
// it is.
std::string Suffixed(const std::string& name, int n) {
    if (n == 0) return name;
    const std::string ext = ExtractExt(name);
    if (ext.empty()) return name + "." + NumToStr(n);
    return RemoveExt(name) + "." + NumToStr(n) + "." + ext;
}

// A stat that fails for whatever reason counts as free. This only skips taken names early; the
// exclusive creation decides.
bool IsFree(const std::string& path) {
    FsInfo info;
    return FsStat(path, info, false) != IoOk;
}

// Claims free names for the file (when wanted) and the TIC in badDir, the
// same suffix for both; false when none could be claimed.
bool ClaimBadNames(const std::string& badDir, const std::string* fileTarget, const std::string& ticTarget,
                   std::string& fileOut, std::string& ticOut) {
    for (int n = 0; n < kSuffixTries; ++n) {
        std::string f, t;
        if (fileTarget && !CheckedJoin(badDir, Suffixed(*fileTarget, n), f)) return false;
        if (!CheckedJoin(badDir, Suffixed(ticTarget, n), t)) return false;
        // One taken name rules out the suffix for both, so that the pair stays recognisable.
        if ((fileTarget && !IsFree(f)) || !IsFree(t)) continue;
        if (fileTarget) {
            const std::uint16_t r = FsCreateExclusive(f, "");
            // Another process took the name after the check, so the next suffix is tried. Other
            // errors end the search.
            if (r == IoFileExists) continue;
            if (r != IoOk) return false;
        }
        const std::uint16_t r = FsCreateExclusive(t, "");
        if (r != IoOk) {
            // The file's placeholder goes before the next try or the return, or an empty file
            // would stay behind.
            if (fileTarget) FsRemoveFile(f);
            if (r == IoFileExists) continue;
            return false;
        }
        fileOut = f;
        ticOut = t;
        return true;
    }
    return false;
}

// Moves source over the empty placeholder this run made; the placeholder
// goes again when the move fails.
bool MoveOnto(const std::string& source, const std::string& placeholder) {
    if (MoveFileTo(source, placeholder) == 0) return true;
    FsRemoveFile(placeholder);
    return false;
}

}  // namespace

void HandleBadTic(const std::string& reason, const std::string& dir, const std::string& fileName,
                  const std::string& ticName, const std::string& badDir, TTossCounters& counters, const TicLog& log) {
    ++counters.Bad;
    const bool nameUsable = IsTicFileNameUsable(fileName);
    std::string filePath, ticPath;
    const bool haveFile = nameUsable && CheckedJoin(dir, fileName, filePath) && IsPlainFile(filePath);
    const bool haveTic = CheckedJoin(dir, ticName, ticPath) && IsPlainFile(ticPath);

    if (badDir.empty()) {
        if (log) log(1, '!', "    Bad " + reason + "; Deleting");
        if (haveFile) RemoveFile(filePath);
        if (haveTic) RemoveFile(ticPath);
        return;
    }
    if (log) log(1, '!', "    Bad " + reason + "; Moved to " + badDir);
    // With a usable file name the TIC is named after the file: "a.zip" gives "a.zip.tic".
    const std::string ticTarget = nameUsable ? fileName + ".tic" : ticName;
    std::string fileDest, ticDest;
    const bool claimed = ClaimBadNames(badDir, haveFile ? &fileName : nullptr, ticTarget, fileDest, ticDest);
    // The log is tested last, so the move takes place without one too.
    if (haveFile && (!claimed || !MoveOnto(filePath, fileDest)) && log) log(3, '!', "    Failed moving file");
    if (haveTic && (!claimed || !MoveOnto(ticPath, ticDest)) && log) log(3, '!', "    Failed moving TIC file");
    // A TIC name is claimed even when there is no TIC to move; its empty placeholder is removed
    // here.
    if (claimed && !haveTic) FsRemoveFile(ticDest);
}
