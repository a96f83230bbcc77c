/*
 * Checks the SHA-256 and SHA-512 routines and the descriptor registry against fixed digests and
 * libcrypto. Both hashes share one state type and one digest type, so a table of function pointers
 * or a descriptor can drive the same test body through init, update and final. Messages that end
 * in a partial byte have no counterpart in the EVP calls used here, so PaddedReference pads them
 * itself and feeds libcrypto's block function. The registry is global and there is no fixture, so
 * the test that fills it clears it at its start and end.
 */
#include <gtest/gtest.h>

#include "tests/support/tempdir.h"
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/hash/hash.h"

namespace {

using testsupport::RandomBytes;

std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// EVP_Digest sets len from the algorithm, so one helper returns 64 hex digits for SHA-256 and 128
// for SHA-512.
std::string OpenSslHex(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &len, md, nullptr), 1);
    return Hex(out, len);
}

// md holds the getter and not its result, so building the static table makes no libcrypto call
// before main.
struct Algo {
    const char* name;
    const EVP_MD* (*md)();
    void (*init)(THashState&);
    void (*update)(THashState&, const void*, std::size_t);
    void (*final)(THashState&, THashDigest&);
    std::size_t digestSize;
};

const Algo kAlgos[] = {
    {"SHA256", EVP_sha256, SHA256Init, SHA256Update, SHA256Final, 32},
    {"SHA512", EVP_sha512, SHA512Init, SHA512Update, SHA512Final, 64},
};

// piece must not be 0, or the loop would never advance over non-empty data. 130 bytes in pieces of
// 64 go in as 64, 64 and 2; empty data goes from init to final with no update.
std::string Pieces(const Algo& a, const std::string& data, std::size_t piece) {
    THashState s;
    a.init(s);
    for (std::size_t off = 0; off < data.size(); off += piece)
        a.update(s, data.data() + off, std::min(piece, data.size() - off));
    THashDigest d{};
    a.final(s, d);
    return Hex(d.data(), a.digestSize);
}

