/*
 * Describes the user, base, group, scan, event, server and theme records of older data files as
 * packed structs, so that stored bytes can be used as a struct without parsing. A conversion fills
 * one of these and copies the fields that live on, leaving the Dropped ones behind, as
 * ConvertEvent and ConvertServer do. The structs are layout only. Stored files fix each offset, so
 * no field may be removed, resized or moved, and the assertions at the end stop the build when a
 * checked size or offset changes.
 */
#pragma once
// Record layouts of older data versions, as the updater reads them. Byte
// for byte as stored; the field names follow the current records where a
// field is carried over.
#include <cstddef>
#include <cstdint>

#include "lib/text/pstring.h"

#pragma pack(push, 1)

// A user of "users.dat" before "1.12 A39" (1536 bytes).
struct OldRecUser {
    // Packing leaves no padding, so the number beside a field is the sum of the sizes before it.
    // Wide integers can therefore sit at odd offsets, such as Field185: read them by value, not
    // through a pointer to their type.
    std::int32_t Index;                // 0
    std::int32_t Flags;                // 4
    // A PString<N> takes N + 1 bytes: this one covers 8 to 38, 31 bytes, which puts RealName at
    // 39.
    PString<30> Handle;                // 8
    PString<30> RealName;              // 39
    // Takes 16 bytes here, while the current user record has a 101-byte field in the form
    // BuildPasswordField writes, so the old bytes cannot be moved across as a block.
    PString<15> Password;              // 70
    PString<30> Field86;               // 86
    PString<25> Field117;              // 117
    PString<9> Field143;               // 143
    PString<15> Field153;              // 153
    PString<15> Field169;              // 169
    std::int32_t Field185;             // 185
    std::uint8_t Field189;             // 189
    // Eleven strings of 61 bytes, 671 in all: entry i starts at 190 + 61 * i, so the last starts
    // at 800 and ends just before 861.
    PString<60> Field190[11];          // 190
    PString<30> Field861;              // 861
    PString<20> Field892;              // 892
    std::int32_t Field913;             // 913
    std::int32_t Field917;             // 917
    std::uint16_t Field921;            // 921
    // Stored as text in nine bytes, unlike the packed 32-bit times further down, so the two kinds
    // of date cannot be read the same way.
    PString<8> Date923;                // 923; MM/DD/YY
    std::uint8_t Field932;             // 932
    PString<8> Date933;                // 933; MM/DD/YY
    PString<20> Field942;              // 942
    PString<4> Field963;               // 963
    std::uint8_t Field968[4];          // 968
    PString<20> Field972;              // 972
    PString<50> Field993;              // 993
    std::uint32_t Time1044;            // 1044; DosDateTime
    std::uint32_t LastOn;              // 1048; DosDateTime
    std::int32_t Calls;                // 1052
    std::uint16_t Field1056;           // 1056
    std::uint16_t Downloads;           // 1058
    std::uint16_t Field1060;           // 1060
    std::int32_t Field1062;            // 1062
    std::int32_t Field1066;            // 1066
    std::int32_t Uploads;              // 1070
    std::int32_t Field1074;            // 1074
    std::int32_t Posts;                // 1078
    std::int32_t Field1082;            // 1082
    std::uint16_t Field1086;           // 1086
    // Dropped bytes still hold their place: without these two, Field1090 and all fields after it
    // would be read two bytes early.
    std::uint8_t Dropped1088[2];       // 1088
    std::uint16_t Field1090;           // 1090
    std::uint8_t Dropped1092[8];       // 1092
    std::uint16_t Field1100[4];        // 1100
    std::uint8_t Field1108[20];        // 1108
    std::uint8_t Field1128[3];         // 1128
    std::int32_t Field1131;            // 1131
    std::uint8_t Field1135[7];         // 1135
    std::uint8_t Dropped1142[4];       // 1142
    std::uint8_t Field1146;            // 1146
    std::uint8_t Dropped1147;          // 1147
    std::uint8_t Field1148;            // 1148
    std::int32_t QwkNetwork;           // 1149
    // Fills the record to its stored size, 1153 + 383 = 1536. With a shorter struct, reading
    // record by record would start the second user inside the first.
    std::uint8_t Dropped1153[383];     // 1153
};

