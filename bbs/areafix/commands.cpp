// The commands of an AREAFIX/FILEFIX request: lists, links, password,
// archiver and rescans.
#include <cstdint>
#include <memory>
#include <string>

#include "bbs/access/access.h"
#include "bbs/archive/archive.h"
#include "bbs/areafix/request.h"
#include "bbs/areafix/rescan.h"
#include "bbs/data/config.h"
#include "bbs/data/nodeacs.h"
#include "bbs/fido/fido.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/text/strings.h"

namespace {

// List line: the tag in 40 columns, a blank, the name in 36.
constexpr int kListTagWidth = 40;
constexpr int kListNameWidth = 36;
// Longer passwords are cut to this before they are stored: of 24 characters given with %PWD, the
// first 20 count.
constexpr std::size_t kPasswordMax = 20;
// A .lnk file that names a node more than this often is not tidied further.
constexpr int kUnlinkPasses = 64;

// The own address number of a base record, 1..30; any other stored value is 1.
std::uint8_t OwnNumber(std::uint8_t stored) {
    return stored >= 1 && stored <= kNetAddressCount ? stored : std::uint8_t{1};
}

// Compares the domain of the base's own address with the node's, in any letter case. OwnNumber
// keeps the index inside the table: a stored 0 reads entry 0, as a stored 1 does.
bool SameDomain(std::uint8_t ownNumber, const RecEchoNode& node) {
    return UpperStr(Config.NetDomain[OwnNumber(ownNumber) - 1].View()) == UpperStr(node.Domain.View());
}

// What differs between AREAFIX on message bases and FILEFIX on file bases.
struct MessageBases {
    using Rec = RecMessageBase;
    static bool Open(std::unique_ptr<TFileBuffer>& f) { return OpenMBasesDat(f, FileOpenMode::OpenExisting); }
    static bool Find(const std::string& tag, Rec& rec) { return FindMBaseByTag(tag, rec); }
    // An echomail area with a tag: what links and rescans are for.
    static bool Networked(const Rec& b) { return b.NetType == kNetTypeEchomail && !b.EchoTag.Empty(); }
};

struct FileBases {
    using Rec = RecFileBase;
    static bool Open(std::unique_ptr<TFileBuffer>& f) { return OpenFBasesDat(f, FileOpenMode::OpenExisting); }
    static bool Find(const std::string& tag, Rec& rec) { return FindFBaseByTag(tag, rec); }
    // A file base is judged by its own address instead of a net type: with a tag but an own
    // address of 0:0/0 it is treated as local.
    static bool Networked(const Rec& b) {
        return !b.EchoTag.Empty() && AddrToStr(Config.NetAddress[OwnNumber(b.NetAddress) - 1], true) != "0:0/0";
    }
};

// The areas the lists and the all-commands go over: networked, of the
// node's domain.
template <typename Bases>
bool Considered(const typename Bases::Rec& b, const RecEchoNode& node) {
    return Bases::Networked(b) && SameDomain(b.NetAddress, node);
}

// Two blanks, 40 columns of tag, one blank and 36 of name make 79 columns, the most a reply line
// may have. Colour codes are taken out of the name before padding, else they would use up columns
// that nobody sees.
template <typename Rec>
std::string ListLine(const Rec& b) {
    return "  " + PadRight(b.EchoTag.View(), kListTagWidth) + " " +
           PadRight(RemovePipeCodes(b.Name.View()), kListNameWidth);
}

template <typename Rec>
bool Permitted(const Rec& b, const RecEchoNode& node) {
    return CheckNodeACS(node, b.AcsNode.View());
}

// Link changes are checked afterwards: the data layer reports nothing, and
// a change that did not take must not be answered as done.
template <typename Rec>
bool LinkNode(const Rec& b, std::int32_t index) {
    AddNodeLink(b, index);
    return IsNodeLinked(b, index);
}

// Takes the node out of the base's .lnk file; true when it is no longer named there, which
// includes a node that was never linked.
template <typename Rec>
bool UnlinkNode(const Rec& b, std::int32_t index) {
    // Every record naming the node goes, not only the first; a pass that
    // removed nothing ends the tries.
    const std::string file = NodeLinkFileName(b);
    for (int i = 0; i < kUnlinkPasses && IsNodeLinked(b, index); ++i) {
        // The size is taken before the removal, because a removal that worked leaves a shorter
        // file. The same size afterwards means nothing was written, and further passes would fail
        // alike.
        const std::int64_t size = SizeOfFile(file);
        RemoveNodeLink(b, index);
        if (SizeOfFile(file) >= size) break;
    }
    return !IsNodeLinked(b, index);
}

void LinkFailed(TAreaFixRequest& req, const std::string& tag) {
    req.Log(1, '!', "  Cannot update links of " + tag);
}

// The first three kinds only report; LinkAll and UnlinkAll also change links and list just the
// areas that were changed.
enum class ListKind : std::uint8_t { All = 0, Linked = 1, Unlinked = 2, LinkAll = 3, UnlinkAll = 4 };

// Serves all five list and all-area commands in one pass over the base file: a heading, then the
// line of each area the kind selects. An area outside the node's domain or without a network tag
// is passed over before any link is looked at.
template <typename Bases>
void ListAreas(TAreaFixRequest& req, ListKind kind) {
    switch (kind) {
        case ListKind::All: req.Add(" Result: List of all areas:"); break;
        case ListKind::Linked: req.Add(" Result: List of all linked areas:"); break;
        case ListKind::Unlinked: req.Add(" Result: List of all unlinked areas:"); break;
        case ListKind::LinkAll: req.Add(" Result: Add all areas:"); break;
        case ListKind::UnlinkAll: req.Add(" Result: Remove all areas:"); break;
    }
    // %LINKED and %UNLINKED take no expression, so options given with them are ignored.
    const bool filtered = kind == ListKind::All || kind == ListKind::LinkAll || kind == ListKind::UnlinkAll;
    std::unique_ptr<TFileBuffer> f;
    if (!Bases::Open(f)) return;
    const std::int32_t index = req.Node.Index;
    typename Bases::Rec b{};
    while (f->ReadRecord(&b)) {
        if (!Considered<Bases>(b, req.Node)) continue;
        const std::string line = ListLine(b);
        const bool permitted = Permitted(b, req.Node);
        // The expression is tested against the whole list line, so it can match the name as well
        // as the tag. The line is upper-cased because the options already are; without that a name
        // such as "General Chat" would never match GENERAL.
        if (filtered && permitted && !req.Options.empty() && !MatchKeywordExpr(UpperStr(line), req.Options))
            continue;
        const std::string tag = b.EchoTag.Str();
        switch (kind) {
            case ListKind::All:
                if (permitted) req.Add(line);
                break;
            case ListKind::Linked:
                // No permission is asked for here: a node still sees an area it is in after losing
                // access, and can leave it with -TAG.
                if (IsNodeLinked(b, index)) req.Add(line);
                break;
            case ListKind::Unlinked:
                if (permitted && !IsNodeLinked(b, index)) req.Add(line);
                break;
            case ListKind::LinkAll:
                // An area already linked is neither listed nor logged, so a second %+ALL straight
                // after the first gives an empty list.
                if (!permitted || IsNodeLinked(b, index)) break;
                if (!LinkNode(b, index)) {
                    LinkFailed(req, tag);
                    break;
                }
                req.Add(line);
                req.Log(2, '+', "  Link " + tag);
                break;
            case ListKind::UnlinkAll:
                // An area the node may no longer connect to stays linked.
                if (!permitted || !IsNodeLinked(b, index)) break;
                if (!UnlinkNode(b, index)) {
                    LinkFailed(req, tag);
                    break;
                }
                req.Add(line);
                req.Log(2, '+', "  Unlink " + tag);
                break;
        }
    }
    f->Close();
}

// A base by the tag of an area command; the empty tag names none.
template <typename Bases>
bool FindArea(const std::string& tag, typename Bases::Rec& b) {
    return !tag.empty() && Bases::Find(tag, b);
}

// The reply does not name the area; the tag goes to the log only.
void AccessDenied(TAreaFixRequest& req, const std::string& tag) {
    req.Add(" Result: Access denied");
    req.Log(2, '!', "Access denied " + tag);
}

void NotChanged(TAreaFixRequest& req) { req.Add(" Result: Link file could not be written"); }

// The order of the tests matters. The link is looked at first, so a node can leave an area that
// has since become local or closed to it. Only a node that is not linked meets the network and
// access tests, and if it passes both it gets the same answer as after a real removal.
template <typename Bases>
void UnlinkArea(TAreaFixRequest& req) {
    typename Bases::Rec b{};
    if (!FindArea<Bases>(req.Tag, b)) {
        req.Add(" Result: Unknown echo area");
        return;
    }
    const std::string tag = b.EchoTag.Str();
    // A node may always leave an area it is in, whatever its access is now.
    if (IsNodeLinked(b, req.Node.Index)) {
        if (!UnlinkNode(b, req.Node.Index)) {
            LinkFailed(req, tag);
            NotChanged(req);
            return;
        }
        req.Log(2, '+', "  Unlink " + tag);
    } else if (!Bases::Networked(b)) {
        req.Add(" Result: Unknown echo area");
        return;
    } else if (!Permitted(b, req.Node)) {
        AccessDenied(req, tag);
        return;
    }
    req.Add(" Result: Echo will NOT be exported");
}

// The area of +TAG or =TAG: known, networked and permitted, else the
// refusal is in the reply. unknownLogged: +TAG logs an unknown tag.
template <typename Bases>
bool OpenArea(TAreaFixRequest& req, typename Bases::Rec& b, bool unknownLogged) {
    // A local base is answered exactly like a tag that does not exist, so the reply does not give
    // away that it is there.
    if (!FindArea<Bases>(req.Tag, b) || !Bases::Networked(b)) {
        req.Add(" Result: Unknown echo area");
        // The tag as requested is logged, since the record may not have been found.
        if (unknownLogged) req.Log(2, '!', "Unknown area " + req.Tag);
        return false;
    }
    if (!Permitted(b, req.Node)) {
        AccessDenied(req, b.EchoTag.Str());
        return false;
    }
    return true;
}

// Leaves the found record in b, so the caller can go on to a rescan without a second lookup. On
// false the refusal or failure is already in the reply.
template <typename Bases>
bool LinkArea(TAreaFixRequest& req, typename Bases::Rec& b) {
    if (!OpenArea<Bases>(req, b, true)) return false;
    const std::string tag = b.EchoTag.Str();
    if (!LinkNode(b, req.Node.Index)) {
        LinkFailed(req, tag);
        NotChanged(req);
        return false;
    }
    req.Log(2, '+', "  Link " + tag);
    req.Add(" Result: Echo will now be exported");
    return true;
}

// The link has to be made first, because RescanArea turns down an area the node is not linked to.
// A rescan that fails afterwards does not undo the link: the reply then holds both results.
void LinkMessageArea(TAreaFixRequest& req) {
    RecMessageBase b{};
    if (!LinkArea<MessageBases>(req, b)) return;
    // A rescan only when the options ask for one.
    std::int32_t count = 0;
    switch (RescanArea(req, RescanMode::AfterLink, b, count)) {
        case RescanOutcome::Invalid: req.Add(" Result: Invalid rescan command"); break;
        case RescanOutcome::Failed: req.Add(" Result: Rescan failed"); break;
        // A plain +TAG ends here as NotRequested, and a finished rescan adds no line of its own.
        default: break;
    }
}

void RescanTaggedArea(TAreaFixRequest& req) {
    RecMessageBase b{};
    if (!OpenArea<MessageBases>(req, b, false)) return;
    std::int32_t count = 0;
    switch (RescanArea(req, RescanMode::Command, b, count)) {
        case RescanOutcome::Done: req.Add(" Result: Rescanned " + NumToCommaStr(count) + " messages"); break;
        case RescanOutcome::Failed: req.Add(" Result: Rescan failed"); break;
        // Besides bad options this answers an area the node is not linked to, and options with
        // neither R= nor D=.
        default: req.Add(" Result: Invalid rescan command"); break;
    }
}

void RescanAllAreas(TAreaFixRequest& req) {
    // A bad count such as R=0 is refused once here, before the base file is opened, instead of
    // once for each area.
    if (!RescanOptionsValid(req, RescanMode::Command)) {
        req.Add(" Result: Invalid rescan command");
        return;
    }
    std::int64_t total = 0;
    bool failed = false;
    std::unique_ptr<TFileBuffer> f;
    if (MessageBases::Open(f)) {
        RecMessageBase b{};
        while (f->ReadRecord(&b)) {
            if (!Considered<MessageBases>(b, req.Node) || !Permitted(b, req.Node)) continue;
            std::int32_t count = 0;
            // Areas the node is not linked to need no test of their own: RescanArea returns
            // NotLinked with a count of 0 and leaves BasesRescanned alone. A failed area still
            // adds the messages written before it failed, and the pass goes on to the next.
            const RescanOutcome r = RescanArea(req, RescanMode::Command, b, count);
            total += count;
            if (r == RescanOutcome::Failed) failed = true;
        }
        f->Close();
    }
    req.Add(" Result: Rescanned " + NumToCommaStr(total) + " messages in " + NumToCommaStr(req.BasesRescanned) +
            " bases");
    if (failed) req.Add(" Result: Some bases could not be rescanned");
}

// The node record with its changes; false (logged) when it was not saved.
bool SaveNode(TAreaFixRequest& req) {
    // On false req.Node still holds the unsaved change, so the caller must put its copy back.
    if (SaveEchoNode(req.Node)) return true;
    req.Log(1, '!', "  Cannot save node record of " + AddrToStr(req.Node.Address, true));
    req.Add(" Result: Node record could not be saved; nothing changed");
    return false;
}

void ChangeAreaFixPassword(TAreaFixRequest& req) {
    if (req.Options.empty()) {
        req.Add(" Result: No password specified");
        return;
    }
    // The copy undoes a failed save. Later commands of the same request save the whole record, so
    // a password left in it would be stored by a following %COMPRESS although the reply said
    // nothing changed.
    const RecEchoNode before = req.Node;
    req.Node.AreaFixPassword.Set(req.Options.substr(0, kPasswordMax));
    if (!SaveNode(req)) {
        req.Node = before;
        return;
    }
    // The text goes neither into the reply nor into the log.
    req.Add(" Result: Password changed");
    req.Log(2, '+', "  Password changed");
}

// Without options the type is cleared and packets go out raw. Otherwise the type must be one
// FindArchiver knows; the record it fills is not used further, only whether it was found.
void ChangeArchiveType(TAreaFixRequest& req) {
    const RecEchoNode before = req.Node;
    if (req.Options.empty()) {
        req.Node.ArchiveType.Set("");
        if (!SaveNode(req)) {
            req.Node = before;
            return;
        }
        req.Add(" Result: No archive type set; Sending raw packets");
        req.Log(2, '+', "  Archive set to PKT");
        return;
    }
    RecArchive arc{};
    if (!FindArchiver(req.Options, arc)) {
        req.Add(" Result: Archive type not found");
        req.Log(2, '!', "Bad archive type " + req.Options);
        return;
    }
    req.Node.ArchiveType.Set(req.Options);
    if (!SaveNode(req)) {
        req.Node = before;
        return;
    }
    req.Log(2, '+', "  Archive set to " + req.Options);
    req.Add(" Result: Archive type is now " + req.Options);
}

// Turns the commands that work alike on both kinds of base into one call for the chosen kind; any
// other command does nothing.
template <typename Bases>
void RunFor(TAreaFixRequest& req, AreaFixCommand command) {
    switch (command) {
        case AreaFixCommand::LinkAll: ListAreas<Bases>(req, ListKind::LinkAll); break;
        case AreaFixCommand::UnlinkAll: ListAreas<Bases>(req, ListKind::UnlinkAll); break;
        case AreaFixCommand::List: ListAreas<Bases>(req, ListKind::All); break;
        case AreaFixCommand::Linked: ListAreas<Bases>(req, ListKind::Linked); break;
        case AreaFixCommand::Unlinked: ListAreas<Bases>(req, ListKind::Unlinked); break;
        case AreaFixCommand::Unlink: UnlinkArea<Bases>(req); break;
        default: break;
    }
}

}  // namespace

