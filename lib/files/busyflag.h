#pragma once
// Busy flags (.bsy files): a run holds a flag while it works on what the
// flag names; other programs of the suite leave that alone.
#include <cstdint>
#include <string>

#include "lib/platform/busyfile.h"

// A flag this many seconds old or younger means its holder is still at work.
inline constexpr std::int64_t kBusyFlagStaleSeconds = 7200;

// Takes basePath + ".bsy". The flag is created exclusively, so of two
// callers at the same moment only one gets it. An existing flag older than
// kBusyFlagStaleSeconds is removed and the create tried once more. False
// when the flag is held or a stale one cannot be removed (LastIoError 80),
// and when the flag cannot be created (LastIoError the I/O result, with
// LastIoSystemText the system's reason).
bool AcquireBusyFlag(const std::string& basePath);
// Removes basePath + ".bsy"; false when it could not be removed.
bool ReleaseBusyFlag(const std::string& basePath);

// Which file a taken flag is: another run may have removed ours as stale
// and made its own under the same name, which is then not ours to remove.
struct BusyFlagId {
    FsIdentity File;
    bool Valid = false;
};
// As above; `id` receives the identity of the flag taken.
bool AcquireBusyFlag(const std::string& basePath, BusyFlagId& id);
// Removes basePath + ".bsy" only while it is still the file `id` names,
// and marks `id` released; false when nothing was removed.
bool ReleaseBusyFlag(const std::string& basePath, BusyFlagId& id);
