#pragma once
// Storing a packed message that came in (the current message of a
// TPKTReader) as a new message of an open JAM base: tossed echomail,
// netmail for this system, and duplicates filed in the dupe base.
//
// Kludge lines (^A) become subfields, SEEN-BY lines too (unless stripped);
// every other line, empty ones included, is text. A SEEN-BY line is kept
// whole: one too long for a subfield is split at a blank into several,
// each continuation naming its net, so no node is cut.
#include <cstdint>

#include "bbs/jam/jam.h"
#include "bbs/pkt/reader.h"

// Writes the reader's message into the base: mail type net or echo, never
// Local or Sent; Private for a netmail or packed bit 1, Crash (2), Read (4,
// received), KillSent (128) and Hold (512) from the packed bits; From, To
// and Subject as read (the base cuts them to its lengths); the date from
// MsgDate and MsgTime (a date that does not read as one is the time of
// saving); with isDupe the kludge "DUPE " + Area + " " + PacketOrig + " " +
// PacketDest (addresses with point) first. 0, or the I/O result of the
// write (nothing stored); IoFileNotOpen when no base is given. The new
// message is the base's highest afterwards.
std::uint16_t SaveMessageToBase(TJamBase* jam, const TPKTReader& reader, bool isNetmail, bool isDupe,
                                bool stripSeenBy);
