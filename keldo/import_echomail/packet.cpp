// One inbound packet: the checks that it is for this system and from a
// node that knows its password, then each message's fate.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/echomail/export.h"
#include "bbs/echomail/savemsg.h"
#include "bbs/fido/fido.h"
#include "bbs/jam/openbase.h"
#include "bbs/msgcrypt/msgcrypt.h"
#include "bbs/outbound/outbound.h"
#include "bbs/pkt/kludges.h"
#include "bbs/pkt/netmail.h"
#include "bbs/pkt/pkt.h"
#include "keldo/import_echomail/import_state.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "keldo/support.h"
#include "lib/files/files.h"
#include "lib/text/strings.h"

namespace {

// Duplicate hands this to OpenBase as the area, so OpenArea differs from the message's echo tag
// while the dupe base is in hand and SelectArea does not mistake that base for the echo's own.
constexpr const char* kDupeArea = "-DUPEMSG-";

std::string WithPoint(const RecNetAddress& a) { return AddrToStr(a, true); }

}  // namespace

// The work on one packet: the reader, the sending node and the open base.
class TPacketImport {
public:
    // R refers to the run's own reader, so a change to its message fields, as when Netmail
    // forwards, is what the save and export calls later see.
    TPacketImport(TImportRun& run, const std::string& path) : Run(run), R(run.Reader), Path(path) {}

    PacketFate Import();

private:
    bool Checks();
    void Message();
    bool Twit();
    void Netmail();
    void Echomail();
    void Duplicate();
    // The base for the reader's area is open; false when the message is
    // dropped or must wait (Keep set).
    bool SelectArea();
    bool OpenBase(const RecMessageBase& base, const std::string& area);
    // Lets go of the pointer; the base itself stays open in the run's list for later packets. To
    // close the files, Run.CloseBase comes first, as it needs the pointer that is cleared here.
    void CloseBase() {
        Open = nullptr;
        OpenArea.clear();
    }
    // True when the message arrived encrypted and is now in clear.
    bool Decrypt();
    void Route();

    TImportRun& Run;
    TPKTReader& R;
    std::string Path;
    std::string Name;
    bool Known = false;   // the packet's origin has an echonode.dat record
    RecEchoNode Node{};   // that record
    std::int16_t OwnNumber = 1;
    bool Keep = false;    // a message could not be handled now
    // Owned by Run.OpenBases. It dangles once the run closes that base, so each
    // Run.CloseBase(Open) is followed by CloseBase().
    TOpenBase* Open = nullptr;  // the base the current area is written to
    std::string OpenArea;       // its area: echo tag, "-DUPEMSG-" or "" for netmail
    bool OriginLinked = false;  // the packet's sending node is linked to it
    // The area of the last echomail and what became of it: its base
    // selected, its messages dropped (no base, none made), or waiting (the
    // base cannot be opened or its links read).
    enum : std::uint8_t { Selected, Dropped, Waiting } AreaState = Selected;
    std::string CurrentArea;
};

// Keeps recently used bases open across messages and packets. UseClock grows by one per call and
// stamps the base used, so the lowest LastUse marks the one idle longest. Index and file name must
// both match for an open base to be used again.
TOpenBase* TImportRun::OpenBase(const RecMessageBase& base) {
    ++UseClock;
    for (auto& o : OpenBases)
        if (o->Base.Index == base.Index && o->Base.FileName.View() == base.FileName.View()) {
            o->LastUse = UseClock;
            return o.get();
        }
    // Room is made before the new base is opened: with stamps 5, 9 and 7 the base stamped 5 is
    // closed. A pointer to it held elsewhere is dead from here on.
    if (OpenBases.size() >= kMaxOpenBases) {
        auto oldest = std::min_element(OpenBases.begin(), OpenBases.end(),
                                       [](const auto& a, const auto& b) { return a->LastUse < b->LastUse; });
        CloseBase(oldest->get());
    }
    // The new entry joins the list only after a good open; on failure the unique_ptr frees it and
    // the list holds no half-open base.
    auto o = std::make_unique<TOpenBase>();
    const std::uint8_t r = OpenMessageBase(o->Jam, base, TempDir, true);
    if (r != 0 || !o->Jam) {
        WriteLog(1, '!', "  ERROR: Unable to open " + base.Path.Str() + base.FileName.Str() + " (I/O error " +
                             NumToStr(r) + ")");
        return nullptr;
    }
    o->Base = base;
    o->LastUse = UseClock;
    OpenBases.push_back(std::move(o));
    return OpenBases.back().get();
}

