/*
 * Fixes the byte layout of the data files in packed structs, so that the position of a field is
 * its file format. The records refer to each other by number: bases name one of the own addresses
 * in RecConfig, .lnk entries name an echo node by its Index, and .scn records name a user. A
 * PString<N> takes N + 1 bytes, one of them for the length, which is how the offsets beside the
 * fields add up. The assertions at the end stop the build when a size or a checked offset moves.
 */
#pragma once
// Records of the BBS data files, byte for byte as stored (little-endian,
// packed). Reserved stretches are fields so that a record read and written
// back keeps them; a new record starts all zero (value-initialise: `Rec x{};`).
#include <bit>
#include <cstddef>
#include <cstdint>

#include "lib/text/pstring.h"

// Fields are used as they lie in the file, with no byte swapping. On a big-endian machine a Zone
// of 2, stored as 02 00, would read as 512.
static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

#pragma pack(push, 1)

// A FidoNet address zone:net/node.point.
struct RecNetAddress {
    // 1:2/3.4 is stored as the four words 1, 2, 3, 4; point 0 stands for the node itself.
    std::uint16_t Zone;
    std::uint16_t Net;
    std::uint16_t Node;
    std::uint16_t Point;
};

// A date pattern entry of the configuration record.
struct RecConfigPatternEntry {
    // Nine fixed bytes and 26 for the pattern make 35; the four entries fill offsets 2656 to 2795
    // of RecConfig.
    std::uint8_t Field0;               // 0
    std::uint8_t Field1;               // 1
    std::uint16_t Field2;              // 2
    std::int32_t Field4;               // 4
    std::uint8_t Field8;               // 8
    PString<25> Pattern;               // 9; a DatePattern
};

// Number of own FidoNet addresses (AKAs) in the configuration record.
inline constexpr int kNetAddressCount = 30;

// The only record of "tavrin.dat".
struct RecConfig {
    // kConfigVersion, "1.12 A44", fills all eight characters; a longer version string would not
    // fit.
    PString<8> Version;                          // 0
    std::uint8_t Reserved9[8];                   // 9
    PString<80> SystemPath;                      // 17
    // DupeDatabasePath appends a file name straight to this path, and NativePathInPlace never adds
    // a character, so the stored path has to end in a separator already.
    PString<80> DataPath;                        // 98
    PString<80> LogsPath;                        // 179
    PString<80> MsgsPath;                        // 260
    PString<80> ThemePath;                       // 341
    std::uint8_t Reserved422[162];               // 422
    PString<80> SemaphorePath;                   // 584
    PString<80> InboundPath;                     // 665
    std::uint8_t Reserved746[162];               // 746
    PString<80> OutboundPath;                    // 908
    PString<30> BBSName;                         // 989
    PString<30> SysopName;                       // 1020
    std::uint8_t Reserved1051[107];              // 1051
    PString<20> DefaultTheme;                    // 1158
    std::uint8_t Reserved1179[923];              // 1179
    PString<50> DefaultOrigin;                   // 2102
    std::uint8_t NetCrash;                       // 2153
    std::uint8_t NetHold;                        // 2154
    std::uint8_t NetKillSent;                    // 2155
    // RecMessageBase.Colors takes its values from here, so both arrays must keep the same length.
    std::uint8_t BaseColors[5];                  // 2156
    std::uint8_t Reserved2161[155];              // 2161
    // This array, NetDefaultZone and NetDomain are all sized by kNetAddressCount. Raising it would
    // shift the fields behind them, by 8 bytes per address for this array alone, and existing
    // files would no longer match.
    RecNetAddress NetAddress[kNetAddressCount];  // 2316; own address i (1-based) is NetAddress[i - 1]
    std::uint8_t NetDefaultZone[kNetAddressCount];  // 2556
    std::uint8_t Reserved2586[70];               // 2586
    RecConfigPatternEntry PatternEntries[4];     // 2656
    PString<8> NetDomain[kNetAddressCount];      // 2796
    std::uint8_t Reserved3066[780];              // 3066
    // Test for 0 before comparing: a plain "count >= QwkMaxBase" would be true from the first
    // message on when there is no limit.
    std::uint16_t QwkMaxBase;                    // 3846; 0 = no limit
    std::uint16_t QwkMaxPacket;                  // 3848; 0 = no limit
    std::uint8_t Reserved3850[14];               // 3850
    PString<80> QwkWelcome;                      // 3864
    PString<80> QwkNews;                         // 3945
    PString<80> QwkGoodbye;                      // 4026
    std::uint8_t Reserved4107[4];                // 4107
    std::uint8_t FileDupeScan;                   // 4111; kFileDupeScanAll: all bases
    std::uint8_t Reserved4112[11];               // 4112
    std::uint8_t MaxDescLines;                   // 4123; 0 = no limit of its own
    std::uint8_t Reserved4124[289];              // 4124
    std::uint8_t NodeCount;                      // 4413
    std::uint8_t Reserved4414[232];              // 4414
    PString<80> UnsecureInbound;                 // 4646
    std::uint8_t Reserved4727[39];               // 4727
    std::uint8_t NetDirect;                      // 4766
    // These bytes count towards the 5282 that LoadConfig demands: a file ending inside them gives
    // kConfigNotFound, although the named fields before them are complete.
    std::uint8_t Reserved4767[515];              // 4767
};

