#pragma once
// The walk of the processes that work base by base through fbases.dat or
// mbases.dat: each record shown on the status line and counted on the
// process bar, until the last one or a stop request.
#include <functional>

#include "bbs/data/records.h"

// False when fbases.dat cannot be opened (nothing is visited).
bool ForEachFileBase(const std::function<void(const RecFileBase&)>& visit);
// The same through mbases.dat.
bool ForEachMessageBase(const std::function<void(const RecMessageBase&)>& visit);
