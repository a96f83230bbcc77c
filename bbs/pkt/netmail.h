#pragma once
// The netmail packet writer: appends the current message of a TPKTReader
// to a node's netmail packet in the outbound (outbound directory + hex
// name + ".cut" crash, ".dut" direct, ".hut" hold, ".out" otherwise),
// which the mailer sends by the node's flavour.
//
// The outbound is shared with the mailer; callers hold the node's busy
// flag while they write. A packet is only ever extended after its last
// message, and a write that fails is undone: the packet is left as it
// was, still ending in its two zero bytes. A leftover packet that is not
// a whole packet is never extended: it is set aside under a ".bad" name
// (nothing is renamed onto an existing file) and a new packet started.
#include <cstdint>
#include <string>

#include "bbs/data/records.h"
#include "bbs/msgcrypt/msgcrypt.h"
#include "bbs/pkt/reader.h"

// The shortest whole packet: a header and the two closing zero bytes.
inline constexpr std::int64_t kPktMinimumSize = 60;

struct TNetmailWriteResult {
    bool Written = false;
    // Encryption: Done (sent encrypted), NoPassword (the node has no
    // CryptPassword: sent in clear), Unavailable (no library: sent in
    // clear), CryptFailed (not written: never sent in clear instead). A
    // caller that decrypted the message on arrival logs the two in-clear
    // cases, so a sysop sees a secret leave unprotected.
    MsgCryptResult Crypt = MsgCryptResult::NoPassword;
    std::string PacketName;    // the node's netmail packet
    std::string SetAsideName;  // a damaged leftover renamed here; empty if none
    std::uint16_t IoError = 0; // why the message was not written
};

// The node's netmail packet: its outbound directory, the hex name of its
// address and the flavour's extension.
std::string NetmailPacketName(const RecEchoNode& node);

// Appends the reader's message to the node's netmail packet: the reader's
// PacketHeader first when the packet is new, then the packed message (its
// header, names, subject and lines as they stand), and with addVia a Via
// kludge naming the own address for the message's zones and the time in
// UTC. With the node's CryptPassword set and the library there, the
// reader's message is encrypted first (that is the only change made to
// the reader). Callers count and delete the message's source only when
// Written is true.
TNetmailWriteResult WriteNetmailPacket(const RecEchoNode& node, TPKTReader& reader, bool addVia);

// The Via line for a message between these addresses at `utcSeconds`
// (seconds since 1970 UTC): "\x01Via " + own address with point + " @" +
// "YYYYMMDD.HHIISS" + ".UTC Tavrin 1.12 A45".
std::string NetmailViaLine(const RecNetAddress& orig, const RecNetAddress& dest, std::int64_t utcSeconds);
