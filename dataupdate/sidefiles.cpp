// The per-user and per-file side files of the bases: JAM lastread user
// numbers, .dfx indexes of the file lists and the scan files. At these
// data versions mbases.dat and fbases.dat still hold their older records.
#include <vector>

#include "bbs/data/records.h"
#include "bbs/filelist/filelist.h"
#include "bbs/jam/jam.h"
#include "dataupdate/old/records.h"
#include "dataupdate/steps.h"
#include "lib/files/files.h"
#include "lib/hash/crc.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

// Stored in the unsigned UserID of a lastread record, this becomes 4294967295.
constexpr std::int32_t kNoUser = -1;

// RecUser.Index of every whole record of users.dat, by position.
TReadAll ReadUserIndexes(const TUpdateContext& ctx, std::vector<std::int32_t>& indexes) {
    // Keeps file order, so element p belongs to record p + 1; both the lastread and the scan
    // conversion rely on that. The list may be filled in part when the result is not Ok, so
    // callers check the result before using it.
    std::vector<RecUser> users;
    indexes.clear();
    TReadAll r = ReadAllRecords(ctx.DataFile("users.dat"), users);
    for (const RecUser& u : users) indexes.push_back(u.Index);
    return r;
}

// The files of a base are its stem plus an extension; a stem that is not a
// plain name in its directory names no file of the base.
bool BaseStem(const std::string& dir, std::string_view fileName, std::string& stem) {
    return CheckedJoin(dir, fileName, stem);
}

// A message base carries its own directory in its record, while file bases use ctx.DataDir for
// theirs.
std::string MessageBaseDir(const OldRecMessageBase& b) { return NormalizeDir(FixSlashes(b.Path.View())); }

// Writes one result line and takes back the step's renames.
bool Fail(TUpdateContext& ctx, std::size_t mark, const std::string& line) {
    // The mark dates from the start of the step, so bases already finished in this step are undone
    // together with the one that failed.
    ctx.Commit.RollBack(mark);
    ctx.Console->Line(line);
    return false;
}

// Everything but OpenFailed is reported as a read error, so callers must sort out Ok and Missing
// first.
bool ReadFailed(TUpdateContext& ctx, std::size_t mark, TReadAll r, const std::string& upperName) {
    return Fail(ctx, mark, (r == TReadAll::OpenFailed ? "UNABLE TO OPEN " : "UNABLE TO READ ") + upperName);
}

}  // namespace

// Rewrites the .jlr file of each message base so that UserID holds a user's RecUser.Index instead
// of the position in users.dat. The other fields of each record pass through unchanged.
bool ConvertJamLastReads(TUpdateContext& ctx) {
    ctx.Console->Write("Updating Lastread pointers: 1.10 -> 1.12 : ");
    const std::size_t mark = ctx.Commit.Mark();
    std::vector<OldRecMessageBase> bases;
    TReadAll r = ReadAllRecords(ctx.DataFile("mbases.dat"), bases);
    // A missing mbases.dat counts as having no bases: the loop does not run and the step reports
    // DONE.
    if (r != TReadAll::Ok && r != TReadAll::Missing) return ReadFailed(ctx, mark, r, "MBASES.DAT");
    std::vector<std::int32_t> users;
    // Users are needed only when there is a base to convert. If users.dat is missing the list
    // stays empty, and each UserID is then written as kNoUser.
    if (!bases.empty()) {
        r = ReadUserIndexes(ctx, users);
        if (r != TReadAll::Ok && r != TReadAll::Missing) return ReadFailed(ctx, mark, r, "USERS.DAT");
    }
    for (const OldRecMessageBase& base : bases) {
        std::string stem;
        if (!BaseStem(MessageBaseDir(base), base.FileName.View(), stem)) continue;
        const std::string oldPath = stem + ".jlr", newPath = stem + ".jlrnew";
        TRecordReader in;
        if (std::uint16_t e = in.Open(oldPath, sizeof(RecJamLastRead)); e != IoOk) {
            // A base without a lastread file has nothing to convert; other open errors end the
            // step.
            if (e == IoFileNotFound) continue;
            return Fail(ctx, mark, "UNABLE TO OPEN " + oldPath);
        }
        TTextReplacer out;
        if (!out.Begin(oldPath, newPath)) return Fail(ctx, mark, "UNABLE TO CREATE " + newPath);
        RecJamLastRead rec{};
        bool written = true;
        while (written && in.Next(rec)) {
            // Positions in users.dat (1-based) become the users' numbers.
            const auto position = static_cast<std::int32_t>(rec.UserID);
            // Keeps position - 1 inside the list. Zero fails the test, and so do values above
            // 2147483647, which turn negative in the cast.
            const bool known = position >= 1 && static_cast<std::size_t>(position) <= users.size();
            // With indexes 7, 12 and 9 in users.dat, a UserID of 2 becomes 12, while 4 is past the
            // end and becomes kNoUser.
            rec.UserID = static_cast<std::uint32_t>(known ? users[static_cast<std::size_t>(position - 1)] : kNoUser);
            written = out.Write(&rec, sizeof rec);
        }
        // Next returns false both at the end and on an error, so the two are told apart here,
        // before the new file can be entered for renaming.
        if (in.Error() != 0) return Fail(ctx, mark, "UNABLE TO READ " + oldPath);
        // A torn last record is carried as it is.
        if (written && in.PartialTail()) written = out.Write(in.Tail());
        if (!written || !out.Close()) return Fail(ctx, mark, "UNABLE TO WRITE " + newPath);
        // Only enters the rename; the old .jlr keeps its name until the commit is carried out.
        ctx.Commit.Add(out);
    }
    ctx.Console->Line("DONE");
    return true;
}

