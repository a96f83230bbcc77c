/*
 * Answers netmail addressed to AREAFIX or FILEFIX: it identifies the requesting node, checks the
 * password in the subject, carries out the commands in the body and writes a reply.
 * HandleAreaFixRequest drives this, with one TAreaFixRequest carrying the node, the current
 * command's tag and options, and the reply lines gathered so far. Each body line passes through
 * ParseAreaFixLine and ClassifyAreaFixWord before RunAreaFixCommand acts on it. Decryption has to
 * come before the password check and the commands, since these read the same message. SendReply
 * comes last and splits the gathered lines into messages.
 */
#include "bbs/areafix/areafix.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/areafix/request.h"
#include "bbs/data/config.h"
#include "bbs/data/errortext.h"
#include "bbs/fido/fido.h"
#include "bbs/msgcrypt/msgcrypt.h"
#include "bbs/pkt/netmail.h"
#include "bbs/pkt/pkt.h"
#include "lib/lists/stringlist.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

// Lines one reply message holds, its kludges included.
constexpr std::size_t kReplyMaxLines = 1000;
constexpr std::size_t kCommandWordMax = 255;
constexpr std::size_t kHelpLineMax = 255;
constexpr std::uint16_t kReplyAttribute = PktAttr::Private | PktAttr::Local;

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A message that cannot be decrypted is only logged here. Handling goes on, and the password check
// then judges the subject as it stands.
void Decrypt(TAreaFixRequest& req, TPKTReader& reader) {
    if (!StartsWith(reader.MsgSubject, kCryptMarker)) return;
    req.Log(2, '+', "  Decrypting msg from " + AddrToStr(reader.PacketOrig, true));
    // Only the requesting node's own password: an empty one must not fall
    // back to whichever record the packet's origin names.
    const MsgCryptResult r = req.Node.CryptPassword.Empty() ? MsgCryptResult::NoPassword
                                                            : DecryptMessage(reader, req.Node.CryptPassword.View());
    switch (r) {
        case MsgCryptResult::NoPassword: req.Log(2, '!', "  No password for decrypt"); break;
        case MsgCryptResult::FailedValidation: req.Log(1, '!', "  Failed data validation"); break;
        case MsgCryptResult::Unavailable:
        case MsgCryptResult::CryptFailed: req.Log(1, '!', "  Cannot decrypt; encryption unavailable"); break;
        default: break;
    }
}

// The stored password is compared as it stands (upper-cased); the subject
// without blanks around it. An empty stored password opens nothing.
bool PasswordMatches(const RecEchoNode& node, std::string_view subject) {
    // Tested first, because an empty subject would otherwise equal an empty stored password.
    if (node.AreaFixPassword.Empty()) return false;
    return UpperStr(TrimChar(subject, ' ')) == UpperStr(node.AreaFixPassword.View());
}

void RunCommands(TAreaFixRequest& req, const TPKTReader& reader) {
    for (const std::string& text : reader.Lines()) {
        const TAreaFixLine line = ParseAreaFixLine(text);
        // Text below a line starting with "---" is not searched for commands; kludges, SEEN-BY and
        // blank lines above it are merely passed over.
        if (line.Kind == AreaFixLineKind::End) break;
        if (line.Kind != AreaFixLineKind::Command) continue;
        std::string tag;
        const AreaFixCommand command = ClassifyAreaFixWord(line.Word, req.FileFix, tag);
        // A new password is shown nowhere.
        const std::string shown = command == AreaFixCommand::Password ? std::string() : line.Options;
        req.Log(3, '-', std::string("  ") + req.KindWord() + "FIX command [" + line.Word + "] [" + shown + "]");
        req.Add("");
        req.Add("Command: " + line.Word + (shown.empty() ? "" : " [" + shown + "]"));
        // The command finds its tag and options in req, so both must be set before the call.
        // Options gets the real text here, even for a password that was hidden from the log and
        // the reply.
        req.Tag = tag;
        req.Options = line.Options;
        RunAreaFixCommand(req, command);
    }
}

void AppendHelp(TAreaFixRequest& req) {
    if (req.HelpFile.empty()) return;
    TZBLStringList help;
    // A help file that cannot be loaded is passed over, and the reply goes out without it.
    if (help.LoadFromFile(NativeDir(Config.DataPath) + req.HelpFile, false, false, false) != 0) return;
    req.Add("");
    for (std::int32_t i = 0; i < help.Count(); ++i) req.Add(help.Get(i).substr(0, kHelpLineMax));
}

