#pragma once
// TPKTDupe: the memory of the echomail tossed lately, so that a message
// arriving twice (through two links, or resent) is known as a duplicate.
// A ring of dupe keys (TPktDupeKey, 8 bytes each) kept in "echodupes.dat"
// in the data directory between runs.
//
// The file: no header, the keys as stored (header CRC, then text CRC,
// little-endian), oldest first; its size is 8 times the number of keys.
// A trailing part key is dropped; any 8 bytes count as a key.
//
// What it promises:
// - Capacity 0..250000 (other values are clamped); with capacity 0 every
//   message passes and the file is neither read nor written.
// - The ring is saved oldest first, so the next run, which adds after the
//   last key it loaded, overwrites the oldest keys first.
// - Lookups go through a hash index beside the ring: a full ring loads and
//   answers in well under a second.
// - The file is replaced by a new file written beside it and renamed over
//   it (keeping its mode, group and link); a failed save leaves the old
//   file as it was. A file that exists but could not be loaded is not
//   overwritten (its keys are worth more than one run's); Save reports that.
// Nothing is logged here: Load and Save give I/O results for the caller's
// log lines.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bbs/pkt/reader.h"

inline constexpr std::int32_t kDupeMaxCapacity = 250000;
inline constexpr const char* kDupeFileName = "echodupes.dat";

// DataPath + "echodupes.dat".
std::string DupeDatabasePath();

class TPKTDupe {
public:
    // An empty ring of the clamped capacity, kept in fileName. No I/O.
    TPKTDupe(std::int32_t capacity, std::string fileName = DupeDatabasePath());
    TPKTDupe(const TPKTDupe&) = delete;
    TPKTDupe& operator=(const TPKTDupe&) = delete;

    // Reads up to Capacity keys from the file. 0 when read or missing (an
    // empty ring), else the I/O result; the ring is then empty.
    std::uint16_t Load();
    // Writes the valid keys, oldest first. 0 when written (or capacity 0);
    // else the I/O result, the old file untouched. After a failed Load of
    // an existing file nothing is written (IoAccessDenied).
    std::uint16_t Save();

    // A valid slot holds the key.
    bool IsDupe(const TPktDupeKey& key) const;
    // Stores the key in the next slot, replacing the oldest when full.
    void Add(const TPktDupeKey& key);

    std::int32_t Capacity() const { return capacity_; }
    // Slot written last (1-based; 0 none yet) and the number of valid slots.
    std::uint32_t Position() const { return position_; }
    std::uint32_t Used() const { return used_; }
    const std::string& FileName() const { return file_; }

private:
    static std::uint64_t Packed(const TPktDupeKey& key);
    void IndexAdd(std::uint64_t k);
    void IndexRemove(std::uint64_t k);

    std::int32_t capacity_;
    std::uint32_t position_ = 0;
    std::uint32_t used_ = 0;
    std::string file_;
    bool loadFailed_ = false;
    std::vector<TPktDupeKey> slots_;  // slot n is slots_[n - 1]
    std::unordered_map<std::uint64_t, std::uint32_t> index_;  // key -> slots holding it
};
