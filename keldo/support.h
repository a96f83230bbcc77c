#pragma once
// Small operations several processes share: free base numbers, appending
// base records, posting a message into a base, new-mail flag files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/data/newmailflag.h"  // the new-mail flags, for the processes that post
#include "bbs/data/records.h"

// A posted body holds at most this many lines of at most this many
// characters; longer ones are cut.
inline constexpr std::size_t kPostMaxLines = 1000;
inline constexpr std::size_t kPostMaxLineLength = 132;

// A RecMessageBase.Index / RecFileBase.Index no record of mbases.dat /
// fbases.dat uses: the smallest value not below the record count. 0 when
// the file cannot be opened.
std::int32_t NewMessageBaseIndex();
std::int32_t NewFileBaseIndex();

// Set Created to now and write the record after the last whole record of
// mbases.dat / fbases.dat (existing files only). False when nothing was
// written.
bool AppendMessageBase(RecMessageBase& base);
bool AppendFileBase(RecFileBase& base);

// The base's own address number, 1..30; an out-of-range byte counts as 1.
std::uint8_t OwnAddressNumber(const RecMessageBase& base);

// Writes one message into the base (opened, or created when missing) with
// the kludges, tear line and origin line a networked base needs, and
// creates the base's new-mail flag. Lines starting with character 1 become
// kludges. False when the message was not written.
bool PostMessageToBase(const RecMessageBase& base, const std::string& from, const std::string& to,
                       const std::string& subject, const RecNetAddress& dest, const std::vector<std::string>& lines);

// An area tag from outside (an echo list, a packet, a TIC file) that may
// name a new base and its directory: not empty, printable characters only,
// no blank, no '/', '\\' or ':', no leading '.'.
bool IsUsableAreaTag(std::string_view tag);
