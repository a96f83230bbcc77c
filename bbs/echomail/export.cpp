/*
 * Turns a stored message, or one being tossed, into packed messages in the temporary packets of
 * the nodes due to get it. ExportMessage picks the nodes, by address or route list for netmail and
 * from the base's link file otherwise, and builds the lines. WritePacketMessage then applies its
 * refusals, encrypts netmail where a password is set, gets an open packet from PacketFromOwn and
 * writes the message. Calls share each link's open packet and the writer's PacketFrom map, so code
 * here that closes a packet drops its map entry too.
 */
#include "bbs/echomail/export.h"

#include <cstring>
#include <memory>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "bbs/msgcrypt/msgcrypt.h"
#include "bbs/pkt/kludges.h"
#include "lib/files/files.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

constexpr std::int32_t kLinkFileBufSize = 1024;

// The text is already built when the level is tested here, so WritePacketMessage guards its
// frequent export line with a test of its own.
void Log(const TEchoMailWriter& w, std::uint8_t level, char marker, const std::string& text) {
    if (w.Log && level <= w.LogLevel) w.Log(level, marker, text);
}

// Address numbers count from 1 and the Config arrays from 0, hence the minus one.
// BaseOwnAddressNumber keeps the index in range: a stored 0 becomes 1 and reads entry 0.
RecNetAddress OwnAddressOf(const RecMessageBase& base) { return Config.NetAddress[BaseOwnAddressNumber(base) - 1]; }

std::string OwnDomainOf(const RecMessageBase& base) { return Config.NetDomain[BaseOwnAddressNumber(base) - 1].Str(); }

std::string NodeText(const RecEchoNode& node) { return AddrToStr(node.Address, true) + "@" + node.Domain.Str(); }

// The stem after a packet's own: one past it as a hex number. A new time
// serial would cost its 10 ms pause at every rollover; the name is
// claimed exclusively all the same, and sorts after the one before.
std::string NextPacketName(const std::string& name) {
    // Only a stem of eight lower-case hex digits can be counted up: "0000ffff" gives "00010000",
    // and the fixed width makes text order follow number order. Any other stem is replaced by a
    // new time serial.
    const bool hex = name.size() == 8 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex) return GetTimeSerial();
    return NumToHex(static_cast<std::uint32_t>(HexToNum(name) + 1), 8);
}

// Closes a packet that took a failed write: the bundler keeps it.
void AbandonPacket(TEchoMailLinkRec& link, TEchoMailWriter& w) {
    // The map entry goes first, while the last record in Packets still names the open packet.
    // Resetting OutPacket below is what makes PacketFromOwn start a new packet for the next
    // message.
    if (link.OutPacket) w.PacketFrom.erase(link.Packets.empty() ? std::string() : link.Packets.back().FileName);
    if (!link.Packets.empty()) link.Packets.back().Complete = false;
    if (link.OutPacket) {
        link.OutPacket->Close();
        link.OutPacket.reset();
    }
    link.PacketName = GetTimeSerial();
}

void Fail(TEchoMailLinkRec& link, TEchoMailWriter& w, const std::string& what) {
    // LastIoError is read here, so a caller reports with Fail before it does more I/O. That is why
    // Fail comes ahead of AbandonPacket, whose Close could change the value.
    ++w.Failures;
    Log(w, 1, '!',
        "    ERROR: " + what + " for " + NodeText(link.Node) + " (I/O error " + NumToStr(LastIoError) + ")");
}

// The link's open packet, started from `own`; a packet started from
// another address is closed first. False when none could be made.
bool PacketFromOwn(TEchoMailLinkRec& link, const RecNetAddress& own, TEchoMailWriter& w) {
    if (link.OutPacket) {
        // An open packet is reused only if its map entry equals `own`. One without an entry is
        // closed as well, since its sender address is not known here.
        auto it = w.PacketFrom.find(link.Packets.back().FileName);
        if (it != w.PacketFrom.end() && AddrEqual(it->second, own)) return true;
        if (it != w.PacketFrom.end()) w.PacketFrom.erase(it);
        CloseLinkPacket(link, true);
    }
    if (!OpenLinkPacket(link, w.TempDir)) {
        Fail(link, w, "Unable to create a packet in " + w.TempDir);
        return false;
    }
    const RecPktHeader h =
        MakePacketHeader(own, link.Node.Address, link.Node.PacketPassword.View(), NowDateTime());
    if (!link.OutPacket->WriteBlock(&h, sizeof h)) {
        Fail(link, w, "Unable to write packet " + link.Packets.back().FileName);
        AbandonPacket(link, w);
        return false;
    }
    // Recorded only once the header is written, so an entry means a packet whose header names
    // `own`.
    w.PacketFrom[link.Packets.back().FileName] = own;
    return true;
}