// Commands with a form of their own are carried out first; the rest fall through to RunFor for the
// request's kind of base. Compress, RescanAll and RescanArea do not look at FileFix: they rely on
// ClassifyAreaFixWord, which gives FILEFIX those words as tags.
void RunAreaFixCommand(TAreaFixRequest& req, AreaFixCommand command) {
    switch (command) {
        case AreaFixCommand::Help:
            // Only the name is noted here, so asking for help twice still names one file.
            req.HelpFile = req.FileFix ? "filefixhelp.txt" : "areafixhelp.txt";
            req.Add(" Result: Help included at end of message");
            return;
        case AreaFixCommand::Password: ChangeAreaFixPassword(req); return;
        case AreaFixCommand::Compress: ChangeArchiveType(req); return;
        case AreaFixCommand::RescanAll: RescanAllAreas(req); return;
        case AreaFixCommand::RescanArea: RescanTaggedArea(req); return;
        case AreaFixCommand::Link:
            if (req.FileFix) {
                // File areas have no rescan, so options after the tag are not looked at.
                RecFileBase b{};
                LinkArea<FileBases>(req, b);
            } else {
                LinkMessageArea(req);
            }
            return;
        default: break;
    }
    if (req.FileFix)
        RunFor<FileBases>(req, command);
    else
        RunFor<MessageBases>(req, command);
}
