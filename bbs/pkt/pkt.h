#pragma once
// FidoNet type-2+ packets: the 58-byte packet header and the 34-byte packed
// message header as stored, and the primitives every packet writer shares:
// the header for one hop, the date text, and the bytes of one packed
// message. A packet is the header, packed messages, then two zero bytes.
//
// These work on values and memory buffers only; the writers (netmail.h,
// the echomail writer of ExportEchoMail, the AREAFIX replies) own the file
// work. All numbers are little-endian, as the records below lay them out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/data/records.h"
#include "lib/time/datetime.h"

#pragma pack(push, 1)

struct RecPktHeader {
    std::uint16_t OrigNode;       // 0
    std::uint16_t DestNode;       // 2
    std::uint16_t Year;           // 4; four digits
    std::uint16_t Month;          // 6; 0 = January
    std::uint16_t Day;            // 8
    std::uint16_t Hour;           // 10
    std::uint16_t Minute;         // 12
    std::uint16_t Second;         // 14
    std::uint16_t Baud;           // 16
    std::uint16_t PacketType;     // 18; 2
    std::uint16_t OrigNet;        // 20; 65535 from a point, the net in AuxNet
    std::uint16_t DestNet;        // 22
    std::uint8_t ProductLow;      // 24
    std::uint8_t RevisionMajor;   // 25
    char Password[8];             // 26; zero-filled
    std::uint16_t OrigZone;       // 34
    std::uint16_t DestZone;       // 36
    std::uint16_t AuxNet;         // 38
    std::uint16_t CapWordCopy;    // 40; byte-swapped copy of CapWord
    std::uint8_t ProductHigh;     // 42
    std::uint8_t RevisionMinor;   // 43
    std::uint16_t CapWord;        // 44; 1 marks type 2+
    std::uint16_t OrigZone2;      // 46
    std::uint16_t DestZone2;      // 48
    std::uint16_t OrigPoint;      // 50
    std::uint16_t DestPoint;      // 52
    std::uint8_t ProductData[4];  // 54
};
static_assert(sizeof(RecPktHeader) == 58);
static_assert(offsetof(RecPktHeader, PacketType) == 18);
static_assert(offsetof(RecPktHeader, Password) == 26);
static_assert(offsetof(RecPktHeader, OrigZone) == 34);
static_assert(offsetof(RecPktHeader, CapWord) == 44);
static_assert(offsetof(RecPktHeader, DestPoint) == 52);
static_assert(offsetof(RecPktHeader, ProductData) == 54);

struct RecPackedMsgHeader {
    std::uint16_t MsgType;        // 0; 2
    std::uint16_t OrigNode;       // 2
    std::uint16_t DestNode;       // 4
    std::uint16_t OrigNet;        // 6
    std::uint16_t DestNet;        // 8
    std::uint16_t Attribute;      // 10; PktAttr bits
    std::uint16_t Cost;           // 12
    char DateTime[20];            // 14; zero-terminated within the field
};
static_assert(sizeof(RecPackedMsgHeader) == 34);
static_assert(offsetof(RecPackedMsgHeader, Attribute) == 10);
static_assert(offsetof(RecPackedMsgHeader, DateTime) == 14);

#pragma pack(pop)

inline constexpr std::size_t kPktHeaderSize = sizeof(RecPktHeader);
inline constexpr std::size_t kPackedMsgHeaderSize = sizeof(RecPackedMsgHeader);
inline constexpr std::uint16_t kPktType = 2;
inline constexpr std::uint16_t kPktCapWord = 1;
inline constexpr std::uint16_t kPktCapWordCopy = 256;
inline constexpr std::uint8_t kPktProductCode = 254;
// Origin net of a packet sent from a point (the real net is in AuxNet).
inline constexpr std::uint16_t kPktPointNet = 65535;
// The two zero bytes that end a packet (a message type 0).
inline constexpr std::string_view kPktEnd{"\0\0", 2};
// Lines of text the readers and writers of this system keep to.
inline constexpr std::size_t kPktLineWidth = 79;

// RecPackedMsgHeader.Attribute bits.
struct PktAttr {
    static constexpr std::uint16_t Private = 1;
    static constexpr std::uint16_t Crash = 2;
    static constexpr std::uint16_t Received = 4;
    static constexpr std::uint16_t KillSent = 128;
    static constexpr std::uint16_t Local = 256;
    static constexpr std::uint16_t Hold = 512;
};

// Version texts the system writes into kludges.
inline constexpr std::string_view kPktTidLine = "\x01TID: Tavrin BBS 1.12 A45";
inline constexpr std::string_view kPktViaProduct = "Tavrin 1.12 A45";

// ---- Packet header -----------------------------------------------------------

// The packet's origin and destination as a reader takes them: a zone of 0
// at 34/36 is taken from 46/48; points only when the capability word is 1
// and its copy 256, and then an origin net of 65535 from a point is the
// auxiliary net. Fixes the zones of `h` in place.
void DecodePacketAddresses(RecPktHeader& h, RecNetAddress& orig, RecNetAddress& dest);

// Readies `h` for a hop from orig to dest: type 2, product code 254 (low
// byte), capability word 1 and its copy 256, both addresses with the point
// rule (origin net 65535 and the auxiliary net when orig is a point), the
// zones copied to 46/48, the password zero-filled then set (cut to 8).
// Every other field keeps its value.
void SetPacketAddresses(RecPktHeader& h, const RecNetAddress& orig, const RecNetAddress& dest,
                        std::string_view password);

// A fresh header: SetPacketAddresses on a zeroed header, the date and time
// of `now` (month 0-based), product code 254 in both bytes.
RecPktHeader MakePacketHeader(const RecNetAddress& orig, const RecNetAddress& dest, std::string_view password,
                              const DateTime& now);

// ---- Packed messages ---------------------------------------------------------

// "DD NNN YY  HH:II:SS": 19 characters, English month names.
std::string PacketDateText(const DateTime& dt);
// The date text and its zero byte into the header's 20-byte field.
void SetPackedDate(RecPackedMsgHeader& h, const DateTime& dt);

// Zero bytes never reach a packet from names and lines: one would end the
// field early and let the rest read as a packed message of its own.

// The packed message's head: the 34 bytes, then to, from and subject,
// each ended by a zero byte. A date filling all 20 bytes is made 19
// characters long (the three-blank form "DD NNN YY   HH:II:SS" loses a
// blank), so the field holds its zero byte.
void AppendMessageHead(std::string& out, const RecPackedMsgHeader& h, std::string_view to, std::string_view from,
                       std::string_view subject);
// One text line and its CR.
void AppendMessageLine(std::string& out, std::string_view line);
// The zero byte that ends the message text.
inline void AppendMessageEnd(std::string& out) { out += '\0'; }