// The first link whose Index is `index`, or null.
TEchoMailLinkRec* LinkByIndex(TEchoMailLinks& links, std::int32_t index) {
    for (auto& link : links)
        if (link.Node.Index == index) return &link;
    return nullptr;
}

// Every linked node's net/node, for the SEEN-BY lines.
void LinkedNetNodes(const TBaseLinks& baseLinks, const TEchoMailLinks& links, TZBLStringList& extra) {
    for (std::int32_t index : baseLinks.Indexes)
        for (const auto& link : links)
            if (link.Node.Index == index) extra.Add(NetNodeText(link.Node.Address));
}

void Tally(TExportResult& res, PacketWrite r) {
    // OwnAddress and DomainMismatch change nothing, so a node skipped for them leaves the outcome
    // as it was. Once set, Failed stays, while later nodes can still raise Written.
    if (r == PacketWrite::Written)
        ++res.Written;
    else if (r == PacketWrite::Failed || r == PacketWrite::CryptFailed)
        res.Outcome = ExportOutcome::Failed;
}

// The base's links, as given or read now, with every linked node's
// net/node in extra; null when there is nobody to write for (res says
// why when that is a failure).
const TBaseLinks* LinksToWrite(const RecMessageBase& base, const TBaseLinks* given, TBaseLinks& storage,
                               const TEchoMailLinks& links, TZBLStringList& extra, TExportResult& res) {
    // The result may point at `storage`, so the caller has to keep that object alive as long as it
    // uses the links.
    if (!given) {
        storage = ReadBaseLinks(base);
        given = &storage;
    }
    if (given->FileState == TBaseLinks::State::Unreadable) {
        res.Outcome = ExportOutcome::LinksUnreadable;
        return nullptr;
    }
    // A missing or empty link file ends here with the outcome still Done: having nobody to write
    // for is no failure.
    if (given->Indexes.empty()) return nullptr;
    LinkedNetNodes(*given, links, extra);
    return given;
}

// Writes the lines once for each linked node that `wanted` accepts.
template <typename Wanted>
void WriteForLinkedNodes(const RecMessageBase& base, const TOutboundMessage& msg, const TBaseLinks& baseLinks,
                         TEchoMailLinks& links, TZBLStringList& lines, TEchoMailWriter& w, Wanted wanted,
                         TExportResult& res) {
    // Remembers the links already served, so Indexes 7, 3, 7 write to 7 and 3 once each. An Index
    // that no link has is passed over. The same `lines` can serve every node because only netmail
    // encryption changes them, and ExportMessage handles netmail on its own path.
    std::vector<const TEchoMailLinkRec*> done;
    for (std::int32_t index : baseLinks.Indexes) {
        TEchoMailLinkRec* link = LinkByIndex(links, index);
        if (!link || !wanted(*link)) continue;
        bool again = false;
        for (const auto* d : done) again |= d == link;
        if (again) continue;
        done.push_back(link);
        Tally(res, WritePacketMessage(base, msg, *link, lines, w));
    }
}

}  // namespace

std::uint8_t BaseOwnAddressNumber(const RecMessageBase& base) {
    return base.NetAddress >= 1 && base.NetAddress <= kNetAddressCount ? base.NetAddress : 1;
}

TOutboundMessage OutboundMessageFrom(const TJamBase& jam) {
    TOutboundMessage m;
    m.Number = static_cast<std::uint32_t>(jam.CurrentMessage());
    if (jam.IsLocal()) m.Attribute |= PktAttr::Local;
    if (jam.IsCrash()) m.Attribute |= PktAttr::Crash;
    if (jam.IsKillSent()) m.Attribute |= PktAttr::KillSent;
    if (jam.IsRead()) m.Attribute |= PktAttr::Received;
    if (jam.IsPrivate()) m.Attribute |= PktAttr::Private;
    RecPackedMsgHeader h{};
    SetPackedDate(h, jam.GetDate());
    std::memcpy(m.Date, h.DateTime, sizeof m.Date);
    m.Orig = jam.GetOrigAddress();
    m.Dest = jam.GetDestAddress();
    return m;
}

TOutboundMessage OutboundMessageFrom(const TPKTReader& reader, std::uint32_t number) {
    TOutboundMessage m;
    m.Number = number;
    // Bits outside these four are cleared: 515 (512 + 2 + 1, hold, crash and private) becomes 3.
    m.Attribute = reader.MsgHeader.Attribute & (PktAttr::Private | PktAttr::Crash | PktAttr::Received |
                                               PktAttr::KillSent);
    std::memcpy(m.Date, reader.MsgHeader.DateTime, sizeof m.Date);
    m.Orig = reader.MsgOrig;
    m.Dest = reader.MsgDest;
    return m;
}

