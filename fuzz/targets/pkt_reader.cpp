// Type-2+ packets from outside, through TPKTReader, and written back by
// the packet writers.
//
// The input is a packet file. It opens iff it holds a 58-byte header of
// type 2. Every message read keeps to the reader's promises: names and
// the date within their fields and without zero bytes, text lines without
// CR, LF, soft returns or zero bytes and at most 79 characters unless they
// are kludge or SEEN-BY lines, the position never past the file and rising
// with each message; a failed read gives the same status ever after.
//
// Each message read is written again twice: with the packet primitives
// ("AREA:" + its tag for echomail, then its lines) into a packet in
// memory, and by the netmail writer into the node's netmail packet in the
// outbound (Via line when the header's baud field is odd). Both read back
// with the same messages: header fields, names, date and time, lines,
// echo tag, addresses, PATH entries and dupe key (the netmail packet has
// no AREA line, so no tag and no header CRC to compare there).
//
// The reader's buffer is 64 KB: with the bit of value 2 of the baud field
// packet gets a first message of its own that ends (high byte of the
// baud field) bytes before the buffer's end, so the input's messages are
// read across a refill.
//
// Left out of the comparison, because a written packet cannot keep them
// (see the notes of the issue): a message whose first line begins "AREA:"
// becomes echomail when no tag line is written before it; a
// ^A inside a text line wrapped at 79 may begin a line read as a kludge; a
// tag cut to 60 characters may end in a blank that is trimmed on the next
// read; a date that fills its 20 bytes with two blanks at 12 and 13 loses
// one of them in the writer's 19 characters.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/pkt/netmail.h"
#include "bbs/pkt/pkt.h"
#include "bbs/pkt/reader.h"
#include "fuzz/support/fuzz.h"
#include "lib/platform/clock.h"
#include "tests/support/datatree.h"
#include "tests/support/pktbuild.h"

namespace {

constexpr std::int64_t kNow = 1700000000;
// A packed message takes at least its 34 bytes and four zero bytes.
constexpr std::size_t kSmallestMessage = kPackedMsgHeaderSize + 4;
// The reader's buffer.
constexpr std::size_t kBufferSize = 65536;

std::unique_ptr<testsupport::DataTree> g_tree;

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string AddrText(const RecNetAddress& a) {
    return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node) + "." +
           std::to_string(a.Point);
}

// What one read message holds.
struct Message {
    RecPackedMsgHeader Header{};
    std::string To, From, Subject, Date, Time, Area;
    std::vector<std::string> Lines;
    std::string Orig, Dest;
    std::vector<std::string> Path;
    TPktDupeKey Key;
    // What a written copy cannot keep (see the top of the file).
    bool FirstLineTag = false;  // its first line begins "AREA:"
    bool InnerKludge = false;
    bool TagEndsInBlank = false;
    bool DateLosesBlank = false;
};

Message Take(const TPKTReader& r) {
    Message m;
    m.Header = r.MsgHeader;
    m.To = r.MsgTo;
    m.From = r.MsgFrom;
    m.Subject = r.MsgSubject;
    m.Date = r.MsgDate;
    m.Time = r.MsgTime;
    m.Area = r.Area;
    m.Lines.assign(r.Lines().begin(), r.Lines().end());
    m.Orig = AddrText(r.MsgOrig);
    m.Dest = AddrText(r.MsgDest);
    for (std::int32_t i = 0; i < r.PathList.Count(); ++i) m.Path.push_back(r.PathList.Get(i));
    m.Key = r.DupeKey;
    m.FirstLineTag = !m.Lines.empty() && StartsWith(m.Lines[0], "AREA:");
    m.TagEndsInBlank = !m.Area.empty() && m.Area.back() == ' ';
    const char* d = r.MsgHeader.DateTime;
    m.DateLosesBlank = std::memchr(d, 0, sizeof r.MsgHeader.DateTime) == nullptr && d[11] == ' ' && d[12] == ' ';
    return m;
}

