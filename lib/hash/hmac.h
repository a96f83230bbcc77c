#pragma once
// HMAC (RFC 2104) over any descriptor of the hash registry, PBKDF2
// (RFC 8018, section 5.2) with that HMAC as its pseudo-random function, and
// the lookup of a registered descriptor by algorithm id.
//
// A descriptor is usable when it carries the signature, its digest size is
// 1 to 64 bytes and its block size is from the digest size to 144 bytes
// (the sizes of the working buffers); the routines do nothing with any
// other.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/hash/hash.h"

// Largest block size a descriptor may have for HMAC.
inline constexpr std::size_t kHmacMaxBlockSize = 144;

struct THmacContext {
    THashState State;
    std::uint8_t KeyPad[kHmacMaxBlockSize];
    const THashDescriptor* Descriptor;  // null when none
};

// Pbkdf2 results.
inline constexpr std::uint16_t kPbkdf2Done = 0;
inline constexpr std::uint16_t kPbkdf2NoDescriptor = 1;
inline constexpr std::uint16_t kPbkdf2BadDigestSize = 2;   // 0, or too big for the buffers
inline constexpr std::uint16_t kPbkdf2MissingInput = 4;    // null password or salt with a length above 0
// An iteration count below 1 (the key would not depend on the password)
// or a negative salt or key length.
inline constexpr std::uint16_t kPbkdf2BadArgument = 8;

// The registered descriptor of `id`, or null when the id is outside 0 to
// 18, its slot is empty, or the descriptor's signature or id is wrong.
const THashDescriptor* HashById(std::int32_t id);

// One-shot digest through a descriptor; nothing when it is missing or its
// signature is wrong.
void HashBuffer(const THashDescriptor* descriptor, THashDigest& digest, const void* data, std::size_t length);

// Keys the context; with no usable descriptor the context stays all zero
// and the other two calls do nothing.
void HmacInit(THmacContext& ctx, const THashDescriptor* descriptor, const void* key, std::size_t keyLength);
void HmacUpdate(THmacContext& ctx, const void* data, std::size_t length);
// Writes the MAC (digest size bytes) and wipes the context.
void HmacFinal(THmacContext& ctx, THashDigest& mac);

// Adds 1 to a 4-byte big-endian counter.
void IncrementBlockCounter(std::uint8_t counter[4]);

// Derives keyLength bytes into `key`. Results above; on any result but
// kPbkdf2Done nothing is written.
std::uint16_t Pbkdf2(const THashDescriptor* descriptor, const void* password, std::size_t passwordLength,
                     const void* salt, std::int64_t saltLength, std::int32_t iterations, void* key,
                     std::int64_t keyLength);
// The same with the characters of a text as the password.
std::uint16_t Pbkdf2Text(const THashDescriptor* descriptor, std::string_view password, const void* salt,
                         std::int64_t saltLength, std::int32_t iterations, void* key, std::int64_t keyLength);
