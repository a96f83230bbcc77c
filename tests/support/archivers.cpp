/*
 * Produces the data that archive tests work on: archiver records, their data file, and small ZIP
 * and LZH archives built in memory without a packing program. Members are stored uncompressed with
 * one constant time stamp, so equal input gives equal bytes. Both builders append little-endian
 * fields through Put16 and Put32 and compute the checksums that unpackers verify.
 */
#include "tests/support/archivers.h"

#include <cstring>

#include "tests/support/tempdir.h"

namespace testsupport {

namespace {

// The standard ZIP checksum, one bit at a time: the register starts as all ones and is inverted at
// the end.
std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The CRC-16 of LZH files (reflected $A001, start 0).
std::uint16_t Crc16(const std::string& data) {
    std::uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
    }
    return crc;
}

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12. Bits above the lower 16 are
// dropped.
void Put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// 2020-06-15 12:00:00 as DOS time and date.
constexpr std::uint16_t kDosTime = 12 << 11;
// Year since 1980 from bit 9 up, month from bit 5, day below: 40, 6 and 15 give 20687.
constexpr std::uint16_t kDosDate = ((2020 - 1980) << 9) | (6 << 5) | 15;

}  // namespace

RecArchive MakeArchiver(const std::string& ext, const std::string& pack, const std::string& unpack, std::uint8_t os,
                        bool active) {
    RecArchive r;
    // WriteArchiveDat copies the record's raw bytes to disk, so fields not set below must hold
    // zeros rather than stack contents.
    std::memset(&r, 0, sizeof r);
    r.OS = os;
    r.Active = active ? 1 : 0;
    r.Ext.Set(ext);
    r.Pack.Set(pack);
    r.Unpack.Set(unpack);
    return r;
}

RecArchive ZipArchiver() { return MakeArchiver("ZIP", "zip -q -j %1 %2", "unzip -o -qq -C %1 %2 -d %3"); }

RecArchive ArjArchiver() { return MakeArchiver("ARJ", "arj a -y -e %1 %2", "arj e -y %1 %3"); }

RecArchive LhaArchiver() { return MakeArchiver("LZH", "", "lha xqfiw=%3 %1 %2"); }

std::vector<RecArchive> LinuxArchivers() { return {ZipArchiver(), ArjArchiver(), LhaArchiver()}; }

// Writes the records back to back as they lie in memory. dataDir must end with a separator,
// because the file name is appended directly.
bool WriteArchiveDat(const std::string& dataDir, const std::vector<RecArchive>& records) {
    std::string bytes;
    for (const auto& r : records) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    return WriteFileBytes(dataDir + "archive.dat", bytes);
}

std::string BuildZip(const std::vector<ArchiveMember>& members) {
    std::string out, central;
    for (const auto& m : members) {
        std::uint32_t crc = Crc32(m.Data);
        // Taken before the local header is written, since the central entry must point at that
        // header's first byte.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        Put32(out, 0x04034b50);
        Put16(out, 10);
        Put16(out, 0);
        // Method 0 means stored, which is why the two size fields below are equal.
        Put16(out, 0);
        Put16(out, kDosTime);
        Put16(out, kDosDate);
        Put32(out, crc);
        Put32(out, static_cast<std::uint32_t>(m.Data.size()));
        Put32(out, static_cast<std::uint32_t>(m.Data.size()));
        Put16(out, static_cast<std::uint32_t>(m.Name.size()));
        Put16(out, 0);
        out += m.Name;
        out += m.Data;

        // A symbolic link keeps its target path as the member's data; the file type in the mode
        // tells unzip to create a link from it.
        std::uint32_t mode = m.Symlink ? 0120777 : 0100644;
        Put32(central, 0x02014b50);
        // The 3 in the high byte makes unzip read the upper half of the external attributes as
        // this Unix mode.
        Put16(central, (3 << 8) | 20);  // made by Unix
        Put16(central, 10);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, kDosTime);
        Put16(central, kDosDate);
        Put32(central, crc);
        Put32(central, static_cast<std::uint32_t>(m.Data.size()));
        Put32(central, static_cast<std::uint32_t>(m.Data.size()));
        Put16(central, static_cast<std::uint32_t>(m.Name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, mode << 16);
        Put32(central, offset);
        central += m.Name;
    }
    // Must be read before the central directory is appended, as the end record stores where it
    // starts.
    std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(members.size()));
    Put16(out, static_cast<std::uint32_t>(members.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, cdOffset);
    Put16(out, 0);
    return out;
}

std::string BuildLzh(const std::vector<ArchiveMember>& members) {
    std::string out;
    for (const auto& m : members) {
        // Built apart from the output because its length and byte sum come before it in the file.
        // It takes 22 bytes plus the name, and the length is a single byte, so a name may have at
        // most 233 characters.
        std::string h;  // from the method id on
        h += "-lh0-";
        Put32(h, static_cast<std::uint32_t>(m.Data.size()));
        Put32(h, static_cast<std::uint32_t>(m.Data.size()));
        Put16(h, kDosTime);
        Put16(h, kDosDate);
        h += static_cast<char>(0x20);  // attribute
        h += static_cast<char>(0);     // header level
        h += static_cast<char>(m.Name.size());
        h += m.Name;
        Put16(h, Crc16(m.Data));
        // Summed once the header is complete, CRC included; the length byte and the sum itself do
        // not count.
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        out += static_cast<char>(h.size());
        out += static_cast<char>(sum & 0xFF);
        out += h;
        out += m.Data;
    }
    // A header length of zero marks the end of the archive.
    out += '\0';
    return out;
}

}  // namespace testsupport
