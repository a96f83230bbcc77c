#include "lib/files/busyflag.h"

#include "lib/files/files.h"
#include "lib/platform/busyfile.h"
#include "lib/platform/clock.h"
#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"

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
    if (rc == IoOk) {
        id.Valid = true;
        return true;
    }
    if (rc != IoFileExists) {
        LastIoError = rc;
        return false;
    }
    FsInfo info;
    if (FsStat(flag, info, false) == IoOk && info.Exists) {
        // Real elapsed seconds: a change of daylight saving time must not
        // make a running holder's flag look stale.
        std::int64_t age = ClockNowSeconds() - info.MTime;
        if (age <= kBusyFlagStaleSeconds) return false;
        if (!RemoveFile(flag)) return false;
    }
    // Gone meanwhile or removed as stale: one more try; whoever creates it
    // first holds it.
    rc = FsCreateExclusive(flag, kFlagContent, &id.File);
    LastIoError = rc;
    id.Valid = rc == IoOk;
    return id.Valid;
}

bool ReleaseBusyFlag(const std::string& basePath) { return RemoveFile(basePath + ".bsy"); }

bool ReleaseBusyFlag(const std::string& basePath, BusyFlagId& id) {
    if (!id.Valid) return false;
    id.Valid = false;
    const std::string flag = basePath + ".bsy";
    FsIdentity now;
    if (FsIdentityOf(flag, now) != IoOk || !(now == id.File)) return false;
    return RemoveFile(flag);
}
