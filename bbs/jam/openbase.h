#pragma once
// Opening the JAM base of a message base record.
#include <cstdint>
#include <memory>
#include <string>

#include "bbs/data/records.h"
#include "bbs/jam/jam.h"

// Creates a TJamBase for mbase.Path + mbase.FileName with the temporary
// file tempDir + "msgbuf.tmp" and opens it. When it does not open and
// createMissing is true, a base whose header file is missing (or shorter
// than the 1024-byte base header) is created and opened; an existing base
// is never given a new base header. 0 on success; otherwise the I/O result
// of the last open (never 0) and `base` is left empty. A FileName that the
// checked join refuses (empty, "..", a separator) names no base: 123.
std::uint8_t OpenMessageBase(std::unique_ptr<TJamBase>& base, const RecMessageBase& mbase,
                             const std::string& tempDir, bool createMissing = true);

// The same for a base path without extension.
std::uint8_t OpenMessageBasePath(std::unique_ptr<TJamBase>& base, const std::string& basePath,
                                 const std::string& tempDir, bool createMissing = true);
