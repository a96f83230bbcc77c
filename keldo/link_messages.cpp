#include "keldo/link_messages.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/data/basefiles.h"
#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/jamraw.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/filebuffer.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Bases with more index records than this are not linked.
constexpr std::size_t kMaxIndexRecords = 2000000;
// Steps taken along one reply chain before giving up on it.
constexpr int kMaxChainSteps = 1000;
constexpr std::size_t kHeaderWindow = 32768;
constexpr std::size_t kLinkFieldsOffset = 24;  // ReplyTo, Reply1st, ReplyNext

struct TLinkEntry {
    std::uint32_t HdrPos = kNone;  // kNone: no live message
    std::uint32_t MsgId = kNone;
    std::uint32_t Reply = kNone;
    std::uint32_t ReplyTo = 0, Reply1st = 0, ReplyNext = 0;
    std::uint32_t ReadReplyTo = 0, ReadReply1st = 0, ReadReplyNext = 0;
    bool Live() const { return HdrPos != kNone; }
    bool Changed() const { return ReplyTo != ReadReplyTo || Reply1st != ReadReply1st || ReplyNext != ReadReplyNext; }
};

// Entries that carry one CRC, grouped by it, each group in entry order,
// found through an open-addressing table of the CRCs (kNone, which no
// entry carries, marks a free slot): one probe sequence in one array, so
// the lookups stay cheap when the table outgrows the caches.
class TCrcGroups {
public:
    struct Range {
        std::uint32_t Begin, End;
    };

    void Build(const std::vector<TLinkEntry>& entries, std::uint32_t TLinkEntry::*field) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].*field != kNone) keyed.emplace_back(entries[i].*field, static_cast<std::uint32_t>(i));
        std::sort(keyed.begin(), keyed.end());
        std::size_t slots = 16;
        Shift = 28;
        while (slots < keyed.size() * 2) {
            slots *= 2;
            --Shift;
        }
        Mask = slots - 1;
        Slots.assign(slots, Slot{kNone, {0, 0}});
        Members.resize(keyed.size());
        for (std::size_t i = 0, begin = 0; i < keyed.size(); ++i) {
            Members[i] = keyed[i].second;
            if (i + 1 == keyed.size() || keyed[i + 1].first != keyed[i].first) {
                Slot& s = Probe(keyed[i].first);
                s.Crc = keyed[i].first;
                s.Group = Range{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(i + 1)};
                begin = i + 1;
            }
        }
    }
    Range* Find(std::uint32_t crc) {
        Slot& s = Probe(crc);
        return s.Crc == crc ? &s.Group : nullptr;
    }

    std::vector<std::uint32_t> Members;

private:
    struct Slot {
        std::uint32_t Crc;
        Range Group;
    };
    // The slot of crc, or the free slot where it would go.
    Slot& Probe(std::uint32_t crc) {
        // The top bits of a Fibonacci product: every bit of the CRC counts.
        std::size_t at = static_cast<std::uint32_t>(crc * 0x9E3779B1u) >> Shift;
        while (Slots[at].Crc != kNone && Slots[at].Crc != crc) at = (at + 1) & Mask;
        return Slots[at];
    }

    std::vector<Slot> Slots;
    std::size_t Mask = 0;
    int Shift = 28;
};

// The link table of one base: entry i is message BaseMsgNum + i.
class TLinkTable {
public:
    std::uint32_t BaseMsgNum = 0;
    std::vector<TLinkEntry> Entries;

    std::uint32_t Number(std::size_t x) const { return BaseMsgNum + static_cast<std::uint32_t>(x); }