// RecConfig.FileDupeScan: check tossed files against every file base.
inline constexpr std::uint8_t kFileDupeScanAll = 2;

// One user of "users.dat". FieldNNN hold further account data of the BBS
// that this system only carries along.
struct RecUser {
    std::int32_t Index;                // 0
    std::int32_t Flags;                // 4; kUserDeleted, kUserNoPurge, kUserNoTopList
    // A derived key may contain zero or other unprintable bytes, so this field is handled by
    // offset and length, not as text.
    std::uint8_t Password[101];        // 8; type byte (kPasswordType*), then the data
    PString<30> Handle;                // 109
    PString<30> RealName;              // 140
    PString<30> Field171;              // 171
    PString<25> Field202;              // 202
    PString<9> Field228;               // 228
    PString<15> Field238;              // 238
    PString<15> Field254;              // 254
    std::int32_t Field270;             // 270
    std::uint8_t Field274;             // 274
    // Eleven strings of 61 bytes, 671 in all, which leads to offset 946.
    PString<60> Field275[11];          // 275
    PString<30> Field946;              // 946
    PString<20> Field977;              // 977
    std::int32_t Field998;             // 998
    std::int32_t Field1002;            // 1002
    std::uint16_t Field1006;           // 1006
    std::int32_t Field1008;            // 1008; JulianDay
    std::uint8_t Field1012;            // 1012
    std::int32_t Field1013;            // 1013; JulianDay
    PString<20> Field1017;             // 1017
    PString<4> Field1038;              // 1038
    std::uint8_t Field1043[4];         // 1043
    PString<45> Field1047;             // 1047
    PString<80> Field1093;             // 1093
    std::uint8_t Reserved1174[61];     // 1174
    // This field and the two after it are 32 bits wide at odd offsets. Read and write them through
    // the record; a pointer or reference to std::int32_t would be misaligned.
    std::int32_t Field1235;            // 1235; UnixTime
    std::int32_t LastOn;               // 1239; UnixTime
    std::int32_t Calls;                // 1243
    std::uint16_t Field1247;           // 1247
    // Held in 16 bits while Uploads and Posts have 32, so adding one to 65535 wraps to 0 unless
    // the count is stopped there.
    std::uint16_t Downloads;           // 1249
    std::uint16_t Field1251;           // 1251
    std::int32_t Field1253;            // 1253
    std::int32_t Field1257;            // 1257
    std::int32_t Uploads;              // 1261
    std::int32_t Field1265;            // 1265
    std::int32_t Posts;                // 1269
    std::int32_t Field1273;            // 1273
    std::uint16_t Field1277[6];        // 1277
    std::uint8_t Field1289[20];        // 1289
    std::uint8_t Reserved1309[79];     // 1309
    std::uint8_t Field1388[3];         // 1388
    std::int32_t Field1391;            // 1391
    std::uint8_t Field1395[9];         // 1395
    std::int32_t QwkNetwork;           // 1404
    std::int32_t Field1408;            // 1408; 0
    PString<15> OldPassword;           // 1412
    std::uint8_t Reserved1428[108];    // 1428
};

