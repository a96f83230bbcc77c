/*
 * Implements SHA-256 and SHA-512 on one shared state layout and keeps the table through which
 * other code finds them. Both algorithms use the same buffering and padding code, which is given
 * the block size, the length field width and a compression function. A hash must go through init,
 * any number of updates and one final operation; the final operation wipes the state, so reuse
 * starts with init again. The descriptors are constants, but the registry starts empty and a
 * lookup finds an algorithm only after its register function has run.
 */
#include <cstring>

#include "lib/hash/hash.h"

namespace {

// One constant per round, added in table order, so the order matters as much as the values.
constexpr std::uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The chaining value before the first block; SHA256Init widens each word into a 64-bit Chain
// entry.
constexpr std::uint32_t H256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

constexpr std::uint64_t H512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                   0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                   0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// MakeDescriptor writes an arc count of 9 for either algorithm, so both arrays must keep exactly
// nine entries.
constexpr std::int32_t OidSHA256[9] = {2, 16, 840, 1, 101, 3, 4, 2, 1};
constexpr std::int32_t OidSHA512[9] = {2, 16, 840, 1, 101, 3, 4, 2, 3};

// The count n must be 1 to 31: zero would shift left by the full 32 bits, which is undefined. The
// callers pass constants within that range.
inline std::uint32_t Rotr32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline std::uint64_t Rotr64(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Folds one 64-byte block into Chain. The block is only read, so Update can pass the caller's data
// directly without copying it to Buffer.
void Compress256(THashState& s, const std::uint8_t* block) {
    std::uint32_t w[64];
    // Assembling words from single bytes gives big-endian order on any host and needs no alignment
    // of the input.
    for (int t = 0; t < 16; ++t)
        w[t] = (std::uint32_t(block[4 * t]) << 24) | (std::uint32_t(block[4 * t + 1]) << 16) |
               (std::uint32_t(block[4 * t + 2]) << 8) | std::uint32_t(block[4 * t + 3]);
    // The 16 message words are stretched to 64, each built from four earlier ones, so the loop
    // must run upwards.
    for (int t = 16; t < 64; ++t) {
        std::uint32_t s0 = Rotr32(w[t - 15], 7) ^ Rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        std::uint32_t s1 = Rotr32(w[t - 2], 17) ^ Rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = static_cast<std::uint32_t>(s.Chain[i]);
    for (int t = 0; t < 64; ++t) {
        std::uint32_t S1 = Rotr32(v[4], 6) ^ Rotr32(v[4], 11) ^ Rotr32(v[4], 25);
        std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
        std::uint32_t t1 = v[7] + S1 + ch + K256[t] + w[t];
        std::uint32_t S0 = Rotr32(v[0], 2) ^ Rotr32(v[0], 13) ^ Rotr32(v[0], 22);
        std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        std::uint32_t t2 = S0 + maj;
        // The shift runs from the highest index down so that each value is read before it is
        // overwritten; t1 and t2 were computed from the old values above.
        v[7] = v[6]; v[6] = v[5]; v[5] = v[4]; v[4] = v[3] + t1;
        v[3] = v[2]; v[2] = v[1]; v[1] = v[0]; v[0] = t1 + t2;
    }
    // Chain entries are 64 bits wide, so the cast is what keeps the sum modulo 2^32: 0xFFFFFFFF
    // plus 1 must give 0, not 0x100000000.
    for (int i = 0; i < 8; ++i) s.Chain[i] = static_cast<std::uint32_t>(s.Chain[i] + v[i]);
}

// Same structure as Compress256 with 128-byte blocks, 64-bit words and 80 rounds. The word width
// matches Chain, so sums wrap modulo 2^64 without casts.
void Compress512(THashState& s, const std::uint8_t* block) {
    std::uint64_t w[80];
    for (int t = 0; t < 16; ++t) {
        std::uint64_t x = 0;
        for (int k = 0; k < 8; ++k) x = (x << 8) | block[8 * t + k];
        w[t] = x;
    }
    for (int t = 16; t < 80; ++t) {
        std::uint64_t s0 = Rotr64(w[t - 15], 1) ^ Rotr64(w[t - 15], 8) ^ (w[t - 15] >> 7);
        std::uint64_t s1 = Rotr64(w[t - 2], 19) ^ Rotr64(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint64_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = s.Chain[i];
    for (int t = 0; t < 80; ++t) {
        std::uint64_t S1 = Rotr64(v[4], 14) ^ Rotr64(v[4], 18) ^ Rotr64(v[4], 41);
        std::uint64_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
        std::uint64_t t1 = v[7] + S1 + ch + K512[t] + w[t];
        std::uint64_t S0 = Rotr64(v[0], 28) ^ Rotr64(v[0], 34) ^ Rotr64(v[0], 39);
        std::uint64_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        std::uint64_t t2 = S0 + maj;
        v[7] = v[6]; v[6] = v[5]; v[5] = v[4]; v[4] = v[3] + t1;
        v[3] = v[2]; v[2] = v[1]; v[1] = v[0]; v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i) s.Chain[i] += v[i];
}

using CompressFn = void (*)(THashState&, const std::uint8_t*);

// Adds to the 128-bit message length. An unsigned sum smaller than its old value means the low
// half wrapped, so a carry goes to the high half: 2^64 - 8 plus 16 leaves 8 and carries 1.
void AddBits(THashState& s, std::uint64_t lowBits, std::uint64_t highBits) {
    std::uint64_t before = s.LengthBits[0];
    s.LengthBits[0] += lowBits;
    s.LengthBits[1] += highBits + (s.LengthBits[0] < before ? 1 : 0);
}

// Tops up a partly filled buffer first, then compresses whole blocks straight from the input, then
// stores the rest. Between calls BufferCount stays below blockSize. Example with 64-byte blocks:
// 10 bytes buffered and 100 arriving use 54 to complete a block and leave 46 in the buffer.
void Update(THashState& s, const void* data, std::size_t length, std::size_t blockSize, CompressFn compress) {
    if (!data || length == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Shifting left by 3 turns bytes into bits and loses the top three bits of the length; the
    // shift by 61 recovers them for the high half.
    AddBits(s, static_cast<std::uint64_t>(length) << 3, static_cast<std::uint64_t>(length) >> 61);
    if (s.BufferCount > 0) {
        std::size_t take = blockSize - s.BufferCount;
        if (take > length) take = length;
        std::memcpy(s.Buffer + s.BufferCount, p, take);
        s.BufferCount += static_cast<std::uint32_t>(take);
        p += take;
        length -= take;
        // Still short of a block means the input is used up, so there is nothing left for the
        // steps below.
        if (s.BufferCount < blockSize) return;
        compress(s, s.Buffer);
        s.BufferCount = 0;
    }
    while (length >= blockSize) {
        compress(s, p);
        p += blockSize;
        length -= blockSize;
    }
    // The buffer is empty at this point, either from the start or after the reset above, so the
    // remainder goes to its beginning.
    if (length) {
        std::memcpy(s.Buffer, p, length);
        s.BufferCount = static_cast<std::uint32_t>(length);
    }
}

// Closing byte, padding, length field (lengthBytes wide) and the last block.
void Finish(THashState& s, std::uint8_t bits, std::uint32_t bitCount, std::size_t blockSize,
            std::size_t lengthBytes, CompressFn compress) {
    // With no extra bits the message is closed by a single 1 bit, which is the byte 0x80.
    std::uint8_t last = 0x80;
    // Extra bits share their byte with the closing 1 bit. For bits 0xB5 and bitCount 3, keep is
    // 0xE0, the kept part 0xA0 and the marker 0x10, giving 0xB0. A bitCount outside 1 to 7 adds no
    // bits.
    if (bitCount >= 1 && bitCount <= 7) {
        std::uint8_t keep = static_cast<std::uint8_t>(0xFF << (8 - bitCount));
        last = static_cast<std::uint8_t>((bits & keep) | (0x80 >> bitCount));
        AddBits(s, bitCount, 0);
    }
    // There is room for this byte because Update never leaves a full buffer behind.
    s.Buffer[s.BufferCount++] = last;
    // If the length field no longer fits, this block is zero-filled and compressed, and the length
    // goes into another one. For SHA-256 the limit is 56: 55 buffered bytes plus the closing byte
    // still fit, while 56 need a second block.
    if (s.BufferCount > blockSize - lengthBytes) {
        std::memset(s.Buffer + s.BufferCount, 0, blockSize - s.BufferCount);
        compress(s, s.Buffer);
        s.BufferCount = 0;
    }
    std::memset(s.Buffer + s.BufferCount, 0, blockSize - s.BufferCount);
    std::uint8_t* len = s.Buffer + blockSize;
    std::uint64_t lo = s.LengthBits[0], hi = s.LengthBits[1];
    // Writing backwards from the block's end, lowest byte first, yields a big-endian field. A
    // 3-byte message has 24 bits, so its final byte is 0x18 and the other length bytes are 0.
    for (int k = 0; k < 8; ++k) *--len = static_cast<std::uint8_t>(lo >> (8 * k));
    if (lengthBytes == 16)
        for (int k = 0; k < 8; ++k) *--len = static_cast<std::uint8_t>(hi >> (8 * k));
    compress(s, s.Buffer);
}

// The state holds message bytes and the chaining value. The volatile access keeps these stores
// even though a local state is not read afterwards.
void Wipe(THashState& s) {
    volatile std::uint8_t* p = reinterpret_cast<volatile std::uint8_t*>(&s);
    for (std::size_t i = 0; i < sizeof s; ++i) p[i] = 0;
}

// The length byte records the name without its padding, so "SHA256" gets 6 and spaces fill the
// remaining characters. The name must fit the field, since len takes its full length while the
// copy stops at the end.
constexpr PString<19> PaddedName(const char* name) {
    PString<19> p{};
    std::size_t n = 0;
    while (name[n]) ++n;
    for (std::size_t i = 0; i < sizeof p.data; ++i) p.data[i] = i < n ? name[i] : ' ';
    p.len = static_cast<std::uint8_t>(n);
    return p;
}

// Being constexpr, this lets the constinit descriptors below be built at compile time, so they are
// ready before any dynamic initialisation runs. Starting from an empty value also zeroes the
// reserved bytes.
constexpr THashDescriptor MakeDescriptor(std::uint16_t blockSize, std::uint16_t digestSize, THashInitProc init,
                               THashFinalProc fin, THashUpdateProc upd, std::uint32_t id, const char* name,
                               const std::int32_t* oid, THashFinalBitsProc finBits) {
    THashDescriptor d{};
    d.Signature = HashDescriptorSignature;
    d.DescriptorSize = sizeof(THashDescriptor);
    d.Version = HashDescriptorVersion;
    d.BlockSize = blockSize;
    d.DigestSize = digestSize;
    d.InitProc = init;
    d.FinalProc = fin;
    d.UpdateProc = upd;
    d.AlgorithmId = id;
    d.AlgorithmName = PaddedName(name);
    d.OidArcs = oid;
    d.OidArcCount = 9;
    d.FinalBitsProc = finBits;
    return d;
}

}  // namespace

// Must precede the first update, as it clears the buffer count and bit length along with setting
// the chaining value.
void SHA256Init(THashState& state) {
    std::memset(&state, 0, sizeof state);
    for (int i = 0; i < 8; ++i) state.Chain[i] = H256[i];
}

void SHA256Update(THashState& state, const void* data, std::size_t length) {
    Update(state, data, length, 64, Compress256);
}

void SHA256FinalBits(THashState& state, THashDigest& digest, std::uint8_t bits, std::uint32_t bitCount) {
    Finish(state, bits, bitCount, 64, 8, Compress256);
    // Each chaining word is written with its highest byte first. Only digest bytes 0 to 31 are
    // set; the rest of the 64-byte array keeps what it held.
    for (int i = 0; i < 8; ++i) {
        std::uint32_t h = static_cast<std::uint32_t>(state.Chain[i]);
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(h >> (24 - 8 * k));
    }
    Wipe(state);
}

void SHA256Final(THashState& state, THashDigest& digest) { SHA256FinalBits(state, digest, 0, 0); }

// The shared final signature takes a 64-byte digest, so the result passes through a local one and
// the first 32 bytes are copied out.
void SHA256FinalDigest(THashState& state, TSHA256Digest& digest) {
    THashDigest full{};
    SHA256Final(state, full);
    std::memcpy(digest.data(), full.data(), digest.size());
}

// Null data or a zero length gives the digest of the empty message, because Update then leaves the
// state as initialised.
void SHA256DigestLong(TSHA256Digest& digest, const void* data, std::size_t length) {
    THashState s;
    SHA256Init(s);
    SHA256Update(s, data, length);
    SHA256FinalDigest(s, digest);
}

void SHA256Digest(TSHA256Digest& digest, const void* data, std::size_t length) {
    SHA256DigestLong(digest, data, length);
}

void SHA512Init(THashState& state) {
    std::memset(&state, 0, sizeof state);
    for (int i = 0; i < 8; ++i) state.Chain[i] = H512[i];
}

void SHA512Update(THashState& state, const void* data, std::size_t length) {
    Update(state, data, length, 128, Compress512);
}

void SHA512FinalBits(THashState& state, THashDigest& digest, std::uint8_t bits, std::uint32_t bitCount) {
    Finish(state, bits, bitCount, 128, 16, Compress512);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 8; ++k) digest[8 * i + k] = static_cast<std::uint8_t>(state.Chain[i] >> (56 - 8 * k));
    Wipe(state);
}

void SHA512Final(THashState& state, THashDigest& digest) { SHA512FinalBits(state, digest, 0, 0); }

// Both digest types are the same 64-byte array type, so no intermediate copy is needed here.
void SHA512FinalDigest(THashState& state, TSHA512Digest& digest) { SHA512Final(state, digest); }

void SHA512DigestLong(TSHA512Digest& digest, const void* data, std::size_t length) {
    THashState s;
    SHA512Init(s);
    SHA512Update(s, data, length);
    SHA512FinalDigest(s, digest);
}

void SHA512Digest(TSHA512Digest& digest, const void* data, std::size_t length) {
    SHA512DigestLong(digest, data, length);
}

constinit const THashDescriptor SHA256Descriptor = MakeDescriptor(64, 32, SHA256Init, SHA256Final, SHA256Update, HashIdSHA256,
                                                        "SHA256", OidSHA256, SHA256FinalBits);
constinit const THashDescriptor SHA512Descriptor = MakeDescriptor(128, 64, SHA512Init, SHA512Final, SHA512Update, HashIdSHA512,
                                                        "SHA512", OidSHA512, SHA512FinalBits);

// The slots hold borrowed pointers, so a descriptor must outlive its entry.
const THashDescriptor* HashRegistry[HashRegistrySlots] = {};

void ClearHashRegistry() {
    for (auto& slot : HashRegistry) slot = nullptr;
}

// A rejected descriptor leaves the slot's current entry in place; an accepted one replaces it, so
// registering the same algorithm twice is harmless.
void AddHashDescriptor(std::uint32_t id, const THashDescriptor* descriptor) {
    if (id >= HashRegistrySlots || !descriptor) return;
    if (descriptor->AlgorithmId != id || descriptor->Signature != HashDescriptorSignature ||
        descriptor->Version != HashDescriptorVersion || descriptor->DescriptorSize != sizeof(THashDescriptor))
        return;
    HashRegistry[id] = descriptor;
}

// Unlike HashById, this returns the slot as it stands without checking the descriptor's signature
// or id again.
const THashDescriptor* FindHashDescriptor(std::uint32_t id) {
    return id < HashRegistrySlots ? HashRegistry[id] : nullptr;
}

void RegisterSHA256() { AddHashDescriptor(HashIdSHA256, &SHA256Descriptor); }
void RegisterSHA512() { AddHashDescriptor(HashIdSHA512, &SHA512Descriptor); }
