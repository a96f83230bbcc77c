#pragma once
// The pieces of QWK and REP packets: 128-byte blocks, the message header
// block, the 0xE3 line end, block counts, index records with their
// Microsoft Binary Format numbers, and the engine's work file qlr.dat.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/time/datetime.h"

inline constexpr std::size_t kQwkBlockSize = 128;
inline constexpr char kQwkLineEnd = static_cast<char>(0xE3);
// Header fields of names and subject.
inline constexpr std::size_t kQwkNameField = 25;
// What the engine writes as the first block of a user's packet.
inline constexpr const char* kQwkProducedBy = "Produced By Tavrin BBS v1.12 A45.";
// The recipient of control messages in a user's REP.
inline constexpr const char* kQwkControlName = "TAVRINQWK";
// Largest block count the 6-character field holds.
inline constexpr std::uint32_t kQwkMaxBlocks = 999999;

#pragma pack(push, 1)

struct RecQwkHeader {
    char Status;            // 0
    char Number[7];         // 1
    char Date[8];           // 8; MM/DD/YY
    char Time[5];           // 16; HH:MM
    char To[25];            // 21
    char From[25];          // 46
    char Subject[25];       // 71
    char Password[12];      // 96
    char Reference[8];      // 108
    char Blocks[6];         // 116; header included
    std::uint8_t Active;    // 122; 0xFF
    std::uint16_t Conference;  // 123
    std::uint16_t Logical;     // 125; position in the packet from 1
    char NetTag;            // 127
};

// One record of a .ndx file.
struct RecQwkIndex {
    std::uint8_t Block[4];  // MBF single of the header's block number
    std::uint8_t Unused;
};

// One record of qlr.dat.
struct RecQlr {
    std::uint16_t BasePos;  // position in mbases.dat from 1
    std::int32_t Number;    // network: first message marked sent (0 none); user: last message taken
};

#pragma pack(pop)

static_assert(sizeof(RecQwkHeader) == kQwkBlockSize);
static_assert(offsetof(RecQwkHeader, Date) == 8);
static_assert(offsetof(RecQwkHeader, To) == 21);
static_assert(offsetof(RecQwkHeader, Subject) == 71);
static_assert(offsetof(RecQwkHeader, Reference) == 108);
static_assert(offsetof(RecQwkHeader, Blocks) == 116);
static_assert(offsetof(RecQwkHeader, Active) == 122);
static_assert(offsetof(RecQwkHeader, Conference) == 123);
static_assert(offsetof(RecQwkHeader, Logical) == 125);
static_assert(offsetof(RecQwkHeader, NetTag) == 127);
static_assert(sizeof(RecQwkIndex) == 5);
static_assert(sizeof(RecQlr) == 6);

// The text, cut to the field or filled with blanks.
template <std::size_t N>
void QwkSetField(char (&field)[N], std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) field[i] = i < text.size() ? text[i] : ' ';
}
// The field's bytes, cut at the first zero byte.
template <std::size_t N>
std::string QwkFieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}

// Blocks of a message whose text lines, each with its 0xE3, add up to
// textBytes: the header, the whole blocks and a last part block.
std::uint64_t QwkBlockCount(std::uint64_t textBytes);
// The block count field read strictly: blanks dropped, then decimal digits
// only; anything else is 0.
std::uint32_t QwkParseBlockCount(const char (&field)[6]);

// n as a Microsoft Binary Format single (exact below 2^24).
std::array<std::uint8_t, 4> MbfSingle(std::uint32_t n);

// "005.ndx" for conference 5, "1234.ndx" for 1234.
std::string QwkIndexFileName(std::uint16_t conference);

// Header date and time joined as "MM/DD/YY HH:MM" and read; seconds 0.
DateTime QwkHeaderDate(const RecQwkHeader& header);
