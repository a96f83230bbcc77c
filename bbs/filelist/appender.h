#pragma once
// Adding many entries to one file base's lists in one pass, as the mass
// upload and the files.bbs import do.
//
// The .des, .dir and .dfx stay open (buffered) for the whole pass, and the
// names listed already are held in memory as their .dfx hashes (and, when
// asked for, the live entries' names with their record numbers), so each
// file costs the same whatever the size of the base. Every entry goes to
// the disk in the same order, its description to the end of the .des, the
// entry after the last whole record of the .dir, its hash after the last
// whole record of the .dfx, so record i of the .dfx keeps belonging to
// record i of the .dir; a base whose two files are out of step is reported
// and nothing is added to it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/filelist/filelist.h"
#include "lib/files/filebuffer.h"

class TFileListAppender {
public:
    explicit TFileListAppender(const RecFileBase& base);
    ~TFileListAppender();
    TFileListAppender(const TFileListAppender&) = delete;
    TFileListAppender& operator=(const TFileListAppender&) = delete;

    // Opens the .dir and then the .des, each created when missing. False
    // when either cannot be opened; DirOpened tells which.
    bool OpenLists();
    bool DirOpened() const { return Dir != nullptr; }

    // Reads the hashes of the .dfx (a missing file holds none). False when
    // it exists but cannot be read whole.
    bool ReadIndex();
    std::int64_t IndexCount() const { return IndexRecords; }

    // Opens the .dfx for adding, created when missing. False when that fails.
    bool OpenIndex();
    // The .dir and the .dfx hold the same number of whole records.
    bool InStep() const { return DirRecords == IndexRecords; }

    // Reads the names of the .dir's entries not marked deleted, for
    // FindLive. False when the .dir cannot be read whole.
    bool ReadLiveNames();

    // The name's hash is in the .dfx (or was added in this pass).
    bool IsListed(std::string_view fileName) const;
    // Record number of the first live entry of that name, any letter case
    // (ReadLiveNames first); -1 when none.
    std::int32_t FindLive(std::string_view fileName) const;
    bool ReadEntry(std::int32_t index, RecFileEntry& entry);

    // Appends a new entry: its description lines (at most 255 of at most
    // 255 characters; DescOffset and DescLines are set here), the entry and
    // its name's hash. False when a write failed: nothing more is added.
    bool Add(RecFileEntry& entry, const std::vector<std::string>& lines);
    // Appends a new description for the entry at index and writes the entry
    // back in its place.
    bool Replace(std::int32_t index, RecFileEntry& entry, const std::vector<std::string>& lines);

    // Writes what is buffered and closes the three files. True when every
    // write since OpenLists, and every close, succeeded.
    bool Close();
    bool Failed() const { return WriteFailed; }

private:
    bool AppendDescription(RecFileEntry& entry, const std::vector<std::string>& lines);

    RecFileBase Base;
    std::unique_ptr<TFileBuffer> Dir, Des, Dfx;
    std::int64_t DirRecords = 0;
    std::int64_t DesSize = 0;
    std::int64_t IndexRecords = 0;
    std::unordered_set<std::uint64_t> Hashes;
    std::unordered_map<std::string, std::int32_t> Live;  // upper-cased name -> first record
    bool WriteFailed = false;
};
