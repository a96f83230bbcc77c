/*
 * Checks the 101-byte password field that BuildPasswordField fills: a type byte, then either the
 * text itself or an iteration count, a salt and a derived key. The fixture registers SHA-512
 * before each test and clears the hash registry afterwards, so type 2 finds its digest unless a
 * test takes it away. Type 2 is checked against a key that libcrypto derives with the salt read
 * back from the field.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>

#include "bbs/data/records.h"
#include "dataupdate/password.h"
#include "lib/hash/hmac.h"

namespace {

class PasswordFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearHashRegistry();
        RegisterSHA512();
    }
    void TearDown() override { ClearHashRegistry(); }
    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(field), sizeof field); }
    std::uint8_t field[kPasswordFieldSize];
};

TEST_F(PasswordFieldTest, TypesZeroAndOneStoreTheTextBehindTheTypeByte) {
    // The filler shows that the bytes behind the text are zeroed too: 1 type byte, 6 characters
    // and 94 zeros make 101. Letters are upper-cased, while 0x84 stays as it is.
    std::memset(field, 0x77, sizeof field);
    ASSERT_TRUE(BuildPasswordField(0, "abc\x84z9", field, 1000));
    EXPECT_EQ(Bytes(), std::string("\0ABC\x84Z9", 7) + std::string(94, '\0'));
    ASSERT_TRUE(BuildPasswordField(1, "abc", field, 1000));
    EXPECT_EQ(Bytes(), std::string("\x01" "abc", 4) + std::string(97, '\0'));
    // At most 100 characters: the field ends at offset 100.
    ASSERT_TRUE(BuildPasswordField(1, std::string(150, 'q'), field, 1000));
    EXPECT_EQ(Bytes(), "\x01" + std::string(100, 'q'));
}

TEST_F(PasswordFieldTest, AnotherTypeLeavesTheFieldAlone) {
    std::memset(field, 0x77, sizeof field);
    EXPECT_FALSE(BuildPasswordField(3, "abc", field, 1000));
    EXPECT_EQ(Bytes(), std::string(101, '\x77'));
}

TEST_F(PasswordFieldTest, TypeTwoHoldsCountSaltAndTheKeyOfTheDigest) {
    ASSERT_TRUE(BuildPasswordField(2, "Secret", field, 1000));
    EXPECT_EQ(field[0], 2);
    std::int32_t iter = 0;
    std::memcpy(&iter, field + kPasswordIterOffset, 4);
    EXPECT_EQ(iter, 1000);
    // The key is PBKDF2-HMAC-SHA-512 of the text's SHA-512 digest, as
    // libcrypto computes it.
    unsigned char digest[64];
    SHA512(reinterpret_cast<const unsigned char*>("Secret"), 6, digest);
    unsigned char want[64];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(digest), 64, field + kPasswordSaltOffset, 32, 1000,
                                EVP_sha512(), 64, want),
              1);
    EXPECT_EQ(std::memcmp(field + kPasswordKeyOffset, want, 64), 0);

    std::uint8_t again[kPasswordFieldSize];
    // The same text and count must give a new salt, and with it another key.
    ASSERT_TRUE(BuildPasswordField(2, "Secret", again, 1000));
    EXPECT_EQ(again[0], 2);
    EXPECT_NE(std::memcmp(again + kPasswordSaltOffset, field + kPasswordSaltOffset, 32), 0);
    EXPECT_NE(std::memcmp(again + kPasswordKeyOffset, field + kPasswordKeyOffset, 64), 0);
}

TEST_F(PasswordFieldTest, TypeTwoNeedsSha512AndAPositiveCount) {
    std::memset(field, 0x77, sizeof field);
    // The count is refused while SHA-512 is still registered, so each of the two calls has just
    // one reason to fail.
    EXPECT_FALSE(BuildPasswordField(2, "x", field, 0));
    ClearHashRegistry();
    EXPECT_FALSE(BuildPasswordField(2, "x", field, 1000));
    EXPECT_EQ(Bytes(), std::string(101, '\x77'));
}

}  // namespace