// Destroys the entry, so the caller's pointer is invalid afterwards. The erase also invalidates
// the iterator, hence the return straight after it. A pointer that is not in the list changes
// nothing.
void TImportRun::CloseBase(TOpenBase* open) {
    for (auto it = OpenBases.begin(); it != OpenBases.end(); ++it)
        if (it->get() == open) {
            if (open->Jam) open->Jam->Close();
            OpenBases.erase(it);
            return;
        }
}

void TImportRun::CloseBases() {
    for (auto& o : OpenBases)
        if (o->Jam) o->Jam->Close();
    OpenBases.clear();
}

// The bases stay open; SelectArea reads the links again when it next selects one. It skips that
// for the area it already has selected, so the caller must clear CurrentArea as well.
void TImportRun::ForgetLinks() {
    for (auto& o : OpenBases) o->LinksRead = false;
}

PacketFate TImportRun::ImportPacket(const std::string& path) {
    TPacketImport p(*this, path);
    return p.Import();
}

// On false, Keep tells the two refusals apart: set, the file could not be opened and waits; clear,
// the packet itself is refused. Once opened, the packet is closed on each refusal here.
bool TPacketImport::Checks() {
    const PktStatus open = R.OpenPacket(Path);
    if (open != PktStatus::Ok) {
        WriteLog(3, '!', "   " + Name + " is not valid PKT");
        if (open == PktStatus::OpenFailed) Keep = true;  // not judged on a file that could not be read
        return false;
    }
    const RecNetAddress& d = R.PacketDest;
    const std::int16_t own = FindOwnAddress(d.Zone, d.Net, d.Node, d.Point);
    if (own < 0) {
        WriteLog(2, '!', "  " + Name + " does not match an AKA (" + WithPoint(d) + ")");
        R.ClosePacket();
        return false;
    }
    OwnNumber = own;
    ShowProcessStatus("Importing " + Name + " (" + WithPoint(R.PacketOrig) + " to " + WithPoint(d) + ")", false);
    Known = FindEchoNodeByAddr(WithPoint(R.PacketOrig), Node, false, -1);
    // A password on either side makes the check binding, without regard to letter case: "abc"
    // matches "ABC", but an empty header password fails against a node that has one, and a header
    // password fails for an unknown node. With none on either side the packet passes.
    if (!R.HeaderPassword.empty() || (Known && !Node.PacketPassword.Empty())) {
        const bool same = Known && UpperStr(R.HeaderPassword) == UpperStr(Node.PacketPassword.View());
        if (!same) {
            WriteLog(1, '!', Known ? "  Invalid PKT password"
                                   : "  No echomail node configured for " + WithPoint(R.PacketOrig));
            R.ClosePacket();
            return false;
        }
    }
    return true;
}