// A file base of "fbases.dat" before "1.12 A39" (495 bytes).
struct OldRecFileBase {
    std::uint16_t Index;               // 0
    PString<40> Name;                  // 2
    PString<60> FtpName;               // 43
    PString<40> FileName;              // 104
    PString<20> DispFile;              // 145
    PString<20> Template;              // 166
    // Six strings of 31 bytes, 186 in all, ending where Path starts. The index selects the right,
    // so Acs[3], upload, starts at 187 + 3 * 31 = 280.
    PString<30> Acs[6];                // 187; list, FTP, download, upload, hatch, sysop
    PString<80> Path;                  // 373
    std::uint8_t NewScan;              // 454
    std::int32_t Flags;                // 455
    std::uint32_t Created;             // 459; DosDateTime
    std::uint8_t NetAddress;           // 463
    // Its 31 bytes end the record at 495; unlike the user record, this layout has no filler at its
    // end.
    PString<30> EchoTag;               // 464
};

// A message base of "mbases.dat" before "1.12 A39" (640 bytes).
struct OldRecMessageBase {
    PString<40> Name;                  // 0
    PString<13> QwkName;               // 41
    PString<60> NewsName;              // 55
    PString<40> FileName;              // 116
    PString<80> Path;                  // 157
    std::uint8_t Dropped238;           // 238
    std::uint8_t NetType;              // 239
    std::uint8_t Field240[2];          // 240
    // The five access strings are separate fields 31 bytes apart, not an array as in
    // OldRecFileBase, so code that loops over Acs there must name each one here.
    PString<30> AcsList;               // 242
    PString<30> AcsRead;               // 273
    PString<30> AcsPost;               // 304
    PString<30> AcsNode;               // 335
    PString<30> AcsSysop;              // 366
    // Exactly the size of one more PString<30>; it keeps Colors at 397 + 31 = 428.
    std::uint8_t Dropped397[31];       // 397
    std::uint8_t Colors[5];            // 428
    std::uint8_t NetAddress;           // 433
    PString<50> Origin;                // 434
    std::uint8_t NewScan;              // 485
    std::uint8_t QwkScan;              // 486
    std::uint16_t MaxMsgs;             // 487
    std::uint16_t MaxMsgsAge;          // 489
    PString<20> Header;                // 491
    PString<20> ReadTemplate;          // 512
    PString<20> IndexTemplate;         // 533
    // Stored behind the templates, while a file base starts with its Index, so the two kinds of
    // base share no common head.
    std::uint16_t Index;               // 554
    std::int32_t Flags;                // 556
    std::uint32_t Created;             // 560; DosDateTime
    PString<40> EchoTag;               // 564
    std::int32_t QwkNetwork;           // 605
    std::uint16_t QwkConference;       // 609
    std::uint8_t Dropped611[29];       // 611
};

// A group of "groups_g.dat" or "groups_f.dat" before "1.12 A3" (63 bytes).
struct OldRecGroup {
    PString<30> Name;                  // 0
    PString<30> Field31;               // 31
    std::uint8_t Field62;              // 62
};

// One user's settings in a message base's .scn file before "1.12 A37".
struct OldRecMsgScan {
    std::uint8_t NewScan;              // 0
    std::uint8_t QwkScan;              // 1
};

// One user's settings in a file base's .scn file before "1.12 A37".
struct OldRecFileScan {
    std::uint8_t NewScan;              // 0
    // Follows the one-byte NewScan directly, at 1. Normal alignment would put it at 4 and make the
    // record 8 bytes instead of 5, and each entry after the first would be read from the wrong
    // place.
    std::uint32_t LastNew;             // 1; DosDateTime
};

