#pragma once
// The stem (path without extension) of the files that belong to one base
// record: a message base's .jhr, .jdt, .jdx, .jlr, .lnk and .xlr files, a
// file base's .dir, .des, .dfx, .lnk and .scn files. Every file of a record
// is named from this one stem, so they never disagree.
#include <string>

#include "bbs/data/records.h"

// Path + FileName of a message base (Path as a directory: '\' read as '/',
// a missing final separator added).
// Empty when FileName cannot name a file of its own (see IsRecordFileName).
std::string MessageBaseStem(const RecMessageBase& base);
// Config.DataPath + FileName of a file base; empty as above.
std::string FileBaseStem(const RecFileBase& base);
// The same for a file base's FileName as text.
std::string FileBaseStem(const std::string& fileName);
