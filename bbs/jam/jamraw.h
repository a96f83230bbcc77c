#pragma once
// Whole-base work on the files of a JAM base without TJamBase, for the
// processes that walk every message of a base (packing, relinking): a file
// read through a window, the index read whole, and fixed headers read and
// checked against the index record that names them.
//
// The promises of TJamBase hold here too: nothing is locked (the files stay
// shared with the BBS), and values from the files are never trusted. A
// message header counts only when its 76 bytes lie whole inside the .jhr,
// begin with the signature and carry the number its index record gives it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/jam/jam.h"
#include "lib/platform/fs.h"

// One file of a base. Reads inside the current window cost no call, so a
// walk in file order reads each block once; writes go straight to the file
// and keep the window in step.
class TJamRawFile {
public:
    explicit TJamRawFile(std::size_t window = 65536);
    TJamRawFile(const TJamRawFile&) = delete;
    TJamRawFile& operator=(const TJamRawFile&) = delete;

    // Opens an existing file; 0 or the I/O result.
    std::uint16_t Open(const std::string& name, FileAccessMode mode);
    // 0 or the I/O result of the close.
    std::uint16_t Close();
    bool IsOpen() const { return File.IsOpen(); }
    const std::string& Name() const { return FileName; }

    // The file's size now.
    std::uint16_t Size(std::int64_t& bytes);
    // Exactly `size` bytes at `offset`; IoReadError when the file ends first.
    std::uint16_t Read(std::int64_t offset, void* out, std::size_t size);
    // The same from the file itself, not the window: sees others' writes.
    std::uint16_t ReadFresh(std::int64_t offset, void* out, std::size_t size);
    // All of `size` bytes at `offset`, or the I/O result of the failure.
    std::uint16_t Write(std::int64_t offset, const void* data, std::size_t size);

private:
    std::uint16_t ReadAt(std::int64_t offset, void* out, std::size_t size, std::size_t& got);

    FileHandle File;
    std::string FileName;
    std::vector<char> Window;
    std::int64_t WinStart = 0;
    std::size_t WinLen = 0;
};

// The letters J, A, M and a zero byte.
bool JamSignatureOk(const char (&signature)[4]);

// The 1024-byte base header, read whole and fresh; IoReadError when the
// file is shorter.
std::uint16_t ReadJamBaseHeader(TJamRawFile& jhr, RecJamBaseHeader& header);

// Every whole 8-byte record of the .jdx file, from the file itself.
std::uint16_t ReadJamIndexFile(TJamRawFile& jdx, std::vector<RecJamIndex>& index);

// Result of ReadJamMsgHeader.
enum class JamHeaderRead : std::uint8_t {
    Ok,        // read whole, signature and number as expected
    Deleted,   // the index record is a deleted one ($FFFFFFFF offset)
    Bad,       // past the end of the file, no signature or another number
    IoError,   // the read failed (the I/O result is in LastIoError)
};

// The fixed header that index record `rec` of message `number` names, in
// a .jhr of `jhrSize` bytes. fresh reads past the window (see ReadFresh).
JamHeaderRead ReadJamMsgHeader(TJamRawFile& jhr, std::int64_t jhrSize, const RecJamIndex& rec, std::uint32_t number,
                               RecJamMsgHeader& header, bool fresh = false);
