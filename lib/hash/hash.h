#pragma once
// Hash registry with SHA-256 and SHA-512 (FIPS 180-4). Every length is a
// full-width std::size_t: a narrower one would silently hash a prefix.
#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/text/pstring.h"

// Working state of both algorithms, zero-filled at init and wiped by the
// final operations.
struct THashState {
    std::uint64_t Chain[8];       // SHA-256 keeps its 32-bit words here
    std::uint64_t LengthBits[2];  // [0] low, [1] high (SHA-512's 128 bits)
    std::uint8_t Buffer[128];
    std::uint32_t BufferCount;
    std::uint8_t Reserved[236];
};
static_assert(sizeof(THashState) == 448);

using THashDigest = std::array<std::uint8_t, 64>;
using TSHA256Digest = std::array<std::uint8_t, 32>;
using TSHA512Digest = std::array<std::uint8_t, 64>;

using THashInitProc = void (*)(THashState& state);
using THashFinalProc = void (*)(THashState& state, THashDigest& digest);
using THashUpdateProc = void (*)(THashState& state, const void* data, std::size_t length);
// The bitCount (1..7) most significant bits of `bits` end the message.
using THashFinalBitsProc = void (*)(THashState& state, THashDigest& digest, std::uint8_t bits,
                                    std::uint32_t bitCount);

constexpr std::uint16_t HashDescriptorSignature = 0x3D7A;
constexpr std::uint32_t HashDescriptorVersion = 0x00020002;
constexpr std::uint32_t HashRegistrySlots = 19;
constexpr std::uint32_t HashIdSHA256 = 5;
constexpr std::uint32_t HashIdSHA512 = 7;

#pragma pack(push, 1)
struct THashDescriptor {
    std::uint16_t Signature;
    std::uint16_t DescriptorSize;
    std::uint32_t Version;
    std::uint16_t BlockSize;
    std::uint16_t DigestSize;
    THashInitProc InitProc;
    THashFinalProc FinalProc;
    THashUpdateProc UpdateProc;
    std::uint32_t AlgorithmId;
    PString<19> AlgorithmName;  // padded with spaces
    const std::int32_t* OidArcs;
    std::uint32_t OidArcCount;
    THashFinalBitsProc FinalBitsProc;
    std::uint8_t Reserved[20];
};
#pragma pack(pop)
static_assert(sizeof(THashDescriptor) == 100);
static_assert(offsetof(THashDescriptor, AlgorithmId) == 36);
static_assert(offsetof(THashDescriptor, FinalBitsProc) == 72);

extern const THashDescriptor SHA256Descriptor;
extern const THashDescriptor SHA512Descriptor;

// Slot per algorithm id 0..18, null when empty.
extern const THashDescriptor* HashRegistry[HashRegistrySlots];

void ClearHashRegistry();
// Enters the descriptor in slot id only when it is given, names that id and
// carries the right signature, version and size; otherwise nothing happens.
void AddHashDescriptor(std::uint32_t id, const THashDescriptor* descriptor);
// The descriptor in slot id, or null (also for an id out of range).
const THashDescriptor* FindHashDescriptor(std::uint32_t id);
void RegisterSHA256();
void RegisterSHA512();

void SHA256Init(THashState& state);
void SHA256Update(THashState& state, const void* data, std::size_t length);
void SHA256FinalBits(THashState& state, THashDigest& digest, std::uint8_t bits, std::uint32_t bitCount);
void SHA256Final(THashState& state, THashDigest& digest);
void SHA256FinalDigest(THashState& state, TSHA256Digest& digest);
void SHA256DigestLong(TSHA256Digest& digest, const void* data, std::size_t length);
// Same as SHA256DigestLong: the length is not narrowed.
void SHA256Digest(TSHA256Digest& digest, const void* data, std::size_t length);

void SHA512Init(THashState& state);
void SHA512Update(THashState& state, const void* data, std::size_t length);
void SHA512FinalBits(THashState& state, THashDigest& digest, std::uint8_t bits, std::uint32_t bitCount);
void SHA512Final(THashState& state, THashDigest& digest);
void SHA512FinalDigest(THashState& state, TSHA512Digest& digest);
void SHA512DigestLong(TSHA512Digest& digest, const void* data, std::size_t length);
// Same as SHA512DigestLong: the length is not narrowed.
void SHA512Digest(TSHA512Digest& digest, const void* data, std::size_t length);
