#pragma once
// The Binkley-style outbound as the FidoNet processes write it: the names
// of outbound files (hex stems, ARCmail bundle names, flow files), flow
// files, the link table with each node's temporary outbound packets, the
// bundler that moves those packets into the outbound (packed into the
// day's ARCmail bundle when the node has an archiver) and lists them in
// the node's flow file, and the node busy flags that keep the mailer out
// of the outbound while it is written.
//
// What it promises:
// - Only the temporary packets recorded in the link table are bundled.
//   Any other file in the temporary directory is left where it is and
//   reported; nothing is sent to a node on a guess from a file name.
// - New names (temporary packets, packets in the outbound, bundles) are
//   created exclusively; nothing is renamed onto a file this run did not
//   make. A name that is taken gets a fresh serial (packets) or the next
//   sequence character (bundles).
// - A packet is deleted only once it is inside a bundle that is in place.
//   A bundle is packed as a copy in the temporary directory and put in
//   place whole after the archiver ended with exit code 0; when packing
//   fails, the packet goes into the outbound unpacked and is listed so.
// - Flow files are replaced by a new file renamed over the old one.
// - Busy flags are created exclusively and removed only while they are
//   still the files this run made; TNodeBusyFlags removes every flag it
//   took when it goes out of scope, on every way out.
//
// Callers hold the node busy flags while they write into the outbound,
// bundling included. The data files are read through bbs/access (shared,
// nothing locked). Log lines are handed to the caller's OutboundLog; this
// code never writes to the log or the screen itself.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/fido/fido.h"
#include "lib/files/busyflag.h"
#include "lib/files/filebuffer.h"

// A log line of the engine: level (1 results and problems, 2 per item,
// 3 detail), marker ('+', '-', '!') and text. An empty function drops it.
using OutboundLog = std::function<void(std::uint8_t level, char marker, const std::string& text)>;

// ---- Names --------------------------------------------------------------------

// Eight lower-case hex digits naming the bundles from origin to
// destination: the destination's point when it is a point, else
// (origin net - destination net) << 16 | (origin node - destination node),
// each difference modulo 65536.
std::string ArcmailBundleName(const RecNetAddress& origin, const RecNetAddress& destination);

// The outbound names of a node, as bbs/fido gives them.
inline std::string OutboundBaseName(const RecNetAddress& addr) { return BsoHexName(addr); }
inline bool IsDefaultZone(const RecEchoNode& node) { return IsNodeDefaultZone(node); }
inline std::string OutboundDirectory(const RecEchoNode& node) { return NodeOutboundDirectory(node); }

// Number 1..30 of the first own address equal in all four parts; -1 when none.
std::int16_t FindOwnAddress(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point);

// ".flo" normal, ".clo" crash, ".dlo" direct, ".hlo" hold; any other
// flavour is normal.
const char* FlowFileExtension(std::uint8_t flavour);
// Outbound directory + base name + the flavour's extension.
std::string FlowFileName(const RecEchoNode& node);
// Outbound directory + base name: the stem of the node's ".bsy" flag.
std::string NodeBusyFlagBase(const RecEchoNode& node);
// "su", "mo", "tu", "we", "th", "fr", "sa" for 0 Sunday .. 6 Saturday.
const char* BundleDayLetters(int weekday);

// ---- Flow files -----------------------------------------------------------------

enum class FlowResult : std::uint8_t {
    Added,   // "^" + fileName appended
    Listed,  // already there (bare or after any prefix character, case ignored)
    Failed,  // the flow file could not be read or written; nothing changed
};

// Lists fileName in flowFile (created when missing) with the prefix "^",
// which asks the mailer to delete the file once it is sent. address is
// only for the log line.
FlowResult AddToFlowFile(const RecNetAddress& address, const std::string& flowFile, const std::string& fileName,
                         const OutboundLog& log);

// ---- Links and temporary packets ------------------------------------------------

inline constexpr std::int32_t kTempPacketBufSize = 16384;

// One temporary outbound packet of this run, in the temporary directory.
struct TTempPacket {
    std::string FileName;   // PacketName + "." + node Index
    bool Complete = false;  // closed with its end bytes, every write done
};

// One linked node.
struct TEchoMailLinkRec {
    RecEchoNode Node{};
    // The node's open temporary packet, or none.
    std::unique_ptr<TFileBuffer> OutPacket;
    // Stem of the next temporary packet, at most 8 characters.
    std::string PacketName;
    // Every temporary packet made for the node in this run, oldest first;
    // the bundler takes these and no other file.
    std::vector<TTempPacket> Packets;
};
// One link per active node of "echonode.dat", in file order.
using TEchoMailLinks = std::vector<TEchoMailLinkRec>;