    // Enters reply r into the chain of parent p: a reply keeps a parent it
    // has; a new one goes to the end of the parent's chain.
    void LinkReply(std::size_t p, std::size_t r) {
        TLinkEntry& reply = Entries[r];
        if (reply.ReplyTo != 0) return;
        reply.ReplyTo = Number(p);
        TLinkEntry& parent = Entries[p];
        if (parent.Reply1st == 0) {
            parent.Reply1st = Number(r);
            return;
        }
        const auto n = static_cast<std::int64_t>(Entries.size());
        std::int64_t cur = static_cast<std::int64_t>(parent.Reply1st) - BaseMsgNum;
        if (cur == static_cast<std::int64_t>(r) || cur < 0 || cur >= n) return;
        for (int steps = 0;;) {
            TLinkEntry& e = Entries[static_cast<std::size_t>(cur)];
            if (e.ReplyNext == 0) {
                e.ReplyNext = Number(r);
                return;
            }
            if (++steps > kMaxChainSteps) return;
            cur = static_cast<std::int64_t>(e.ReplyNext) - BaseMsgNum;
            if (cur == static_cast<std::int64_t>(r) || cur < 0 || cur >= n) return;
        }
    }

    // Every message j in number order: first the replies to it, then its
    // own parent, each side in number order. The groups give the same calls
    // as testing every pair; a reply that has its parent is dropped from
    // its group, since entering it again changes nothing.
    void Pair() {
        TCrcGroups byMsgId, byReply;
        byMsgId.Build(Entries, &TLinkEntry::MsgId);
        byReply.Build(Entries, &TLinkEntry::Reply);
        for (std::size_t j = 0; j < Entries.size(); ++j) {
            if (Entries[j].MsgId != kNone) {
                if (TCrcGroups::Range* g = byReply.Find(Entries[j].MsgId)) {
                    std::uint32_t keep = g->Begin;
                    for (std::uint32_t i = g->Begin; i < g->End; ++i) {
                        const std::uint32_t k = byReply.Members[i];
                        if (k != j) LinkReply(j, k);
                        if (Entries[k].ReplyTo == 0) byReply.Members[keep++] = k;
                    }
                    g->End = keep;
                }
            }
            if (Entries[j].Reply != kNone) {
                if (TCrcGroups::Range* g = byMsgId.Find(Entries[j].Reply)) {
                    for (std::uint32_t i = g->Begin; i < g->End && Entries[j].ReplyTo == 0; ++i) {
                        const std::uint32_t l = byMsgId.Members[i];
                        if (l != j) LinkReply(l, j);
                    }
                }
            }
        }
    }
};

class TBaseLinker {
public:
    explicit TBaseLinker(const std::string& stem) : Stem(stem), Jhr(kHeaderWindow) {}
    // Links whose headers were written.
    std::uint32_t Run();
    // A header or the header file could not be written.
    bool Failed = false;

private:
    bool Load();
    std::uint32_t WriteBack();

    std::string Stem;
    TJamRawFile Jhr, Jdx;
    std::vector<RecJamIndex> Index;
    TLinkTable Table;
};

// The table from the index and the headers it names; a header is taken
// only when it was read whole and carries its own number.
bool TBaseLinker::Load() {
    if (Jhr.Open(Stem + ".jhr", AccessShared) != IoOk || Jdx.Open(Stem + ".jdx", AccessShared) != IoOk) return false;
    RecJamBaseHeader header{};
    if (ReadJamBaseHeader(Jhr, header) != IoOk || header.Signature[0] != 'J' || header.Signature[1] != 'A') return false;
    std::int64_t jdxSize = 0, jhrSize = 0;
    if (Jdx.Size(jdxSize) != IoOk || Jhr.Size(jhrSize) != IoOk) return false;
    const auto records = static_cast<std::uint64_t>(jdxSize) / sizeof(RecJamIndex);
    if (records == 0 || records > kMaxIndexRecords) return false;
    if (ReadJamIndexFile(Jdx, Index) != IoOk) return false;
    Table.BaseMsgNum = header.BaseMsgNum;
    Table.Entries.assign(Index.size(), TLinkEntry{});
    for (std::size_t i = 0; i < Index.size(); ++i) {
        if (StopRequested()) return false;  // nothing written yet
        RecJamMsgHeader h{};
        if (ReadJamMsgHeader(Jhr, jhrSize, Index[i], Table.Number(i), h) != JamHeaderRead::Ok) continue;
        if ((h.Attribute & JamAttr::Deleted) != 0) continue;
        TLinkEntry& e = Table.Entries[i];
        e.HdrPos = Index[i].HdrOffset;
        e.MsgId = h.MsgIdCrc;
        e.Reply = h.ReplyCrc;
        e.ReplyTo = e.ReadReplyTo = h.ReplyTo;
        e.Reply1st = e.ReadReply1st = h.Reply1st;
        e.ReplyNext = e.ReadReplyNext = h.ReplyNext;
    }
    return true;
}

