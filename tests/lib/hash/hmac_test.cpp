/*
 * Checks HMAC, PBKDF2, lookup of hashes by id and the block counter against published vectors,
 * against libcrypto and against the openssl command-line tool. The registry is global state that
 * HashById reads, so the fixture fills it before a test body runs and empties it afterwards. Mac
 * and Derive take a descriptor from that lookup, run the code under test and return lower-case
 * hex, which makes a mismatch readable and also exposes a wrong digest length. Contexts follow the
 * order HmacInit, HmacUpdate, HmacFinal, and HmacFinal is expected to leave the context zeroed.
 */
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lib/hash/hmac.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::CaptureCommand;
using testsupport::RandomBytes;

// Reads the bytes as unsigned, so both table indexes stay within 0 to 15 even for bytes of 0x80
// and above. The high half comes first: 0x0b gives "0b".
std::string Hex(const void* data, std::size_t n) {
    static const char* d = "0123456789abcdef";
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Takes two digits per step, so "00ff10" becomes the bytes 0, 255 and 16. The bound i + 1 drops an
// odd last digit, and std::stoi throws if a pair does not start with a hex digit.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class HmacTest : public ::testing::Test {
protected:
    // Clears before registering, so a slot left filled by an earlier test in the same process
    // cannot influence this one.
    void SetUp() override {
        ClearHashRegistry();
        RegisterSHA256();
        RegisterSHA512();
    }
    void TearDown() override { ClearHashRegistry(); }
};

// A null descriptor yields an empty string instead of a null dereference on DigestSize, so a
// failed HashById lookup shows up as a plain mismatch. DigestSize also trims the buffer both
// hashes share: 32 bytes for SHA-256, 64 for SHA-512.
std::string Mac(const THashDescriptor* d, const std::string& key, const std::string& data) {
    THmacContext ctx;
    HmacInit(ctx, d, key.data(), key.size());
    HmacUpdate(ctx, data.data(), data.size());
    THashDigest mac{};
    HmacFinal(ctx, mac);
    return Hex(mac.data(), d ? d->DigestSize : 0);
}

// The key length must not be negative, because it sizes the vector before Pbkdf2 sees it. Tests of
// bad lengths therefore call Pbkdf2 directly.
std::string Derive(const THashDescriptor* d, const std::string& pass, const std::string& salt, std::int32_t iter,
                   std::int64_t keyLen) {
    std::vector<std::uint8_t> key(static_cast<std::size_t>(keyLen));
    // EXPECT rather than ASSERT, since gtest's fatal assertions work only in functions returning
    // void. After a failure the hex comparison in the caller still runs.
    EXPECT_EQ(Pbkdf2(d, pass.data(), pass.size(), salt.data(), static_cast<std::int64_t>(salt.size()), iter,
                     key.data(), keyLen),
              kPbkdf2Done);
    return Hex(key.data(), key.size());
}

// One key and message with the expected MAC for both hashes, in lower-case hex as Mac returns it.
struct MacCase {
    std::string Key, Data, Sha256, Sha512;
};