PacketWrite WritePacketMessage(const RecMessageBase& base, const TOutboundMessage& msg, TEchoMailLinkRec& link,
                               TZBLStringList& lines, TEchoMailWriter& w) {
    const bool netmail = base.NetType == kNetTypeNetmail;
    if (netmail && FindOwnAddress(msg.Dest.Zone, msg.Dest.Net, msg.Dest.Node, msg.Dest.Point) != -1)
        return PacketWrite::OwnAddress;
    if (w.LogLevel >= 3)
        Log(w, 3, '+', "    Export " + base.EchoTag.Str() + " #" + NumToStr(msg.Number) + " to " + NodeText(link.Node));

    const RecNetAddress own = netmail ? msg.Orig : OwnAddressOf(base);
    if (!netmail) {
        const std::string domain = OwnDomainOf(base);
        // Compared without regard to case. This refusal and a failed encryption both return before
        // PacketFromOwn, so neither leaves behind a new packet holding only a header.
        if (UpperStr(domain) != UpperStr(link.Node.Domain.View())) {
            Log(w, 1, '!', "    Domain mismatch; Skipping (Base=" + AddrToStr(own, true) + "@" + domain + ")");
            return PacketWrite::DomainMismatch;
        }
    }
    if (netmail && !link.Node.CryptPassword.Empty()) {
        Log(w, 3, '+', "  Encrypting message");
        // Works on the caller's lines in place, so passing the same lines on for a second link
        // would encrypt them twice.
        const MsgCryptResult c = EncryptMessageLines(lines, link.Node.CryptPassword.View());
        if (c == MsgCryptResult::CryptFailed) {
            ++w.Failures;
            Log(w, 1, '!', "    ERROR: Encryption failed; netmail #" + NumToStr(msg.Number) + " not sent to " +
                               NodeText(link.Node));
            return PacketWrite::CryptFailed;
        }
        if (c == MsgCryptResult::Unavailable)
            Log(w, 1, '!', "    Encryption not available; netmail #" + NumToStr(msg.Number) + " to " +
                               NodeText(link.Node) + " goes in clear");
    }
    if (!PacketFromOwn(link, own, w)) return PacketWrite::Failed;

    RecPackedMsgHeader h{};
    h.MsgType = kPktType;
    // A netmail's header names the two ends of its journey, since it may be routed through other
    // nodes. Echomail goes hop by hop, so its header names this system and the receiving node.
    if (netmail) {
        h.OrigNode = msg.Orig.Node;
        h.OrigNet = msg.Orig.Net;
        h.DestNode = msg.Dest.Node;
        h.DestNet = msg.Dest.Net;
    } else {
        h.OrigNode = own.Node;
        h.OrigNet = own.Net;
        h.DestNode = link.Node.Address.Node;
        h.DestNet = link.Node.Address.Net;
    }
    h.Attribute = msg.Attribute;
    h.Cost = 0;
    std::memcpy(h.DateTime, msg.Date, sizeof h.DateTime);

    // The message is gathered in Scratch and written with a single call, so one result covers
    // head, text and end. Reusing the string usually spares an allocation per message.
    std::string& out = w.Scratch;
    out.clear();
    AppendMessageHead(out, h, lines.View(0), lines.View(1), lines.View(2));
    for (std::int32_t i = 3; i < lines.Count(); ++i) AppendMessageLine(out, lines.View(i));
    AppendMessageEnd(out);
    if (!link.OutPacket->WriteBlock(out.data(), static_cast<std::int32_t>(out.size()))) {
        Fail(link, w, "Unable to write packet " + link.Packets.back().FileName);
        AbandonPacket(link, w);
        return PacketWrite::Failed;
    }
    if (netmail)
        ++w.NetCount;
    else
        ++w.EchoCount;

    // Checked after the write, so a message is never split and a packet may end over the limit.
    // With MaxPacketKB 100, position 103423 still gives 100 and the packet stays open; 103424
    // gives 101 and closes it. Zero means no limit.
    if (link.Node.MaxPacketKB != 0 && link.OutPacket->GetPos() / 1024 > link.Node.MaxPacketKB) {
        w.PacketFrom.erase(link.Packets.back().FileName);
        if (!CloseLinkPacket(link)) Fail(link, w, "Unable to close packet " + link.Packets.back().FileName);
        link.PacketName = NextPacketName(link.PacketName);
    }
    return PacketWrite::Written;
}

PacketWrite WritePacketMessage(const RecMessageBase& base, TJamBase& jam, TEchoMailLinkRec& link,
                               TZBLStringList& lines, TEchoMailWriter& writer) {
    return WritePacketMessage(base, OutboundMessageFrom(jam), link, lines, writer);
}

