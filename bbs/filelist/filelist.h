#pragma once
// The three lists of a file base in the data directory, named after
// RecFileBase.FileName: entries (.dir), descriptions (.des) and the CRC-64
// index of the upper-cased file names (.dfx), record i of which belongs to
// record i of the .dir file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "lib/files/filebuffer.h"
#include "lib/text/pstring.h"

#pragma pack(push, 1)
// One entry of a .dir file.
struct RecFileEntry {
    PString<70> FileName;      // without directory
    std::int32_t Size;         // bytes
    std::int32_t FileDate;     // DosDateTime
    PString<30> Uploader;
    std::uint8_t Flags;        // kFileOffline, kFileDeleted, kFileHatched
    std::int32_t Value;        // kept with the entry; 0 in new entries
    std::uint8_t Reserved;
    std::int32_t DescOffset;   // byte offset of the description in the .des file
    std::uint8_t DescLines;    // length-prefixed lines from DescOffset
};
// One record of a .dfx file.
struct RecFileIndex {
    std::uint64_t Crc;         // Crc64String of the upper-cased FileName
};
#pragma pack(pop)
static_assert(sizeof(RecFileEntry) == 121);
static_assert(offsetof(RecFileEntry, Size) == 71);
static_assert(offsetof(RecFileEntry, Uploader) == 79);
static_assert(offsetof(RecFileEntry, Flags) == 110);
static_assert(offsetof(RecFileEntry, DescOffset) == 116);
static_assert(offsetof(RecFileEntry, DescLines) == 120);
static_assert(sizeof(RecFileIndex) == 8);

inline constexpr std::uint8_t kFileOffline = 0x01;
inline constexpr std::uint8_t kFileDeleted = 0x04;
inline constexpr std::uint8_t kFileHatched = 0x20;

// Path of one of a base's lists: Config.DataPath joined (checked) with
// fileName + ext. Empty when fileName is refused by the checked join.
std::string FileListPath(const std::string& fileName, const std::string& ext);

// Hash of a file name as the .dfx stores it (upper-cased ASCII; all bits
// set for the empty name).
std::uint64_t FileNameHash(const std::string& fileName);

// Opens fileName's .dir (records of 121 bytes) and .des (records of 1 byte),
// 16384-byte buffers, access mode 66. False, with both empty, when either
// cannot be opened.
bool OpenFileListFiles(const std::string& fileName, std::unique_ptr<TFileBuffer>& dir,
                       std::unique_ptr<TFileBuffer>& des, FileOpenMode mode);

// 0-based record number of the first entry named fileName (any letter
// case) that is not deleted, copied to entry; -1 when none.
std::int32_t FindFileEntry(const std::string& fileName, const RecFileBase& fbase, RecFileEntry& entry);

// Rewrites existing record index of the base's .dir file. False when the
// file or the record is missing or the write fails.
bool WriteFileEntry(const RecFileBase& fbase, const RecFileEntry& entry, std::int32_t index);

// Writes the hash of fileName at record index of the base's .dfx file (-1:
// at its end), creating the file when missing. False when anything failed,
// so that a caller never goes on with a .dfx out of step with its .dir.
bool WriteDfxEntry(const RecFileBase& fbase, std::int32_t index, const std::string& fileName);

// The name's hash is in the .dfx of fbase, or (allBases) of any base of
// "fbases.dat", stopping at the first that lists it.
bool IsDuplicateFile(const RecFileBase& fbase, const std::string& fileName, bool allBases);

// The entry's description lines from the base's .des file. False when the
// file cannot be opened or ends before the last line.
bool ReadFileDescription(const RecFileBase& fbase, const RecFileEntry& entry, std::vector<std::string>& lines);
// The same from a .des file the caller holds open (a pass over many
// entries); its position moves.
bool ReadDescriptionAt(TFileBuffer& des, const RecFileEntry& entry, std::vector<std::string>& lines);

// Appends a new entry: its description to the .des file (setting
// DescOffset and DescLines; at most 255 lines of at most 255 characters),
// the entry to the .dir file, and its hash to the .dfx file. Result: the
// new entry's record number, -1 when a write failed.
std::int32_t AddFileEntry(const RecFileBase& fbase, RecFileEntry& entry, const std::vector<std::string>& lines);
