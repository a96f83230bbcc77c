#include "bbs/areafix/rescan.h"

#include <memory>
#include <string>

#include "bbs/access/access.h"
#include "bbs/echomail/export.h"
#include "bbs/fido/fido.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "bbs/pkt/kludges.h"
#include "lib/lists/stringlist.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

std::string EffectiveOptions(const TAreaFixRequest& req, RescanMode mode) {
    if (mode == RescanMode::Command && req.Options.empty()) return req.Ctx.DefaultRescan;
    return req.Options;
}

// The node's link in the process's table, where the bundler finds its
// packets; none for a node that is not active.
TEchoMailLinkRec* FindLink(TAreaFixRequest& req) {
    for (auto& link : req.Ctx.Links)
        if (link.Node.Index == req.Node.Index) return &link;
    return nullptr;
}

// The first live message of the last `count` live ones; 1 when the base
// holds no more than that.
std::uint32_t FirstOfLast(TJamBase& jam, std::int64_t count) {
    const std::uint32_t high = jam.HighMessage();
    if (high == UINT32_MAX) return 1;
    jam.SeekMessage(high + 1);
    for (std::int64_t i = 0; i < count; ++i) {
        jam.PrevLiveMessage();
        if (!jam.MessageFound()) return 1;
    }
    return static_cast<std::uint32_t>(jam.CurrentMessage());
}

// Ends the link's open packet, so the next message starts one of its own.
bool EndPacket(TEchoMailLinkRec& link, TEchoMailWriter& writer) {
    if (link.OutPacket && !link.Packets.empty()) writer.PacketFrom.erase(link.Packets.back().FileName);
    return CloseLinkPacket(link, true);
}

}  // namespace

TRescanRequest ParseRescanOptions(std::string_view options) {
    TRescanRequest r;
    std::size_t at = options.find("R=");
    if (at != std::string_view::npos) {
        r.By = TRescanRequest::Kind::Last;
    } else if ((at = options.find("D=")) != std::string_view::npos) {
        r.By = TRescanRequest::Kind::Days;
    } else {
        r.Valid = true;
        return r;
    }
    std::int64_t n = 0;
    const bool number = TryStrToNum(options.substr(at + 2), n);
    // No count of messages below 1, nor of days below 0.
    r.Valid = number && (r.By == TRescanRequest::Kind::Last ? n > 0 : n >= 0);
    r.Count = r.Valid ? n : 0;
    return r;
}

bool RescanOptionsValid(const TAreaFixRequest& req, RescanMode mode) {
    return ParseRescanOptions(EffectiveOptions(req, mode)).Valid;
}

RescanOutcome RescanArea(TAreaFixRequest& req, RescanMode mode, const RecMessageBase& base, std::int32_t& count) {
    count = 0;
    const std::string options = EffectiveOptions(req, mode);
    const TRescanRequest ask = ParseRescanOptions(options);
    if (ask.By == TRescanRequest::Kind::None) return RescanOutcome::NotRequested;
    if (!ask.Valid) return RescanOutcome::Invalid;
    if (!IsNodeLinked(base, req.Node.Index)) return RescanOutcome::NotLinked;
    const std::string tag = base.EchoTag.Str();
    TEchoMailLinkRec* link = FindLink(req);
    if (link == nullptr) {
        // Nothing would send its packets, and its outbound is not ours now.
        req.Log(2, '!', "  Rescan of " + tag + " skipped; node " + AddrToStr(req.Node.Address, true) +
                            " is not active");
        return RescanOutcome::Failed;
    }

    req.Log(2, '+', "  Rescan [" + options + "] " + tag);
    std::unique_ptr<TJamBase> jam;
    TEchoMailWriter& writer = req.Ctx.Writer;
    if (OpenMessageBase(jam, base, writer.TempDir, false) != 0) {
        req.Log(1, '!', "  Cannot open base " + tag);
        return RescanOutcome::Failed;
    }
    ++req.BasesRescanned;
    TZBLStringList extra;
    extra.Add(NetNodeText(req.Node.Address));
    TZBLStringList lines;
    // The rescanned messages go out in packets of their own.
    EndPacket(*link, writer);

    bool ok = true;
    const JulianDay today = TodayJulianDay();
    const std::uint32_t start = ask.By == TRescanRequest::Kind::Last ? FirstOfLast(*jam, ask.Count) : 1;
    for (jam->SeekMessage(start); jam->MessageFound() && ok && !StopRequested(); jam->NextLiveMessage()) {
        jam->ReadHeader();
        if (jam->IoStatus != 0 || jam->IsDeleted()) continue;
        if (ask.By == TRescanRequest::Kind::Days) {
            const DateTime d = jam->GetDate();
            if (static_cast<std::int64_t>(today) - DateToJulianDay(d.Year, d.Month, d.Day) > ask.Count) continue;
        }
        BuildMessageLines(base, *jam, lines, &extra);
        // Whatever its attributes: sent, received or local. A refusal (the
        // node's domain is not the base's) holds for every message: the
        // writer logs why once and the rescan ends failed.
        if (WritePacketMessage(base, *jam, *link, lines, writer) == PacketWrite::Written)
            ++count;
        else
            ok = false;
    }
    jam->Close();
    if (!EndPacket(*link, writer)) ok = false;
    if (!ok) {
        req.Log(1, '!', "  Rescan of " + tag + " incomplete");
        return RescanOutcome::Failed;
    }
    return RescanOutcome::Done;
}
