#pragma once
// The conversion steps of the version ladder. Each writes its console
// header and one result line, reads the older layout, writes the complete
// new files beside the old ones and, when it succeeds, enters their renames
// in ctx.Commit. A step that fails removes what it wrote and leaves every
// old file as it was.
#include <cstdint>
#include <string_view>

#include "dataupdate/context.h"

// ---- Configuration record (tavrin.dat -> tavrin.new) ----------------------

bool ConfigStepA37(TUpdateContext& ctx);
bool ConfigStepA39(TUpdateContext& ctx);
bool ConfigStepThemes(TUpdateContext& ctx);

// ---- User base (users.dat -> users.new) -------------------------------------

bool ConvertUsers(TUpdateContext& ctx);
bool ConvertUserPasswords(TUpdateContext& ctx);
// Characters 1-2 a month 1 to 12 and characters 4-5 a day 1 to 31.
bool IsValidDateText(std::string_view text);

// ---- Bases and groups ---------------------------------------------------------

bool ConvertGroupFiles(TUpdateContext& ctx);
bool ConvertFileBases(TUpdateContext& ctx);
bool ConvertMessageBases(TUpdateContext& ctx);

// ---- Scan, lastread and index files -------------------------------------------

bool ConvertJamLastReads(TUpdateContext& ctx);
bool BuildFileIndexes(TUpdateContext& ctx);
bool ConvertScanFiles(TUpdateContext& ctx);

// ---- Events and servers (event.dat, servers.dat -> .new) ----------------------

bool ConvertEvents(TUpdateContext& ctx);
// The web directory of every server is SystemDir + "webroot/".
bool ConvertServers(TUpdateContext& ctx);
