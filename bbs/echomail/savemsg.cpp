/*
 * Turns the reader's current message into a new message of a JAM base. SaveMessageToBase sets the
 * header fields first, then passes on the lines in the order received, each as a kludge, a SEEN-BY
 * subfield or text, and last writes the message and returns the result of that write. PacketDate
 * and AddSeenBy adapt the date and long SEEN-BY runs to what the base is to hold.
 */
#include "bbs/echomail/savemsg.h"

#include <string>
#include <string_view>

#include "bbs/fido/fido.h"
#include "bbs/pkt/pkt.h"
#include "lib/platform/ioresult.h"
#include "lib/time/datetime.h"

namespace {

constexpr std::string_view kSeenByPrefix = "SEEN-BY: ";
// The longest SEEN-BY run a subfield takes whole.
constexpr std::size_t kSeenBySubfieldMax = 100;

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Adds a SEEN-BY run as one subfield, or as several at blanks when it is
// longer than a subfield holds; a piece that starts with a bare node gets
// the net of the node before it.
void AddSeenBy(TJamBase& jam, std::string_view run) {
    // The trimmed copy serves only to measure; a run that fits is stored as it came.
    std::string_view trimmed = run;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    if (trimmed.size() <= kSeenBySubfieldMax) {
        jam.AddControlLine("\x01" + std::string(kSeenByPrefix) + std::string(run));
        return;
    }
    std::string piece, net;
    auto flush = [&] {
        if (!piece.empty()) jam.AddControlLine("\x01" + std::string(kSeenByPrefix) + piece);
        piece.clear();
    };
    std::size_t pos = 0;
    while (pos < run.size()) {
        while (pos < run.size() && run[pos] == ' ') ++pos;
        if (pos >= run.size()) break;
        std::size_t end = run.find(' ', pos);
        if (end == std::string_view::npos) end = run.size();
        std::string word(run.substr(pos, end - pos));
        pos = end;
        const std::size_t slash = word.find('/');
        const std::string wordNet = slash == std::string::npos ? net : word.substr(0, slash);
        // The flush comes before the net is added, since a bare node needs its net only at the
        // start of a piece. With 97 characters gathered, "501" after a node of net 104 would make
        // 101, so the piece is stored and the next one opens with "104/501".
        if (!piece.empty() && piece.size() + 1 + word.size() > kSeenBySubfieldMax) flush();
        if (piece.empty() && slash == std::string::npos && !net.empty()) word = net + "/" + word;
        if (!piece.empty()) piece += ' ';
        piece += word;
        net = wordNet;
    }
    flush();
}

DateTime PacketDate(const TPKTReader& reader) {
    DateTime dt = DateTextToDateTime(reader.MsgDate + " " + reader.MsgTime);
    // One field out of range, such as month 0, discards the whole date for the present time; the
    // other fields are not kept.
    if (dt.Month < 1 || dt.Month > 12 || dt.Day < 1 || dt.Day > 31 || dt.Hour > 23 || dt.Min > 59 || dt.Sec > 59)
        dt = NowDateTime();
    return dt;
}

}  // namespace

std::uint16_t SaveMessageToBase(TJamBase* jam, const TPKTReader& reader, bool isNetmail, bool isDupe,
                                bool stripSeenBy) {
    if (!jam) return IoFileNotOpen;
    jam->StartNewMessage();
    jam->SetMailType(isNetmail ? JamMailType::Net : JamMailType::Echo);
    jam->SetLocal(false);
    jam->SetOrigAddress(reader.MsgOrig);
    jam->SetDestAddress(reader.MsgDest);
    const std::uint16_t a = reader.MsgHeader.Attribute;
    jam->SetPrivate((a & PktAttr::Private) != 0 || isNetmail);
    jam->SetCrash((a & PktAttr::Crash) != 0);
    jam->SetRead((a & PktAttr::Received) != 0);
    jam->SetHold((a & PktAttr::Hold) != 0);
    jam->SetKillSent((a & PktAttr::KillSent) != 0);
    jam->SetSent(false);
    jam->SetFrom(reader.MsgFrom);
    jam->SetTo(reader.MsgTo);
    jam->SetSubject(reader.MsgSubject);
    jam->SetDate(PacketDate(reader));
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the D of DUPE is one.
    if (isDupe)
        jam->AddControlLine("\x01" "DUPE " + reader.Area + " " + AddrToStr(reader.PacketOrig, true) + " " +
                            AddrToStr(reader.PacketDest, true));
    for (const std::string& line : reader.Lines()) {
        // A SEEN-BY line arrives without ^A and would otherwise be stored as text, so it needs a
        // test of its own; AddSeenBy puts the ^A in front.
        if (StartsWith(line, kSeenByPrefix)) {
            if (!stripSeenBy) AddSeenBy(*jam, std::string_view(line).substr(kSeenByPrefix.size()));
        } else if (!line.empty() && line[0] == '\x01') {
            jam->AddControlLine(line);
        } else {
            jam->AddTextLine(line);
        }
    }
    return jam->WriteMessage(-1);
}
