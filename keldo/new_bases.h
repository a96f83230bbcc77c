#pragma once
// What the processes that create bases from lists and from the disk share:
// the catalog of the bases already there, the own address named by text and
// the message base settings of a process's INI section.
//
// The catalog holds the bases of mbases.dat or fbases.dat, read once by a
// process that may create many: their file names for the existence test and their
// numbers for the next free one. A list of thousands of areas so costs one
// pass over the file, not one per area; the free number and the appended
// record are those NewMessageBaseIndex / NewFileBaseIndex and
// AppendMessageBase / AppendFileBase would give.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "bbs/data/records.h"

template <typename Rec>
class TBaseCatalog {
public:
    // False when the file cannot be opened or read whole: nothing may then
    // be created, since a base not seen could be made twice.
    bool Load();
    // Some base's FileName equals fileName, both upper-cased.
    bool HasFileName(std::string_view fileName) const;
    // The smallest number not below the record count that no base uses;
    // -1 when none fits the 16-bit Index.
    std::int32_t FreeIndex() const;
    // Gives rec the free number and appends it (Created set to now). False,
    // with a log line naming the area, when no number is free or the record
    // could not be written.
    bool Append(Rec& rec, std::string_view area);
    // Records appended since Load; an Append has failed.
    std::int32_t Appended() const { return Added; }
    bool AppendFailed() const { return Failed; }

private:
    std::unordered_set<std::string> Names;  // upper-cased FileName
    std::set<std::int32_t> Used;
    std::int32_t Records = 0;
    std::int32_t Added = 0;
    bool Failed = false;
};

using TMessageBaseCatalog = TBaseCatalog<RecMessageBase>;
using TFileBaseCatalog = TBaseCatalog<RecFileBase>;

// The first own address number 1..30 whose address text with its point
// equals text exactly; 1 when none does.
std::uint8_t OwnAddressByText(std::string_view text);

// A switch of a process's section that is on only when its value is
// exactly "1".
bool IniSwitchIsOne(std::string_view section, std::string_view key, std::string_view def);

// A zeroed message base record with the settings every new base takes
// from the section: access conditions, templates, limits, scans, own
// address, the four flag switches and the configured base colours.
RecMessageBase MessageBaseFromIni(std::string_view section);
