#pragma once
// The lines of a message leaving for a linked node: addressee, author and
// subject, the kludges FidoNet needs, the text, and for echomail freshly
// built SEEN-BY and PATH lines. Also the parser of SEEN-BY/PATH address
// runs and the INTL/TOPT rewrite of a forwarded netmail.
//
// A message line list is a TZBLStringList: entries 0, 1 and 2 are the
// addressee, the author and the subject; each further entry is one kludge
// or text line without its line end. Kludge lines begin with ^A (char 1).
// Own addresses come from the loaded configuration record `Config`.
#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "bbs/pkt/reader.h"
#include "lib/lists/stringlist.h"

// An address run entry is shown with at most this many characters.
inline constexpr std::size_t kAddrRunEntryMax = 10;

// "net/node" of an address, as SEEN-BY and PATH name it.
std::string NetNodeText(const RecNetAddress& addr);

// A decimal number 0..65535 of digits only (a point of FMPT or TOPT, a
// part of an address). False (value unchanged) otherwise.
bool ParseKludgeNumber(std::string_view text, std::uint16_t& value);

// Reads "zone:net/node[.point]", optionally followed by "@domain", whole:
// every part decimal digits in 0..65535. False (addr unchanged) otherwise.
bool ParseKludgeAddress(std::string_view text, RecNetAddress& addr);

// Adds the entries of one SEEN-BY or PATH address run to `list`: the run is
// split at blanks; a word holding '/' sets lastNet (at most 10 characters)
// to its part before the '/' and is an entry as it stands; a bare word is
// lastNet + "/" + word ("/" + word before any net). With addIfNew an entry
// already listed is not added again. "1/2 3 4 2/5 6" gives 1/2, 1/3, 1/4,
// 2/5, 2/6. Every word is taken, however long the run.
void ParseAddressRun(TZBLStringList& list, std::string_view text, std::string& lastNet, bool addIfNew);

// Appends SEEN-BY or PATH lines of at most 79 characters built from the
// list in its order: a node of the same net as the entry before is shown
// alone, and a new line always names its net. prefix is "SEEN-BY:" or
// "\x01PATH:". The entries 1/2, 1/3, 2/5 give "SEEN-BY: 1/2 3 2/5".
void WriteAddressLines(std::string_view prefix, const TZBLStringList& list, TZBLStringList& lines);

// Fills `lines` for one outbound message from the JAM base, positioned on
// the message with its header read. A netmail base (NetType 3) gets INTL,
// TOPT and FMPT from the message's addresses; any other base "AREA:" + its
// EchoTag, and after the text SEEN-BY lines (the message's own, the own
// net/node of the base's address and every entry of `extra`, sorted as
// text) and PATH lines (the message's own, then the own net/node unless it
// is in them already). A Local message gets the TID kludge. extra may be
// null.
void BuildMessageLines(const RecMessageBase& base, TJamBase& jam, TZBLStringList& lines, const TZBLStringList* extra);

// The same for an echomail passed on while it is tossed, built from what
// the reader read rather than from the stored copy (which may lack SEEN-BY
// lines or hold them cut): "AREA:" + echoTag, the reader's lines, then
// SEEN-BY and PATH as above with `own` as the own address.
void BuildPassThroughLines(const TPKTReader& reader, std::string_view echoTag, const RecNetAddress& own,
                           const TZBLStringList* extra, TZBLStringList& lines);

// The net/node entries of the SEEN-BY lines of the reader's message, each
// once. A link whose NetNodeText is among them has the message already.
void CollectSeenBy(const TPKTReader& reader, TZBLStringList& seenBy);

// Gives a netmail forwarded to a new MsgDest its kludges: the packed
// header's destination net/node from MsgDest, every INTL and TOPT line
// removed, then "INTL " + MsgDest + " " + MsgOrig (no points) and, for a
// point, "TOPT " + the point appended. FMPT lines stay.
void RewriteIntlKludges(TPKTReader& reader);