// Each changed header is read again first: it goes back only while it is
// still the live message it was (a deletion marks the header too), with
// the links it had, and only its three link fields are written. A stop
// waits for the end of the base: a reply whose ReplyTo were written
// without its parent's chain would never be entered into it later.
std::uint32_t TBaseLinker::WriteBack() {
    std::uint32_t written = 0;
    // The .jhr only grows: a header inside it then is inside it now.
    std::int64_t jhrSize = 0;
    if (Jhr.Size(jhrSize) != IoOk) return 0;
    for (std::size_t i = 0; i < Table.Entries.size(); ++i) {
        const TLinkEntry& e = Table.Entries[i];
        if (!e.Live() || !e.Changed()) continue;
        const std::uint32_t number = Table.Number(i);
        RecJamMsgHeader h{};
        bool same = ReadJamMsgHeader(Jhr, jhrSize, Index[i], number, h, true) == JamHeaderRead::Ok &&
                    (h.Attribute & JamAttr::Deleted) == 0 && h.ReplyTo == e.ReadReplyTo &&
                    h.Reply1st == e.ReadReply1st && h.ReplyNext == e.ReadReplyNext;
        if (!same) {
            WriteLog(2, '!', "    Not linked #" + std::to_string(number) + ": its header changed");
            continue;
        }
        const std::uint32_t links[3] = {e.ReplyTo, e.Reply1st, e.ReplyNext};
        if (std::uint16_t r = Jhr.Write(static_cast<std::int64_t>(e.HdrPos) + kLinkFieldsOffset, links, sizeof links);
            r != IoOk) {
            // Later headers of this base are left as they are.
            WriteLog(1, '!', "    Cannot write header #" + std::to_string(number) + " (" + std::to_string(r) + ")");
            Failed = true;
            break;
        }
        ++written;
        WriteLog(3, '+', "    Link #" + std::to_string(number) + " ReplyTo:" + std::to_string(e.ReplyTo) +
                             " 1st:" + std::to_string(e.Reply1st) + " Next:" + std::to_string(e.ReplyNext));
        StopTestUnitDone();
    }
    return written;
}

std::uint32_t TBaseLinker::Run() {
    std::uint32_t written = 0;
    if (Load()) {
        Table.Pair();
        written = WriteBack();
    }
    Jdx.Close();
    if (std::uint16_t r = Jhr.Close(); r != IoOk) {
        WriteLog(1, '!', "    Cannot close " + Jhr.Name() + " (" + std::to_string(r) + ")");
        Failed = true;
    }
    return written;
}

bool IsLinkedKind(const RecMessageBase& base) {
    return (base.NetType == kNetTypeEchomail || base.NetType == kNetTypeNewsgroup) &&
           (base.Flags & (kMBasePrivateOnly | kMBasePrivateToo)) == 0;
}

}  // namespace

void LinkMessages() {
    ShowProcess("Linking Messages", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel("LinkMessages");

    std::uint32_t linked = 0;
    bool complete = true;
    std::unique_ptr<TFileBuffer> bases;
    if (OpenMBasesDat(bases, FileOpenMode::OpenExisting)) {
        const std::int32_t count = bases->GetRecordCount();
        RecMessageBase base{};
        // The first record is never linked.
        bool first = true;
        for (std::int32_t i = 0; i < count && !StopRequested() && bases->ReadRecord(&base); ++i) {
            if (ProcessBar) ProcessBar->Update(i + 1, count);
            if (first) {
                first = false;
                continue;
            }
            if (!IsLinkedKind(base)) continue;
            ShowProcessStatus(base.Name.View(), false);
            const std::string stem = MessageBaseStem(base);
            if (stem.empty()) continue;
            TBaseLinker linker(stem);
            linked += linker.Run();
            if (linker.Failed) complete = false;
        }
        bases->Close();
    }
    ShowProcessEnd("Linked |15" + std::to_string(linked) + " |07msgs", complete);
}