PacketFate TPacketImport::Import() {
    Name = ExtractName(Path);
    if (!Checks()) return Keep ? PacketFate::Kept : PacketFate::Refused;

    if (ProcessBar) ProcessBar->Reset();
    std::int32_t count = 0;
    // A read error ends the loop, but the messages before it have been handled already and are not
    // taken back.
    bool damaged = false;
    for (;;) {
        const PktStatus st = R.ReadMessage();
        if (st == PktStatus::End) break;
        if (st != PktStatus::Ok) {
            WriteLog(1, '!', "  " + Name + ": " + PktStatusText(st) + " after " + NumToStr(count) + " msgs");
            damaged = true;
            break;
        }
        // The count is tested before it is raised, so the bar moves at messages 1, 21, 41 and so
        // on; position 5000 in a packet of 20000 bytes shows 25.
        if (ProcessBar && count % 20 == 0 && R.Size() > 0)
            ProcessBar->Update(static_cast<std::int32_t>(R.Position() * 100 / R.Size()), 100);
        ++count;
        Message();
    }
    CloseBase();
    R.ClosePacket();
    if (ProcessBar) ProcessBar->Update(100, 100);
    // Keep is tested before damaged: a damaged packet with a message still waiting is kept, not
    // refused. One waiting message holds the whole file, though the messages after it were still
    // processed.
    if (Keep) {
        WriteLog(1, '!', "  " + Name + " stays for the next run");
        return PacketFate::Kept;
    }
    if (damaged) return PacketFate::Refused;
    if (!RemoveFile(Path)) {
        WriteLog(1, '!', "  ERROR: Unable to delete " + Path);
        return PacketFate::Kept;
    }
    return PacketFate::Imported;
}

// The entries are compared as they stand with the upper-cased names, so a name must be in upper
// case in the list. An address entry must match the text form of the message's origin. A match
// drops the message without a counter and without holding the packet.
bool TPacketImport::Twit() {
    const std::vector<std::string>& twits = Run.Settings.Twit;
    if (twits.empty()) return false;
    const std::string from = UpperStr(R.MsgFrom), to = UpperStr(R.MsgTo), orig = WithPoint(R.MsgOrig);
    for (const std::string& t : twits) {
        if (t != from && t != to && t != orig) continue;
        WriteLog(2, '+', "    Twit filter " + t + " in " + R.Area + " (From:" + R.MsgFrom + " To:" + R.MsgTo + ")");
        return true;
    }
    return false;
}

void TPacketImport::Message() {
    if (Twit()) return;
    if (R.Area == "NETMAIL")
        Netmail();
    else
        Echomail();
}

// ---- Netmail ---------------------------------------------------------------------

bool TPacketImport::Decrypt() {
    // The password is that of the node that sent the packet, not of the message's writer; an
    // unknown node gives an empty one. A failed decryption is logged and returns false, as clear
    // mail does, and the message goes on as it is.
    const MsgCryptResult r = DecryptMessage(R, Known ? Node.CryptPassword.View() : std::string_view());
    if (r == MsgCryptResult::NotEncrypted || r == MsgCryptResult::Unavailable) return false;
    WriteLog(2, '+', "  Decrypting msg from " + WithPoint(R.PacketOrig));
    if (r == MsgCryptResult::NoPassword || r == MsgCryptResult::NoNode) WriteLog(2, '!', "  No password for decrypt");
    if (r == MsgCryptResult::FailedValidation) WriteLog(2, '!', "  Failed data validation");
    return r == MsgCryptResult::Done;
}

static bool IsOwn(const RecNetAddress& a) { return FindOwnAddress(a.Zone, a.Net, a.Node, a.Point) >= 0; }