// A packed message of exactly `size` bytes (at least 41).
std::string Filler(std::size_t size) {
    testsupport::PktMessageSpec m;
    m.To = m.From = m.Subject = "x";
    std::string text;
    while (text.size() + 12 <= size - 41) text += "filler line\r";
    text += std::string(size - 41 - text.size(), 'f');
    m.Text = text;
    return testsupport::PktMessageBytes(m);
}

// A ^A in the message's bytes that does not begin a line.
bool HasInnerKludge(std::string_view bytes) {
    for (std::size_t i = kPackedMsgHeaderSize; i < bytes.size(); ++i) {
        if (bytes[i] != '\x01') continue;
        std::size_t j = i;
        while (j > 0 && (bytes[j - 1] == '\n' || static_cast<unsigned char>(bytes[j - 1]) == 141)) --j;
        if (j > 0 && bytes[j - 1] != '\r' && bytes[j - 1] != '\0') return true;
    }
    return false;
}

// The reader's promises for one message.
void CheckMessage(const TPKTReader& r) {
    auto clean = [](const std::string& s) { return s.find('\0') == std::string::npos; };
    FUZZ_CHECK(r.MsgTo.size() <= 55 && r.MsgFrom.size() <= 50 && r.MsgSubject.size() <= 80, "name lengths");
    FUZZ_CHECK(clean(r.MsgTo) && clean(r.MsgFrom) && clean(r.MsgSubject), "a zero byte in a name");
    FUZZ_CHECK(r.MsgDate.size() <= 20 && r.MsgTime.size() <= 8, "date " + zfuzz::Show(r.MsgDate));
    FUZZ_CHECK(r.Area.size() <= 60 && clean(r.Area), "tag " + zfuzz::Show(r.Area));
    for (const std::string& l : r.Lines()) {
        FUZZ_CHECK(l.find_first_of(std::string("\r\n\x8d\0", 4)) == std::string::npos,
                   "a line end or zero byte in a line: " + zfuzz::Show(l));
        const bool whole = StartsWith(l, "\x01") || StartsWith(l, "SEEN-BY");
        FUZZ_CHECK(whole || l.size() <= kPktLineWidth, "a text line of " + std::to_string(l.size()));
    }
}

// b is a read back; tagWritten: "AREA:" + a's tag was written before its lines.
void Compare(const Message& a, const Message& b, bool tagWritten, const std::string& what) {
    FUZZ_CHECK(std::memcmp(&a.Header, &b.Header, offsetof(RecPackedMsgHeader, DateTime)) == 0,
               what + ": the packed header");
    FUZZ_CHECK(a.To == b.To && a.From == b.From && a.Subject == b.Subject,
               what + ": names " + zfuzz::Show(b.To) + " / " + zfuzz::Show(b.From) + " / " + zfuzz::Show(b.Subject));
    FUZZ_CHECK(a.Date == b.Date, what + ": date " + zfuzz::Show(a.Date) + " read back " + zfuzz::Show(b.Date));
    if (!a.DateLosesBlank)
        FUZZ_CHECK(a.Time == b.Time, what + ": time " + zfuzz::Show(a.Time) + " read back " + zfuzz::Show(b.Time));
    if (a.FirstLineTag && !tagWritten) return;
    const std::string tag = tagWritten ? a.Area : "NETMAIL";
    if (!(tagWritten && a.TagEndsInBlank)) {
        FUZZ_CHECK(b.Area == tag, what + ": tag " + zfuzz::Show(tag) + " read back " + zfuzz::Show(b.Area));
        if (tag == a.Area && !a.DateLosesBlank) FUZZ_CHECK(a.Key.HeaderCrc == b.Key.HeaderCrc, what + ": header CRC");
    }
    FUZZ_CHECK(a.Lines.size() <= b.Lines.size() && std::equal(a.Lines.begin(), a.Lines.end(), b.Lines.begin()),
               what + ": lines");
    FUZZ_CHECK(a.Key.TextCrc == b.Key.TextCrc, what + ": text CRC");
    if (a.InnerKludge) return;
    FUZZ_CHECK(a.Orig == b.Orig && a.Dest == b.Dest,
               what + ": addresses " + a.Orig + " > " + a.Dest + " read back " + b.Orig + " > " + b.Dest);
    FUZZ_CHECK(a.Path == b.Path, what + ": PATH entries");
}

