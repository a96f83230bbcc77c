#pragma once
// Table-driven CRC-32 (reflected $EDB88320) and CRC-64 (reflected
// $95AC9329AC4BC9B5). Neither applies a final inversion: the stored
// values (JAM names, .dfx index, string-list keys) are the raw register.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern const std::array<std::uint32_t, 256> Crc32Table;
extern const std::array<std::uint64_t, 256> Crc64Table;

// One step of the CRC-32 register.
std::uint32_t Crc32Byte(std::uint8_t byte, std::uint32_t crc);
// From $FFFFFFFF over the bytes, no final inversion. A short text: only
// the first 255 bytes count.
std::uint32_t Crc32String(std::string_view text);
// Continues a CRC-32 register over a buffer (Crc32String starts it at $FFFFFFFF).
std::uint32_t Crc32Buffer(std::uint32_t crc, const void* buffer, std::size_t length);
// Over the bytes of a file; $FFFFFFFF when it cannot be opened (as for an
// empty file). LastIoError is left alone.
std::uint32_t Crc32File(const std::string& fileName);

// Continues a CRC-64 register over a buffer; a null buffer gives all ones.
std::uint64_t Crc64Buffer(std::uint64_t crc, const void* buffer, std::size_t length);
// From all ones over the bytes, no final xor; first 255 bytes only.
std::uint64_t Crc64String(std::string_view text);
// Same over a text of any length.
std::uint64_t Crc64AnsiString(std::string_view text);
