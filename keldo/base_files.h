#pragma once
// The stem of a message base's files (Path + FileName, without extension):
// the JAM files, the link file and the export mark share it, and it is
// named through the same checked join, so the files never disagree.
#include <string>

#include "bbs/access/exportmark.h"
#include "bbs/data/records.h"

// Empty when FileName names no file of its own.
inline std::string MessageBaseFiles(const RecMessageBase& base) {
    std::string mark = ExportMarkFileName(base);
    return mark.empty() ? mark : mark.substr(0, mark.size() - 4);
}
