/*
 * Runs an update from the head of the configuration file to the exit code. It takes the paths and
 * the version from that head, finishes a commit that was cut short, then lets TLadder apply each
 * conversion whose starting version matches. The steps share one TUpdateContext: they enter their
 * new files in its commit set, and only a commit puts these in place and moves the version on.
 */
#include "dataupdate/program.h"

#include "dataupdate/commit.h"
#include "dataupdate/records.h"
#include "dataupdate/steps.h"
#include "dataupdate/themes.h"
#include "lib/files/files.h"
#include "lib/text/strings.h"

namespace {

const char* const kUpdateStopped = "The update stopped part way: run dataupdate again to finish it";

// Holds the version reached so far and the reason to stop. A rung can fail in two ways: EndCode
// stays -1 and the version simply does not advance, or EndCode is set and the program ends with
// it.
class TLadder {
public:
    TLadder(TUpdateContext& ctx, const std::string& version) : Version(version), Ctx(ctx), Con(*ctx.Console) {}

    // The version the files are at.
    std::string Version;
    // -1 while the ladder goes on, else the exit code to end with at once.
    int EndCode = -1;

    // The order of the rungs is the order of the versions, since each one starts where the one
    // before ended. From "1.12 A37" the first three do not match, the fourth commits "1.12 A39",
    // and that makes the fifth match. After a failure the version stays put, so no later rung
    // matches.
    void Climb() {
        Rung("1.10 A11", "1.12 A3", [&] {
            // All three run; the rung commits only when each succeeded.
            const bool lastReads = ConvertJamLastReads(Ctx);
            const bool groups = ConvertGroupFiles(Ctx);
            const bool indexes = BuildFileIndexes(Ctx);
            // The results are combined only here; calling the steps inside the && would skip the
            // later ones after a failure.
            return lastReads && groups && indexes;
        });
        Rung("1.12 A3", "1.12 A19", [&] {
            switch (ConvertThemeRecords(Ctx)) {
                case TThemeStep::Done:
                    return true;
                case TThemeStep::EndProgram:
                    EndCode = 1;
                    return false;
                case TThemeStep::Failed:
                    break;
            }
            return false;
        });
        Rung("1.12 A19", "1.12 A37", [&] {
            if (ConvertScanFiles(Ctx)) return true;
            Con.Line("An error occured during conversion.");
            Con.Line("You may need to delete *.scn in the DATA directory");
            Con.Line("and MSGS directory");
            return false;
        });
        Rung("1.12 A37", "1.12 A39", [&] {
            // Here the first failure does skip the remaining steps, and the rung commits none of
            // them.
            return ConfigStepA37(Ctx) && ConvertUsers(Ctx) && ConvertFileBases(Ctx) && ConvertMessageBases(Ctx) &&
                   ConvertServers(Ctx) && ConvertEvents(Ctx);
        });
        Rung("1.12 A39", "1.12 A40", [&] { return ConvertUserPasswords(Ctx) && ConfigStepA39(Ctx); });
        // Two starting points: the version the rung above commits, or an installation already at
        // "1.12 A43".
        if (Version == "1.12 A40" || Version == "1.12 A43") ThemeRung();
    }

    // Commits what the steps entered; false when the rung must count as failed.
    bool Commit(const std::string& target) {
        switch (CommitRung(Ctx, target)) {
            case TCommitResult::Done:
                Version = target;
                return true;
            case TCommitResult::NotStarted:
                Con.Line("Cannot write the update journal " + Ctx.DataFile(kJournalName));
                Ctx.Commit.Clear();
                return false;
            // The journal stays for the next run, where DataUpdateMain finishes it before
            // climbing.
            case TCommitResult::Interrupted:
                Con.Line(kUpdateStopped);
                EndCode = 1;
                return false;
        }
        return false;
    }

private:
    template <typename F>
    void Rung(const char* from, const char* to, F steps) {
        // After an end code is set, the remaining rungs do nothing.
        if (EndCode >= 0 || Version != from) return;
        Ctx.Commit.Clear();
        if (steps() && EndCode < 0) Commit(to);
        // Entries of a failed rung must not reach the commit of a later one.
        Ctx.Commit.Clear();
    }

