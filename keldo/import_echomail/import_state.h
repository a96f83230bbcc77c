#pragma once
// The state the steps of ImportEchoMail share: its settings, the link table
// and dupe ring it works with, the bases of mbases.dat as read at the start,
// the base open for the current packet and the run's counters.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/echomail/dupe.h"
#include "bbs/echomail/export.h"
#include "bbs/jam/jam.h"
#include "bbs/outbound/outbound.h"
#include "bbs/pkt/reader.h"
#include "keldo/import_echomail/journal.h"
#include "keldo/new_bases.h"

struct TImportSettings {
    bool AutoCreate = false;
    bool StripSeenBy = false;
    bool UnsecureDir = false;
    std::int32_t DupeMsgIndex = -1;
    std::int32_t DupeDbSize = 32000;
    std::string DefaultRescan = "R=250";
    std::vector<std::string> Forward;  // "name;target", blanks trimmed
    std::vector<std::string> Twit;     // upper-cased
    std::uint64_t MaxUnpackedBytes = 0;  // largest packet a bundle may unpack to
};

// Reads the section's keys (the base-creation keys are read when a base is
// created).
TImportSettings ReadImportSettings();

struct TImportCounters {
    std::int32_t Echo = 0;   // echomail tossed into bases
    std::int32_t Net = 0;    // netmail saved here or routed
    std::int32_t Dupes = 0;  // duplicates and circular PATHs
    std::int32_t Bad = 0;    // echomail refused (not linked, no such area)
    std::int32_t Kept = 0;   // packets left for the next run or set aside
};

// What became of one packet.
enum class PacketFate : std::uint8_t {
    Imported,  // every message handled; the file was deleted
    Refused,   // not for this system, a wrong password, not a packet, or
               // damaged after some messages: to be set aside
    Kept,      // a message could not be handled now: the file stays
};

// A message base kept open while the run writes into it: messages of one
// base that arrive between others' do not reopen it. Its links are read
// once (again after an AREAFIX request, which may change them).
struct TOpenBase {
    RecMessageBase Base{};
    std::unique_ptr<TJamBase> Jam;
    TBaseLinks Links;
    bool LinksRead = false;
    std::uint64_t LastUse = 0;
};

// Hands a netmail for this system to AREAFIX/FILEFIX; true when it was
// theirs (handled, to be dropped).
using TAreaFixHook = std::function<bool(TPKTReader& reader, TEchoMailWriter& writer, TEchoMailLinks& links,
                                        const std::string& defaultRescan, bool unsecure)>;

inline constexpr std::size_t kMaxOpenBases = 32;

class TImportRun {
public:
    TImportRun(const TImportSettings& settings, TEchoMailLinks& links, TPKTDupe& dupe, TDupeJournal& journal);

    // Every packet and bundle of dir (ending in '/'), oldest first. False
    // when a stop was asked for (the rest waits).
    bool ScanInbound(const std::string& dir, bool unsecure);
    // Closes the bases still open.
    void Finish() { CloseBases(); }

    TEchoMailWriter Writer;
    TImportCounters Counters;
    TAreaFixHook AreaFix;

private:
    friend class TPacketImport;

    void ImportBundle(const std::string& dir, const std::string& name);
    PacketFate ImportPacket(const std::string& path);
    // Moves a file into dir + "bad/" under its name (a numeric suffix when
    // the name is taken). The new path, or empty when it could not be moved.
    std::string SetAside(const std::string& path, const std::string& dir);
    // A refused loose packet: renamed with ".bad" added.
    void MarkBad(const std::string& path);

    // The bases of mbases.dat, read once; echomail bases by upper-cased tag.
    void LoadBases();
    const RecMessageBase* BaseForTag(const std::string& tag) const;
    void AddBase(const RecMessageBase& base);
    // The base opened (kept open for later messages; at most kMaxOpenBases
    // at a time, the least recently used closed first). Null, logged, when
    // it cannot be opened.
    TOpenBase* OpenBase(const RecMessageBase& base);
    // Closes one base (after a failed write) or all of them.
    void CloseBase(TOpenBase* open);
    void CloseBases();
    // Links are read afresh: AREAFIX may have changed them.
    void ForgetLinks();
    // A base for an echo tag no base has, linked to the sending node;
    // false (logged) when none is made.
    bool CreateArea(const std::string& tag, const RecNetAddress& origin, const RecEchoNode* node,
                    std::uint8_t ownNumber, RecMessageBase& made);

    const TImportSettings& Settings;
    TEchoMailLinks& Links;
    TPKTDupe& Dupe;
    TDupeJournal& Journal;
    bool Unsecure = false;
    std::string InboundDir;  // the directory being scanned
    bool HaveDupeBase = false;
    RecMessageBase DupeBase{};
    std::vector<RecMessageBase> Bases;
    std::unordered_map<std::string, std::size_t> ByTag;
    TPKTReader Reader;
    std::vector<std::unique_ptr<TOpenBase>> OpenBases;
    std::uint64_t UseClock = 0;
    std::unique_ptr<TMessageBaseCatalog> Catalog;  // read when a first base is made
    bool CatalogRead = false;
};

// Log lines of a level above the log's are not even built.
bool LogWants(std::uint8_t level);