// Single bits of RecUser.Flags, which combine: 0x10C has all three set. Set or clear one with a
// mask, so that bits without a name here survive when the record is written back.
inline constexpr std::int32_t kUserDeleted = 0x4;
inline constexpr std::int32_t kUserNoPurge = 0x8;
inline constexpr std::int32_t kUserNoTopList = 0x100;

// RecUser.Password type byte; a type 2 field holds the iteration count at
// +1, the salt at +5 and the derived key at +37.
inline constexpr std::uint8_t kPasswordTypeUpper = 0;
inline constexpr std::uint8_t kPasswordTypePlain = 1;
inline constexpr std::uint8_t kPasswordTypePbkdf2 = 2;
// Offsets count from the type byte: the iteration count fills bytes 1 to 4, the salt 5 to 36 and
// the key 37 to 100. The count lies at offset 9 of the record and so is misaligned; copy its bytes
// out instead of casting a pointer.
inline constexpr std::size_t kPasswordIterOffset = 1;
inline constexpr std::size_t kPasswordSaltOffset = 5;
inline constexpr std::size_t kPasswordSaltSize = 32;
inline constexpr std::size_t kPasswordKeyOffset = 37;
// 37 + 64 is 101, exactly the size of RecUser.Password; a longer key would run into Handle.
inline constexpr std::size_t kPasswordKeySize = 64;

// One message base of "mbases.dat".
struct RecMessageBase {
    std::uint16_t Index;               // 0
    PString<60> Name;                  // 2
    PString<13> QwkName;               // 63
    PString<60> NewsName;              // 77
    PString<40> FileName;              // 138; stem of the JAM, .scn, .lnk, .xlr files
    PString<80> Path;                  // 179
    // NewMailFlagName treats a value outside the kNetType constants like a local base and makes no
    // flag for it.
    std::uint8_t NetType;              // 260; kNetType*
    std::uint8_t Reserved261[2];       // 261
    PString<30> AcsList;               // 263
    PString<30> AcsRead;               // 294
    PString<30> AcsPost;               // 325
    PString<30> AcsSysop;              // 356
    PString<30> AcsNode;               // 387
    std::uint8_t Reserved418[31];      // 418
    std::uint8_t Colors[5];            // 449; from RecConfig.BaseColors
    // Number n means Config.NetAddress[n - 1]. A zeroed new record holds 0, which would index one
    // before the array, so a number has to be set before the address is looked up.
    std::uint8_t NetAddress;           // 454; own address number 1..30
    PString<50> Origin;                // 455; empty: RecConfig.DefaultOrigin
    std::uint8_t NewScan;              // 506; kScan*
    std::uint8_t QwkScan;              // 507; kScan*
    std::int32_t MaxMsgs;              // 508
    std::uint16_t MaxMsgsAge;          // 512; days
    PString<20> Header;                // 514
    PString<20> ReadTemplate;          // 535
    PString<20> IndexTemplate;         // 556
    std::int32_t Flags;                // 577; kMBase*
    std::int32_t Created;              // 581; UnixTime
    PString<40> EchoTag;               // 585
    std::int32_t QwkNetwork;           // 626; 0 = none
    // For an echomail base, any value but 0 makes NewMailFlagName choose "qwkmail.out" over
    // "echomail.out"; for the other network types it is not looked at.
    std::uint16_t QwkConference;       // 630
    std::uint8_t Reserved632[136];     // 632
};

