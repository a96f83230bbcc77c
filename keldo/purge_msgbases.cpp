#include "keldo/purge_msgbases.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "bbs/access/access.h"
#include "bbs/data/errortext.h"
#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "keldo/base_walk.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

// Message names are compared on their first 40 characters.
constexpr std::size_t kNameCompareLength = 40;

// Upper-cased handles and real names of the users not marked deleted,
// read once per run when the first base needs them.
class TKnownUsers {
public:
    enum LoadResult { Ready, Missing, Partial };

    // Missing when users.dat cannot be opened; Partial when it cannot be
    // read whole (a cut-short last record, a read error): the rule is
    // skipped then rather than judged on part of the user base.
    LoadResult Load() {
        if (Loaded) return Ready;
        std::unordered_set<std::string> names;
        const UsersRead read = ForEachLiveUser([&](const RecUser& user) {
            names.insert(UpperStr(user.Handle.View()));
            names.insert(UpperStr(user.RealName.View()));
        });
        if (read != UsersRead::Whole) return read == UsersRead::Missing ? Missing : Partial;
        Names = std::move(names);
        Loaded = true;
        return Ready;
    }

    bool Knows(const std::string& upperName) const { return Names.count(upperName) != 0; }

private:
    bool Loaded = false;
    std::unordered_set<std::string> Names;
};

std::string MessageName(const std::string& name) { return UpperStr(name.substr(0, kNameCompareLength)); }

// Loads the current message's header; false when it could not be read,
// so that nothing is judged on a cleared header.
bool LoadHeader(TJamBase& jam) {
    jam.ReadHeader();
    return jam.IoStatus == 0;
}

// One base being purged: its count and whether work on it must end (a
// deletion failed, or a stop was asked for).
class TBasePurge {
public:
    explicit TBasePurge(TJamBase& jam) : Jam(jam) {}

    // Deletes the loaded message; false (and the base is left alone from
    // here on) when the deletion failed. Only deletions that succeeded count.
    bool Delete(std::uint32_t number) {
        if (!Jam.DeleteMessage()) {
            WriteLog(1, '!', "    Cannot delete #" + std::to_string(number) + ": " +
                                 ErrorCodeText(static_cast<std::int16_t>(Jam.IoStatus)) + ", base left as it is");
            Failed = true;
            return false;
        }
        ++Purged;
        StopTestUnitDone();
        return true;
    }
    // Work on the base goes on: no failed deletion, no stop asked for.
    bool Going() const { return !Failed && !StopRequested(); }

    TJamBase& Jam;
    std::int32_t Purged = 0;
    bool Failed = false;
};

void PurgeUnknownUsers(TBasePurge& p, TKnownUsers& users, bool privateOnly) {
    TKnownUsers::LoadResult loaded = users.Load();
    if (loaded == TKnownUsers::Partial)
        WriteLog(1, '!', "    users.dat cannot be read whole: unknown users not purged");
    if (loaded != TKnownUsers::Ready) return;
    TJamBase& jam = p.Jam;
    WriteLog(2, '+', "    Purge private messages");
    for (jam.SeekMessage(1); jam.MessageFound() && p.Going(); jam.NextLiveMessage()) {
        if (!LoadHeader(jam) || jam.IsDeleted()) continue;
        if (privateOnly && !jam.IsPrivate()) continue;
        const std::string to = MessageName(jam.GetTo());
        const std::string from = MessageName(jam.GetFrom());
        if (users.Knows(to) || users.Knows(from)) continue;
        const std::uint32_t number = jam.GetMessageNumber();
        if (!p.Delete(number)) break;
        WriteLog(2, '!', "    Purge #" + std::to_string(number) + " Unknown user(s) (From:" + from + " To:" + to + ")");
    }
}

void PurgeByAge(TBasePurge& p, std::uint16_t maxAge) {
    TJamBase& jam = p.Jam;
    WriteLog(2, '+', "    Purge by age: " + std::to_string(maxAge) + " days");
    for (jam.SeekMessage(1); jam.MessageFound() && p.Going(); jam.NextLiveMessage()) {
        if (!LoadHeader(jam) || jam.IsDeleted()) continue;
        const DateTime date = jam.GetDate();
        const JulianDay day = DateToJulianDay(date.Year, date.Month, date.Day);
        const std::int32_t age = DaysSince(static_cast<std::uint32_t>(day), DateValueKind::JulianDay);
        if (age <= static_cast<std::int32_t>(maxAge)) continue;
        const std::uint32_t number = jam.GetMessageNumber();
        if (!p.Delete(number)) break;
        WriteLog(3, '!', "    Purge #" + std::to_string(number) + " date " + DateTimeToDateText(date, 1) + " days " +
                             std::to_string(age));
    }
}

void PurgeByCount(TBasePurge& p, std::int32_t maxMsgs) {
    TJamBase& jam = p.Jam;
    jam.SeekMessage(1);
    WriteLog(2, '+', "    Purge by max msgs: " + std::to_string(maxMsgs) + " (" + std::to_string(jam.ActiveMessages()) +
                         " current)");
    // Counted down by the deletions that succeeded, never by the count read
    // back: a deletion that failed must not make the next one look due.
    std::int64_t active = jam.ActiveMessages();
    for (; jam.MessageFound() && active > maxMsgs && p.Going(); jam.NextLiveMessage()) {
        if (!LoadHeader(jam) || jam.IsDeleted()) continue;
        const std::uint32_t number = jam.GetMessageNumber();
        if (!p.Delete(number)) break;
        --active;
        WriteLog(3, '!', "    Purge #" + std::to_string(number));
    }
}

// The messages purged, -1 for a base that is not there; failed when a
// deletion failed and the rest of the base was left.
std::int32_t PurgeBase(const RecMessageBase& base, TKnownUsers& users, bool& failed) {
    std::unique_ptr<TJamBase> jam;
    // Purging never creates a base that is not there.
    if (OpenMessageBase(jam, base, TempDir, false) != 0 || !jam) return -1;
    TBasePurge p(*jam);
    if ((base.Flags & kMBasePrivateOnly) != 0)
        PurgeUnknownUsers(p, users, false);
    else if ((base.Flags & kMBasePrivateToo) != 0)
        PurgeUnknownUsers(p, users, true);
    if (base.MaxMsgsAge > 0 && p.Going()) PurgeByAge(p, base.MaxMsgsAge);
    if (base.MaxMsgs > 0 && p.Going()) PurgeByCount(p, base.MaxMsgs);
    jam->Close();
    if (p.Failed) failed = true;
    return p.Purged;
}

}  // namespace

void PurgeMessageBases() {
    ShowProcess("Purging Message Bases", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel("PurgeMessageBases");

    std::int32_t total = 0;
    bool failed = false;
    TKnownUsers users;
    ForEachMessageBase([&](const RecMessageBase& base) {
        std::int32_t purged = PurgeBase(base, users, failed);
        if (purged < 0) return;
        WriteLog(2, '+', "    Purged " + std::to_string(purged));
        total += purged;
    });
    ShowProcessEnd("Purged |15" + std::to_string(total) + " |07messages", !failed);
}
