#pragma once
// Export marks: the highest message number of a message base that the
// echomail export has already scanned, kept in the base's ".xlr" file as
// exactly 4 bytes (a 32-bit signed number, little-endian).
//
// A mark that is missing or cannot be read counts as 0, so the next export
// looks at the whole base again (the Sent attribute keeps it from sending
// a message twice). A mark is replaced by writing a new file beside it and
// renaming it over the old one: a failed write never leaves a cut mark.
#include <cstdint>
#include <string>

#include "bbs/data/records.h"

// The base's Path + FileName + ".xlr", named like its .lnk file (the same
// checked join); empty when FileName names no file of its own.
std::string ExportMarkFileName(const RecMessageBase& base);

// The mark in fileName; false (mark 0) when the file is missing, shorter
// than 4 bytes or cannot be read. Bytes after the first 4 are ignored.
bool ReadExportMarkFile(const std::string& fileName, std::int32_t& mark);
// The base's mark; 0 when none can be read.
std::int32_t ReadExportMark(const RecMessageBase& base);

// Makes fileName hold exactly the 4 bytes of mark (created when missing).
// 0, or the I/O result of the failure; the old file is then as it was.
std::uint16_t WriteExportMarkFile(const std::string& fileName, std::int32_t mark);
// The same for the base's mark file; IoBadName when it has none.
std::uint16_t WriteExportMark(const RecMessageBase& base, std::int32_t mark);