// Empties links and appends every active record of "echonode.dat" (none
// when the file is missing) with packetName; a node without ArchiveType
// gets a time serial of its own, so its unpacked packets never share a
// name with another node's in the outbound. Logs the table at level 3.
void LoadEchoMailLinks(TEchoMailLinks& links, const std::string& packetName, const OutboundLog& log);

// tempDir + PacketName + "." + Index.
std::string LinkPacketPath(const TEchoMailLinkRec& link, const std::string& tempDir);

// Creates the link's next temporary packet, empty, exclusively (a taken
// name gives the link a fresh serial first) and opens it in OutPacket
// (16384-byte buffer, shared) for the caller to write the packet header
// and messages. The name is recorded in Packets. False when no packet
// could be created (LastIoError holds why); OutPacket stays empty.
bool OpenLinkPacket(TEchoMailLinkRec& link, const std::string& tempDir);

// Ends the open packet with its two zero bytes and closes it; OutPacket is
// cleared. False when a write or the close failed: the packet is then not
// Complete and the bundler leaves it. With freshName the link also gets a
// new serial, so the next message starts another packet. True when no
// packet is open.
bool CloseLinkPacket(TEchoMailLinkRec& link, bool freshName = false);
// CloseLinkPacket for every link; false when any of them failed.
bool CloseLinkPackets(TEchoMailLinks& links);

// ---- Bundler --------------------------------------------------------------------

struct BundleResult {
    std::int32_t Listed = 0;        // packets moved into the outbound unpacked
    std::int32_t Bundled = 0;       // packets packed into bundles
    std::int32_t Kept = 0;          // packets left in the temporary directory
    std::int32_t Stray = 0;         // other files of the temporary directory, left alone
    std::int32_t PackFailures = 0;  // packing failed; the packet went unpacked
    std::int32_t FlowFailures = 0;  // a packet or bundle is in the outbound but not listed
};

// Moves every recorded temporary packet of the links into its node's
// outbound directory, oldest name first: packed into the day's ARCmail
// bundle when the node (as "echonode.dat" holds it now) has an
// ArchiveType, else as a ".pkt" file; either is listed in the node's flow
// file. The node's BundleWeekday and BundleSeq are saved. Open packets are
// closed first. Recorded packets are taken off the links.
BundleResult BundleOutbound(TEchoMailLinks& links, const std::string& tempDir, const OutboundLog& log);

// ---- Node busy flags ----------------------------------------------------------

inline constexpr int kNodeBusyPasses = 60;
inline constexpr std::uint32_t kNodeBusyPauseMs = 1000;

// Waits between passes; the default is the clock's sleep (a fixed test
// clock only moves on).
using BusySleeper = std::function<void(std::uint32_t milliseconds)>;

// The busy flags of all active nodes, held from Acquire until Release or
// the end of the object's scope.
class TNodeBusyFlags {
public:
    explicit TNodeBusyFlags(BusySleeper sleeper = {});
    ~TNodeBusyFlags();
    TNodeBusyFlags(const TNodeBusyFlags&) = delete;
    TNodeBusyFlags& operator=(const TNodeBusyFlags&) = delete;

    // Takes the flag of every active node of "echonode.dat" (its outbound
    // directory created when missing; several records of one address share
    // one flag), in up to 60 passes one pause apart. A flag that cannot be
    // created counts as busy. True when all are held (at once with no
    // active node or no file). False when some stay busy, or a stop was
    // requested while waiting: the flags taken are removed again, and
    // Busy() names the ones that were not free.
    bool Acquire();
    // Removes every flag held that is still ours.
    void Release();

    std::size_t HeldCount() const { return held_.size(); }
    // Flag stems (without ".bsy") that the last failed Acquire could not take.
    const std::vector<std::string>& Busy() const { return busy_; }

private:
    struct Held {
        std::string Base;
        BusyFlagId Id;
        int Slot;  // unused: the owned-flag table of lib/platform/signals.h serves the signal path
    };
    BusySleeper sleep_;
    std::vector<Held> held_;
    std::vector<std::string> busy_;
};

// For a program's signal handler: removes every node flag a TNodeBusyFlags
// holds that is still its own (same device, inode and change time), using
// only calls that are safe there (the flags of a run ended by a signal
// would otherwise keep the mailer away until they are stale). Every other
// busy flag this process holds goes too.
void ReleaseNodeBusyFlagsFromSignal();
