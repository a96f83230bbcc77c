#include "lib/files/busyflag.h"

#include "lib/files/files.h"
#include "lib/platform/busyfile.h"
#include "lib/platform/clock.h"
#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"
#include "lib/platform/signals.h"

namespace {

// Holders only check that the flag exists; the line is for people who look.
constexpr const char* kFlagContent = "\r\n";

}  // namespace

bool AcquireBusyFlag(const std::string& basePath) {
    BusyFlagId id;
    return AcquireBusyFlag(basePath, id);
}

bool AcquireBusyFlag(const std::string& basePath, BusyFlagId& id) {
    id = BusyFlagId{};
    const std::string flag = basePath + ".bsy";
    std::uint16_t rc = FsCreateExclusive(flag, kFlagContent, &id.File);
    if (rc == IoFileExists) {
        FsInfo info;
        if (FsStat(flag, info, false) == IoOk && info.Exists) {
            // Real elapsed seconds: a change of daylight saving time must not
            // make a running holder's flag look stale.
            std::int64_t age = ClockNowSeconds() - info.MTime;
            // A fresh flag, or a stale one that cannot be removed: held.
            if (age <= kBusyFlagStaleSeconds || !RemoveFile(flag)) {
                LastIoError = IoFileExists;
                return false;
            }
        }
        // Gone meanwhile or removed as stale: one more try; whoever creates
        // it first holds it.
        rc = FsCreateExclusive(flag, kFlagContent, &id.File);
    }
    LastIoError = rc;
    id.Valid = rc == IoOk;
    // The last-resort exit removes it too, while it is still this file.
    if (id.Valid) RegisterOwnedFlag(FsResolvePath(flag), id.File);
    return id.Valid;
}

bool ReleaseBusyFlag(const std::string& basePath) {
    UnregisterOwnedFlag(FsResolvePath(basePath + ".bsy"));
    return RemoveFile(basePath + ".bsy");
}

bool ReleaseBusyFlag(const std::string& basePath, BusyFlagId& id) {
    if (!id.Valid) return false;
    id.Valid = false;
    const std::string flag = basePath + ".bsy";
    UnregisterOwnedFlag(FsResolvePath(flag));
    FsIdentity now;
    if (FsIdentityOf(flag, now) != IoOk || !(now == id.File)) return false;
    return RemoveFile(flag);
}
