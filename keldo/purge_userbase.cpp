/*
 * Walks users.dat from the first record to the last and sets the deleted flag on users whose last
 * call is too long ago. PurgeUserBase first refuses to run while a node is online or the limit is
 * under seven days, then lets DueForPurge judge each record it reads. A purged record stays in the
 * file at its place. A stop request or an I/O error ends the loop early, and flags already written
 * stay written.
 */
#include "keldo/purge_userbase.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "bbs/access/access.h"
#include "bbs/data/records.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/platform/signals.h"
#include "lib/time/datetime.h"

namespace {

constexpr const char* kSection = "PurgeUserBase";
constexpr std::int32_t kMinDays = 7;

// The limit itself counts: with days at 30, a user last on 30 days ago is due and one last on 29
// days ago is not. Users already marked deleted are passed over, so they are not counted again.
bool DueForPurge(const RecUser& user, std::int32_t days) {
    if ((user.Flags & (kUserNoPurge | kUserDeleted)) != 0) return false;
    // From the full date: a last call in 2045 is in the future, not in 1945.
    return DaysSince(static_cast<UnixTime>(user.LastOn), DateValueKind::UnixTime) >= days;
}

}  // namespace

void PurgeUserBase() {
    ShowProcess("Purge User Base", true);
    if (IsAnyNodeOnline()) {
        ShowProcessStatus("Cannot run, users online", true);
        ShowProcessResult(ResultWarning, true);
        return;
    }
    const std::int32_t days = Ini->ReadInteger(kSection, "days", 0);
    if (days < kMinDays) {
        ShowProcessStatus("Cannot purge less than 7 days", true);
        ShowProcessResult(ResultFatal, false);
        return;
    }
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);

    std::int32_t purged = 0;
    bool failed = false;
    // Records are read one by one and only the flags of a purged user are
    // written back, so nothing else the BBS keeps in the record is rewritten.
    FileHandle users;
    if (ResetRetry(users, UsersDatPath(), 1, AccessShared)) {
        // The file is opened with a record size of 1, so sizes, positions and done are in bytes.
        // The division leaves out a partial record at the end, and a negative size counts as no
        // records.
        const std::int64_t size = FileSizeRecords(users);
        const std::int64_t count = size < 0 ? 0 : size / kUserRecSize;
        RecUser user{};
        for (std::int64_t i = 0; i < count && !StopRequested(); ++i) {
            if (ProcessBar) ProcessBar->Update(static_cast<std::int32_t>(i * 100 / count), 100);
            std::int32_t done = 0;
            const std::int64_t at = i * kUserRecSize;
            if (!SeekRetry(users, at) || !BlockReadRetry(users, &user, kUserRecSize, done) || done != kUserRecSize) {
                WriteLog(1, '!', "  Cannot read users.dat (" + std::to_string(LastIoError) + ")");
                failed = true;
                break;
            }
            if (!DueForPurge(user, days)) continue;
            ShowProcessStatus("Purging " + user.Handle.Str(), false);
            const std::int32_t flags = user.Flags | kUserDeleted;
            if (!SeekRetry(users, at + static_cast<std::int64_t>(offsetof(RecUser, Flags))) ||
                !BlockWriteRetry(users, &flags, sizeof flags, done) || done != static_cast<std::int32_t>(sizeof flags)) {
                WriteLog(1, '!', "  Cannot write users.dat (" + std::to_string(LastIoError) + ")");
                failed = true;
                break;
            }
            ++purged;
            StopTestUnitDone();
        }
        // A write error may show up only at the close, so that counts as a failure too; after an
        // earlier failure no second line is logged.
        if (!CloseFile(users) && !failed) {
            WriteLog(1, '!', "  Cannot write users.dat (" + std::to_string(LastIoError) + ")");
            failed = true;
        }
    }
    ShowProcessEnd("|15" + std::to_string(purged) + " |07purged", !failed);
}
