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
    std::int32_t Index;                // 0
    std::int32_t Flags;                // 4
    PString<30> Handle;                // 8
    PString<30> RealName;              // 39
    PString<15> Password;              // 70
    PString<30> Field86;               // 86
    PString<25> Field117;              // 117
    PString<9> Field143;               // 143
    PString<15> Field153;              // 153
    PString<15> Field169;              // 169
    std::int32_t Field185;             // 185
    std::uint8_t Field189;             // 189
    PString<60> Field190[11];          // 190
    PString<30> Field861;              // 861
    PString<20> Field892;              // 892
    std::int32_t Field913;             // 913
    std::int32_t Field917;             // 917
    std::uint16_t Field921;            // 921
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
    PString<30> Acs[6];                // 187; list, FTP, download, upload, hatch, sysop
    PString<80> Path;                  // 373
    std::uint8_t NewScan;              // 454
    std::int32_t Flags;                // 455
    std::uint32_t Created;             // 459; DosDateTime
    std::uint8_t NetAddress;           // 463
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
    PString<30> AcsList;               // 242
    PString<30> AcsRead;               // 273
    PString<30> AcsPost;               // 304
    PString<30> AcsNode;               // 335
    PString<30> AcsSysop;              // 366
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
    std::uint32_t LastNew;             // 1; DosDateTime
};

#pragma pack(pop)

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

static_assert(sizeof(OldRecFileBase) == 495);
static_assert(offsetof(OldRecFileBase, FileName) == 104);
static_assert(offsetof(OldRecFileBase, Acs) == 187);
static_assert(offsetof(OldRecFileBase, Path) == 373);
static_assert(offsetof(OldRecFileBase, NewScan) == 454);
static_assert(offsetof(OldRecFileBase, Created) == 459);
static_assert(offsetof(OldRecFileBase, EchoTag) == 464);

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

static_assert(sizeof(OldRecGroup) == 63);
static_assert(offsetof(OldRecGroup, Field62) == 62);
static_assert(sizeof(OldRecMsgScan) == 2);
static_assert(sizeof(OldRecFileScan) == 5);
