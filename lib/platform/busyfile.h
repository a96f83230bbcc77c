#pragma once
// Exclusive creation of a flag file: of several processes creating the
// same name at once, exactly one succeeds.
#include <cstdint>
#include <string>
#include <string_view>

// Creates `path` with `content` only when no file of that name exists in
// any letter case (O_CREAT|O_EXCL). 0 when this call created it; 80 when
// it exists; otherwise the I/O result of the failure. A failure to write
// the content after the file was created still gives 0: the caller holds
// the name.
// Which file a name holds: device, inode and the change time in
// nanoseconds (an inode number freed by a removal is soon given again).
struct FsIdentity {
    std::uint64_t Dev = 0;
    std::uint64_t Ino = 0;
    std::int64_t CTimeNs = 0;
    bool operator==(const FsIdentity&) const = default;
};

// `id`, when given, receives the identity of the file created (after its
// content was written).
std::uint16_t FsCreateExclusive(const std::string& path, std::string_view content, FsIdentity* id = nullptr);
// The identity of the file `path` names (not following a link).
std::uint16_t FsIdentityOf(const std::string& path, FsIdentity& id);
