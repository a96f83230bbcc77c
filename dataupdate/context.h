#pragma once
// What every conversion step works with: where the installation's files
// lie, the console, and the renames the rung will commit.
#include <string>

#include "dataupdate/console.h"
#include "dataupdate/datafile.h"

struct TUpdateContext {
    // Directory holding "tavrin.dat" ("" for the current directory),
    // else ending in '/'.
    std::string RootDir;
    // RecConfig.SystemPath and DataPath of the version head, native and
    // ending in '/' ("" when the field is empty).
    std::string SystemDir;
    std::string DataDir;
    TUpdateConsole* Console = nullptr;
    // Filled by the steps that succeeded; run by the program at the commit.
    TCommitSet Commit;

    std::string ConfigFile() const { return RootDir + "tavrin.dat"; }
    std::string ConfigNewFile() const { return RootDir + "tavrin.new"; }
    std::string DataFile(const std::string& name) const { return DataDir + name; }
};