void TPacketImport::Netmail() {
    // Each entry is "name;target" and is compared with the recipient as it stands by then, so
    // entries chain in list order: "A;B" followed by "B;C" delivers mail for A to C, while the
    // reverse order stops at B.
    for (const std::string& entry : Run.Settings.Forward) {
        const std::size_t semi = entry.find(';');
        if (semi == std::string::npos) continue;
        if (UpperStr(TrimChar(entry.substr(0, semi), ' ')) != UpperStr(R.MsgTo)) continue;
        const std::string target = TrimChar(entry.substr(semi + 1), ' ');
        WriteLog(2, '+', "  Forward " + R.MsgTo + " (" + WithPoint(R.MsgDest) + ") to " + target);
        const std::size_t at = target.find('@');
        // Without an "@" the target is a name and the address stays: "Sysop;Helpdesk" changes the
        // recipient alone, "Sysop;Helpdesk@2:280/100" the destination too. An address that cannot
        // be parsed still changes the name.
        if (at == std::string::npos) {
            R.MsgTo = target.substr(0, 55);
            continue;
        }
        RecNetAddress dest{};
        if (!ParseKludgeAddress(target.substr(at + 1), dest)) {
            WriteLog(1, '!', "  Bad forward address in " + entry);
            R.MsgTo = target.substr(0, std::min<std::size_t>(at, 55));
            continue;
        }
        R.MsgTo = target.substr(0, std::min<std::size_t>(at, 55));
        R.MsgDest = dest;
        // The INTL kludge repeats the destination address, so it must follow the new MsgDest
        // before the message is saved or routed.
        RewriteIntlKludges(R);
    }

    // Tested after the forwards, since they may have moved the message to or from this system.
    // Mail for another system goes straight to routing and is not offered to AreaFix.
    if (!IsOwn(R.MsgDest)) {
        Route();
        return;
    }
    // From the unsecure inbound AREAFIX only refuses the request.
    if (Run.AreaFix && Run.AreaFix(R, Run.Writer, Run.Links, Run.Settings.DefaultRescan, Run.Unsecure)) {
        // It may have linked or unlinked the sender: links are read again.
        Run.ForgetLinks();
        // Without this the next message in the same area would take SelectArea's short way and
        // keep the old OriginLinked.
        CurrentArea.clear();
        return;
    }
    RecMessageBase base{};
    if (!FindNetmailBase(R.MsgDest.Zone, base)) {
        WriteLog(1, '!', "  No netmail base for " + R.MsgTo + " (" + WithPoint(R.MsgDest) + ")");
        Keep = true;
        return;
    }
    Decrypt();
    // The netmail base is about to replace the echo base in Open, so the next echomail has to
    // select its area afresh.
    CurrentArea.clear();
    if (!OpenBase(base, "")) return;
    const std::uint16_t r = SaveMessageToBase(Open->Jam.get(), R, true, false, Run.Settings.StripSeenBy);
    if (r != 0) {
        WriteLog(1, '!', "  ERROR: Unable to save netmail in " + base.FileName.Str() + " (I/O error " + NumToStr(r) + ")");
        // The run must close the base before the local pointer is cleared. The next message for it
        // then gets a newly opened base instead of the one that failed.
        Run.CloseBase(Open);
        CloseBase();
        Keep = true;
        return;
    }
    WriteLog(2, '+', "  Netmail from " + R.MsgFrom + " (" + WithPoint(R.MsgOrig) + ") to " + R.MsgTo + " (" +
                         WithPoint(R.MsgDest) + ")");
    ++Run.Counters.Net;
}

void TPacketImport::Route() {
    if (Run.Unsecure) {
        WriteLog(1, '!', "  Not routed from the unsecure inbound: " + R.MsgTo + "@" + WithPoint(R.MsgDest));
        return;
    }
    RecEchoNode via{};
    bool found = false;
    // A direct link to the destination goes before the routing table. Mail with no route, like
    // mail from the unsecure inbound, is dropped with a log line and does not hold the packet.
    for (const TEchoMailLinkRec& link : Run.Links)
        if (AddrEqual(link.Node.Address, R.MsgDest)) {
            via = link.Node;
            found = true;
            break;
        }
    if (!found) found = FindRouteNode(R.MsgDest, via);
    if (!found) {
        WriteLog(2, '!', "  No netmail route " + R.MsgTo + "@" + WithPoint(R.MsgDest));
        return;
    }
    WriteLog(2, '+', "  Route (" + WithPoint(R.MsgOrig) + " to " + WithPoint(R.MsgDest) + ") via " +
                         WithPoint(via.Address));
    // The sender's encryption comes off before the packet header is readdressed from our own
    // address to the next node. Whether the writer encrypted it again shows in w.Crypt.
    const bool decrypted = Decrypt();
    const RecNetAddress own = FindAkaForZone(Config.NetAddress[0], R.MsgDest.Zone);
    SetPacketAddresses(R.PacketHeader, own, via.Address, via.PacketPassword.View());
    const TNetmailWriteResult w = WriteNetmailPacket(via, R, true);
    if (!w.SetAsideName.empty()) WriteLog(1, '!', "  Damaged netmail packet set aside as " + w.SetAsideName);
    if (!w.Written) {
        WriteLog(1, '!', "  ERROR: Unable to write " + w.PacketName + " (I/O error " + NumToStr(w.IoError) + ")");
        Keep = true;
        return;
    }
    // It came encrypted: the sysop learns that it goes on readable.
    if (decrypted && w.Crypt != MsgCryptResult::Done)
        WriteLog(1, '!', "  Encrypted netmail goes on in clear to " + WithPoint(via.Address));
    ++Run.Counters.Net;
}