// An event of "event.dat" before "1.12 A39" (412 bytes).
struct OldRecEvent {
    std::uint8_t Field0;               // 0
    PString<40> Name;                  // 1
    std::uint8_t Field42;              // 42
    std::uint8_t Field43[2];           // 43
    std::uint8_t Field45[7];           // 45
    PString<160> Text52;               // 52
    PString<160> Text213;              // 213
    std::uint8_t Dropped374;           // 374
    std::uint8_t Field375;             // 375
    std::uint8_t Field376[4];          // 376
    std::uint8_t Field380;             // 380
    // Together with the byte at 374 this is what ConvertEvent leaves behind; it is needed here to
    // reach 381 + 31 = 412.
    std::uint8_t Dropped381[31];       // 381
};

// A server of "servers.dat" before "1.12 A39" (128 bytes).
struct OldRecServer {
    std::uint8_t Field0;               // 0
    PString<19> Name;                  // 1
    PString<39> Field21;               // 21
    std::uint8_t Field61;              // 61
    std::uint8_t Field62[4];           // 62
    PString<6> Field66;                // 66
    std::uint8_t Field73[2];           // 73
    std::uint8_t Field75[2];           // 75
    std::uint8_t Field77;              // 77
    std::uint8_t Field78;              // 78
    std::uint8_t Field79[2];           // 79
    std::uint8_t Field81;              // 81
    std::uint8_t Field82;              // 82
    std::uint8_t Field83;              // 83
    // ConvertServer puts this in the new Field83 and the old Field83 in Field89, so equal numbers
    // in the old and new records do not mean the same field.
    std::uint8_t Field84[2];           // 84
    std::uint8_t Field86;              // 86
    std::uint8_t Field87[2];           // 87
    std::uint8_t Field89;              // 89
    std::uint8_t Field90;              // 90
    std::uint8_t Field91;              // 91
    std::uint8_t Field92;              // 92
    std::uint8_t Field93;              // 93
    std::uint8_t Dropped94[34];        // 94
};

// A theme of "theme.dat" before "1.12 A19" (768 bytes).
struct OldRecTheme {
    std::uint32_t Flags;               // 0
    PString<20> FileName;              // 4
    PString<40> Description;           // 25
    // Four strings of 81 bytes, 324 in all: Dirs[3] starts at 66 + 243 = 309 and ends just before
    // 390.
    PString<80> Dirs[4];               // 66; text, menu, script, a fourth
    std::uint8_t Field390[7];          // 390; to the password character
    std::uint8_t Dropped397;           // 397
    // A bar is 13 bytes long, so the first five bytes are the characters and the first bar starts
    // at 403.
    std::uint8_t Field398[18];         // 398; characters and the first bar
    // Entry k starts at 416 + 13 * k, so the last one covers 442 to 454.
    std::uint8_t Bars416[3][13];       // 416; the second to fourth bar
    // Exactly one bar long and lying between the fourth and the fifth bar, so the fifth cannot be
    // reached as Bars416[3]; it has its own field.
    std::uint8_t Dropped455[13];       // 455
    std::uint8_t Bar468[13];           // 468; the fifth bar
    std::uint8_t Dropped481[78];       // 481
    std::uint8_t Colors[10];           // 559
    std::uint8_t Field569;             // 569
    std::uint8_t BoxFrame;             // 570
    std::uint8_t BoxAttrs[7];          // 571; Attr1 to HeaderAttr
    std::uint8_t BoxOKAttr;            // 578
    std::uint8_t BoxTextAttr;          // 579
    std::uint8_t Dropped580[188];      // 580
};

#pragma pack(pop)

// The size alone would miss two mistakes that cancel out: one field a byte too wide and a later
// one a byte too narrow still give 1536, but shift all that lies between. The offsets checked
// below narrow down where a layout went wrong.
static_assert(sizeof(OldRecUser) == 1536);
static_assert(offsetof(OldRecUser, Password) == 70);
static_assert(offsetof(OldRecUser, Field190) == 190);
static_assert(offsetof(OldRecUser, Field861) == 861);
static_assert(offsetof(OldRecUser, Date923) == 923);
static_assert(offsetof(OldRecUser, Date933) == 933);
static_assert(offsetof(OldRecUser, Field972) == 972);
static_assert(offsetof(OldRecUser, Time1044) == 1044);
static_assert(offsetof(OldRecUser, Posts) == 1078);
static_assert(offsetof(OldRecUser, Field1100) == 1100);
static_assert(offsetof(OldRecUser, Field1135) == 1135);
static_assert(offsetof(OldRecUser, Field1146) == 1146);
static_assert(offsetof(OldRecUser, QwkNetwork) == 1149);

