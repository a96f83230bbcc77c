#pragma once
// Current layouts that only the data file updater writes: the group
// records and the updater's view of the configuration record, which names
// the fields the conversions set. Byte for byte as stored.
#include <cstddef>
#include <cstdint>

#include "bbs/data/records.h"
#include "lib/text/pstring.h"

#pragma pack(push, 1)

// "tavrin.dat" as the conversions see it: the same 5282 bytes as
// RecConfig, with the stretches they clear or set named.
struct RecConfigUpdate {
    PString<8> Version;                          // 0
    std::uint8_t Reserved9[4];                   // 9
    std::int32_t Field13;                        // 13
    PString<80> SystemPath;                      // 17
    PString<80> DataPath;                        // 98
    std::uint8_t Reserved179[162];               // 179; logs and messages paths
    PString<80> ThemePath;                       // 341
    std::uint8_t Reserved422[81];                // 422
    PString<80> Field503;                        // 503
    std::uint8_t Reserved584[553];               // 584
    std::uint8_t Field1137[21];                  // 1137
    PString<20> DefaultTheme;                    // 1158
    std::uint8_t Reserved1179[1407];             // 1179
    std::uint8_t Field2586[70];                  // 2586
    RecConfigPatternEntry PatternEntries[4];     // 2656
    std::uint8_t Reserved2796[1328];             // 2796
    std::uint8_t Field4124;                      // 4124
    std::uint8_t Reserved4125[266];              // 4125
    std::uint8_t Field4391[22];                  // 4391
    std::uint8_t NodeCount;                      // 4413
    std::uint8_t Field4414[22];                  // 4414
    std::uint8_t Reserved4436[35];               // 4436
    std::uint8_t Field4471[33];                  // 4471
    std::uint8_t Reserved4504[21];               // 4504
    std::uint8_t Field4525;                      // 4525
    std::uint8_t Reserved4526[32];               // 4526
    PString<80> Field4558;                       // 4558
    std::uint8_t Field4639[7];                   // 4639
    PString<80> UnsecureInbound;                 // 4646
    std::uint8_t Field4727;                      // 4727
    std::uint8_t Field4728;                      // 4728
    std::uint8_t Reserved4729[6];                // 4729
    std::uint8_t Field4735[31];                  // 4735
    std::uint8_t NetDirect;                      // 4766
    std::uint8_t Reserved4767[116];              // 4767
    std::uint8_t Field4883;                      // 4883
    std::uint8_t Field4884;                      // 4884
    std::uint8_t Field4885[4];                   // 4885
    std::int32_t Field4889;                      // 4889
    std::uint8_t Reserved4893[389];              // 4893
};

// One group of "groups_g.dat" or "groups_f.dat".
struct RecGroup {
    std::int32_t Number;               // 0; 1-based position in the file
    PString<30> Name;                  // 4
    PString<30> Field35;               // 35
    std::uint8_t Field66;              // 66
};

#pragma pack(pop)

// The length of the head that every version shares (version and paths).
inline constexpr std::size_t kConfigHeadSize = 341;

static_assert(sizeof(RecConfigUpdate) == sizeof(RecConfig));
static_assert(offsetof(RecConfigUpdate, Field13) == 13);
static_assert(offsetof(RecConfigUpdate, SystemPath) == offsetof(RecConfig, SystemPath));
static_assert(offsetof(RecConfigUpdate, DataPath) == offsetof(RecConfig, DataPath));
static_assert(offsetof(RecConfigUpdate, ThemePath) == offsetof(RecConfig, ThemePath));
static_assert(offsetof(RecConfigUpdate, ThemePath) == kConfigHeadSize);
static_assert(offsetof(RecConfigUpdate, Field503) == 503);
static_assert(offsetof(RecConfigUpdate, Field1137) == 1137);
static_assert(offsetof(RecConfigUpdate, DefaultTheme) == offsetof(RecConfig, DefaultTheme));
static_assert(offsetof(RecConfigUpdate, Field2586) == 2586);
static_assert(offsetof(RecConfigUpdate, PatternEntries) == offsetof(RecConfig, PatternEntries));
static_assert(offsetof(RecConfigUpdate, Field4124) == offsetof(RecConfig, MaxDescLines) + 1);
static_assert(offsetof(RecConfigUpdate, Field4391) == 4391);
static_assert(offsetof(RecConfigUpdate, NodeCount) == offsetof(RecConfig, NodeCount));
static_assert(offsetof(RecConfigUpdate, Field4471) == 4471);
static_assert(offsetof(RecConfigUpdate, Field4525) == 4525);
static_assert(offsetof(RecConfigUpdate, Field4558) == 4558);
static_assert(offsetof(RecConfigUpdate, UnsecureInbound) == offsetof(RecConfig, UnsecureInbound));
static_assert(offsetof(RecConfigUpdate, Field4727) == 4727);
static_assert(offsetof(RecConfigUpdate, Field4735) == 4735);
static_assert(offsetof(RecConfigUpdate, NetDirect) == offsetof(RecConfig, NetDirect));
static_assert(offsetof(RecConfigUpdate, Field4883) == 4883);
static_assert(offsetof(RecConfigUpdate, Field4889) == 4889);

static_assert(sizeof(RecGroup) == 67);
static_assert(offsetof(RecGroup, Field35) == 35);
static_assert(offsetof(RecGroup, Field66) == 66);