// Writes a .dfx beside each .dir list with one hash per list entry in the same order, so entry n
// of the index belongs to entry n of the list. An index that already exists is built anew.
bool BuildFileIndexes(TUpdateContext& ctx) {
    ctx.Console->Write("Creating filebase list indexes           : ");
    const std::size_t mark = ctx.Commit.Mark();
    std::vector<OldRecFileBase> bases;
    TReadAll r = ReadAllRecords(ctx.DataFile("fbases.dat"), bases);
    if (r != TReadAll::Ok && r != TReadAll::Missing) return ReadFailed(ctx, mark, r, "FBASES.DAT");
    for (const OldRecFileBase& base : bases) {
        std::string stem;
        if (!BaseStem(ctx.DataDir, base.FileName.View(), stem)) continue;
        const std::string dirPath = stem + ".dir", dfxPath = stem + ".dfx", newPath = stem + ".newdfx";
        TRecordReader in;
        if (std::uint16_t e = in.Open(dirPath, sizeof(RecFileEntry)); e != IoOk) {
            // A file base without a list gets no index.
            if (e == IoFileNotFound) continue;
            return Fail(ctx, mark, "UNABLE TO OPEN " + dirPath);
        }
        // A first index takes the mode and group of its list.
        TTextReplacer out;
        // The new file must exist before its mode can be set, so Begin comes first. Mode and group
        // are taken from the list only when no older .dfx is there.
        if (!out.Begin(dfxPath, newPath) || (!IsFile(dfxPath) && !TakeFileModeOf(out.NewName(), dirPath)))
            return Fail(ctx, mark, "UNABLE TO CREATE " + newPath);
        RecFileEntry entry{};
        bool written = true;
        while (written && in.Next(entry)) {
            // Upper-casing makes the hash independent of case: "readme.txt" and "README.TXT" give
            // the same value, so a lookup has to upper-case its name too.
            const RecFileIndex index{Crc64String(UpperStr(entry.FileName.View()))};
            written = out.Write(&index, sizeof index);
        }
        // Only whole entries are indexed; a partial last record of the list adds nothing and is
        // not an error.
        if (in.Error() != 0) return Fail(ctx, mark, "UNABLE TO READ " + dirPath);
        if (!written || !out.Close()) return Fail(ctx, mark, "UNABLE TO WRITE " + newPath);
        ctx.Commit.Add(out);
    }
    ctx.Console->Line("DONE");
    return true;
}

