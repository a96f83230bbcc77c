#pragma once
// The echomail packet writer: messages of the message bases leave for the
// linked nodes as packed messages in each node's temporary outbound packet
// (bbs/outbound), which the bundler later moves into the outbound. Used by
// ExportEchoMail for new local messages, by ImportEchoMail for echomail it
// passes on while tossing, and by AREAFIX for rescans.
//
// What it promises:
// - A packed message is written whole into a packet or reported failed. A
//   packet that took a failed write is closed at once (not Complete: the
//   bundler keeps it instead of sending a damaged packet) and the node's
//   next message starts a new one.
// - A packet's header names the own address its messages are from: a
//   message from another own address starts a new packet for the node.
// - A node with MaxPacketKB gets a new packet once the open one has grown
//   past that many whole kilobytes.
// - A netmail for a node with an encryption password is encrypted; one
//   whose encryption fails is not written (never sent in clear instead).
// - Only writes that succeeded are counted.
//
// Callers hold the node busy flags (TNodeBusyFlags) while they write and
// until the bundler has run. Log lines go to the writer's OutboundLog.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "bbs/outbound/outbound.h"
#include "bbs/pkt/pkt.h"
#include "bbs/pkt/reader.h"
#include "lib/lists/stringlist.h"

// What one process writes with: its temporary directory, its log and the
// counts of packed messages written.
struct TEchoMailWriter {
    TEchoMailWriter(std::string tempDir, OutboundLog log) : TempDir(std::move(tempDir)), Log(std::move(log)) {}

    std::string TempDir;          // the run's temporary directory, ending in '/'
    OutboundLog Log;
    std::uint8_t LogLevel = 3;    // lines of a higher level are not even made
    std::int32_t NetCount = 0;    // packed netmail messages written
    std::int32_t EchoCount = 0;   // packed echomail messages written
    std::int32_t Failures = 0;    // packed messages that could not be written

    // The writer's own: the own address each open temporary packet was
    // started from, by its file name, and the bytes of the message being
    // written.
    std::map<std::string, RecNetAddress> PacketFrom;
    std::string Scratch;
};

// The fields of a packed message the writer takes from the message, beside
// its lines.
struct TOutboundMessage {
    std::uint32_t Number = 0;       // the stored message's number, for the log line
    std::uint16_t Attribute = 0;    // PktAttr bits
    char Date[20] = {};             // the packed date field
    RecNetAddress Orig{};           // the message's ends; a netmail's go into
    RecNetAddress Dest{};           // its packed header
};

// From the JAM message the base is positioned on, header read: attribute
// 256 when Local, 2 Crash, 128 KillSent, 4 Read, 1 Private; the date as
// "DD NNN YY  HH:II:SS".
TOutboundMessage OutboundMessageFrom(const TJamBase& jam);
// From the message a reader holds, as received: its private, crash,
// received and kill/sent bits and its date field unchanged (so the next
// system computes the same dupe key). number names the stored copy.
TOutboundMessage OutboundMessageFrom(const TPKTReader& reader, std::uint32_t number);

enum class PacketWrite : std::uint8_t {
    Written,
    OwnAddress,      // a netmail to one of the own addresses: written nowhere
    DomainMismatch,  // the base's own domain is not the node's: logged, not written
    CryptFailed,     // the netmail could not be encrypted: not written
    Failed,          // no packet could be made or a write failed: logged
};

// The base's own address number, 1..30; any other stored value is 1.
std::uint8_t BaseOwnAddressNumber(const RecMessageBase& base);

// Writes one packed message (lines built by BuildMessageLines or
// BuildPassThroughLines: addressee, author, subject, then the text) into
// the link's temporary packet, opening one when needed. A netmail base's
// message goes from its own origin address and is encrypted with the
// node's CryptPassword (lines are changed then); any other base's from the
// base's own address, whose domain must be the node's.
PacketWrite WritePacketMessage(const RecMessageBase& base, const TOutboundMessage& msg, TEchoMailLinkRec& link,
                               TZBLStringList& lines, TEchoMailWriter& writer);
