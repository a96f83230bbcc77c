#pragma once
// The data file updater: reads the version at the head of tavrin.dat in
// the installation's root and climbs the version ladder to the current
// data version, one rung per older version, committing each rung's files
// together before the next rung runs.
#include <string>
#include <vector>

#include "dataupdate/console.h"

inline constexpr const char* kDataVersion = "1.12 A44";

// args: the command line without the program name. rootDir: the directory
// holding tavrin.dat ("" for the current one). Returns the exit code.
int DataUpdateMain(const std::vector<std::string>& args, TUpdateConsole& console, const std::string& rootDir = "");