    void ThemeRung() {
        if (EndCode >= 0) return;
        // Tested before any theme is converted, so a missing file leaves the themes alone.
        if (!IsFile(Ctx.DataFile("prompts.dat"))) {
            Con.Line("Copy prompts.dat as detailed in upgrade instructions");
            EndCode = 1;
            return;
        }
        Ctx.Commit.Clear();
        std::string configLines;
        switch (ConvertThemes(Ctx, configLines)) {
            case TThemeStep::Done:
                break;
            case TThemeStep::EndProgram:
                EndCode = 1;
                return;
            case TThemeStep::Failed:
                Ctx.Commit.Clear();
                return;
        }
        Ctx.Commit.AddRemoval(Ctx.DataFile("default.bak"), false);
        if (!Commit(kDataVersion)) return;
        // Shown only after the commit, so the lines never describe a change that did not take
        // place.
        if (!configLines.empty()) {
            Con.Line();
            Con.Write(configLines);
        }
    }

    TUpdateContext& Ctx;
    TUpdateConsole& Con;
};

}  // namespace

int DataUpdateMain(const std::vector<std::string>& args, TUpdateConsole& con, const std::string& rootDir) {
    con.Line();
    con.Line(std::string("Tavrin BBS Data File Updater v") + kDataVersion);
    con.Line();
    TUpdateContext ctx;
    ctx.RootDir = rootDir;
    ctx.Console = &con;

    RecConfigUpdate head{};
    {
        FileHandle in;
        if (!ResetRetry(in, ctx.ConfigFile(), 1, AccessReadShared)) {
            con.Line("Error opening TAVRIN.DAT run this in root Tavrin directory");
            return 1;
        }
        std::size_t got = 0;
        std::uint16_t r = FsRead(in, &head, kConfigHeadSize, got);
        FsClose(in);
        // A file shorter than the head counts as unreadable, even if the read itself reported no
        // error.
        if (r != IoOk || got < kConfigHeadSize) {
            con.Line("Error reading TAVRIN.DAT");
            return 1;
        }
    }
    // Both directories must be set before the first ctx.DataFile call, which looks for the
    // journal.
    ctx.SystemDir = NormalizeDir(FixSlashes(head.SystemPath.View()));
    ctx.DataDir = NormalizeDir(FixSlashes(head.DataPath.View()));
    std::string version = head.Version.Str();
    con.Line("Current data file version.....: v" + version);
    con.Line(std::string("Latest data file revision is..: v") + kDataVersion);
    con.Line();

    // An interrupted commit is finished before anything else.
    TJournal journal;
    switch (ReadJournal(ctx.DataFile(kJournalName), journal)) {
        case TJournalState::None:
            break;
        case TJournalState::Unreadable:
            con.Line("Cannot read the update journal " + ctx.DataFile(kJournalName));
            return 1;
        case TJournalState::Found:
            con.Line("Finishing the interrupted update to v" + journal.Version);
            if (FinishJournal(ctx, journal) != TCommitResult::Done) {
                con.Line(kUpdateStopped);
                return 1;
            }
            // The version read from the head predates the finished commit, so the journal's
            // version replaces it; it may already be the latest.
            version = journal.Version;
            break;
    }

    TLadder ladder(ctx, version);
    // The word is accepted in any case, but only at this version; otherwise it is ignored and the
    // normal climb follows.
    if (!args.empty() && UpperStr(args[0]) == "PASSWORD" && version == "1.12 A40") {
        // Only the password field; the version stays.
        if (!ConvertUserPasswords(ctx) || !ladder.Commit(version)) return 1;
        return 0;
    }
    if (version == kDataVersion) {
        con.Line("No actions to take, your data files are up to date");
        return 0;
    }
    ladder.Climb();
    if (ladder.EndCode >= 0) return ladder.EndCode;
    con.Line();
    con.Line("Complete!");
    con.Line();
    con.Line("NOTE: Steps from UPGRADE.TXT must also be followed. You may need to perform");
    con.Line("      additional steps depending on the version you are upgrading from.");
    // A rung that failed without an end code also gets here, and the version it stopped at turns
    // the result into 1.
    return ladder.Version == kDataVersion ? 0 : 1;
}