// ---- Echomail --------------------------------------------------------------------

bool TPacketImport::OpenBase(const RecMessageBase& base, const std::string& area) {
    // The area is compared too, as OriginLinked belongs to an area and not just to a base. When
    // anything differs it is reset, and SelectArea works it out again.
    if (Open && Open->Base.Index == base.Index && OpenArea == area) return true;
    Open = Run.OpenBase(base);
    OpenArea = area;
    OriginLinked = false;
    if (!Open) Keep = true;
    return Open != nullptr;
}

bool TPacketImport::SelectArea() {
    // Messages often come in runs for one area, so the outcome is remembered. Of ten in a row for
    // an area without a base, the first is counted bad below and the other nine here, with one
    // lookup. In the Waiting state nothing is counted, as Keep is already set.
    if (!CurrentArea.empty() && R.Area == CurrentArea) {
        if (AreaState == Dropped) ++Run.Counters.Bad;
        if (AreaState != Selected) return false;
        if (Open && OpenArea == R.Area) return true;
        // Another base was written to in between: selected again.
    }
    CurrentArea = R.Area;
    // The state is set ahead of the steps that may fail, so that a return at any point leaves the
    // right answer for the next message: Dropped until there is a base, Waiting until its links
    // are read, Selected at the end.
    AreaState = Dropped;
    const RecMessageBase* base = Run.BaseForTag(R.Area);
    bool created = false;
    if (!base) {
        WriteLog(2, '!', "    Area " + R.Area + " does not exist");
        RecMessageBase made{};
        if (!Run.Settings.AutoCreate ||
            !Run.CreateArea(R.Area, R.PacketOrig, Known ? &Node : nullptr, static_cast<std::uint8_t>(OwnNumber), made)) {
            ++Run.Counters.Bad;
            return false;
        }
        Run.AddBase(made);
        base = Run.BaseForTag(R.Area);
        created = true;
        if (!base) return false;
    }
    AreaState = Waiting;
    const RecMessageBase b = *base;
    if (!OpenBase(b, R.Area)) return false;
    // The links stay with the open base and are read once while it is in the list. Unreadable ones
    // leave LinksRead false, so a later selection tries again.
    if (!Open->LinksRead) {
        Open->Links = ReadBaseLinks(b);
        Open->LinksRead = Open->Links.FileState != TBaseLinks::State::Unreadable;
    }
    if (!Open->LinksRead) {
        WriteLog(1, '!', "  Cannot read " + NodeLinkFileName(b) + "; " + R.Area + " waits for the next run");
        CloseBase();
        Keep = true;
        return false;
    }
    const std::vector<std::int32_t>& linked = Open->Links.Indexes;
    const std::int32_t sender = Node.Index;  // a copy: the record is packed
    // A node whose message has just created the area counts as linked without a look at the links.
    // Otherwise its index must be among them: node 12 passes with links 3, 12 and 40. For an
    // unknown node the index means nothing, hence the test of Known.
    OriginLinked = created || (Known && std::find(linked.begin(), linked.end(), sender) != linked.end());
    AreaState = Selected;
    return true;
}

