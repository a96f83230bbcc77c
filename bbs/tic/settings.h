#pragma once
// The settings of section FileToss (general, and per sending node), the
// counters of a FileToss run, and the file base made for an unknown area.
#include <cstdint>
#include <string>

#include "bbs/data/records.h"
#include "bbs/tic/tic.h"
#include "lib/ini/inireader.h"

inline constexpr const char* kFileTossSection = "FileToss";

struct TTossSettings {
    std::string BadDir;         // ends in '/' when set; empty: bad files are deleted
    bool UnsecureDir = false;   // also toss the unsecure inbound
    bool CheckSize = true;
    bool CheckCrc = true;
    bool AllowUnsecure = false;
    bool AllowReplace = false;
    std::string DirPrefix;      // at most 120 characters
    bool AutoCreate = true;
    std::string Uploader;       // of tossed files, at most 30 characters
    std::string NoDesc;         // description of a file that has none
};

// Reads the settings; with a node prefix (the sender's address text with
// its point + "_") that sender's allow_replace, and its bad_dir when it
// names an existing directory, replace the general ones.
TTossSettings ReadTossSettings(TIniReader& ini, const std::string& prefix);

// The key prefix of a sending node: its address with point + "_".
std::string TossNodePrefix(const RecNetAddress& addr);

struct TTossCounters {
    std::int64_t Import = 0;  // files added to a base from a TIC file
    std::int64_t Toss = 0;    // files written into file boxes with their TIC
    std::int64_t Hatch = 0;   // queued files hatched
    std::int64_t Bad = 0;     // TIC files handled as bad
};

enum class TicAreaRefusal : std::uint8_t {
    None,
    Name,  // the base's FileName would not be one plain name
    Path,  // its directory would not fit the Path field
};

// Fills base (zeroed first; Index and Created are the caller's) for the
// unknown area of tic, whose tag the caller has checked with the tag rule
// for outside tags: its directory is dir_prefix's directory part +
// FileName + "/", where FileName is dir_prefix's name part + the tag.
// prefix: the node key prefix of a known sender, else empty.
// ownNumber: the own address (1..30) the TIC's To matched.
TicAreaRefusal BuildTicAreaBase(TIniReader& ini, const std::string& prefix, const TTossSettings& settings,
                                const TicInfo& tic, std::uint8_t ownNumber, RecFileBase& base);
