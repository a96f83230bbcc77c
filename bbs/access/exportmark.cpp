/*
 * Stores a message base's export mark as four bytes, lowest first, in a file named after the base.
 * The functions that take a base only build the name and pass it to those that take a name, where
 * an empty name fails. Bytes are shifted one by one, so the file does not depend on the machine's
 * byte order.
 */
#include "bbs/access/exportmark.h"

#include "bbs/access/access.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"

namespace {

constexpr std::size_t kMarkSize = 4;

// For example, 1000 is 0x3E8 and is stored as E8 03 00 00.
void PutLe32(unsigned char* out, std::uint32_t v) {
    for (std::size_t i = 0; i < kMarkSize; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t GetLe32(const unsigned char* in) {
    std::uint32_t v = 0;
    for (std::size_t i = kMarkSize; i-- > 0;) v = (v << 8) | in[i];
    return v;
}

}  // namespace

std::string ExportMarkFileName(const RecMessageBase& base) {
    // The base's files share one stem; the link file's name is its checked form.
    std::string link = NodeLinkFileName(base);
    // An empty link name means the base has no file. Without this test the subtraction below would
    // wrap around.
    if (link.size() < 4) return {};
    return link.substr(0, link.size() - 4) + ".xlr";
}

bool ReadExportMarkFile(const std::string& fileName, std::int32_t& mark) {
    // Cleared before anything can fail, so each failing path leaves 0 in mark.
    mark = 0;
    if (fileName.empty()) return false;
    FileHandle h;
    if (!ResetRetry(h, fileName, 1, AccessReadShared)) return false;
    unsigned char buf[kMarkSize] = {};
    std::size_t got = 0;
    std::uint16_t r = FsRead(h, buf, kMarkSize, got);
    FsClose(h);
    if (r != IoOk || got < kMarkSize) {
        // A short file can end the read without an error code, so one is supplied; otherwise
        // LastIoError would say that the failed call succeeded.
        LastIoError = r != IoOk ? r : IoReadError;
        return false;
    }
    mark = static_cast<std::int32_t>(GetLe32(buf));
    LastIoError = IoOk;
    return true;
}

std::int32_t ReadExportMark(const RecMessageBase& base) {
    std::int32_t mark = 0;
    // The result can be ignored because a failed read has already set mark to 0.
    ReadExportMarkFile(ExportMarkFileName(base), mark);
    return mark;
}

std::uint16_t WriteExportMarkFile(const std::string& fileName, std::int32_t mark) {
    if (fileName.empty()) {
        LastIoError = IoBadName;
        return IoBadName;
    }
    unsigned char buf[kMarkSize];
    PutLe32(buf, static_cast<std::uint32_t>(mark));
    // A new file renamed over the old one, keeping its mode, group and link.
    return ReplaceFileContents(fileName, std::string_view(reinterpret_cast<const char*>(buf), kMarkSize));
}

std::uint16_t WriteExportMark(const RecMessageBase& base, std::int32_t mark) {
    return WriteExportMarkFile(ExportMarkFileName(base), mark);
}
