#pragma once
// Bad TIC files: counted, logged and deleted, or moved into the bad
// directory with the file they announce.
//
// Only plain files (by lstat, no link followed) are deleted or moved, and
// the announced file only when the TIC's FILE value is a usable name: a
// TIC never makes this code touch a file outside its inbound, nor a file
// of the inbound that it does not name. In the bad directory nothing is
// written over: a name already there gets a numeric suffix before its
// extension, the same number for the file and its TIC.
#include <string>

#include "bbs/tic/settings.h"
#include "bbs/tic/tic.h"

// reason: the text after "Bad "; dir: the inbound directory (ending in
// '/'); fileName: the TIC's FILE value; ticName: the TIC file's own name;
// badDir: empty to delete, else a directory ending in '/'. In badDir the
// TIC is named after its file + ".tic" (its own name when FILE is not
// usable).
void HandleBadTic(const std::string& reason, const std::string& dir, const std::string& fileName,
                  const std::string& ticName, const std::string& badDir, TTossCounters& counters, const TicLog& log);