// The offset of Path also proves the length of the Acs array before it, as 187 + 6 * 31 = 373.
static_assert(sizeof(OldRecFileBase) == 495);
static_assert(offsetof(OldRecFileBase, FileName) == 104);
static_assert(offsetof(OldRecFileBase, Acs) == 187);
static_assert(offsetof(OldRecFileBase, Path) == 373);
static_assert(offsetof(OldRecFileBase, NewScan) == 454);
static_assert(offsetof(OldRecFileBase, Created) == 459);
static_assert(offsetof(OldRecFileBase, EchoTag) == 464);

// The checks on Colors and Index guard the dropped bytes and the three templates in front of them.
static_assert(sizeof(OldRecMessageBase) == 640);
static_assert(offsetof(OldRecMessageBase, FileName) == 116);
static_assert(offsetof(OldRecMessageBase, Path) == 157);
static_assert(offsetof(OldRecMessageBase, NetType) == 239);
static_assert(offsetof(OldRecMessageBase, AcsNode) == 335);
static_assert(offsetof(OldRecMessageBase, AcsSysop) == 366);
static_assert(offsetof(OldRecMessageBase, Colors) == 428);
static_assert(offsetof(OldRecMessageBase, Origin) == 434);
static_assert(offsetof(OldRecMessageBase, NewScan) == 485);
static_assert(offsetof(OldRecMessageBase, MaxMsgs) == 487);
static_assert(offsetof(OldRecMessageBase, Header) == 491);
static_assert(offsetof(OldRecMessageBase, Index) == 554);
static_assert(offsetof(OldRecMessageBase, EchoTag) == 564);
static_assert(offsetof(OldRecMessageBase, QwkConference) == 609);

// These three sizes, 63, 2 and 5, hold only while the structs stay inside the packed region.
static_assert(sizeof(OldRecGroup) == 63);
static_assert(offsetof(OldRecGroup, Field62) == 62);
static_assert(sizeof(OldRecMsgScan) == 2);
static_assert(sizeof(OldRecFileScan) == 5);

// A size of 411 would start the second event one byte early, the third two bytes early, and so on
// through the file.
static_assert(sizeof(OldRecEvent) == 412);
static_assert(offsetof(OldRecEvent, Text52) == 52);
static_assert(offsetof(OldRecEvent, Text213) == 213);
static_assert(offsetof(OldRecEvent, Field375) == 375);
static_assert(offsetof(OldRecEvent, Field380) == 380);

// Most fields here are one or two bytes wide, so a wrong width shows up only as a small shift; the
// offsets are checked at points along the whole record.
static_assert(sizeof(OldRecServer) == 128);
static_assert(offsetof(OldRecServer, Field66) == 66);
static_assert(offsetof(OldRecServer, Field73) == 73);
static_assert(offsetof(OldRecServer, Field84) == 84);
static_assert(offsetof(OldRecServer, Field93) == 93);

// The offsets of both bar fields are checked because the gap between them is easily taken for a
// bar.
static_assert(sizeof(OldRecTheme) == 768);
static_assert(offsetof(OldRecTheme, Field390) == 390);
static_assert(offsetof(OldRecTheme, Field398) == 398);
static_assert(offsetof(OldRecTheme, Bars416) == 416);
static_assert(offsetof(OldRecTheme, Bar468) == 468);
static_assert(offsetof(OldRecTheme, Colors) == 559);
static_assert(offsetof(OldRecTheme, BoxFrame) == 570);
static_assert(offsetof(OldRecTheme, BoxOKAttr) == 578);
static_assert(offsetof(OldRecTheme, BoxTextAttr) == 579);
