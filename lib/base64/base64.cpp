/*
 * Converts bytes to base64 text and back by shifting them through a small bit accumulator, which
 * is masked after each step to the bits not yet put out.
 */
#include "lib/base64/base64.h"

#include <cstdint>

std::string Base64Encode(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : data) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += Base64Alphabet[(acc >> bits) & 0x3F];
        }
        acc &= (1u << bits) - 1;
    }
    // One or two bytes are left over, and their last bits are padded with zeros on the right. "Ma"
    // puts out T and W and keeps the bits 0001; shifted by two they make 4, an E, so the result is
    // "TWE=".
    if (bits == 2) {
        out += Base64Alphabet[(acc << 4) & 0x3F];
        out += "==";
    } else if (bits == 4) {
        out += Base64Alphabet[(acc << 2) & 0x3F];
        out += '=';
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    static const auto kValues = [] {
        struct Table { signed char v[256]; } t{};
        for (auto& v : t.v) v = -1;
        for (std::size_t i = 0; i < Base64Alphabet.size(); ++i)
            t.v[static_cast<unsigned char>(Base64Alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        int v = kValues.v[c];
        // The table holds -1 for characters outside the alphabet, so in "TWE=" the "=" ends the
        // loop after "Ma".
        if (v < 0) break;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
        acc &= (1u << bits) - 1;
    }
    return out;
}
