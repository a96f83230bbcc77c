#pragma once
// Busy flags (.bsy files): a run holds a flag while it works on what the
// flag names; other programs of the suite leave that alone.
#include <cstdint>
#include <string>

// A flag this many seconds old or younger means its holder is still at work.
inline constexpr std::int64_t kBusyFlagStaleSeconds = 7200;

// Takes basePath + ".bsy". The flag is created exclusively, so of two
// callers at the same moment only one gets it. An existing flag older than
// kBusyFlagStaleSeconds is removed and the create tried once more. False
// when the flag is held, when a stale one cannot be removed, and when the
// flag cannot be created.
bool AcquireBusyFlag(const std::string& basePath);
// Removes basePath + ".bsy"; false when it could not be removed.
bool ReleaseBusyFlag(const std::string& basePath);