// Being 0, this is the type of a zeroed new base, for which CreateNewMailFlag makes nothing until
// another type is set.
inline constexpr std::uint8_t kNetTypeLocal = 0;
inline constexpr std::uint8_t kNetTypeEchomail = 1;
inline constexpr std::uint8_t kNetTypeNewsgroup = 2;
inline constexpr std::uint8_t kNetTypeNetmail = 3;

// NewScan / QwkScan values of bases and scan records.
inline constexpr std::uint8_t kScanOff = 0;
// These are values, not bits: masking with 1 would miss kScanForced, so compare with the
// constants.
inline constexpr std::uint8_t kScanOn = 1;
inline constexpr std::uint8_t kScanForced = 2;

// Bits of RecMessageBase.Flags: 0x45 is kMBaseRealNames, kMBaseAutoSig and kMBaseAnsi together.
// 0x2 and 0x8 have no name here and must be left as read.
inline constexpr std::int32_t kMBaseRealNames = 0x1;
inline constexpr std::int32_t kMBaseAutoSig = 0x4;
inline constexpr std::int32_t kMBasePrivateOnly = 0x10;
inline constexpr std::int32_t kMBasePrivateToo = 0x20;
inline constexpr std::int32_t kMBaseAnsi = 0x40;

// One file base of "fbases.dat".
struct RecFileBase {
    std::uint16_t Index;               // 0
    PString<60> Name;                  // 2
    PString<60> FtpName;               // 63
    PString<40> FileName;              // 124; stem of .dir, .des, .dfx, .lnk, .scn in DataPath
    PString<20> DispFile;              // 165
    PString<20> Template;              // 186
    PString<30> AcsList;               // 207
    PString<30> AcsFtp;                // 238
    PString<30> AcsDownload;           // 269
    PString<30> AcsUpload;             // 300
    PString<30> AcsHatch;              // 331
    PString<30> AcsSysop;              // 362
    std::uint8_t Reserved393[31];      // 393
    // A separate directory from the one with the .dir, .des and other stem files, which are found
    // through RecConfig.DataPath and FileName.
    PString<80> Path;                  // 424
    std::uint8_t NewScan;              // 505
    std::int32_t Flags;                // 506; kFBase*
    std::int32_t Created;              // 510; UnixTime
    // Counted from 1 as in RecMessageBase, so 0 is no valid number here either.
    std::uint8_t NetAddress;           // 514; own address number 1..30
    PString<40> EchoTag;               // 515
    PString<30> AcsNode;               // 556
    std::uint8_t Reserved587[53];      // 587
};

// The same bit can mean something else in a message base: 0x4 is kFBaseFree here and kMBaseAutoSig
// there. Both sets are plain std::int32_t, so the compiler does not notice when they are mixed.
inline constexpr std::int32_t kFBaseShowUploader = 0x1;
inline constexpr std::int32_t kFBaseFree = 0x4;
inline constexpr std::int32_t kFBaseHub = 0x8;
inline constexpr std::int32_t kFBaseAnonFtp = 0x10;

