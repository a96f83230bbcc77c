/*
 * Turns a message into the text lines of a packet, either from a JAM base or from a packet just
 * read, and rewrites the address kludges of a message that gets a new destination. Both builders
 * put To, From and Subject first, sort the remaining text into SEEN-BY, PATH and plain lines, and
 * let AppendEchoTrailer write the two address lists at the end. In between, the lists hold full
 * net/node entries: ParseAddressRun expands the short form and WriteAddressLines makes it again.
 */
#include "bbs/pkt/kludges.h"

#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "lib/text/strings.h"

namespace {

constexpr int kOwnAddressCount = 30;

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The run after "SEEN-BY" or "^APATH" with its colon.
std::string_view RunAfter(std::string_view line, std::size_t keyLength) {
    // The size test keeps substr from throwing on a line shorter than its key. keyLength has to
    // count a leading \x01 but not the colon, which is dropped below when present.
    std::string_view run = line.size() > keyLength ? line.substr(keyLength) : std::string_view{};
    if (!run.empty() && run[0] == ':') run.remove_prefix(1);
    return run;
}

bool IsSeenByLine(std::string_view line) { return StartsWith(line, "SEEN-BY"); }
bool IsPathLine(std::string_view line) { return StartsWith(line, "\x01PATH"); }

// SEEN-BY: the lines read, the own net/node and every linked node, each
// once, sorted as text. PATH: the lines read, then the own net/node unless
// it is there already.
void AppendEchoTrailer(const RecNetAddress& own, TZBLStringList& seenBy, TZBLStringList& path,
                       const TZBLStringList* extra, TZBLStringList& lines) {
    const std::string self = NetNodeText(own);
    seenBy.AddIfNew(self);
    if (extra)
        for (std::int32_t i = 0; i < extra->Count(); ++i) seenBy.AddIfNew(extra->Get(i));
    // Sorting brings the entries of one net together, so WriteAddressLines can leave out the
    // repeated net. PATH is not sorted, because its order is the route of the message.
    seenBy.SortAll();
    WriteAddressLines("SEEN-BY:", seenBy, lines);
    if (path.IndexOf(self) < 0) path.Add(self);
    WriteAddressLines("\x01PATH:", path, lines);
}

RecNetAddress OwnAddressOf(const RecMessageBase& base) {
    int n = base.NetAddress;
    // A number outside 1..30 falls back to the first own address, which keeps the index below
    // within the table.
    if (n < 1 || n > kOwnAddressCount) n = 1;
    return Config.NetAddress[n - 1];
}

}  // namespace

bool ParseKludgeNumber(std::string_view text, std::uint16_t& value) { return ParseDecimalWord(text, value); }

std::string NetNodeText(const RecNetAddress& addr) { return NumToStr(addr.Net) + "/" + NumToStr(addr.Node); }

bool ParseKludgeAddress(std::string_view text, RecNetAddress& addr) {
    if (std::size_t at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
    const std::size_t colon = text.find(':');
    const std::size_t slash = text.find('/');
    if (colon == std::string_view::npos || slash == std::string_view::npos || colon > slash) return false;
    const std::size_t dot = text.find('.', slash);
    // Filled apart from addr, so a text that fails halfway leaves the caller's address as it was.
    // For 1:2/3.4@net the domain is cut first, then zone 1, net 2, node 3 and point 4 are read;
    // without a dot the point stays 0.
    RecNetAddress a{};
    if (!ParseKludgeNumber(text.substr(0, colon), a.Zone) ||
        !ParseKludgeNumber(text.substr(colon + 1, slash - colon - 1), a.Net))
        return false;
    const std::size_t nodeEnd = dot == std::string_view::npos ? text.size() : dot;
    if (!ParseKludgeNumber(text.substr(slash + 1, nodeEnd - slash - 1), a.Node)) return false;
    if (dot != std::string_view::npos && !ParseKludgeNumber(text.substr(dot + 1), a.Point)) return false;
    addr = a;
    return true;
}

// Expands a run such as "100/1 2 200/5" into 100/1, 100/2 and 200/5. lastNet belongs to the caller
// and must be kept from line to line of one list, so that a line opening with a bare node still
// gets its net; SEEN-BY and PATH each need their own.
void ParseAddressRun(TZBLStringList& list, std::string_view text, std::string& lastNet, bool addIfNew) {
    std::size_t pos = 0;
    std::string entry;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size()) break;
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(pos, end - pos);
        pos = end;
        if (std::size_t slash = word.find('/'); slash != std::string_view::npos) {
            lastNet.assign(word.substr(0, std::min(slash, kAddrRunEntryMax)));
            entry.assign(word);
        } else {
            entry = lastNet;
            entry += '/';
            entry += word;
        }
        if (addIfNew)
            list.AddIfNew(entry);
        else
            list.Add(entry);
    }
}