namespace {

// One base's new scan file: a record per user of users.dat, in its order.
template <typename OldScan, typename NewScan, typename F>
bool WriteScanFile(TUpdateContext& ctx, std::size_t mark, const std::string& stem,
                   const std::vector<std::int32_t>& users, F settings) {
    // The old file is read completely before the new one is begun. A missing .scn is no error: it
    // leaves the old list empty, and each user then gets the base's defaults.
    const std::string oldPath = stem + ".scn", newPath = stem + ".newscn";
    std::vector<OldScan> old;
    TReadAll r = ReadAllRecords(oldPath, old);
    if (r == TReadAll::OpenFailed) return Fail(ctx, mark, "CANNOT OPEN SCAN FILE " + oldPath);
    if (r == TReadAll::ReadFailed) return Fail(ctx, mark, "CANNOT READ SCAN FILE " + oldPath);
    TTextReplacer out;
    if (!out.Begin(oldPath, newPath)) return Fail(ctx, mark, "CANNOT CREATE NEW SCAN FILE");
    // The number of users sets the length of the new file. With 5 users and 3 old records, the
    // last two users get a null pointer, and old records beyond the last user are dropped.
    for (std::size_t p = 0; p < users.size(); ++p) {
        NewScan rec{};
        // The new record names its user, where the old one was matched by position alone.
        rec.UserIndex = users[p];
        settings(p < old.size() ? &old[p] : nullptr, rec);
        if (!out.Write(&rec, sizeof rec)) break;
    }
    if (!out.Close()) return Fail(ctx, mark, "CANNOT WRITE NEW SCAN FILE");
    ctx.Commit.Add(out);
    return true;
}

}  // namespace

// Writes a new scan file for each message base and file base, with the base's own rule passed to
// WriteScanFile as a function. Unlike the two steps above, it fails when a data file is missing.
bool ConvertScanFiles(TUpdateContext& ctx) {
    TUpdateConsole& con = *ctx.Console;
    con.Write("Updating Msg/File scan settings to 1.12 : ");
    const std::size_t mark = ctx.Commit.Mark();
    // The three data files must all be there; their absence is reported by
    // the ladder's own lines.
    std::vector<std::int32_t> users;
    std::vector<OldRecMessageBase> mbases;
    std::vector<OldRecFileBase> fbases;
    TReadAll r = ReadUserIndexes(ctx, users);
    // Nothing has been entered in the commit at this point, so there is nothing to roll back.
    if (r == TReadAll::Missing || r == TReadAll::OpenFailed) return false;
    if (r == TReadAll::ReadFailed) return Fail(ctx, mark, "CANNOT READ USERS.DAT");
    r = ReadAllRecords(ctx.DataFile("mbases.dat"), mbases);
    if (r == TReadAll::Missing || r == TReadAll::OpenFailed) return false;
    if (r == TReadAll::ReadFailed) return Fail(ctx, mark, "CANNOT READ MBASES.DAT");
    r = ReadAllRecords(ctx.DataFile("fbases.dat"), fbases);
    if (r == TReadAll::Missing || r == TReadAll::OpenFailed) return false;
    if (r == TReadAll::ReadFailed) return Fail(ctx, mark, "CANNOT READ FBASES.DAT");

    for (const OldRecMessageBase& base : mbases) {
        std::string stem;
        if (!BaseStem(MessageBaseDir(base), base.FileName.View(), stem)) continue;
        // Starts from the base's defaults, which stand for a user without an old record. An old
        // record then replaces them, except where the base forces a scan: a forced NewScan stays
        // forced even if the user had turned it off.
        auto settings = [&base](const OldRecMsgScan* old, RecMsgScan& rec) {
            rec.NewScan = base.NewScan;
            rec.QwkScan = base.QwkScan;
            if (!old) return;
            rec.NewScan = base.NewScan == kScanForced ? kScanForced : old->NewScan;
            rec.QwkScan = base.QwkScan == kScanForced ? kScanForced : old->QwkScan;
        };
        if (!WriteScanFile<OldRecMsgScan, RecMsgScan>(ctx, mark, stem, users, settings)) return false;
    }
    // Taken once, so users without a record get the same time in all file bases.
    const DosDateTime now = NowDos();
    for (const OldRecFileBase& base : fbases) {
        std::string stem;
        if (!BaseStem(ctx.DataDir, base.FileName.View(), stem)) continue;
        // An old record wins here even when the base forces scans, unlike in the message bases.
        auto settings = [&base, now](const OldRecFileScan* old, RecFileScan& rec) {
            if (old) {
                rec.NewScan = old->NewScan;
                rec.LastNew = static_cast<std::int32_t>(old->LastNew);
                return;
            }
            // A file base cannot force new-file scans on a user without a record.
            rec.NewScan = base.NewScan == kScanForced ? kScanOn : base.NewScan;
            rec.LastNew = static_cast<std::int32_t>(now);
        };
        if (!WriteScanFile<OldRecFileScan, RecFileScan>(ctx, mark, stem, users, settings)) return false;
    }
    con.Line("OK");
    return true;
}
