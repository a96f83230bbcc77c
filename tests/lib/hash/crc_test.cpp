/*
 * Compares the CRC-32 and CRC-64 routines with independent calculations: zlib for the first and a
 * bit-by-bit version written here for the second. Both checksums start with all ones and are
 * returned without the final inversion, which is why a result can be passed back in as the start
 * value for the next piece. Lengths and start offsets are varied to reach whole eight-byte steps
 * as well as the remainders. Fixed values pin the results for known and empty input and some table
 * entries.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

#include "lib/hash/crc.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::RandomBytes;

// zlib's CRC-32 inverts at both ends; ours keeps the raw register.
std::uint32_t ZlibRaw(const std::string& s) {
    // Undoes zlib's final inversion: for "123456789" zlib gives 0xCBF43926, and the complement is
    // 0x340BC6D9.
    return ~static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Bitwise CRC-64 from the polynomial $AD93D23594C935A9 as written, worked
// MSB first over bit-reversed bytes (which is what a reflected CRC is).
std::uint64_t Reverse64(std::uint64_t v) {
    // Bit i moves to bit 63 - i, so 1 becomes the top bit.
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
    return r;
}
// The same for one byte: 0x01 becomes 0x80.
std::uint8_t Reverse8(std::uint8_t v) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= static_cast<std::uint8_t>(((v >> i) & 1) << (7 - i));
    return r;
}
std::uint64_t Crc64Reference(const std::string& s) {
    const std::uint64_t poly = 0xAD93D23594C935A9ull;
    std::uint64_t reg = ~std::uint64_t{0};
    for (unsigned char c : s) {
        // The mirrored byte enters at the top, where the bits are shifted out.
        reg ^= static_cast<std::uint64_t>(Reverse8(c)) << 56;
        // When the bit shifted out is 1 the polynomial is applied. The test looks at the top bit
        // before the shift, which would lose it.
        for (int k = 0; k < 8; ++k) reg = (reg & (1ull << 63)) ? (reg << 1) ^ poly : (reg << 1);
    }
    // Mirrors the register back into the reflected form. No inversion follows, so empty input
    // gives all ones.
    return Reverse64(reg);
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(Crc32String("123456789"), 0x340BC6D9u);
    EXPECT_EQ(~Crc32String("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32String(""), 0xFFFFFFFFu);
}

TEST(Crc32, MatchesZlibUninverted) {
    for (std::size_t n : {1u, 2u, 7u, 8u, 9u, 100u, 255u}) {
        std::string s = RandomBytes(n, static_cast<unsigned>(n));
        EXPECT_EQ(Crc32String(s), ZlibRaw(s)) << n;
        std::uint32_t crc = 0xFFFFFFFFu;
        // Feeding single bytes must end in the same register as the call for the whole text.
        for (unsigned char c : s) crc = Crc32Byte(c, crc);
        EXPECT_EQ(crc, ZlibRaw(s)) << n;
    }
    std::string big = RandomBytes(100000, 7);
    EXPECT_EQ(Crc32Buffer(0xFFFFFFFFu, big.data(), big.size()), ZlibRaw(big));
    // Chaining over two halves is the CRC of the whole.
    std::uint32_t half = Crc32Buffer(0xFFFFFFFFu, big.data(), 33333);
    // This works because the register is not inverted at either end; a finished zlib value could
    // not be passed on like this.
    EXPECT_EQ(Crc32Buffer(half, big.data() + 33333, big.size() - 33333), ZlibRaw(big));
}

TEST(Crc32, ShortTextCountsFirst255Bytes) {
    std::string s = RandomBytes(300, 3);
    // The last 45 of the 300 bytes do not count.
    EXPECT_EQ(Crc32String(s), ZlibRaw(s.substr(0, 255)));
}

TEST(Crc32, Files) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "nine", "123456789"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "empty", ""));
    // Spans several 16384-byte blocks and ends in a partial one.
    std::string big = RandomBytes(3 * 16384 + 17, 11);
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "big", big));
    // Exactly two blocks: after the last full one there is nothing left to read, and that must not
    // alter the result.
    std::string exact = RandomBytes(2 * 16384, 12);
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "exact", exact));

    EXPECT_EQ(Crc32File(dir / "nine"), Crc32String("123456789"));
    EXPECT_EQ(Crc32File(dir / "empty"), 0xFFFFFFFFu);
    // A missing file gives the same value as an empty one, so callers cannot tell them apart by
    // the result.
    EXPECT_EQ(Crc32File(dir / "missing"), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32File(dir / "big"), ZlibRaw(big));
    EXPECT_EQ(Crc32File(dir / "exact"), ZlibRaw(exact));
    EXPECT_EQ(Crc32File(dir.Path()), 0xFFFFFFFFu);  // a directory has no bytes to read
}

TEST(Crc64, KnownValues) {
    EXPECT_EQ(Crc64String("123456789"), 0xCAA717168609F281ull);
    EXPECT_EQ(Crc64Reference("123456789"), 0xCAA717168609F281ull);
    EXPECT_EQ(Crc64String(""), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(Crc64AnsiString(""), 0xFFFFFFFFFFFFFFFFull);
    // A null buffer gives all ones, whatever start value and length are passed.
    EXPECT_EQ(Crc64Buffer(0x1234, nullptr, 10), 0xFFFFFFFFFFFFFFFFull);
}

TEST(Crc64, TableMatchesBitwiseReference) {
    // Every length from 0 to 40 walks the eight-byte steps and each remainder.
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string s = RandomBytes(n, static_cast<unsigned>(100 + n));
        EXPECT_EQ(Crc64AnsiString(s), Crc64Reference(s)) << n;
    }
    std::string big = RandomBytes(70001, 5);
    EXPECT_EQ(Crc64AnsiString(big), Crc64Reference(big));
    // 12345 is 8 * 1543 + 1, so the first piece ends with a single byte outside the eight-byte
    // steps and the second starts at an odd offset.
    std::uint64_t part = Crc64Buffer(~0ull, big.data(), 12345);
    EXPECT_EQ(Crc64Buffer(part, big.data() + 12345, big.size() - 12345), Crc64Reference(big));
}

TEST(Crc64, ShortAndLongTextAgreeUpTo255) {
    for (std::size_t n : {0u, 1u, 200u, 255u}) {
        std::string s = RandomBytes(n, static_cast<unsigned>(n + 9));
        EXPECT_EQ(Crc64String(s), Crc64AnsiString(s)) << n;
    }
    // 256 is the first length at which the two differ: Crc64String stops after 255 bytes,
    // Crc64AnsiString takes them all.
    std::string longer = RandomBytes(256, 77);
    EXPECT_EQ(Crc64String(longer), Crc64Reference(longer.substr(0, 255)));
    EXPECT_EQ(Crc64AnsiString(longer), Crc64Reference(longer));
}

TEST(CrcTables, FirstEntries) {
    EXPECT_EQ(Crc32Table[0], 0u);
    EXPECT_EQ(Crc32Table[1], 0x77073096u);
    EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
    EXPECT_EQ(Crc64Table[0], 0u);
    // In a reflected table, entry 128 is the bit-reversed polynomial itself: 0xAD93D23594C935A9
    // read backwards is this value.
    EXPECT_EQ(Crc64Table[128], 0x95AC9329AC4BC9B5ull);
}

TEST(Crc32, EveryLengthAndAlignment) {
    const std::string data = RandomBytes(64, 99);
    // Eight neighbouring start addresses cover each position within an eight-byte word, and at + n
    // stays within the 64 bytes of data.
    for (std::size_t at = 0; at < 8; ++at)
        for (std::size_t n = 0; at + n <= 48; ++n) {
            const std::string part = data.substr(at, n);
            EXPECT_EQ(Crc32Buffer(0xFFFFFFFFu, data.data() + at, n), ZlibRaw(part)) << at << " " << n;
        }
}

}  // namespace
