/*
 * Defines packed records whose bytes are the file format, so the order and length of the members
 * must not drift. Each member starts directly after the one before it, and the number in a
 * member's comment is its byte offset. A theme record nests bar and box records, and the theme
 * conversion copies spans that cross several of their members, so it depends on the order just as
 * the files do. The compile-time checks at the end pin the sizes and chosen offsets, and a changed
 * length has to be balanced by its neighbours to pass them.
 */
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
    // A PString<N> takes N + 1 bytes: Version fills 0 to 8, and the 81 bytes of SystemPath run
    // from 17 to 97.
    PString<8> Version;                          // 0
    // Reserved means unnamed in this view, not free to use. Such stretches can hold live settings,
    // so a conversion has to carry their bytes over unless it means to clear them.
    std::uint8_t Reserved9[4];                   // 9
    // Lies at an odd offset, so it is unaligned; without the packing the compiler would move it to
    // 16. Use it through the record, not through a pointer to a 32-bit integer.
    std::int32_t Field13;                        // 13
    PString<80> SystemPath;                      // 17
    PString<80> DataPath;                        // 98
    // Two 80-character paths of 81 bytes each: 179 + 162 = 341, where ThemePath begins.
    std::uint8_t Reserved179[162];               // 179; logs and messages paths
    PString<80> ThemePath;                       // 341
    std::uint8_t Reserved422[81];                // 422
    PString<80> Field503;                        // 503
    std::uint8_t Reserved584[553];               // 584
    std::uint8_t Field1137[21];                  // 1137
    PString<20> DefaultTheme;                    // 1158
    std::uint8_t Reserved1179[1407];             // 1179
    std::uint8_t Field2586[70];                  // 2586
    // Four entries of 35 bytes each, 140 in all, which end at 2796.
    RecConfigPatternEntry PatternEntries[4];     // 2656
    // The last byte of this stretch, 4123, is MaxDescLines in RecConfig, so clearing the whole
    // stretch would lose that setting.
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
    // Fills the record to its full size: 4893 + 389 = 5282.
    std::uint8_t Reserved4893[389];              // 4893
};

// One group of "groups_g.dat" or "groups_f.dat".
struct RecGroup {
    // Has to agree with where the record stands: with 67 bytes per group, the one numbered 3
    // starts at byte 134.
    std::int32_t Number;               // 0; 1-based position in the file
    PString<30> Name;                  // 4
    PString<30> Field35;               // 35
    std::uint8_t Field66;              // 66
};

// One event of "event.dat".
struct RecEvent {
    // Follows the same numbering as the groups, with 640 bytes per event: number 2 starts at byte
    // 640.
    std::int32_t Number;               // 0; 1-based position in the file
    std::uint8_t Field4;               // 4
    std::uint8_t Reserved5;            // 5
    PString<40> Name;                  // 6
    std::uint8_t Field47;              // 47
    std::uint8_t Field48[2];           // 48
    std::uint8_t Field50[7];           // 50
    // Three texts of 161 bytes stand back to back at 57, 218 and 379, and the last one ends just
    // before 540.
    PString<160> Text57;               // 57
    PString<160> Text218;              // 218
    PString<160> Text379;              // 379
    std::uint8_t Field540;             // 540
    std::uint8_t Reserved541[6];       // 541
    std::uint8_t Field547[4];          // 547
    std::uint8_t Field551;             // 551
    // Pads the event to its fixed 640 bytes: 552 + 88.
    std::uint8_t Reserved552[88];      // 552
};

// One server of "servers.dat".
struct RecServer {
    std::uint8_t Field0;               // 0
    PString<19> Name;                  // 1
    PString<39> Field21;               // 21
    std::uint8_t Field61;              // 61
    std::uint8_t Field62[4];           // 62
    PString<8> Field66;                // 66
    std::uint8_t Field75[2];           // 75
    std::uint8_t Field77[2];           // 77
    std::uint8_t Field79;              // 79
    std::uint8_t Field80;              // 80
    std::uint8_t Field81[2];           // 81
    std::uint8_t Field83[2];           // 83
    std::uint8_t Field85;              // 85
    std::uint8_t Field86;              // 86
    std::uint8_t Field87;              // 87
    std::uint8_t Field88;              // 88
    std::uint8_t Field89;              // 89
    std::uint8_t Field90[2];           // 90
    std::uint8_t Field92;              // 92
    std::uint8_t Field93;              // 93
    std::uint8_t Field94;              // 94
    std::uint8_t Field95;              // 95
    // Holds at most 80 characters. "webroot/" takes 8 of them, so a system path of more than 72
    // characters does not fit with it.
    PString<80> WebRoot;               // 96; SystemPath + "webroot/"
    std::uint8_t Reserved177[207];     // 177
};

// A percentage bar of a theme.
struct RecThemeBar {
    // The theme conversion copies bars as whole 13-byte blocks, so this order must stay that of
    // the old record. The order of the keys in theme.ini is separate and follows the code that
    // writes them.
    std::uint8_t Size;                 // 0
    std::uint8_t LowChar;              // 1
    std::uint8_t LowAttr;              // 2
    std::uint8_t HighChar;             // 3
    std::uint8_t HighAttr;             // 4
    std::uint8_t Format;               // 5
    std::uint8_t Y;                    // 6
    // Any value but 0 is written to theme.ini as true.
    std::uint8_t Active;               // 7; Boolean
    std::uint8_t X;                    // 8
    std::uint8_t Reserved9[4];         // 9
};