// One FidoNet link of "echonode.dat".
struct RecEchoNode {
    // The condition U<n> and the entries of .lnk files refer to a node by this value, not by its
    // place in "echonode.dat"; giving a node another Index cuts it off from both.
    std::int32_t Index;                // 0; -1 is never saved
    std::uint8_t Reserved4[36];        // 4
    std::uint8_t Active;               // 40
    RecNetAddress Address;             // 41
    PString<8> Domain;                 // 49
    PString<4> ArchiveType;            // 58; RecArchive.Ext, empty: unpacked
    std::uint8_t Flavour;              // 63; kFlavour*
    std::uint8_t Reserved64[295];      // 64
    // The largest limit, 65535 KB, is 67107840 bytes, so the product with 1024 needs a 32-bit
    // type.
    std::uint16_t MaxPacketKB;         // 359; 0 = no limit
    std::uint8_t Reserved361[49];      // 361
    PString<128> RouteList;            // 410
    PString<20> AreaFixPassword;       // 539
    std::uint8_t Reserved560[122];     // 560
    std::uint8_t BundleWeekday;        // 682; 0 Sunday .. 6 Saturday
    // Stored as a character code: '0' is 48, while a zeroed record holds 0. The two ranges do not
    // adjoin, since '9' is 57 and 'a' is 97, so adding 1 to '9' does not reach 'a'.
    std::uint8_t BundleSeq;            // 683; '0'..'9', 'a'..'z'
    std::uint8_t Reserved684;          // 684
    std::uint16_t MaxBundleKB;         // 685; 0 = no limit
    PString<8> PacketPassword;         // 687
    std::uint8_t UseFilebox;           // 696
    PString<60> FileboxPath;           // 697
    PString<20> TicPassword;           // 758
    // S<n> holds when this is n or more. One byte ends at 255, so S256 holds for no node.
    std::uint8_t AccessLevel;          // 779
    std::uint8_t Reserved780;          // 780
    // G<n> searches all fifteen slots, so their order does not matter and gaps are allowed; a slot
    // left at 0 makes G0 true.
    std::uint16_t Groups[15];          // 781
    // 'A' is bit 1 and 'Z' bit 26, so a node with just the flags A and C has the value 0xA.
    std::uint32_t AccessFlags;         // 811; bit (code - 64) for '@' and 'A'..'Z'
    std::uint8_t Reserved815[32];      // 815
    PString<53> CryptPassword;         // 847; to the end of the record
};

// A value-initialised RecEchoNode has Index 0, not this value; it has to be assigned.
inline constexpr std::int32_t kEchoNodeNoIndex = -1;

// The flavour of a zeroed new node. The four values exclude each other and are not bits to
// combine.
inline constexpr std::uint8_t kFlavourNormal = 0;
inline constexpr std::uint8_t kFlavourCrash = 1;
inline constexpr std::uint8_t kFlavourDirect = 2;
inline constexpr std::uint8_t kFlavourHold = 3;

// One archiver of "archive.dat".
struct RecArchive {
    std::uint8_t OS;                   // 0; kArchiveOS* are used, others skipped
    std::uint8_t Active;               // 1
    std::uint8_t Reserved2[31];        // 2
    // RecEchoNode.ArchiveType refers to an archiver by this text; both hold four characters, so
    // neither can be widened alone.
    PString<4> Ext;                    // 33
    PString<80> Pack;                  // 38
    PString<80> Unpack;                // 119
    std::uint8_t Reserved200[81];      // 200
};

// A zeroed new record has this value and so is not skipped for its OS, unlike one with 1 or 2.
inline constexpr std::uint8_t kArchiveOSAny = 0;
inline constexpr std::uint8_t kArchiveOSUsed = 3;

// The part of a node status file chat<N>.dat that is read.
struct RecChatNode {
    // Covers just the leading 127 bytes of the file, so its size is no measure of the file's
    // length.
    std::uint8_t Active;               // 0; a user is online
    PString<125> UserName;             // 1
};

// One user's scan settings in a message base's .scn file.
struct RecMsgScan {
    // Packing keeps the record at 6 bytes; with natural alignment it would be padded to 8 and
    // entries after the first would be read from the wrong place.
    std::int32_t UserIndex;            // 0
    std::uint8_t NewScan;              // 4
    std::uint8_t QwkScan;              // 5
};

// One user's scan settings in a file base's .scn file.
struct RecFileScan {
    std::int32_t UserIndex;            // 0
    std::uint8_t NewScan;              // 4
    // A DosDateTime, whereas RecUser.LastOn is a UnixTime: convert one before comparing them.
    // Without packing this field would move to offset 8.
    std::int32_t LastNew;              // 5; DosDateTime
};

// One record of a .lnk file: a RecEchoNode.Index.
using RecNodeLink = std::int32_t;

#pragma pack(pop)

static_assert(sizeof(RecNetAddress) == 8);

