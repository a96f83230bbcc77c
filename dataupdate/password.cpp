/*
 * Builds the fixed-size password field of a user record in one of three forms, chosen by the type
 * that is stored in its first byte. The two text forms share StoreText; the third derives a key
 * from the text and a random salt, and touches the field only when every step that can fail has
 * succeeded.
 */
#include "dataupdate/password.h"

#include <algorithm>
#include <cstring>

#include "bbs/data/records.h"
#include "lib/hash/hmac.h"
#include "lib/platform/random.h"
#include "lib/text/strings.h"

static_assert(sizeof(RecUser::Password) == kPasswordFieldSize);
// The key is the last part of the field, so a changed key size or offset stops the build instead
// of writing past the end.
static_assert(kPasswordKeyOffset + kPasswordKeySize == kPasswordFieldSize);

namespace {

void Wipe(void* p, std::size_t n) {
    // Writes through a volatile pointer must be carried out, so clearing a buffer that is not read
    // again is not optimized away.
    volatile auto* v = static_cast<volatile std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

void StoreText(std::uint8_t type, std::string_view text, std::uint8_t field[kPasswordFieldSize]) {
    // Clears the rest of a longer earlier password. A text of 100 characters fills the field to
    // its last byte, leaving no zero behind it.
    std::memset(field, 0, kPasswordFieldSize);
    field[0] = type;
    std::memcpy(field + 1, text.data(), std::min(text.size(), kPasswordTextMax));
}

}  // namespace

bool BuildPasswordField(std::uint8_t type, std::string_view text, std::uint8_t field[kPasswordFieldSize],
                        std::int32_t iterations) {
    switch (type) {
        case kPasswordTypeUpper:
            StoreText(type, UpperStr(text), field);
            return true;
        case kPasswordTypePlain:
            StoreText(type, text, field);
            return true;
        case kPasswordTypePbkdf2: {
            const THashDescriptor* sha512 = HashById(HashIdSHA512);
            if (!sha512 || iterations < 1) return false;
            std::uint8_t salt[kPasswordSaltSize];
            if (!OsRandomBytes(salt, sizeof salt)) return false;
            TSHA512Digest digest{};
            SHA512Digest(digest, text.data(), text.size());
            std::uint8_t key[kPasswordKeySize];
            std::uint16_t r = Pbkdf2(sha512, digest.data(), digest.size(), salt, sizeof salt, iterations, key,
                                     sizeof key);
            Wipe(digest.data(), digest.size());
            if (r != kPbkdf2Done) return false;
            std::memset(field, 0, kPasswordFieldSize);
            field[0] = type;
            // Lowest byte first whatever the machine's byte order: 1000, or 0x3E8, is stored as E8
            // 03 00 00.
            for (std::size_t i = 0; i < 4; ++i)
                field[kPasswordIterOffset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(iterations) >> (8 * i));
            std::memcpy(field + kPasswordSaltOffset, salt, sizeof salt);
            std::memcpy(field + kPasswordKeyOffset, key, sizeof key);
            Wipe(key, sizeof key);
            return true;
        }
        default:
            return false;
    }
}