// Reads a packet this target wrote: every message whole, then its end.
std::vector<Message> ReadWritten(const std::string& path, std::size_t count, const char* what) {
    TPKTReader r;
    FUZZ_CHECK(r.OpenPacket(path) == PktStatus::Ok, std::string(what) + ": does not open");
    std::vector<Message> out;
    for (std::size_t i = 0; i < count; ++i) {
        const PktStatus s = r.ReadMessage();
        FUZZ_CHECK(s == PktStatus::Ok, std::string(what) + ": message " + std::to_string(i + 1) + ": " +
                                           PktStatusText(s));
        out.push_back(Take(r));
    }
    FUZZ_CHECK(r.ReadMessage() == PktStatus::End, std::string(what) + ": no end after its messages");
    FUZZ_CHECK(r.Position() == r.Size(), std::string(what) + ": bytes after the end");
    return out;
}

}  // namespace

void FuzzSetUp() {
    ClockSetTimeZone("UTC");
    ClockFixNow(kNow);
    g_tree = std::make_unique<testsupport::DataTree>(zfuzz::Root() + "bbs/");
    g_tree->AddEchoNode(1, RecNetAddress{2, 250, 2, 0});
    Config = g_tree->Config;
    NativeConfigPaths(Config);
}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    using testsupport::EchoText;
    using testsupport::PktBytes;
    using testsupport::PktHeaderBytes;
    using testsupport::PktHeaderSpec;
    using testsupport::PktMessageBytes;
    using testsupport::PktMessageSpec;
    const PktHeaderSpec plain;

    PktMessageSpec echo;
    echo.Text = EchoText("fido.test ", {"Hello", "", "World"}, {"250/1 2 251/7"}, {"250/1", "2 251/7"});
    PktMessageSpec net;
    net.To = "John Doe";
    net.Attribute = 2 + 128;
    net.Text = "\x01INTL 2:5/6 1:2/3\r\x01TOPT 7\r\x01" "FMPT 4\r\x01MSGID: 1:2/3.4@fidonet 1234abcd\rHi\r";
    seeds.Add("echo-and-netmail", PktBytes(plain, {echo, net}));

    PktHeaderSpec point;
    point.OrigPoint = 5;
    point.DestPoint = 6;
    point.PointNet = true;
    point.Password = "Secret";
    std::string viaPacket = PktBytes(point, {net, echo});
    viaPacket[16] = 1;  // an odd baud field: the netmail writer adds its Via line
    seeds.Add("point-header-via", viaPacket);
    PktHeaderSpec zones;
    zones.Zone34 = 0;
    zones.Zone46 = 3;
    zones.Zone36 = 0;
    zones.Zone48 = 4;
    zones.CapWord = 0;
    zones.CapWordCopy = 0;
    seeds.Add("zones-46-48-no-capword", PktBytes(zones, {echo}));

    PktMessageSpec names;
    names.To = std::string(70, 't');
    names.From = std::string(70, 'f');
    names.Subject = std::string(100, 's');
    names.Text = "x\r";
    PktMessageSpec wrap;
    wrap.Text = std::string(70, 'a') + " " + std::string(14, 'b') + "\r" + std::string(85, 'c') + "\r" +
                std::string(79, 'e') + " f\r\x01X-LONG: " + std::string(100, 'k') + "\rSEEN-BY:" +
                std::string(90, '1') + "\r";
    PktMessageSpec soft;
    soft.Text = "one\r\ntwo\x8d three\r\n";
    PktMessageSpec dates;
    dates.Date = "05 sep 99  10:00:00";
    dates.Text = "AREA:" + std::string(70, 'A') + "\r";
    seeds.Add("names-lines-dates", PktBytes(plain, {names, wrap, soft, dates}));
    std::string across = PktBytes(plain, {names, net, echo});
    across[16] = 2;   // a first message to fill the read buffer
    across[17] = 20;  // that ends 20 bytes before it is full: inside the next one's header
    seeds.Add("across-read-buffer", across);
    across[17] = 40;  // in its names
    seeds.Add("across-read-buffer-names", across);

    PktMessageSpec noEnd;
    noEnd.Text = "AREA:NOEND";
    PktMessageSpec empty;
    empty.Text = "";
    seeds.Add("no-cr-and-empty", PktBytes(plain, {echo, empty, noEnd}));

    // A 20-character date whose zero byte follows the field.
    PktMessageSpec full;
    full.Date = "01 Jan 86   02:34:56";
    full.To = "";
    const std::string after = std::string("Real To") + '\0' + "From" + '\0' + "Subj" + '\0' + "Text\r" + '\0';
    const std::string head = PktMessageBytes(full).substr(0, 34);
    seeds.Add("date-fills-field", PktHeaderBytes(plain) + head + '\0' + after + std::string(2, '\0'));
    seeds.Add("date-without-end", PktHeaderBytes(plain) + head + after + std::string(2, '\0'));

    // The hostile cases of the reader's tests.
    const std::string whole = PktBytes(plain, {echo, net});
    seeds.Add("cut-inside-message", whole.substr(0, whole.size() - 20));
    seeds.Add("cut-between-messages", whole.substr(0, whole.size() - 2));
    seeds.Add("short-header", PktHeaderBytes(plain).substr(0, 57));
    PktHeaderSpec type1;
    type1.Type = 1;
    seeds.Add("type-1", PktBytes(type1, {echo}));
    seeds.Add("name-without-zero", PktHeaderBytes(plain) + head.substr(0, 14) + std::string(20, '\0') +
                                       std::string(300, 'n') + '\0' + "f" + '\0' + "s" + '\0' + "t" + '\0' +
                                       std::string(2, '\0'));
    seeds.Add("after-terminator", PktBytes(plain, {net}) + PktMessageBytes(net) + "junk junk");
    PktMessageSpec odd = net;
    odd.Type = 3;
    seeds.Add("other-message-type", PktBytes(plain, {net, odd, net}));
    seeds.Add("random-body", PktHeaderBytes(plain) + std::string("\x02\x00", 2) + testsupport::RandomBytes(200, 7));
    seeds.Add("empty", "");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    if (size >= kPktHeaderSize && (input[16] & 2)) {
        const std::size_t filler = kBufferSize - kPktHeaderSize - static_cast<std::uint8_t>(input[17]);
        input.insert(kPktHeaderSize, Filler(filler));
        size = input.size();
    }
    zfuzz::ResetRoot();
    const std::string in = zfuzz::Root() + "in.pkt";
    FUZZ_CHECK(zfuzz::WriteFileBytes(in, input), "input");
    const RecEchoNode& node = g_tree->EchoNodes[0];
    const std::string netmail = NetmailPacketName(node);

    TPKTReader r;
    const PktStatus open = r.OpenPacket(in);
    const PktStatus wantOpen = size < kPktHeaderSize                        ? PktStatus::ShortHeader
                               : testsupport::GetU16(input, 18) != kPktType ? PktStatus::NotType2
                                                                            : PktStatus::Ok;
    FUZZ_CHECK(open == wantOpen, std::string("opened: ") + PktStatusText(open));
    if (open != PktStatus::Ok) {
        FUZZ_CHECK(!r.IsOpen() && r.ReadMessage() == PktStatus::NotOpen, "a refused packet stays closed");
        return 0;
    }
    FUZZ_CHECK(r.Position() == static_cast<std::int64_t>(kPktHeaderSize) &&
                   r.Size() == static_cast<std::int64_t>(size),
               "position after the header");
    const bool via = r.PacketHeader.Baud & 1;

    std::string written(reinterpret_cast<const char*>(&r.PacketHeader), sizeof r.PacketHeader);
    std::vector<Message> read;
    std::vector<std::string> vias;
    PktStatus s = PktStatus::Ok;
    for (std::int64_t last = r.Position(); (s = r.ReadMessage()) == PktStatus::Ok; last = r.Position()) {
        FUZZ_CHECK(r.Position() - last >= static_cast<std::int64_t>(kSmallestMessage) && r.Position() <= r.Size(),
                   "position " + std::to_string(r.Position()) + " after " + std::to_string(last));
        CheckMessage(r);
        Message m = Take(r);
        m.InnerKludge = HasInnerKludge(std::string_view(input).substr(static_cast<std::size_t>(last),
                                                                      static_cast<std::size_t>(r.Position() - last)));

        AppendMessageHead(written, r.MsgHeader, r.MsgTo, r.MsgFrom, r.MsgSubject);
        if (r.Area != "NETMAIL") AppendMessageLine(written, "AREA:" + r.Area);
        for (const std::string& l : r.Lines()) AppendMessageLine(written, l);
        AppendMessageEnd(written);

        const TNetmailWriteResult w = WriteNetmailPacket(node, r, via);
        FUZZ_CHECK(w.Written && w.PacketName == netmail && w.SetAsideName.empty(),
                   "the netmail writer: " + std::to_string(w.IoError));
        if (via) vias.push_back(NetmailViaLine(r.MsgOrig, r.MsgDest, kNow));
        read.push_back(std::move(m));
    }
    FUZZ_CHECK(read.size() <= (size - kPktHeaderSize) / kSmallestMessage, "more messages than bytes");
    FUZZ_CHECK(r.Position() <= r.Size(), "read past the end");
    FUZZ_CHECK(r.ReadMessage() == s && r.ReadMessage() == s, std::string("not sticky: ") + PktStatusText(s));
    if (s == PktStatus::End) FUZZ_CHECK(testsupport::GetU16(input, static_cast<std::size_t>(r.Position() - 2)) == 0,
                                        "an end without its zero bytes");
    r.ClosePacket();
    FUZZ_CHECK(zfuzz::ReadFileBytes(in) == input, "the packet was changed");

    written += kPktEnd;
    const std::string again = zfuzz::Root() + "again.pkt";
    FUZZ_CHECK(zfuzz::WriteFileBytes(again, written), "written packet");
    const std::vector<Message> back = ReadWritten(again, read.size(), "written packet");
    for (std::size_t i = 0; i < read.size(); ++i) {
        const bool tagged = read[i].Area != "NETMAIL";
        Compare(read[i], back[i], tagged, "written packet, message " + std::to_string(i + 1));
        FUZZ_CHECK(back[i].Lines.size() == read[i].Lines.size() || (read[i].FirstLineTag && !tagged), "lines added");
    }
    if (read.empty()) {
        FUZZ_CHECK(!zfuzz::FileExists(netmail), "a netmail packet without messages");
        return 0;
    }
    const std::vector<Message> net = ReadWritten(netmail, read.size(), "netmail packet");
    for (std::size_t i = 0; i < read.size(); ++i) {
        const std::string what = "netmail packet, message " + std::to_string(i + 1);
        Compare(read[i], net[i], false, what);
        if (read[i].FirstLineTag) continue;
        const std::size_t extra = net[i].Lines.size() - read[i].Lines.size();
        FUZZ_CHECK(extra == (via ? 1u : 0u), what + ": lines added");
        if (via) FUZZ_CHECK(net[i].Lines.back() == vias[i], what + ": Via line " + zfuzz::Show(net[i].Lines.back()));
    }
    return 0;
}
