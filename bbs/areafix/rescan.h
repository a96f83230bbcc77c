#pragma once
// Rescans of an AREAFIX request: old messages of an echomail area written
// again for the requesting node. Internal to bbs/areafix.
#include <cstdint>
#include <string_view>

#include "bbs/areafix/request.h"
#include "bbs/data/records.h"

enum class RescanMode : std::uint8_t {
    AfterLink,  // after +TAG: only when the options ask for a rescan
    Command,    // =TAG and %RESCAN: the default options when none are given
};

enum class RescanOutcome : std::uint8_t {
    Done,          // the area was rescanned (maybe of no message)
    NotRequested,  // the options hold neither R= nor D=
    Invalid,       // R= without a count above 0, or D= without a count of days
    NotLinked,     // the node is not linked to the area
    Failed,        // the base could not be read or a packet not written (logged)
};

// How the options ask for old messages: the last Count messages, or those
// at most Count days old. R= wins over D=; the count is the whole rest of
// the options after "R=" or "D=".
struct TRescanRequest {
    enum class Kind : std::uint8_t { None, Last, Days };
    Kind By = Kind::None;
    std::int64_t Count = 0;
    bool Valid = false;  // By is None, or the count is a number in range
};
TRescanRequest ParseRescanOptions(std::string_view options);

// The request's options for this mode (the default ones when a command
// gives none) ask for a rescan that can be carried out.
bool RescanOptionsValid(const TAreaFixRequest& req, RescanMode mode);

// Rescans the base for the node; count receives the messages written.
RescanOutcome RescanArea(TAreaFixRequest& req, RescanMode mode, const RecMessageBase& base, std::int32_t& count);