static_assert(sizeof(RecConfigPatternEntry) == 35);
// A size alone misses two changes that cancel out, hence the offsets below. Cutting InboundPath to
// PString<79> and adding a byte to Reserved3066 keeps 5282, but moves OutboundPath to 907.
static_assert(sizeof(RecConfig) == 5282);
static_assert(offsetof(RecConfig, ThemePath) == 341);
static_assert(offsetof(RecConfig, DefaultTheme) == 1158);
static_assert(offsetof(RecConfig, PatternEntries) == 2656);
static_assert(offsetof(RecConfig, SystemPath) == 17);
static_assert(offsetof(RecConfig, SemaphorePath) == 584);
static_assert(offsetof(RecConfig, OutboundPath) == 908);
static_assert(offsetof(RecConfig, DefaultOrigin) == 2102);
static_assert(offsetof(RecConfig, NetAddress) == 2316);
static_assert(offsetof(RecConfig, NetDefaultZone) == 2556);
static_assert(offsetof(RecConfig, NetDomain) == 2796);
static_assert(offsetof(RecConfig, QwkMaxBase) == 3846);
static_assert(offsetof(RecConfig, FileDupeScan) == 4111);
static_assert(offsetof(RecConfig, NodeCount) == 4413);
static_assert(offsetof(RecConfig, UnsecureInbound) == 4646);
static_assert(offsetof(RecConfig, NetDirect) == 4766);

static_assert(sizeof(RecUser) == 1536);
static_assert(offsetof(RecUser, Handle) == 109);
static_assert(offsetof(RecUser, Field275) == 275);
static_assert(offsetof(RecUser, Field1093) == 1093);
static_assert(offsetof(RecUser, LastOn) == 1239);
static_assert(offsetof(RecUser, Posts) == 1269);
static_assert(offsetof(RecUser, QwkNetwork) == 1404);
static_assert(offsetof(RecUser, OldPassword) == 1412);

static_assert(sizeof(RecMessageBase) == 768);
static_assert(offsetof(RecMessageBase, Path) == 179);
static_assert(offsetof(RecMessageBase, AcsNode) == 387);
static_assert(offsetof(RecMessageBase, NetAddress) == 454);
static_assert(offsetof(RecMessageBase, MaxMsgs) == 508);
static_assert(offsetof(RecMessageBase, Flags) == 577);
static_assert(offsetof(RecMessageBase, EchoTag) == 585);
static_assert(offsetof(RecMessageBase, QwkConference) == 630);

static_assert(sizeof(RecFileBase) == 640);
static_assert(offsetof(RecFileBase, FileName) == 124);
static_assert(offsetof(RecFileBase, Path) == 424);
static_assert(offsetof(RecFileBase, Flags) == 506);
static_assert(offsetof(RecFileBase, EchoTag) == 515);
static_assert(offsetof(RecFileBase, AcsNode) == 556);

// The size is odd, so in an array of these records alternate elements start at odd addresses, and
// even Index at offset 0 is misaligned there.
static_assert(sizeof(RecEchoNode) == 901);
static_assert(offsetof(RecEchoNode, Address) == 41);
static_assert(offsetof(RecEchoNode, MaxPacketKB) == 359);
static_assert(offsetof(RecEchoNode, RouteList) == 410);
static_assert(offsetof(RecEchoNode, BundleWeekday) == 682);
static_assert(offsetof(RecEchoNode, MaxBundleKB) == 685);
static_assert(offsetof(RecEchoNode, TicPassword) == 758);
static_assert(offsetof(RecEchoNode, Groups) == 781);
static_assert(offsetof(RecEchoNode, AccessFlags) == 811);
static_assert(offsetof(RecEchoNode, CryptPassword) == 847);

static_assert(sizeof(RecArchive) == 281);
static_assert(offsetof(RecArchive, Ext) == 33);
static_assert(offsetof(RecArchive, Unpack) == 119);

static_assert(sizeof(RecChatNode) == 127);
static_assert(sizeof(RecMsgScan) == 6);
static_assert(sizeof(RecFileScan) == 9);
static_assert(offsetof(RecFileScan, LastNew) == 5);
