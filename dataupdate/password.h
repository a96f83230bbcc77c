#pragma once
// The 101-byte password field of a user record (RecUser.Password).
#include <cstdint>
#include <string_view>

inline constexpr std::size_t kPasswordFieldSize = 101;
// Longest text of a type 0 or 1 field.
inline constexpr std::size_t kPasswordTextMax = 100;

// Fills `field` for type 0 (text upper-cased), 1 (text as given; both cut
// at 100 characters) or 2 (iteration count, 32 salt bytes from the
// operating system's generator and the PBKDF2-HMAC-SHA-512 key of the
// text's SHA-512 digest; SHA-512 must be registered). False, with the field
// unchanged, for another type or when type 2 cannot be built (no random
// bytes, no SHA-512, an iteration count below 1).
bool BuildPasswordField(std::uint8_t type, std::string_view text, std::uint8_t field[kPasswordFieldSize],
                        std::int32_t iterations);
