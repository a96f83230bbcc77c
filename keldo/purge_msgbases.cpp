#include "keldo/purge_msgbases.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "bbs/access/access.h"
#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/filebuffer.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

// Message names are compared on their first 40 characters.
constexpr std::size_t kNameCompareLength = 40;

// Upper-cased handles and real names of the users not marked deleted,
// read once per run when the first base needs them.
class TKnownUsers {
public:
    // False when users.dat cannot be read whole: the rule is skipped then
    // rather than judged on part of the user base.
    bool Load() {
        if (Loaded) return true;
        std::unique_ptr<TFileBuffer> f;
        if (!OpenUsersDat(f, FileOpenMode::OpenExisting)) return false;
        const std::int32_t count = f->GetRecordCount();
        std::unordered_set<std::string> names;
        RecUser user{};
        for (std::int32_t i = 0; i < count; ++i) {
            if (!f->ReadRecord(&user)) {
                f->Close();
                return false;
            }
            if ((user.Flags & kUserDeleted) != 0) continue;
            names.insert(UpperStr(user.Handle.View()));
            names.insert(UpperStr(user.RealName.View()));
        }
        f->Close();
        Names = std::move(names);
        Loaded = true;
        return true;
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

std::int32_t PurgeUnknownUsers(TJamBase& jam, TKnownUsers& users, bool privateOnly) {
    if (!users.Load()) return 0;
    WriteLog(2, '+', "    Purge private messages");
    std::int32_t purged = 0;
    for (jam.SeekMessage(1); jam.MessageFound(); jam.NextLiveMessage()) {
        if (!LoadHeader(jam) || jam.IsDeleted()) continue;
        if (privateOnly && !jam.IsPrivate()) continue;
        const std::string to = MessageName(jam.GetTo());
        const std::string from = MessageName(jam.GetFrom());
        if (users.Knows(to) || users.Knows(from)) continue;
        const std::uint32_t number = jam.GetMessageNumber();
        if (!jam.DeleteMessage()) continue;
        WriteLog(2, '!', "    Purge #" + std::to_string(number) + " Unknown user(s) (From:" + from + " To:" + to + ")");
        ++purged;
    }
    return purged;
}

std::int32_t PurgeByAge(TJamBase& jam, std::uint16_t maxAge) {
    WriteLog(2, '+', "    Purge by age: " + std::to_string(maxAge) + " days");
    std::int32_t purged = 0;
    for (jam.SeekMessage(1); jam.MessageFound(); jam.NextLiveMessage()) {
        if (!LoadHeader(jam) || jam.IsDeleted()) continue;
        const DateTime date = jam.GetDate();
        const JulianDay day = DateToJulianDay(date.Year, date.Month, date.Day);
        const std::int32_t age = DaysSince(static_cast<std::uint32_t>(day), DateValueKind::JulianDay);
        if (age <= static_cast<std::int32_t>(maxAge)) continue;
        const std::uint32_t number = jam.GetMessageNumber();
        if (!jam.DeleteMessage()) continue;
        WriteLog(3, '!', "    Purge #" + std::to_string(number) + " date " + DateTimeToDateText(date, 1) + " days " +
                             std::to_string(age));
        ++purged;
    }
    return purged;
}

std::int32_t PurgeByCount(TJamBase& jam, std::int32_t maxMsgs) {
    jam.SeekMessage(1);
    WriteLog(2, '+', "    Purge by max msgs: " + std::to_string(maxMsgs) + " (" + std::to_string(jam.ActiveMessages()) +
                         " current)");
    std::int32_t purged = 0;
    const auto limit = static_cast<std::uint32_t>(maxMsgs);
    for (; jam.MessageFound() && jam.ActiveMessages() > limit; jam.NextLiveMessage()) {
        if (!LoadHeader(jam) || jam.IsDeleted()) continue;
        const std::uint32_t number = jam.GetMessageNumber();
        if (!jam.DeleteMessage()) continue;
        WriteLog(3, '!', "    Purge #" + std::to_string(number));
        ++purged;
    }
    return purged;
}

std::int32_t PurgeBase(const RecMessageBase& base, TKnownUsers& users) {
    std::unique_ptr<TJamBase> jam;
    // Purging never creates a base that is not there.
    if (OpenMessageBase(jam, base, TempDir, false) != 0 || !jam) return -1;
    std::int32_t purged = 0;
    if ((base.Flags & kMBasePrivateOnly) != 0)
        purged += PurgeUnknownUsers(*jam, users, false);
    else if ((base.Flags & kMBasePrivateToo) != 0)
        purged += PurgeUnknownUsers(*jam, users, true);
    if (base.MaxMsgsAge > 0) purged += PurgeByAge(*jam, base.MaxMsgsAge);
    if (base.MaxMsgs > 0) purged += PurgeByCount(*jam, base.MaxMsgs);
    jam->Close();
    return purged;
}

}  // namespace

void PurgeMessageBases() {
    ShowProcess("Purging Message Bases", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel("PurgeMessageBases");

    std::int32_t total = 0;
    std::unique_ptr<TFileBuffer> bases;
    if (OpenMBasesDat(bases, FileOpenMode::OpenExisting)) {
        TKnownUsers users;
        const std::int32_t count = bases->GetRecordCount();
        RecMessageBase base{};
        for (std::int32_t i = 0; i < count && bases->ReadRecord(&base); ++i) {
            ShowProcessStatus(base.Name.View(), false);
            if (ProcessBar) ProcessBar->Update(i + 1, count);
            std::int32_t purged = PurgeBase(base, users);
            if (purged < 0) continue;
            WriteLog(2, '+', "    Purged " + std::to_string(purged));
            total += purged;
        }
        bases->Close();
    }
    ShowProcessStatus("Purged |15" + std::to_string(total) + " |07messages", true);
    ShowProcessResult(ResultDone, true);
}
