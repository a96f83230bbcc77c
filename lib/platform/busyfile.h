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
std::uint16_t FsCreateExclusive(const std::string& path, std::string_view content);
