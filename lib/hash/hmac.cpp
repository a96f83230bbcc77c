/*
 * Computes keyed MACs and derives keys from passwords through the hash functions a descriptor
 * points to. A MAC runs in a fixed order: HmacInit absorbs the padded key, HmacUpdate feeds
 * message bytes, and HmacFinal adds the outer hash and clears the context, so another MAC needs a
 * new HmacInit. Pbkdf2 repeats that whole cycle once per iteration for each output block.
 */
#include "lib/hash/hmac.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kInnerPad = 0x36;
// Inner pad XOR this is the outer pad (key XOR $5C).
constexpr std::uint8_t kInnerToOuter = 0x36 ^ 0x5C;

bool Signed(const THashDescriptor* d) { return d != nullptr && d->Signature == HashDescriptorSignature; }

// The digest may not exceed a block because HmacInit stores a hashed key in the block-sized pad.
bool Usable(const THashDescriptor* d) {
    return Signed(d) && d->InitProc && d->UpdateProc && d->FinalProc && d->DigestSize >= 1 &&
           d->DigestSize <= sizeof(THashDigest) && d->BlockSize >= d->DigestSize && d->BlockSize <= kHmacMaxBlockSize;
}

// Writing through volatile keeps the compiler from dropping the stores as dead when the buffer is
// not read again.
void Wipe(void* p, std::size_t n) {
    volatile auto* v = static_cast<volatile std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

const THashDescriptor* HashById(std::int32_t id) {
    if (id < 0 || id >= static_cast<std::int32_t>(HashRegistrySlots)) return nullptr;
    const THashDescriptor* d = HashRegistry[id];
    if (!Signed(d) || d->AlgorithmId != static_cast<std::uint32_t>(id)) return nullptr;
    return d;
}

void HashBuffer(const THashDescriptor* descriptor, THashDigest& digest, const void* data, std::size_t length) {
    if (!Signed(descriptor) || !descriptor->InitProc || !descriptor->UpdateProc || !descriptor->FinalProc) return;
    THashState state;
    descriptor->InitProc(state);
    descriptor->UpdateProc(state, data, length);
    descriptor->FinalProc(state, digest);
}

void HmacInit(THmacContext& ctx, const THashDescriptor* descriptor, const void* key, std::size_t keyLength) {
    std::memset(&ctx, 0, sizeof ctx);
    if (!Usable(descriptor)) return;
    ctx.Descriptor = descriptor;
    // Only a key longer than a block is replaced by its digest. With SHA-256 a 65-byte key becomes
    // 32 bytes while a 64-byte key is used as it is; the memset above supplies the trailing zeros.
    if (keyLength > descriptor->BlockSize) {
        THashDigest hashed{};
        HashBuffer(descriptor, hashed, key, keyLength);
        std::memcpy(ctx.KeyPad, hashed.data(), descriptor->DigestSize);
        Wipe(hashed.data(), hashed.size());
    } else if (keyLength > 0 && key != nullptr) {
        std::memcpy(ctx.KeyPad, key, keyLength);
    }
    for (std::size_t i = 0; i < descriptor->BlockSize; ++i) ctx.KeyPad[i] ^= kInnerPad;
    descriptor->InitProc(ctx.State);
    descriptor->UpdateProc(ctx.State, ctx.KeyPad, descriptor->BlockSize);
}

void HmacUpdate(THmacContext& ctx, const void* data, std::size_t length) {
    if (!ctx.Descriptor) return;
    ctx.Descriptor->UpdateProc(ctx.State, data, length);
}

void HmacFinal(THmacContext& ctx, THashDigest& mac) {
    const THashDescriptor* d = ctx.Descriptor;
    if (!d) return;
    d->FinalProc(ctx.State, mac);
    // KeyPad still holds key XOR 0x36, so one XOR with 0x6A gives the outer pad without needing
    // the key: a key byte 0x0B was stored as 0x3D and becomes 0x57, which is 0x0B XOR 0x5C.
    for (std::size_t i = 0; i < d->BlockSize; ++i) ctx.KeyPad[i] ^= kInnerToOuter;
    // The SHA final operations wipe the state, so it must be initialised again before the outer
    // hash.
    d->InitProc(ctx.State);
    d->UpdateProc(ctx.State, ctx.KeyPad, d->BlockSize);
    d->UpdateProc(ctx.State, mac.data(), d->DigestSize);
    d->FinalProc(ctx.State, mac);
    Wipe(&ctx, sizeof ctx);
}

void IncrementBlockCounter(std::uint8_t counter[4]) {
    // The carry moves from the last byte towards the first and stops at a byte that does not wrap:
    // 00 00 00 FF becomes 00 00 01 00.
    for (int i = 3; i >= 0; --i)
        if (++counter[i] != 0) break;
}

std::uint16_t Pbkdf2(const THashDescriptor* descriptor, const void* password, std::size_t passwordLength,
                     const void* salt, std::int64_t saltLength, std::int32_t iterations, void* key,
                     std::int64_t keyLength) {
    if (!Signed(descriptor)) return kPbkdf2NoDescriptor;
    if (!Usable(descriptor)) return kPbkdf2BadDigestSize;
    if ((password == nullptr && passwordLength > 0) || (salt == nullptr && saltLength > 0) ||
        (key == nullptr && keyLength > 0))
        return kPbkdf2MissingInput;
    if (iterations < 1 || saltLength < 0 || keyLength < 0) return kPbkdf2BadArgument;

    const std::size_t h = descriptor->DigestSize;
    auto* out = static_cast<std::uint8_t*>(key);
    std::uint8_t counter[4] = {0, 0, 0, 0};
    THashDigest u{}, t{};
    THmacContext ctx;
    std::int64_t written = 0;
    while (written < keyLength) {
        // Incrementing before use gives the first block the number 1, as PBKDF2 requires.
        IncrementBlockCounter(counter);
        t.fill(0);
        for (std::int32_t j = 1; j <= iterations; ++j) {
            // HmacFinal wipes the context, so every round has to key it again.
            HmacInit(ctx, descriptor, password, passwordLength);
            if (j == 1) {
                HmacUpdate(ctx, salt, static_cast<std::size_t>(saltLength));
                HmacUpdate(ctx, counter, sizeof counter);
            } else {
                HmacUpdate(ctx, u.data(), h);
            }
            HmacFinal(ctx, u);
            for (std::size_t i = 0; i < h; ++i) t[i] ^= u[i];
        }
        // The last block may be cut: with a 32-byte digest, a 40-byte key takes 32 bytes and then
        // 8.
        const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(keyLength - written, static_cast<std::int64_t>(h)));
        std::memcpy(out + written, t.data(), take);
        written += static_cast<std::int64_t>(take);
    }
    Wipe(u.data(), u.size());
    Wipe(t.data(), t.size());
    return kPbkdf2Done;
}

std::uint16_t Pbkdf2Text(const THashDescriptor* descriptor, std::string_view password, const void* salt,
                         std::int64_t saltLength, std::int32_t iterations, void* key, std::int64_t keyLength) {
    return Pbkdf2(descriptor, password.data(), password.size(), salt, saltLength, iterations, key, keyLength);
}
