#pragma once
// Node access conditions (S<n>, G<n>, F<letter>, U<n> joined by "!", "&",
// "|", parentheses, "^", "%") evaluated against an echomail link.
#include <string_view>

#include "bbs/data/records.h"

// True when the condition holds for the node. Letters in any case; blanks
// between conditions and operators are ignored. An empty condition holds.
bool CheckNodeACS(const RecEchoNode& node, std::string_view acs);
