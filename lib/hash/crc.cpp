#include "lib/hash/crc.h"

#include <array>
#include <vector>

#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"

namespace {

template <typename T, T Poly>
constexpr std::array<T, 256> MakeTable() {
    std::array<T, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        T c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ Poly : (c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr auto kCrc32 = MakeTable<std::uint32_t, 0xEDB88320u>();
constexpr auto kCrc64 = MakeTable<std::uint64_t, 0x95AC9329AC4BC9B5ull>();

// Slicing by eight over long buffers (packet and message texts): table k
// is the register after a byte followed by k zero bytes, so eight bytes
// take eight independent lookups instead of a chain of eight.
template <typename T>
using Slices = std::array<std::array<T, 256>, 8>;
template <typename T>
constexpr Slices<T> MakeSlices(const std::array<T, 256>& table) {
    Slices<T> t{};
    t[0] = table;
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ table[t[k - 1][i] & 0xFF];
    return t;
}
constexpr Slices<std::uint32_t> kCrc32Slices = MakeSlices(kCrc32);
constexpr Slices<std::uint64_t> kCrc64Slices = MakeSlices(kCrc64);

std::uint32_t Load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A short text holds at most 255 characters.
constexpr std::size_t kShortTextMax = 255;

}  // namespace

const std::array<std::uint32_t, 256> Crc32Table = kCrc32;
const std::array<std::uint64_t, 256> Crc64Table = kCrc64;

std::uint32_t Crc32Byte(std::uint8_t byte, std::uint32_t crc) {
    return (crc >> 8) ^ kCrc32[(crc ^ byte) & 0xFF];
}

std::uint32_t Crc32Buffer(std::uint32_t crc, const void* buffer, std::size_t length) {
    if (!buffer) return crc;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    const auto& t = kCrc32Slices;
    for (; length >= 8; p += 8, length -= 8) {
        const std::uint32_t lo = Load32(p) ^ crc;
        const std::uint32_t hi = Load32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrc32[(crc ^ p[i]) & 0xFF];
    return crc;
}

std::uint32_t Crc32String(std::string_view text) {
    if (text.size() > kShortTextMax) text = text.substr(0, kShortTextMax);
    return Crc32Buffer(0xFFFFFFFFu, text.data(), text.size());
}

std::uint32_t Crc32File(const std::string& fileName) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // Through the file layer: the name is found regardless of case, and a
    // FIFO or device never blocks the run.
    FileHandle f;
    if (FsOpen(f, fileName, 1, AccessReadShared, FsOpenHow::Existing) != IoOk) return crc;
    std::vector<unsigned char> block(16384);
    for (;;) {
        std::size_t n = 0;
        if (FsRead(f, block.data(), block.size(), n) != IoOk) break;
        crc = Crc32Buffer(crc, block.data(), n);
        if (n < block.size()) break;
    }
    FsClose(f);
    return crc;
}

std::uint64_t Crc64Buffer(std::uint64_t crc, const void* buffer, std::size_t length) {
    if (!buffer) return ~std::uint64_t{0};
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    const auto& t = kCrc64Slices;
    for (; length >= 8; p += 8, length -= 8) {
        const std::uint64_t v = (static_cast<std::uint64_t>(Load32(p + 4)) << 32 | Load32(p)) ^ crc;
        crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^
              t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
    }
    for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrc64[(crc ^ p[i]) & 0xFF];
    return crc;
}

std::uint64_t Crc64String(std::string_view text) {
    if (text.size() > kShortTextMax) text = text.substr(0, kShortTextMax);
    return Crc64AnsiString(text);
}

std::uint64_t Crc64AnsiString(std::string_view text) {
    // An empty view may carry a null pointer; that is still the empty text.
    static const char kEmpty = 0;
    return Crc64Buffer(~std::uint64_t{0}, text.empty() ? &kEmpty : text.data(), text.size());
}
