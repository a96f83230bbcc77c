#pragma once
// Lookups, saves and link files over the data files in Config.DataPath.
//
// Every operation opens the file it needs (access mode 66, shared with the
// BBS) and closes it before it returns; nothing is cached. Scans run from
// record 0 in file order and the first matching record wins, copied whole.
// A data file that cannot be opened reads as empty.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bbs/data/records.h"
#include "lib/files/filebuffer.h"

inline constexpr std::int32_t kUserRecSize = 1536;
inline constexpr std::int32_t kMBaseRecSize = 768;
inline constexpr std::int32_t kFBaseRecSize = 640;
inline constexpr std::int32_t kEchoNodeRecSize = 901;
inline constexpr std::int32_t kDataFileBufSize = 16384;
// Bytes of a node status file that are read.
inline constexpr std::int32_t kChatRecReadSize = 127;

// Kinds of base for the link-file operations.
inline constexpr std::uint8_t kLinkMessageBase = 1;
inline constexpr std::uint8_t kLinkFileBase = 2;

// Full paths of the data files.
std::string UsersDatPath();
std::string MBasesDatPath();
std::string FBasesDatPath();
std::string EchoNodeDatPath();

// Open DataPath + "users.dat" / "mbases.dat" / "fbases.dat" with their
// record size, a 16384-byte buffer and access mode 66. False leaves f empty.
bool OpenUsersDat(std::unique_ptr<TFileBuffer>& f, FileOpenMode mode);
bool OpenMBasesDat(std::unique_ptr<TFileBuffer>& f, FileOpenMode mode);
bool OpenFBasesDat(std::unique_ptr<TFileBuffer>& f, FileOpenMode mode);

enum class UsersRead : std::uint8_t {
    Whole,    // every record was read
    Missing,  // users.dat cannot be opened
    Partial,  // a cut-short last record or a read error: judge nothing on
              // the users that were visited
};
// Calls visit for each user of users.dat not marked deleted, in file order.
UsersRead ForEachLiveUser(const std::function<void(const RecUser&)>& visit);

// 0-based record number of the first base whose Index equals index, copied
// to rec; -1 (rec untouched) when none or the file cannot be opened.
std::int32_t GetMBaseByIndex(std::uint16_t index, RecMessageBase& rec);
std::int32_t GetFBaseByIndex(std::uint16_t index, RecFileBase& rec);

// First base whose EchoTag, upper-cased, equals tag as given (callers pass
// it upper-cased).
bool FindMBaseByTag(std::string_view tag, RecMessageBase& rec);
bool FindFBaseByTag(std::string_view tag, RecFileBase& rec);

// Some base's FileName equals fileName, both upper-cased.
bool MBaseFileNameExists(std::string_view fileName);
bool FBaseFileNameExists(std::string_view fileName);

// The first netmail base (NetType 3) whose own address is in zone; else
// the last netmail base of the file. False when there is none.
bool FindNetmailBase(std::uint16_t zone, RecMessageBase& rec);

// First link whose Index equals index; node untouched when none.
bool GetEchoNodeByIndex(std::int32_t index, RecEchoNode& node);

// node is zeroed, then receives the first link (only active ones when
// activeOnly) whose address text with point equals addrText exactly and
// whose Index differs from excludeIndex (-1 excludes nothing).
bool FindEchoNodeByAddr(std::string_view addrText, RecEchoNode& node, bool activeOnly, std::int32_t excludeIndex);

// Rewrites the record of "echonode.dat" with node's Index, in place. False
// for Index -1, no such record, a file that cannot be opened or a failed
// write. Never appends.
bool SaveEchoNode(const RecEchoNode& node);

// Link files: a message base's Path + FileName + ".lnk" (kind 1), a file
// base's DataPath + FileName + ".lnk" (kind 2); one 32-bit node Index per
// record. base points to a RecMessageBase for kind 1, a RecFileBase for
// kind 2; another kind names no file (false / nothing done). A FileName
// that the checked join refuses names no file either.
std::string NodeLinkFileName(std::uint8_t kind, const void* base);
bool IsNodeLinked(std::uint8_t kind, const void* base, std::int32_t nodeIndex);
// Appends nodeIndex unless it is linked already; creates the file.
void AddNodeLink(std::uint8_t kind, const void* base, std::int32_t nodeIndex);
// Removes the first occurrence; the file stays, even when empty.
void RemoveNodeLink(std::uint8_t kind, const void* base, std::int32_t nodeIndex);

std::string NodeLinkFileName(const RecMessageBase& base);
std::string NodeLinkFileName(const RecFileBase& base);
bool IsNodeLinked(const RecMessageBase& base, std::int32_t nodeIndex);
bool IsNodeLinked(const RecFileBase& base, std::int32_t nodeIndex);
void AddNodeLink(const RecMessageBase& base, std::int32_t nodeIndex);
void AddNodeLink(const RecFileBase& base, std::int32_t nodeIndex);
void RemoveNodeLink(const RecMessageBase& base, std::int32_t nodeIndex);
void RemoveNodeLink(const RecFileBase& base, std::int32_t nodeIndex);

// Reads the first 127 bytes of DataPath + "chat<node>.dat" into rec (a
// shorter file leaves the rest zero). False when it cannot be opened.
bool ReadChatRecord(std::uint8_t node, RecChatNode& rec);

// Some node 1..Config.NodeCount has a status file whose Active is not 0.
bool IsAnyNodeOnline();
