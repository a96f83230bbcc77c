#pragma once
// Opening the JAM base of a message base record.
#include <cstdint>
#include <memory>
#include <string>

#include "bbs/data/records.h"
#include "bbs/jam/jam.h"

// Creates a TJamBase for mbase.Path + mbase.FileName with the temporary
// file tempDir + "msgbuf.tmp" and opens it. When it does not open and
// createMissing is true, a base none of whose files holds data (the header
// file missing or shorter than the 1024-byte base header, the .jdx and .jdt
// missing or empty) is created and opened; an existing base is never given
// a new base header, and a short header file beside a non-empty .jdx or
// .jdt (a damaged base) is refused with the open's result (100). 0 on
// success; otherwise the I/O result of the last open (never 0; 123 for a
// FileName that names no file of its own) and `base` is left empty.
std::uint8_t OpenMessageBase(std::unique_ptr<TJamBase>& base, const RecMessageBase& mbase,
                             const std::string& tempDir, bool createMissing = true);

// The same for a base path without extension.
std::uint8_t OpenMessageBasePath(std::unique_ptr<TJamBase>& base, const std::string& basePath,
                                 const std::string& tempDir, bool createMissing = true);