// The same for the JAM message the base is positioned on, header read.
PacketWrite WritePacketMessage(const RecMessageBase& base, TJamBase& jam, TEchoMailLinkRec& link,
                               TZBLStringList& lines, TEchoMailWriter& writer);

// ---- A message for every node that gets it ------------------------------------

// The nodes linked to a base: the Index records of its .lnk file.
struct TBaseLinks {
    enum class State : std::uint8_t {
        Read,        // Indexes holds the file's records, in file order
        Missing,     // no .lnk file: the base has no links
        Unreadable,  // there is a .lnk file but it cannot be read
    };
    State FileState = State::Missing;
    std::vector<std::int32_t> Indexes;
};
TBaseLinks ReadBaseLinks(const RecMessageBase& base);

enum class ExportOutcome : std::uint8_t {
    Done,             // written for every node that gets it (which may be none)
    NoRoute,          // a netmail without a node to send it to: written nowhere
    LinksUnreadable,  // the base's .lnk file cannot be read: written nowhere
    Failed,           // a write failed for some node (others may have the message)
    NotEchomail,      // the reader form was given a netmail base: written nowhere
};

struct TExportResult {
    ExportOutcome Outcome = ExportOutcome::Done;
    std::int32_t Written = 0;  // packed messages written for this message
};

// Writes the JAM message the base is positioned on (header read) for every
// node that gets it. A netmail base: a netmail to an own address goes
// nowhere; else the link whose address is the destination, or the first
// whose route list matches it, and every link of that node's Index. Any
// other base: once for each node of the .lnk file (a node listed twice gets
// it once) but the one whose address is `origin`, with SEEN-BY lines naming
// every linked node. baseLinks, when given, are the base's links as read
// before (a scan reads them once per base).
TExportResult ExportMessage(const RecNetAddress& origin, const RecMessageBase& base, TJamBase& jam,
                            TEchoMailLinks& links, TEchoMailWriter& writer, const TBaseLinks* baseLinks = nullptr);

// Passes on an echomail being tossed into the base (stored there as message
// `number`): built from what the reader read (BuildPassThroughLines), sent
// to every node linked to the base but the one it came from (`origin`,
// PacketOrig) and those its SEEN-BY lines name already (a node in the
// zone of the base's own address; points are not in SEEN-BY lines).
TExportResult ExportMessage(const RecNetAddress& origin, const RecMessageBase& base, const TPKTReader& reader,
                            std::uint32_t number, TEchoMailLinks& links, TEchoMailWriter& writer,
                            const TBaseLinks* baseLinks = nullptr);

// ---- Packets the bundler kept -------------------------------------------------

// Where temporary packets wait that the bundler could not send (a failed
// write, a node record gone, an outbound that could not take them):
// SystemPath + "unsent/". The temporary directory is emptied by every run,
// this directory by nobody.
std::string UnsentPacketDir();

struct TKeptPackets {
    std::int32_t SetAside = 0;  // moved into the unsent directory
    std::int32_t Lost = 0;      // could not be moved: still in the temporary directory
};

// BundleOutbound, then every packet it left in the temporary directory is
// moved into the unsent directory (under a name nothing there has), with a
// log line each. Files of the temporary directory that were not this run's
// packets are left alone.
BundleResult BundleKeepingUnsent(TEchoMailLinks& links, const std::string& tempDir, const OutboundLog& log,
                                 TKeptPackets* kept = nullptr);

// Gives the bundler another try at the packets of the unsent directory:
// each one that reads as a whole packet (header, every message, the
// closing zero bytes) and whose destination is the address of a link goes
// back into the temporary directory, recorded for the first such link.
// Others stay, with a log line. Returns the number offered.
std::int32_t OfferUnsentPackets(TEchoMailLinks& links, const std::string& tempDir, const OutboundLog& log);

// Before the temporary directory is emptied: a run that was killed between
// writing its packets and bundling them left messages that are already
// marked sent there. Every temporary packet of ours (a time serial, a
// node-index extension, a packet header) is moved into the unsent
// directory, where OfferUnsentPackets sends the whole ones and leaves the
// others for the sysop. Returns the number moved.
std::int32_t SetAsideLeftoverPackets(const std::string& tempDir, const OutboundLog& log);