// A box style of a theme.
struct RecThemeBox {
    std::uint8_t Frame;                // 0
    // Set to 0 by the theme conversion and left out of theme.ini.
    std::uint8_t Field1;               // 1
    // The seven bytes from here to HeaderAttr (offsets 2 to 8) are filled by one block copy. A
    // member inserted or moved among them would shift the values without a compile error at the
    // copy.
    std::uint8_t Attr1;                // 2
    std::uint8_t Attr2;                // 3
    std::uint8_t Attr3;                // 4
    std::uint8_t Attr4;                // 5
    std::uint8_t Shadow;               // 6; Boolean
    std::uint8_t ShadowAttr;           // 7
    std::uint8_t HeaderAttr;           // 8
    // Comes after HeaderAttr here but before it in theme.ini; the block copy that fills the
    // attributes stops short of this byte.
    std::uint8_t HeaderType;           // 9
    std::uint8_t OKAttr;               // 10
    std::uint8_t TextAttr;             // 11
    std::uint8_t BarLow;               // 12
    std::uint8_t BarLowKey;            // 13
    std::uint8_t BarHigh;              // 14
    std::uint8_t BarHighKey;           // 15
};

// One theme of "theme.dat" from "1.12 A19" on; from "1.12 A44" the themes
// are directories with a theme.ini.
struct RecTheme {
    // Four bits are read when theme.ini is written; other bits have no key there.
    std::uint32_t Flags;               // 0; kTheme*
    PString<20> FileName;              // 4; names its directory and old prompt file
    PString<40> Description;           // 25
    PString<80> TextDir;               // 66
    PString<80> MenuDir;               // 147
    PString<80> ScriptDir;             // 228
    PString<80> Dir309;                // 309; carried, not used
    // Start of a seven-byte span, 390 to 396, that the conversion copies in one go up to and
    // including PassChar.
    std::uint8_t Field390[3];          // 390
    std::uint8_t TextColor;            // 393
    std::uint8_t FillColor;            // 394
    std::uint8_t FillChar;             // 395
    std::uint8_t PassChar;             // 396
    std::uint8_t Field397[5];          // 397
    // Start of another copied span: the five bytes 402 to 406 and the 13 bytes of Bars[0], which
    // end at 419.
    std::uint8_t FileTagChar;          // 402
    std::uint8_t Field403[2];          // 403
    std::uint8_t NewMsgChar;           // 405
    std::uint8_t NewVoteChar;          // 406
    // 5 bars of 13 bytes take 65 bytes, from 407 up to Colors at 472. The index decides which
    // section of theme.ini a bar goes to.
    RecThemeBar Bars[5];               // 407; voting, file, message, gallery, viewer
    std::uint8_t Colors[10];           // 472
    std::uint8_t Field482;             // 482
    // 4 boxes of 16 bytes run from 483 to 546; index 0 becomes [Box1].
    RecThemeBox Boxes[4];              // 483
    std::uint8_t Reserved547[29];      // 547
};

// Single bits that can be combined: Flags of 0xA gives ANSI and the default fallback as true, and
// ASCII and the light bar as false.
inline constexpr std::uint32_t kThemeAscii = 0x1;
inline constexpr std::uint32_t kThemeAnsi = 0x2;
inline constexpr std::uint32_t kThemeLightBar = 0x4;
inline constexpr std::uint32_t kThemeDefault = 0x8;

#pragma pack(pop)

// The length of the head that every version shares (version and paths).
inline constexpr std::size_t kConfigHeadSize = 341;

// Both structs describe one file, so a length changed in one of them has to be changed in the
// other.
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
// Field4124 has no counterpart by name in RecConfig, so it is tied to the one-byte setting just
// before it.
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

// 4 + 31 + 31 + 1 bytes; default alignment would pad the record to 68.
static_assert(sizeof(RecGroup) == 67);
static_assert(offsetof(RecGroup, Field35) == 35);
static_assert(offsetof(RecGroup, Field66) == 66);

static_assert(sizeof(RecEvent) == 640);
static_assert(offsetof(RecEvent, Name) == 6);
static_assert(offsetof(RecEvent, Text57) == 57);
static_assert(offsetof(RecEvent, Text379) == 379);
static_assert(offsetof(RecEvent, Field547) == 547);
static_assert(offsetof(RecEvent, Field551) == 551);

static_assert(sizeof(RecServer) == 384);
static_assert(offsetof(RecServer, Field66) == 66);
static_assert(offsetof(RecServer, Field75) == 75);
static_assert(offsetof(RecServer, Field83) == 83);
static_assert(offsetof(RecServer, Field90) == 90);
static_assert(offsetof(RecServer, Field95) == 95);
static_assert(offsetof(RecServer, WebRoot) == 96);

static_assert(sizeof(RecThemeBar) == 13);
static_assert(sizeof(RecThemeBox) == 16);
static_assert(offsetof(RecThemeBox, HeaderType) == 9);
// The size is the step from one theme to the next in theme.dat, so a wrong one would garble each
// theme after the first.
static_assert(sizeof(RecTheme) == 576);
static_assert(offsetof(RecTheme, Description) == 25);
static_assert(offsetof(RecTheme, Dir309) == 309);
static_assert(offsetof(RecTheme, TextColor) == 393);
static_assert(offsetof(RecTheme, Field397) == 397);
static_assert(offsetof(RecTheme, FileTagChar) == 402);
static_assert(offsetof(RecTheme, NewVoteChar) == 406);
static_assert(offsetof(RecTheme, Bars) == 407);
static_assert(offsetof(RecTheme, Colors) == 472);
static_assert(offsetof(RecTheme, Boxes) == 483);
static_assert(offsetof(RecTheme, Reserved547) == 547);