// RFC 4231, test cases 1-4, 6 and 7 (case 6 and 7 keys are longer than a block).
TEST_F(HmacTest, Rfc4231Vectors) {
    // 131 bytes exceed both block sizes, 64 for SHA-256 and 128 for SHA-512, so one key takes the
    // hashed-key path in both.
    const std::string aa131(131, '\xaa');
    const MacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {aa131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {aa131,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    for (const MacCase& c : cases) {
        EXPECT_EQ(Mac(HashById(5), c.Key, c.Data), c.Sha256) << c.Data;
        EXPECT_EQ(Mac(HashById(7), c.Key, c.Data), c.Sha512) << c.Data;
    }
}

// Keys around the block size: exactly one block is used as it is, one
// byte more is hashed first (libcrypto does the same).
TEST_F(HmacTest, KeysAroundTheBlockSizeMatchLibcrypto) {
    const std::string data = RandomBytes(300, 9);
    // The lengths sit one below, at and one above each block size: 63, 64, 65 for SHA-256 and 127,
    // 128, 129 for SHA-512. 0 covers the empty key.
    for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
        std::string key = RandomBytes(n, static_cast<unsigned>(n + 1));
        for (auto [id, md] : {std::pair{5, EVP_sha256()}, std::pair{7, EVP_sha512()}}) {
            unsigned char out[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
                 data.size(), out, &len);
            // len is set by libcrypto, so a descriptor with a wrong DigestSize fails here through
            // strings of different length.
            EXPECT_EQ(Mac(HashById(id), key, data), Hex(out, len)) << "id " << id << " key " << n;
        }
    }
}

TEST_F(HmacTest, UpdatesInPiecesGiveTheSameMac) {
    const std::string key = "secret", data = RandomBytes(1000, 3);
    THmacContext ctx;
    HmacInit(ctx, HashById(7), key.data(), key.size());
    // 37 does not divide the 128-byte block, so pieces straddle block borders: the fourth covers
    // bytes 111 to 147. After 27 full pieces 999 bytes are done, and std::min cuts the last one to
    // 1 byte.
    for (std::size_t off = 0; off < data.size(); off += 37) HmacUpdate(ctx, data.data() + off, std::min<std::size_t>(37, data.size() - off));
    THashDigest mac{};
    HmacFinal(ctx, mac);
    EXPECT_EQ(Hex(mac.data(), 64), Mac(HashById(7), key, data));
    // The key pad does not outlive the MAC.
    THmacContext zero;
    // memset rather than an initializer, because memcmp below also compares padding bytes, which
    // an initializer need not clear.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST_F(HmacTest, NoDescriptorLeavesEverythingZero) {
    THmacContext ctx;
    // The non-zero fill proves that the zeros found below were written by HmacInit and were not
    // there by chance.
    std::memset(&ctx, 0x55, sizeof ctx);
    HmacInit(ctx, nullptr, "k", 1);
    THmacContext zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
    // The context now holds no descriptor, so update and final have no hash to run. The 0x11 fill
    // shows whether HmacFinal touched the caller's buffer.
    HmacUpdate(ctx, "data", 4);
    THashDigest mac{};
    mac.fill(0x11);
    HmacFinal(ctx, mac);
    EXPECT_EQ(mac[0], 0x11);
}

TEST_F(HmacTest, HashByIdFindsOnlyRegisteredSignedDescriptors) {
    EXPECT_EQ(HashById(7), &SHA512Descriptor);
    EXPECT_EQ(HashById(5), &SHA256Descriptor);
    // Neither Register call in SetUp provides a descriptor for -1, 19 or 3, and the lookup has to
    // answer null instead of reading a wrong slot.
    EXPECT_EQ(HashById(-1), nullptr);
    EXPECT_EQ(HashById(19), nullptr);
    EXPECT_EQ(HashById(3), nullptr);
    // The updater registers SHA-512 only.
    ClearHashRegistry();
    RegisterSHA512();
    EXPECT_EQ(HashById(5), nullptr);
    EXPECT_EQ(HashById(7), &SHA512Descriptor);
    // A slot holding a descriptor of another id or without the signature.
    HashRegistry[4] = &SHA512Descriptor;
    // The slot was written directly, bypassing AddHashDescriptor. The descriptor in it carries id
    // 7, so a lookup of 4 must notice the disagreement.
    EXPECT_EQ(HashById(4), nullptr);
    // A copy that keeps id 7 and differs only in its signature, so the null result can come from
    // nothing else.
    THashDescriptor unsigned512 = SHA512Descriptor;
    unsigned512.Signature = 0;
    HashRegistry[7] = &unsigned512;
    EXPECT_EQ(HashById(7), nullptr);
    // Removes the pointer to the local unsigned512 before that object goes out of scope; TearDown
    // runs only after the body has ended.
    ClearHashRegistry();
}

TEST_F(HmacTest, HashBufferMatchesTheOneCallDigest) {
    const std::string data = RandomBytes(333, 5);
    THashDigest d{};
    HashBuffer(HashById(7), d, data.data(), data.size());
    TSHA512Digest e{};
    SHA512Digest(e, data.data(), data.size());
    EXPECT_EQ(Hex(d.data(), 64), Hex(e.data(), 64));
    // Starts as zeros and must still be zeros after the call with a null descriptor.
    THashDigest untouched{};
    HashBuffer(nullptr, untouched, data.data(), data.size());
    EXPECT_EQ(untouched, THashDigest{});
}

// The counter is big-endian: 0,0,0,255 is 255 and becomes 256, stored as 0,0,1,0. Four bytes of
// 255 wrap round to zero. No registry is needed, hence no fixture.
TEST(HmacCounter, CarriesFromTheLastByte) {
    std::uint8_t c[4] = {0, 0, 0, 255};
    IncrementBlockCounter(c);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{0, 0, 1, 0}));
    std::uint8_t d[4] = {0, 0, 0, 0};
    IncrementBlockCounter(d);
    EXPECT_EQ(std::vector<int>(d, d + 4), (std::vector<int>{0, 0, 0, 1}));
    std::uint8_t e[4] = {255, 255, 255, 255};
    IncrementBlockCounter(e);
    EXPECT_EQ(std::vector<int>(e, e + 4), (std::vector<int>{0, 0, 0, 0}));
}