// Writes the reply into the node's netmail packet, in as many messages as
// its lines need.
void SendReply(TAreaFixRequest& req, const TPKTReader& request) {
    const RecEchoNode& node = req.Node;
    const RecNetAddress own = request.MsgDest;
    std::vector<std::string> kludges;
    // The destination comes first and the origin second. Points are left to the TOPT and FMPT
    // lines, which are added only when a point is not 0.
    kludges.push_back("\x01INTL " + AddrToStr(node.Address, false) + " " + AddrToStr(own, false));
    kludges.emplace_back(kPktTidLine);
    if (node.Address.Point != 0) kludges.push_back("\x01TOPT " + NumToStr(node.Address.Point));
    // The literal is split because 'F' is a hexadecimal digit: written in one piece, "\x01F" would
    // be read as a single escape.
    if (own.Point != 0) kludges.push_back("\x01" "FMPT " + NumToStr(own.Point));

    // Every part repeats the kludges, so they reduce the space for text. With two kludges room is
    // 998, and 2000 reply lines need (2000 + 997) / 998 = 3 parts of 998, 998 and 4 lines.
    const std::size_t room = kReplyMaxLines - kludges.size();
    const std::size_t parts = std::max<std::size_t>(1, (req.Reply.size() + room - 1) / room);
    // Taken once, so that all parts carry the same date.
    const DateTime now = NowDateTime();
    const std::string kind = std::string(req.KindWord()) + "FIX";
    const std::string address = AddrToStr(node.Address, true);

    for (std::size_t part = 0; part < parts; ++part) {
        TPKTReader reply;
        reply.PacketHeader = MakePacketHeader(own, node.Address, node.PacketPassword.View(), now);
        reply.MsgHeader = RecPackedMsgHeader{};
        reply.MsgHeader.MsgType = kPktType;
        reply.MsgHeader.OrigNode = own.Node;
        reply.MsgHeader.OrigNet = own.Net;
        reply.MsgHeader.DestNode = node.Address.Node;
        reply.MsgHeader.DestNet = node.Address.Net;
        reply.MsgHeader.Attribute = kReplyAttribute;
        SetPackedDate(reply.MsgHeader, now);
        reply.MsgOrig = own;
        reply.MsgDest = node.Address;
        reply.MsgTo = request.MsgFrom;
        reply.MsgFrom = kind;
        reply.MsgSubject = kind + " response";
        if (parts > 1) reply.MsgSubject += " (" + NumToStr(part + 1) + "/" + NumToStr(parts) + ")";
        for (const std::string& k : kludges) reply.AddLine(k);
        const std::size_t from = part * room;
        const std::size_t to = std::min(req.Reply.size(), from + room);
        for (std::size_t i = from; i < to; ++i) reply.AddLine(req.Reply[i]);

        const TNetmailWriteResult w = WriteNetmailPacket(node, reply, false);
        // Reported apart from the write result, as a damaged packet may have been set aside
        // although the reply itself was written.
        if (!w.SetAsideName.empty())
            req.Log(1, '!', "  Damaged netmail packet set aside as " + w.SetAsideName);
        if (!w.Written) {
            req.Log(1, '!', "  Cannot write " + kind + " reply to " + address + ": " +
                                (w.Crypt == MsgCryptResult::CryptFailed
                                     ? std::string("encryption failed")
                                     : ErrorCodeText(static_cast<std::int16_t>(w.IoError))));
            // The remaining parts are given up after a failure; parts written before it stay in
            // the packet.
            return;
        }
        // Missing encryption does not hold the reply back: it has been written in the clear, and
        // the log says so.
        if (w.Crypt == MsgCryptResult::Unavailable)
            req.Log(1, '!', "  " + kind + " reply to " + address + " sent unencrypted");
    }
}

}  // namespace

void TAreaFixRequest::Add(std::string_view line) {
    // Longer lines are cut, not wrapped. Lines starting with ^A are control lines and keep their
    // full length.
    if (!line.empty() && line[0] != '\x01' && line.size() > kPktLineWidth) line = line.substr(0, kPktLineWidth);
    Reply.emplace_back(line);
}