TBaseLinks ReadBaseLinks(const RecMessageBase& base) {
    TBaseLinks out;
    const std::string name = NodeLinkFileName(base);
    if (name.empty()) return out;
    FsInfo info;
    // The stat comes before the open to tell a missing file, normal for a base without links, from
    // one that exists but cannot be used. A directory of that name counts as unreadable.
    const std::uint16_t st = FsStat(name, info, true);
    if (st == IoFileNotFound || st == IoPathNotFound) return out;
    std::unique_ptr<TFileBuffer> f;
    if (st != IoOk || !info.IsPlainFile || !OpenBufferedFile(f, name, kLinkFileBufSize, 4, FileOpenMode::OpenExisting,
                                               AccessShared, 0)) {
        out.FileState = TBaseLinks::State::Unreadable;
        return out;
    }
    out.FileState = TBaseLinks::State::Read;
    std::int32_t index = 0;
    while (f->ReadRecord(&index)) out.Indexes.push_back(index);
    f->Close();
    return out;
}

TExportResult ExportMessage(const RecNetAddress& origin, const RecMessageBase& base, TJamBase& jam,
                            TEchoMailLinks& links, TEchoMailWriter& w, const TBaseLinks* given) {
    TExportResult res;
    const TOutboundMessage msg = OutboundMessageFrom(jam);
    TZBLStringList lines;
    if (base.NetType == kNetTypeNetmail) {
        const RecNetAddress& dest = msg.Dest;
        if (FindOwnAddress(dest.Zone, dest.Net, dest.Node, dest.Point) != -1) return res;
        const TEchoMailLinkRec* target = nullptr;
        // A link with the destination's own address wins over every route list, even one earlier
        // in the list. Only when there is none does the second pass take the first matching route.
        for (const auto& link : links)
            if (AddrEqual(link.Node.Address, dest)) {
                target = &link;
                break;
            }
        if (!target)
            for (const auto& link : links)
                if (CheckRouteList(link.Node.RouteList.View(), dest)) {
                    target = &link;
                    break;
                }
        if (!target) {
            res.Outcome = ExportOutcome::NoRoute;
            return res;
        }
        const std::int32_t index = target->Node.Index;
        // Links that share the target's Index each get a copy, so Written can be above 1 for a
        // single netmail.
        for (auto& link : links) {
            if (link.Node.Index != index) continue;
            // Built afresh for each: encryption changes them.
            BuildMessageLines(base, jam, lines, nullptr);
            Tally(res, WritePacketMessage(base, msg, link, lines, w));
        }
        return res;
    }

    TBaseLinks storage;
    TZBLStringList extra;
    const TBaseLinks* baseLinks = LinksToWrite(base, given, storage, links, extra, res);
    if (!baseLinks) return res;
    BuildMessageLines(base, jam, lines, &extra);
    WriteForLinkedNodes(base, msg, *baseLinks, links, lines, w,
                        [&](const TEchoMailLinkRec& link) { return !AddrEqual(link.Node.Address, origin); }, res);
    return res;
}

TExportResult ExportMessage(const RecNetAddress& origin, const RecMessageBase& base, const TPKTReader& reader,
                            std::uint32_t number, TEchoMailLinks& links, TEchoMailWriter& w,
                            const TBaseLinks* given) {
    TExportResult res;
    if (base.NetType == kNetTypeNetmail) {
        res.Outcome = ExportOutcome::NotEchomail;
        return res;
    }
    TBaseLinks storage;
    TZBLStringList extra, seenBy, lines;
    const TBaseLinks* baseLinks = LinksToWrite(base, given, storage, links, extra, res);
    if (!baseLinks) return res;
    const RecNetAddress own = OwnAddressOf(base);
    // seenBy holds only the nodes named in the message as it arrived. The linked nodes in `extra`
    // are kept apart from it, because testing against them too would make linked nodes look served
    // and skip them.
    CollectSeenBy(reader, seenBy);
    BuildPassThroughLines(reader, base.EchoTag.View(), own, &extra, lines);
    const TOutboundMessage msg = OutboundMessageFrom(reader, number);
    WriteForLinkedNodes(
        base, msg, *baseLinks, links, lines, w,
        [&](const TEchoMailLinkRec& link) {
            const RecNetAddress& a = link.Node.Address;
            if (AddrEqual(a, origin)) return false;
            // SEEN-BY names net/node only: a point, or a node of another
            // zone, is not told apart by it.
            const bool seen = a.Point == 0 && a.Zone == own.Zone && seenBy.IndexOf(NetNodeText(a)) >= 0;
            // With an own zone of 2 and 280/10 in seenBy, 2:280/10 is skipped, while 2:280/10.5
            // and 1:280/10 still get the message.
            return !seen;
        },
        res);
    return res;
}