// KeyLen counts bytes, so Key holds twice as many hex digits.
struct KdfCase {
    int Id;
    std::string Pass, Salt;
    std::int32_t Iter;
    std::int64_t KeyLen;
    std::string Key;
};

// RFC 6070's inputs over SHA-256 and SHA-512; several key lengths give
// one block, two blocks and a cut last block.
TEST_F(HmacTest, Pbkdf2Vectors) {
    // For 40 bytes SHA-256 uses a full 32-byte block plus 8 bytes of a second, while SHA-512 cuts
    // its first 64-byte block. The 20-byte case is the start of the 64-byte key with the same
    // inputs, as the requested length does not alter the bytes before the cut.
    const KdfCase cases[] = {
        {5, "password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {5, "password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {5, "password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        {5, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {7, "password", "salt", 1, 64,
         "86cff7b7f77d5e3452f8e63828e56c1cd1c50c9369815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"},
        {7, "password", "salt", 2, 64,
         "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53cf76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e"},
        {7, "password", "salt", 4096, 64,
         "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5"},
        {7, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71115b59f9e60cd953"},
        {7, "password", "salt", 1, 20, "86cff7b7f77d5e3452f8e63828e56c1cd1c50c93"},
    };
    for (const KdfCase& c : cases)
        EXPECT_EQ(Derive(HashById(c.Id), c.Pass, c.Salt, c.Iter, c.KeyLen), c.Key) << c.Id << " " << c.Iter;
}

TEST_F(HmacTest, Pbkdf2MatchesLibcryptoOverSeveralBlocks) {
    // Blocks are 64 bytes here: 63 cuts the first, 65 needs a second for a single byte, 128 fills
    // two exactly, and 150 takes 22 bytes from a third.
    for (std::int64_t keyLen : {1, 63, 64, 65, 128, 150}) {
        const std::string pass = RandomBytes(64, static_cast<unsigned>(keyLen));
        const std::string salt = RandomBytes(32, static_cast<unsigned>(keyLen + 100));
        std::vector<unsigned char> want(static_cast<std::size_t>(keyLen));
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()),
                                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                    7, EVP_sha512(), static_cast<int>(keyLen), want.data()),
                  1);
        EXPECT_EQ(Derive(HashById(7), pass, salt, 7, keyLen), Hex(want.data(), want.size())) << keyLen;
    }
}

// The command-line tool a sysop would check with.
TEST_F(HmacTest, MatchesTheOpensslTool) {
    std::string kdf = CaptureCommand(
        "openssl kdf -keylen 100 -kdfopt digest:SHA512 -kdfopt pass:tavrin -kdfopt hexsalt:00ff10 -kdfopt iter:1000 "
        "PBKDF2 2>&1");
    std::string want;
    // Keeps only the hex digits and lower-cases them, so separators and line ends in the tool's
    // output do not matter.
    for (char c : kdf)
        if (std::isxdigit(static_cast<unsigned char>(c))) want += static_cast<char>(std::tolower(c));
    // 100 bytes make 200 digits. The check comes first because an error message also contains
    // letters from a to f, which the filter would keep.
    ASSERT_EQ(want.size(), 200u) << "openssl kdf gave: " << kdf;
    // The salt begins with a zero byte, so it has to travel with its length and not as a C string.
    std::string salt = Unhex("00ff10");
    EXPECT_EQ(Derive(HashById(7), "tavrin", salt, 1000, 100), want);

    testsupport::TempDir dir;
    const std::string data = RandomBytes(500, 77);
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "data", data));
    // The hex key 6b6579 is the ASCII text "key" that is passed to Mac below.
    std::string mac = CaptureCommand("openssl mac -digest SHA512 -macopt hexkey:6b6579 -in '" + (dir / "data") +
                                     "' HMAC 2>&1");
    std::string wantMac;
    for (char c : mac)
        if (std::isxdigit(static_cast<unsigned char>(c))) wantMac += static_cast<char>(std::tolower(c));
    ASSERT_EQ(wantMac.size(), 128u) << "openssl mac gave: " << mac;
    EXPECT_EQ(Mac(HashById(7), "key", data), wantMac);
}

