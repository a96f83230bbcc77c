#include "bbs/qwk/qwkformat.h"

#include "lib/text/strings.h"

std::uint64_t QwkBlockCount(std::uint64_t textBytes) {
    return textBytes / kQwkBlockSize + (textBytes % kQwkBlockSize == 0 ? 1 : 2);
}

std::uint32_t QwkParseBlockCount(const char (&field)[6]) {
    std::uint32_t value = 0;
    bool digits = false;
    for (char c : field) {
        if (c == ' ') continue;
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        digits = true;
    }
    return digits ? value : 0;
}

std::array<std::uint8_t, 4> MbfSingle(std::uint32_t n) {
    std::array<std::uint8_t, 4> out{0, 0, 0, 0};
    if (n == 0) return out;
    // Exponent 152 for a number whose top bit is bit 23; a larger number
    // (a message file of 2 GB or more) loses its lowest bits.
    int shifts = 0;
    while (n >= 0x1000000) {
        n >>= 1;
        --shifts;
    }
    while ((n & 0x800000) == 0) {
        n <<= 1;
        ++shifts;
    }
    n &= 0x7FFFFF;  // the implied leading 1; bit 23 is the sign, 0
    out[0] = static_cast<std::uint8_t>(n & 0xFF);
    out[1] = static_cast<std::uint8_t>((n >> 8) & 0xFF);
    out[2] = static_cast<std::uint8_t>((n >> 16) & 0xFF);
    out[3] = static_cast<std::uint8_t>(152 - shifts);
    return out;
}

std::string QwkIndexFileName(std::uint16_t conference) {
    std::string number = NumToStr(conference);
    if (conference < 1000) number = PadLeft(number, 3, '0');
    return number + ".ndx";
}

DateTime QwkHeaderDate(const RecQwkHeader& header) {
    return DateTextToDateTime(QwkFieldText(header.Date) + " " + QwkFieldText(header.Time));
}
