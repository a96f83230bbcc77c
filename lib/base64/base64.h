#pragma once
// RFC 4648 base64 with the standard alphabet, no line breaks.
#include <string>
#include <string_view>

inline constexpr std::string_view Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Padded with "=" or "==".
std::string Base64Encode(std::string_view data);
// Stops at the first character outside the alphabet ("=", CR, LF, blank,
// anything else); left-over bits below eight are dropped.
std::string Base64Decode(std::string_view text);