void WriteAddressLines(std::string_view prefix, const TZBLStringList& list, TZBLStringList& lines) {
    std::string current(prefix);
    std::string lastNet;
    bool any = false;
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        std::string entry = list.Get(i);
        if (entry.size() > kAddrRunEntryMax) entry.resize(kAddrRunEntryMax);
        const std::size_t slash = entry.find('/');
        const std::string net = slash == std::string::npos ? std::string() : entry.substr(0, slash);
        const std::string node = slash == std::string::npos ? entry : entry.substr(slash + 1);
        // The any flag keeps the first entry from passing as a repeat when its net is empty, as
        // lastNet is at the start.
        const bool sameNet = any && net == lastNet;
        const std::string shown = sameNet ? node : net + "/" + node;
        // The strict comparison leaves room for the space, so a line filled here is at most
        // kPktLineWidth long.
        if (current.size() + shown.size() < kPktLineWidth) {
            current += ' ';
            current += shown;
        } else {
            lines.Add(current);
            current.assign(prefix);
            current += ' ';
            // A new line starts with the full net/node even when the net has not changed, so it
            // can be read without the line before it.
            current += net + "/" + node;
        }
        lastNet = net;
        any = true;
    }
    lines.Add(current);
}

void BuildMessageLines(const RecMessageBase& base, TJamBase& jam, TZBLStringList& lines, const TZBLStringList* extra) {
    lines.Clear();
    lines.Add(jam.GetTo());
    lines.Add(jam.GetFrom());
    lines.Add(jam.GetSubject());
    const bool netmail = base.NetType == kNetTypeNetmail;
    RecNetAddress own{};
    if (netmail) {
        own = jam.GetOrigAddress();
        const RecNetAddress dest = jam.GetDestAddress();
        // INTL names the destination before the origin. Points go into TOPT and FMPT, written only
        // when they are not zero.
        lines.Add("\x01INTL " + AddrToStr(dest, false) + " " + AddrToStr(own, false));
        if (dest.Point != 0) lines.Add("\x01TOPT " + NumToStr(dest.Point));
        // The literal is split because F is a hex digit and would otherwise be read as part of the
        // \x01 escape.
        if (own.Point != 0) lines.Add("\x01" "FMPT " + NumToStr(own.Point));
    } else {
        own = OwnAddressOf(base);
        lines.Add("AREA:" + base.EchoTag.Str());
    }
    if (jam.IsLocal()) lines.Add(kPktTidLine);

    TZBLStringList seenBy, path;
    std::string seenNet, pathNet;
    std::string line;
    jam.StartText();
    while (!jam.EndOfText()) {
        jam.NextTextLine(line, kPktLineWidth);
        // Text from the JAM base is checked for SEEN-BY with a leading \x01, while packet text has
        // it without. PATH keeps repeated entries in order; SEEN-BY takes each address once.
        if (IsPathLine(line))
            ParseAddressRun(path, RunAfter(line, 5), pathNet, false);
        else if (StartsWith(line, "\x01SEEN-BY"))
            ParseAddressRun(seenBy, RunAfter(line, 8), seenNet, true);
        else
            lines.Add(line);
    }
    // Netmail carries no trailer, so the two lists are not written for it.
    if (netmail) return;
    AppendEchoTrailer(own, seenBy, path, extra, lines);
}

void BuildPassThroughLines(const TPKTReader& reader, std::string_view echoTag, const RecNetAddress& own,
                           const TZBLStringList* extra, TZBLStringList& lines) {
    lines.Clear();
    lines.Add(reader.MsgTo);
    lines.Add(reader.MsgFrom);
    lines.Add(reader.MsgSubject);
    lines.Add("AREA:" + std::string(echoTag));
    TZBLStringList seenBy, path;
    std::string seenNet, pathNet;
    for (const std::string& line : reader.Lines()) {
        if (IsPathLine(line))
            ParseAddressRun(path, RunAfter(line, 5), pathNet, false);
        else if (IsSeenByLine(line))
            ParseAddressRun(seenBy, RunAfter(line, 7), seenNet, true);
        else
            lines.Add(line);
    }
    AppendEchoTrailer(own, seenBy, path, extra, lines);
}

// Adds to seenBy without clearing it, so the caller can gather several messages into one list. The
// net carries over between the lines of one message only.
void CollectSeenBy(const TPKTReader& reader, TZBLStringList& seenBy) {
    std::string net;
    for (const std::string& line : reader.Lines())
        if (IsSeenByLine(line)) ParseAddressRun(seenBy, RunAfter(line, 7), net, true);
}

void RewriteIntlKludges(TPKTReader& reader) {
    reader.MsgHeader.DestNode = reader.MsgDest.Node;
    reader.MsgHeader.DestNet = reader.MsgDest.Net;
    // Runs from the last line to the first, since deleting a line moves up those after it and a
    // forward loop would skip one.
    for (std::int32_t i = reader.LineCount(); i >= 1; --i) {
        const std::string& line = reader.Line(i);
        if (StartsWith(line, "\x01INTL ") || StartsWith(line, "\x01TOPT ")) reader.DeleteLine(i);
    }
    // Added after the old kludges are gone, as the loop above would delete these too. MsgDest must
    // already hold the new destination; with point 0 no TOPT remains.
    reader.AddLine("\x01INTL " + AddrToStr(reader.MsgDest, false) + " " + AddrToStr(reader.MsgOrig, false));
    if (reader.MsgDest.Point != 0) reader.AddLine("\x01TOPT " + NumToStr(reader.MsgDest.Point));
}