TEST(Sha, FipsExamples) {
    TSHA256Digest d256{};
    SHA256DigestLong(d256, "abc", 3);
    EXPECT_EQ(Hex(d256.data(), 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    SHA256DigestLong(d256, "", 0);
    EXPECT_EQ(Hex(d256.data(), 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    TSHA512Digest d512{};
    SHA512DigestLong(d512, "abc", 3);
    EXPECT_EQ(Hex(d512.data(), 64),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // A null pointer with length 0 counts as the empty message and gives its regular digest.
    SHA512DigestLong(d512, nullptr, 0);
    EXPECT_EQ(Hex(d512.data(), 64),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(Sha, PiecewiseMatchesOpenSsl) {
    // The sizes surround the padding limits. For SHA-256, 55 bytes plus the 0x80 byte and the
    // 8-byte length fill 64 exactly, and 56 needs another block. For SHA-512 the same happens at
    // 111 (111 + 1 + 16 = 128) and 112.
    const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 70001};
    const std::size_t pieces[] = {1, 63, 64, 65, 127, 128, 129};
    for (const Algo& a : kAlgos) {
        for (std::size_t n : sizes) {
            std::string data = RandomBytes(n, static_cast<unsigned>(n * 3 + 1));
            std::string want = OpenSslHex(a.md(), data);
            // The whole message in one update. For n = 0 the piece becomes 1, which respects the
            // rule that Pieces needs a non-zero step.
            EXPECT_EQ(Pieces(a, data, data.size() ? data.size() : 1), want) << a.name << " n=" << n;
            for (std::size_t p : pieces) EXPECT_EQ(Pieces(a, data, p), want) << a.name << " n=" << n << " p=" << p;
        }
    }
}

TEST(Sha, DigestTakesLengthsAbove16Bits) {
    // A length cut to 16 bits would turn 65536 into 0, 65537 into 1 and 200000 into 3392, and the
    // digests would differ. 65535 is the largest length that still fits.
    for (std::size_t n : {65535u, 65536u, 65537u, 200000u}) {
        std::string data = RandomBytes(n, static_cast<unsigned>(n));
        TSHA256Digest d{};
        SHA256Digest(d, data.data(), data.size());
        EXPECT_EQ(Hex(d.data(), 32), OpenSslHex(EVP_sha256(), data)) << n;
        TSHA512Digest e{};
        SHA512DigestLong(e, data.data(), data.size());
        EXPECT_EQ(Hex(e.data(), 64), OpenSslHex(EVP_sha512(), data)) << n;
    }
}

TEST(Sha, FinalWipesStateAndFinalDigestAgrees) {
    std::string data = RandomBytes(100, 1);
    THashState s;
    SHA256Init(s);
    SHA256Update(s, data.data(), data.size());
    TSHA256Digest d{};
    SHA256FinalDigest(s, d);
    EXPECT_EQ(Hex(d.data(), 32), OpenSslHex(EVP_sha256(), data));
    THashState zero;
    // Zeroes padding bytes as well, since memcmp compares the whole object. A wiped state has to
    // go through init again before it is reused.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
}

// FIPS 180-4 padding of a message of whole bytes plus k bits, compressed
// by libcrypto's own block function.
std::string PaddedReference(bool is512, const std::string& msg, std::uint8_t bits, unsigned k) {
    // The length field takes the last 8 bytes of a 64-byte block or the last 16 of a 128-byte
    // block.
    const std::size_t block = is512 ? 128 : 64, lenBytes = is512 ? 16 : 8;
    std::string p = msg;
    // Keeps the top k bits and sets the padding's 1 bit right after them, so k must be 1 to 7 for
    // both to fit one byte. With 0xB5 and k = 3, 10110101 is masked to 10100000 and becomes
    // 10110000, or 0xB0.
    p += static_cast<char>((bits & static_cast<std::uint8_t>(0xFF << (8 - k))) | (0x80 >> k));
    while (p.size() % block != block - lenBytes) p += '\0';
    // The length counts bits: 3 bytes plus 3 bits give 27.
    unsigned long long L = 8ull * msg.size() + k;
    // Written big-endian, so 27 ends up as 0x1B in the last byte. For SHA-512 the upper 8 bytes
    // are set to 0 directly, because shifting a 64-bit value by 64 or more is undefined.
    for (std::size_t i = 0; i < lenBytes; ++i)
        p += static_cast<char>(i >= lenBytes - 8 ? (L >> (8 * (lenBytes - 1 - i))) & 0xFF : 0);
    std::uint8_t out[64];
    // The Transform calls compress one block and add no padding, so the chaining words after the
    // last block already are the digest.
    if (is512) {
        SHA512_CTX c;
        SHA512_Init(&c);
        for (std::size_t off = 0; off < p.size(); off += block)
            SHA512_Transform(&c, reinterpret_cast<const unsigned char*>(p.data() + off));
        // The words are in native order and are written out with the highest byte first, as the
        // digest format requires.
        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<std::uint8_t>(c.h[i] >> (56 - 8 * b));
        return Hex(out, 64);
    }
    SHA256_CTX c;
    SHA256_Init(&c);
    for (std::size_t off = 0; off < p.size(); off += block)
        SHA256_Transform(&c, reinterpret_cast<const unsigned char*>(p.data() + off));
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(c.h[i] >> (24 - 8 * b));
    return Hex(out, 32);
}

TEST(Sha, FinalBitsAppendsTheTopBits) {
    const THashDescriptor* ds[] = {&SHA256Descriptor, &SHA512Descriptor};
    // Lengths that leave room for the length field and lengths that do not.
    for (const THashDescriptor* d : ds) {
        bool is512 = d == &SHA512Descriptor;
        // The partial byte also carries the padding's 1 bit, so it always costs one byte. With
        // SHA-256, 54 and 55 still leave room for the length while 63 spills into another block;
        // with SHA-512, 111 just fits while 119 and 127 spill.
        for (std::size_t n : {0u, 3u, 54u, 55u, 63u, 111u, 119u, 127u, 200u}) {
            std::string msg = RandomBytes(n, static_cast<unsigned>(n + 40));
            for (unsigned k = 1; k <= 7; ++k) {
                THashState s;
                d->InitProc(s);
                d->UpdateProc(s, msg.data(), msg.size());
                THashDigest out{};
                d->FinalBitsProc(s, out, 0xB5, k);
                EXPECT_EQ(Hex(out.data(), d->DigestSize), PaddedReference(is512, msg, 0xB5, k))
                    << d->AlgorithmName.Str() << " n=" << n << " k=" << k;
            }
            // No extra bits: the plain digest.
            for (unsigned k : {0u, 8u}) {
                THashState s;
                d->InitProc(s);
                d->UpdateProc(s, msg.data(), msg.size());
                THashDigest out{};
                // All bits of 0xFF are set, so taking even one would change the digest. k = 8 is
                // treated like 0 and does not append a whole byte.
                d->FinalBitsProc(s, out, 0xFF, k);
                EXPECT_EQ(Hex(out.data(), d->DigestSize), OpenSslHex(is512 ? EVP_sha512() : EVP_sha256(), msg));
            }
        }
    }
}

TEST(HashRegistry, AddsOnlyMatchingDescriptors) {
    ClearHashRegistry();
    for (std::uint32_t id = 0; id < HashRegistrySlots; ++id) EXPECT_EQ(FindHashDescriptor(id), nullptr);
    // Each altered copy differs from a valid descriptor in a single field, so its refusal points
    // to that field's check.
    THashDescriptor badSignature = SHA256Descriptor;
    badSignature.Signature = 0x1234;
    THashDescriptor badVersion = SHA256Descriptor;
    badVersion.Version = 0x00020001;
    THashDescriptor badSize = SHA256Descriptor;
    badSize.DescriptorSize = 99;
    THashDescriptor id19 = SHA256Descriptor;
    id19.AlgorithmId = 19;
    struct Case {
        std::uint32_t id;
        // The first two have an id that disagrees with the descriptor's own. id19 agrees with its
        // id, so it has to be refused for the number itself.
        const THashDescriptor* d;
    } refused[] = {{7, &SHA256Descriptor}, {5, &SHA512Descriptor}, {19, &id19}, {5, nullptr},
                   {5, &badSignature}, {5, &badVersion}, {5, &badSize}, {0xFFFFFFFFu, &SHA256Descriptor}};
    for (const Case& c : refused) {
        AddHashDescriptor(c.id, c.d);
        // Looks at every slot, so a descriptor stored under a different id than the one asked for
        // is caught too.
        for (std::uint32_t id = 0; id < HashRegistrySlots; ++id) EXPECT_EQ(FindHashDescriptor(id), nullptr) << c.id;
    }
    EXPECT_EQ(FindHashDescriptor(19), nullptr);
    RegisterSHA512();
    RegisterSHA256();
    EXPECT_EQ(FindHashDescriptor(5), &SHA256Descriptor);
    EXPECT_EQ(FindHashDescriptor(7), &SHA512Descriptor);
    EXPECT_EQ(HashRegistry[5], &SHA256Descriptor);
    ClearHashRegistry();
    EXPECT_EQ(FindHashDescriptor(5), nullptr);
    EXPECT_EQ(FindHashDescriptor(7), nullptr);
}

TEST(HashRegistry, DescriptorsDescribeTheirAlgorithms) {
    // Expected values per algorithm. lastArc is the one part of the object identifier in which the
    // two differ.
    struct Want {
        const THashDescriptor* d;
        std::uint16_t block, digest;
        std::uint32_t id;
        const char* name;
        std::int32_t lastArc;
        const EVP_MD* (*md)();
    } wants[] = {{&SHA256Descriptor, 64, 32, 5, "SHA256", 1, EVP_sha256},
                 {&SHA512Descriptor, 128, 64, 7, "SHA512", 3, EVP_sha512}};
    // The shared start of the object identifiers: 2.16.840.1.101.3.4.2 followed by 1 is SHA-256,
    // followed by 3 is SHA-512.
    const std::int32_t arcs[] = {2, 16, 840, 1, 101, 3, 4, 2};
    std::string data = RandomBytes(300, 9);
    for (const Want& w : wants) {
        const THashDescriptor& d = *w.d;
        EXPECT_EQ(d.Signature, 0x3D7A);
        EXPECT_EQ(d.DescriptorSize, 100);
        EXPECT_EQ(d.Version, 0x00020002u);
        EXPECT_EQ(d.BlockSize, w.block);
        EXPECT_EQ(d.DigestSize, w.digest);
        EXPECT_EQ(d.AlgorithmId, w.id);
        EXPECT_EQ(d.AlgorithmName.Str(), w.name);
        // Both names have 6 characters, and the 13 characters after them must be spaces.
        EXPECT_EQ(std::string(d.AlgorithmName.data + 6, 13), std::string(13, ' '));
        // Fatal on a mismatch, because the arc comparisons below rely on there being 9 entries.
        ASSERT_EQ(d.OidArcCount, 9u);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(d.OidArcs[i], arcs[i]);
        EXPECT_EQ(d.OidArcs[8], w.lastArc);
        for (std::uint8_t b : d.Reserved) EXPECT_EQ(b, 0);
        // Hashes through the descriptor's own pointers, which shows that they belong to the
        // algorithm its other fields describe.
        THashState s;
        d.InitProc(s);
        d.UpdateProc(s, data.data(), data.size());
        THashDigest out{};
        d.FinalProc(s, out);
        EXPECT_EQ(Hex(out.data(), d.DigestSize), OpenSslHex(w.md(), data));
    }
}

}  // namespace
