#pragma once
// The QWK network records of "qwknet.dat" and the members of the data
// layer that only the QWK exchange uses: bases by network and conference,
// users' scan records of a message base, the start of a message the packet
// engine posts (with the base's new-mail flag file), the personal test and
// the origin line with its "@RANDOM=" form.
//
// Like bbs/access: every call opens what it needs (shared, access mode 66)
// and closes it before it returns; a file that cannot be opened reads as
// empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/data/records.h"
#include "lib/text/pstring.h"

class TJamBase;

#pragma pack(push, 1)

// One QWK network of "qwknet.dat". Only read here; the suite's
// configuration tools maintain it.
struct RecQwkNet {
    std::int32_t Index;             // 0; chosen on the command line, RecMessageBase/RecUser.QwkNetwork
    PString<30> Name;               // 4
    std::uint8_t Transport;         // 35; kQwkTransportFtp
    PString<20> PacketID;           // 36
    std::uint8_t LongHeaders;       // 57; non-zero: extended packets
    std::uint8_t Passive;           // 58; non-zero: passive FTP data connections
    PString<60> Host;               // 59; host[:port], port 21 by default
    PString<20> Login;              // 120; FTP user, also the engine user's Handle
    PString<20> Password;           // 141; never logged
    PString<4> ArchiveID;           // 162; RecArchive.Ext
    std::uint8_t Active;            // 167
    std::uint8_t Reserved168[74];   // 168
};

#pragma pack(pop)

static_assert(sizeof(RecQwkNet) == 242);
static_assert(offsetof(RecQwkNet, Transport) == 35);
static_assert(offsetof(RecQwkNet, PacketID) == 36);
static_assert(offsetof(RecQwkNet, Host) == 59);
static_assert(offsetof(RecQwkNet, Password) == 141);
static_assert(offsetof(RecQwkNet, ArchiveID) == 162);
static_assert(offsetof(RecQwkNet, Active) == 167);
static_assert(offsetof(RecQwkNet, Reserved168) == 168);

inline constexpr std::int32_t kQwkNetRecSize = 242;
inline constexpr std::uint8_t kQwkTransportFtp = 1;

// DataPath + "qwknet.dat".
std::string QwkNetDatPath();

// The first network whose Index equals index; false when none or the file
// cannot be opened (rec untouched).
bool GetQwkNetByIndex(std::int32_t index, RecQwkNet& rec);

// The first base with QwkNetwork > 0, QwkNetwork = network and
// QwkConference = conference; false (rec untouched) when none.
bool FindMBaseByQwkConf(std::int32_t network, std::uint16_t conference, RecMessageBase& rec);

// Results of GetMsgScan besides a record number.
inline constexpr std::int32_t kMsgScanNone = -1;
inline constexpr std::int32_t kMsgScanNoFile = -2;

// The user's scan record of the base (Path + FileName + ".scn", created
// when missing; a FileName the checked join refuses names none): its
// 1-based record number, kMsgScanNone (scan holds the base's defaults) or
// kMsgScanNoFile. A stored 2 (forced) reads as 1; a
// base value of 2 wins.
std::int32_t GetMsgScan(std::int32_t userIndex, const RecMessageBase& mbase, RecMsgScan& scan);
// Writes scan over the user's record, or after the last whole record when
// the user has none. False when it could not be written.
bool SetMsgScan(std::int32_t userIndex, const RecMessageBase& mbase, const RecMsgScan& scan);

// Starts a new message in base for the packet engine: sender (RealName in
// a real-name base, else Handle), local, mail type and origin address by
// the base's kind, the new-mail flag file (failures ignored), private for
// private-only and netmail bases, dated now, not sent. A caller that made
// the flag already in this run may leave it out (createFlag false).
void StartPostMessage(const RecUser& user, TJamBase& base, const RecMessageBase& mbase, bool createFlag = true);

// toName is the user's RealName or Handle, ignoring the case of a-z.
bool IsMessageToUser(const RecUser& user, std::string_view toName);

// The base's Origin (Config.DefaultOrigin when empty); an origin holding
// "@RANDOM=<file>" (any case) is a random non-empty line of that file
// (DataPath in front of a bare name), empty when there is none.
std::string GetOriginLine(const RecMessageBase& mbase);

// The base's own address number, 1..30; an out-of-range byte counts as 1.
std::uint8_t QwkOwnAddressNumber(const RecMessageBase& mbase);
