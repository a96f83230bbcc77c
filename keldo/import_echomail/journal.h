#pragma once
// The dupe keys of the messages tossed by a run that has not ended yet, one
// 8-byte key per tossed message appended to "echodupes.jnl" beside the dupe
// database. The ring is saved only at the end of a run; a run that is
// killed leaves the journal, and the next run knows from it which messages
// of the packets still in the inbound are in the bases already.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "bbs/echomail/dupe.h"
#include "bbs/pkt/reader.h"
#include "lib/platform/fs.h"

inline constexpr const char* kDupeJournalName = "echodupes.jnl";

class TDupeJournal {
public:
    explicit TDupeJournal(std::string fileName);
    TDupeJournal(const TDupeJournal&) = delete;
    TDupeJournal& operator=(const TDupeJournal&) = delete;
    ~TDupeJournal();

    // Reads the keys an interrupted run left (none when there is no
    // journal) and adds each to the ring. The number of keys read.
    std::int32_t Recover(TPKTDupe& dupe);
    // The key was tossed by the interrupted run.
    bool TossedBefore(const TPktDupeKey& key) const;
    // Appends one key; 0 or the I/O result (the journal is then given up:
    // the keys are still in the ring).
    std::uint16_t Append(const TPktDupeKey& key);
    // The ring was saved: the journal is closed and removed.
    void Finish();

private:
    static std::uint64_t Packed(const TPktDupeKey& key);

    std::string file_;
    FileHandle handle_;
    bool failed_ = false;
    std::unordered_set<std::uint64_t> before_;
};
