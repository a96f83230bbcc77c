#pragma once
// The commit of a rung. The steps have written every new file beside the
// old one; the commit writes a journal naming the removals, the renames
// (with the size and CRC-32 of each new file) and the target version, then
// runs them, stores the version through tavrin.new and removes the journal.
// A run that finds a journal finishes that commit first, so a crash at any
// point followed by a rerun leaves the same files as a run without one.
#include <cstdint>
#include <string>
#include <vector>

#include "dataupdate/context.h"

inline constexpr const char* kJournalName = "dataupdate.jnl";

struct TJournalRename {
    std::string From, To;
    std::int64_t Size = 0;
    std::uint32_t Crc = 0;
};

struct TJournal {
    std::string Version;
    std::vector<TRemoval> Removals;
    std::vector<TJournalRename> Renames;
};

enum class TCommitResult : std::uint8_t {
    Done,
    NotStarted,    // the journal could not be written: nothing was changed
    Interrupted,   // a rename or the version failed: the journal stays for the next run
};

// Writes the journal of ctx.Commit and `version`, runs it and clears the
// commit set. Old directories that cannot be removed are reported.
TCommitResult CommitRung(TUpdateContext& ctx, const std::string& version);

enum class TJournalState : std::uint8_t { None, Found, Unreadable };
TJournalState ReadJournal(const std::string& path, TJournal& journal);
// Runs a journal found at the start: the removals, the renames whose new
// file is still the one the journal names, the version.
TCommitResult FinishJournal(TUpdateContext& ctx, const TJournal& journal);

// The 9 bytes of the version field (length byte and eight characters;
// characters past the length keep what they held), through tavrin.new.
bool StoreVersion(TUpdateContext& ctx, const std::string& version);

// The journal's text and back, for the tests.
std::string JournalText(const TJournal& journal);
bool ParseJournal(const std::string& text, TJournal& journal);