TAreaFixLine ParseAreaFixLine(std::string_view line) {
    TAreaFixLine out;
    if (line.empty() || line[0] == '\x01' || StartsWith(line, "SEEN-BY")) return out;
    if (StartsWith(line, "---")) {
        out.Kind = AreaFixLineKind::End;
        return out;
    }
    // A comma anywhere in the line takes precedence over blanks. "AREA.ONE, R=5" gives the word
    // "AREA.ONE" and the options "R=5"; "%PWD abc" has no comma and splits at the blank into
    // "%PWD" and "ABC".
    const char separator = line.find(',') != std::string_view::npos ? ',' : ' ';
    const std::size_t at = line.find(separator);
    std::string_view word = line.substr(0, at);
    std::string_view options = at == std::string_view::npos ? std::string_view() : line.substr(at + 1);
    out.Word = TrimChar(UpperStr(word), ' ');
    // Cut, then trimmed again: the cut may end on a blank inside the word.
    if (out.Word.size() > kCommandWordMax) out.Word = TrimCharRight(out.Word.substr(0, kCommandWordMax), ' ');
    // Without a comma, a line that begins with a blank has an empty word and is ignored like a
    // blank line.
    if (out.Word.empty()) return TAreaFixLine{};
    out.Options = TrimChar(UpperStr(options), ' ');
    out.Kind = AreaFixLineKind::Command;
    return out;
}

AreaFixCommand ClassifyAreaFixWord(std::string_view word, bool fileFix, std::string& tag) {
    std::string w(word);
    // A closing percent sign is optional, so "%LIST%" equals "%LIST". The size test keeps a lone
    // "%" from becoming empty. The comparisons below rely on the upper-casing done by
    // ParseAreaFixLine.
    if (w.size() >= 2 && w.front() == '%' && w.back() == '%') w.pop_back();
    tag.clear();
    if (w == "%ALL" || w == "%+ALL") return AreaFixCommand::LinkAll;
    if (w == "%-ALL") return AreaFixCommand::UnlinkAll;
    if (w == "%LIST") return AreaFixCommand::List;
    if (w == "%LINKED") return AreaFixCommand::Linked;
    if (w == "%UNLINKED") return AreaFixCommand::Unlinked;
    if (w == "%HELP") return AreaFixCommand::Help;
    if (w == "%PWD") return AreaFixCommand::Password;
    // In a FILEFIX request this word and "%RESCAN" match nothing here and end up below as the tag
    // of a Link command, as does any unknown "%" word.
    if (!fileFix && w == "%COMPRESS") return AreaFixCommand::Compress;
    if (!fileFix && w == "%RESCAN") return AreaFixCommand::RescanAll;
    const char first = w.empty() ? '\0' : w.front();
    if (first == '-') {
        tag = w.substr(1);
        return AreaFixCommand::Unlink;
    }
    if (first == '=' && !fileFix) {
        tag = w.substr(1);
        return AreaFixCommand::RescanArea;
    }
    // A plain name links just as one with '+' does: "+AREA.ONE" and "AREA.ONE" both give the tag
    // "AREA.ONE".
    tag = first == '+' ? w.substr(1) : w;
    return AreaFixCommand::Link;
}

// The result tells whether the message was addressed to one of the two names, not whether the
// request succeeded: refused requests return true as well, and false means the message is none of
// its business.
bool HandleAreaFixRequest(TPKTReader& reader, TAreaFixContext& ctx) {
    const std::string to = UpperStr(reader.MsgTo);
    const bool fileFix = to == "FILEFIX";
    if (!fileFix && to != "AREAFIX") return false;
    ++ctx.Writer.NetCount;
    const std::string kind = fileFix ? "FILE" : "AREA";
    const std::string from = AddrToStr(reader.MsgOrig, true);
    auto log = [&ctx](std::uint8_t level, char marker, const std::string& text) {
        AreaFixLog(ctx, level, marker, text);
    };
    // Refused before the node is looked up, and no reply is written; an unknown address below gets
    // none either.
    if (ctx.Unsecure) {
        log(1, '!', "  " + kind + "FIX request from " + from + " in the unsecure inbound; ignored");
        return true;
    }
    RecEchoNode node{};
    if (!FindEchoNodeByAddr(from, node, false, -1)) {
        log(1, '!', "  " + kind + "FIX received from unknown address " + from);
        return true;
    }
    log(2, '+', "  " + kind + "FIX received from " + from);

    TAreaFixRequest req(ctx, fileFix, node);
    Decrypt(req, reader);
    req.Add("Your " + kind + "FIX request has been processed");
    // A wrong password runs no command and adds no help text, but the node still receives a reply
    // saying so.
    if (!PasswordMatches(node, reader.MsgSubject)) {
        req.Add("");
        req.Add("Invalid password");
        log(2, '!', "  Invalid password");
    } else {
        RunCommands(req, reader);
        AppendHelp(req);
    }
    SendReply(req, reader);
    return true;
}