void TPacketImport::Echomail() {
    if (Run.Unsecure) {
        WriteLog(3, '!', "  Skip unsecure echomail in " + R.Area);
        return;
    }
    // This must come before the dupe check: Recover put the same keys in the ring, so these
    // messages would otherwise be counted and stored as duplicates.
    if (Run.Journal.TossedBefore(R.DupeKey)) {
        if (LogWants(3)) WriteLog(3, '-', "  Tossed before the last run was cut short, in " + R.Area);
        return;
    }
    if (R.Area.empty()) {
        WriteLog(2, '!', "    Empty AREA: tag in " + Name + "; dropped");
        ++Run.Counters.Bad;
        return;
    }
    // Checked before the area is selected, so a duplicate cannot create an area.
    if (Run.Dupe.IsDupe(R.DupeKey)) {
        Duplicate();
        return;
    }
    if (!SelectArea()) return;
    if (!OriginLinked) {
        WriteLog(2, '!', "    Not linked: " + WithPoint(R.PacketOrig) + " in " + R.Area);
        ++Run.Counters.Bad;
        return;
    }
    // PATH entries carry net and node but no point, so our number there proves a loop only between
    // two full nodes. BaseOwnAddressNumber counts from 1, the address table from 0.
    if (R.PacketOrig.Point == 0 && R.PacketDest.Point == 0) {
        const RecNetAddress& own = Config.NetAddress[BaseOwnAddressNumber(Open->Base) - 1];
        if (R.PathList.IndexOf(NetNodeText(own)) >= 0) {
            WriteLog(3, '!', "  Circular PATH reference");
            Duplicate();
            return;
        }
    }
    const std::uint16_t r = SaveMessageToBase(Open->Jam.get(), R, false, false, Run.Settings.StripSeenBy);
    if (r != 0) {
        WriteLog(1, '!', "  ERROR: Unable to save a msg in " + Open->Base.EchoTag.Str() + " (I/O error " +
                             NumToStr(r) + ")");
        // Opened afresh for the next message.
        Run.CloseBase(Open);
        CloseBase();
        CurrentArea.clear();
        // The key is not in the ring yet, so the kept packet can bring this message in at the next
        // run.
        Keep = true;
        return;
    }
    const std::uint32_t number = Open->Jam->Header().MessageNumber;
    if (LogWants(3)) WriteLog(3, '+', "    Import #" + NumToStr(number) + " to " + Open->Base.EchoTag.Str());
    // The key is written after the save: the other way round, a run killed in between would make
    // the next one skip a message that is in no base. A journal error is only logged, as the ring
    // still gets the key.
    if (const std::uint16_t j = Run.Journal.Append(R.DupeKey); j != 0)
        WriteLog(1, '!', "  ERROR: Unable to write the dupe journal (I/O error " + NumToStr(j) + ")");
    Run.Dupe.Add(R.DupeKey);
    ++Run.Counters.Echo;
    const TExportResult e = ExportMessage(R.PacketOrig, Open->Base, R, number, Run.Links, Run.Writer, &Open->Links);
    // A failed export does not set Keep: the message is saved and its key is known, so reading the
    // packet again would find a duplicate and not export it.
    if (e.Outcome != ExportOutcome::Done)
        WriteLog(1, '!', "  ERROR: #" + NumToStr(number) + " in " + Open->Base.EchoTag.Str() +
                             " could not be passed on to every link");
}

void TPacketImport::Duplicate() {
    WriteLog(3, '!', "  Duplicate message found in " + R.Area);
    ++Run.Counters.Dupes;
    if (!Run.HaveDupeBase) return;
    CurrentArea.clear();
    // The old value is put back, not cleared, as an earlier message may already have asked for the
    // packet to be kept.
    const bool keep = Keep;
    if (!OpenBase(Run.DupeBase, kDupeArea)) {
        Keep = keep;  // a dupe is not worth holding the packet for
        return;
    }
    const std::uint16_t r = SaveMessageToBase(Open->Jam.get(), R, false, true, Run.Settings.StripSeenBy);
    if (r != 0) {
        WriteLog(1, '!', "  ERROR: Unable to save a dupe (I/O error " + NumToStr(r) + ")");
        Run.CloseBase(Open);
        CloseBase();
        CurrentArea.clear();
    }
}