TEST_F(HmacTest, Pbkdf2RefusesBadArgumentsAndWritesNothing) {
    const THashDescriptor* d = HashById(7);
    std::uint8_t key[64];
    // Refills the shared buffer before each call, so a byte that is no longer 0xEE was written by
    // the latest call.
    auto run = [&](const THashDescriptor* desc, const void* pass, std::size_t passLen, const void* salt,
                   std::int64_t saltLen, std::int32_t iter, std::int64_t keyLen) {
        std::memset(key, 0xEE, sizeof key);
        return Pbkdf2(desc, pass, passLen, salt, saltLen, iter, key, keyLen);
    };
    EXPECT_EQ(run(nullptr, "p", 1, "s", 1, 1, 64), kPbkdf2NoDescriptor);
    // Altered copies leave the global descriptor intact. Digest sizes 0 and 65 lie just outside
    // the range 1 to 64, and an oversized block is reported with the same code.
    THashDescriptor noDigest = SHA512Descriptor;
    noDigest.DigestSize = 0;
    EXPECT_EQ(run(&noDigest, "p", 1, "s", 1, 1, 64), kPbkdf2BadDigestSize);
    THashDescriptor tooBig = SHA512Descriptor;
    tooBig.DigestSize = 65;
    EXPECT_EQ(run(&tooBig, "p", 1, "s", 1, 1, 64), kPbkdf2BadDigestSize);
    THashDescriptor hugeBlock = SHA512Descriptor;
    hugeBlock.BlockSize = 145;
    EXPECT_EQ(run(&hugeBlock, "p", 1, "s", 1, 1, 64), kPbkdf2BadDigestSize);
    // A null pointer is refused only together with a non-zero length; null with length 0 counts as
    // empty input and succeeds further down.
    EXPECT_EQ(run(d, nullptr, 1, "s", 1, 1, 64), kPbkdf2MissingInput);
    EXPECT_EQ(run(d, "p", 1, nullptr, 1, 1, 64), kPbkdf2MissingInput);
    // A key that would not depend on the password, and negative lengths.
    EXPECT_EQ(run(d, "p", 1, "s", 1, 0, 64), kPbkdf2BadArgument);
    EXPECT_EQ(run(d, "p", 1, "s", 1, -5, 64), kPbkdf2BadArgument);
    EXPECT_EQ(run(d, "p", 1, "s", -1, 1, 64), kPbkdf2BadArgument);
    EXPECT_EQ(run(d, "p", 1, "s", 1, 1, -1), kPbkdf2BadArgument);
    // run refills the buffer each time, so this looks at what the call with key length -1 left
    // behind.
    for (std::uint8_t b : key) EXPECT_EQ(b, 0xEE);
    // A key length of 0 writes nothing and is done; so are empty inputs.
    EXPECT_EQ(run(d, "p", 1, "s", 1, 1, 0), kPbkdf2Done);
    EXPECT_EQ(key[0], 0xEE);
    EXPECT_EQ(run(d, nullptr, 0, nullptr, 0, 1, 64), kPbkdf2Done);
    EXPECT_NE(key[0], 0xEE);
}

// The text form gets no password length, and its result must equal that of an explicit length of
// 8. The salt still comes with its length in both.
TEST_F(HmacTest, Pbkdf2TextUsesTheCharacters) {
    std::uint8_t a[64], b[64];
    ASSERT_EQ(Pbkdf2Text(HashById(7), "password", "salt", 4, 2, a, 64), kPbkdf2Done);
    ASSERT_EQ(Pbkdf2(HashById(7), "password", 8, "salt", 4, 2, b, 64), kPbkdf2Done);
    EXPECT_EQ(Hex(a, 64), Hex(b, 64));
}

}  // namespace
