/*
 * Reads a type 2 packet one message at a time through a buffer that Fill tops up from the file.
 * After a successful OpenPacket, each ReadMessage takes in the packed header, the names and the
 * text, then works out the date, the lines and addresses, and the duplicate key, in that order.
 * The lines live in LineStore, of which only the first Count entries are valid. An error or the
 * end of the packet is kept in Sticky, and later calls of ReadMessage do not read on until a
 * packet is opened again.
 */
#include "bbs/pkt/reader.h"

#include <algorithm>
#include <cstring>

#include "bbs/pkt/kludges.h"
#include "lib/files/files.h"
#include "lib/hash/crc.h"
#include "lib/text/strings.h"

namespace {

// Size of the read buffer, not a limit on messages: ReadText goes on across refills.
constexpr std::size_t kBufferSize = 65536;
// A name field is read up to 255 characters and its zero byte.
constexpr std::size_t kNameFieldMax = 256;
// Longer names and area tags are cut to these lengths, not refused. The cut values go into the
// duplicate key, so another limit gives other keys for long names.
constexpr std::size_t kToMax = 55;
constexpr std::size_t kFromMax = 50;
constexpr std::size_t kSubjectMax = 80;
constexpr std::size_t kAreaMax = 60;
constexpr unsigned char kSoftReturn = 141;

// Compared with the month in upper case, so "Mar", "MAR" and "mar" are all recognised.
const char* const kMonthsUpper[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// substr throws when its start lies past the end; this gives an empty view instead, which the
// slicing of short dates and kludges relies on.
std::string_view Sub(std::string_view s, std::size_t from, std::size_t count) {
    if (from >= s.size()) return {};
    return s.substr(from, count);
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool IsKludge(std::string_view line) { return !line.empty() && line[0] == '\x01'; }

// Kept whole: wrapping would spill a control line into the text.
bool KeptWhole(std::string_view line) {
    return line.size() <= kPktLineWidth || IsKludge(line) || StartsWith(line, "SEEN-BY");
}

// Splits a text line longer than 79 characters the way the line was
// typed into a 79-column editor: a character arriving at a full line
// moves the words after the line's last blank to a new line (the blank
// is dropped); a blank, or a line without one, starts a new line. emit
// gets every piece; the last one flagged.
template <class Emit>
void WrapLine(std::string_view s, Emit emit) {
    // The current piece starts at a and has i - a characters, at most 79. In an 80-character line
    // with its last blank at index 74, the character at 79 makes the first piece 0..73, and 75..79
    // become the second.
    std::size_t a = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i - a < kPktLineWidth) continue;
        if (s[i] != ' ') {
            std::size_t b = i;
            while (b > a && s[b - 1] != ' ') --b;
            if (b > a) {
                emit(s.substr(a, b - 1 - a), false);
                a = b;
                continue;
            }
        }
        // Here s[i] is a blank, which then begins the next piece, or the current piece holds no
        // blank at all. Either way exactly 79 characters are cut off.
        emit(s.substr(a, i - a), false);
        a = i;
    }
    emit(s.substr(a), true);
}

}  // namespace

const char* PktStatusText(PktStatus status) {
    switch (status) {
        case PktStatus::Ok: return "ok";
        case PktStatus::End: return "end of packet";
        case PktStatus::NotOpen: return "no packet open";
        case PktStatus::OpenFailed: return "cannot open packet";
        case PktStatus::ShortHeader: return "packet header too short";
        case PktStatus::NotType2: return "not a type 2 packet";
        case PktStatus::ReadError: return "read error";
        case PktStatus::NoTerminator: return "packet ends without terminator";
        case PktStatus::BadMessageType: return "bad packed message type";
        case PktStatus::Truncated: return "packed message truncated";
        case PktStatus::BadDate: return "date without terminator";
        case PktStatus::BadName: return "name without terminator";
    }
    return "unknown";
}

TPKTReader::TPKTReader() = default;

TPKTReader::~TPKTReader() { ClosePacket(); }

const std::string& TPKTReader::Line(std::int32_t index) const {
    // Static, so the reference returned for an index out of range stays valid. Indexes count from
    // 1, the store from 0.
    static const std::string kEmpty;
    if (index < 1 || index > Count) return kEmpty;
    return LineStore[static_cast<std::size_t>(index - 1)];
}

std::string& TPKTReader::NewLine() {
    // Entries from Count on are spares of earlier use, so the store grows only when none is left.
    if (static_cast<std::size_t>(Count) == LineStore.size()) LineStore.emplace_back();
    std::string& s = LineStore[static_cast<std::size_t>(Count++)];
    s.clear();
    return s;
}

void TPKTReader::DeleteLine(std::int32_t index) {
    if (index < 1 || index > Count) return;
    // Rotated to the end rather than freed: its storage serves again.
    std::rotate(LineStore.begin() + (index - 1), LineStore.begin() + index, LineStore.begin() + Count);
    --Count;
}

void TPKTReader::AddLine(std::string_view text) {
    // Cuts where AddWrappedLine wraps. A long SEEN-BY line is cut here as well, while
    // AddWrappedLine keeps it whole.
    if (!IsKludge(text) && text.size() > kPktLineWidth) text = text.substr(0, kPktLineWidth);
    NewLine().assign(text);
}

void TPKTReader::AddWrappedLine(std::string_view text) {
    if (KeptWhole(text)) {
        NewLine().assign(text);
        return;
    }
    WrapLine(text, [this](std::string_view piece, bool) { NewLine().assign(piece); });
}

// ---- Input ---------------------------------------------------------------------------

PktStatus TPKTReader::Fail(PktStatus status) {
    // Remembered for later calls: after a fault in the packet the start of the next message is not
    // known. LastIoError is set for read errors only, since the other statuses concern the
    // packet's contents.
    Sticky = status;
    if (status == PktStatus::ReadError) LastIoError = IoErr;
    return status;
}

bool TPKTReader::Fill() {
    // Also set after a read error, so a failed file is not read again.
    if (AtEof) return false;
    if (BufPos > 0) {
        // Unread bytes move to the front. BufStart advances by the same amount and so remains the
        // file offset of the first byte in the buffer.
        std::memmove(Buf.data(), Buf.data() + BufPos, BufLen - BufPos);
        BufStart += static_cast<std::int64_t>(BufPos);
        BufLen -= BufPos;
        BufPos = 0;
    }
    if (BufLen == Buf.size()) return true;
    std::size_t got = 0;
    std::uint16_t r = FsRead(File, Buf.data() + BufLen, Buf.size() - BufLen, got);
    BufLen += got;
    if (r != IoOk) {
        // Bytes that arrived with the error are still used. The next call returns false, and IoErr
        // lets the caller tell a read error from a packet that is too short.
        IoErr = r;
        AtEof = true;
        return got > 0;
    }
    if (got == 0) {
        AtEof = true;
        return false;
    }
    return true;
}

bool TPKTReader::ReadExact(void* out, std::size_t n, std::size_t& got) {
    auto* dst = static_cast<char*>(out);
    got = 0;
    // A record may lie across two fills, hence the loop. When the data runs out, got tells how
    // many bytes did arrive.
    while (got < n) {
        if (BufPos == BufLen && !Fill()) break;
        std::size_t take = std::min(n - got, BufLen - BufPos);
        std::memcpy(dst + got, Buf.data() + BufPos, take);
        BufPos += take;
        got += take;
    }
    return got == n;
}

PktStatus TPKTReader::ReadName(std::string& out, std::size_t keep) {
    out.clear();
    std::size_t taken = 0;
    for (;;) {
        if (BufPos == BufLen && !Fill()) return IoErr ? PktStatus::ReadError : PktStatus::Truncated;
        const char* p = Buf.data() + BufPos;
        // The limit counts across refills, so a field without its zero byte is given up after 256
        // bytes and does not swallow the text behind it.
        const std::size_t limit = std::min(BufLen - BufPos, kNameFieldMax - taken);
        const void* z = std::memchr(p, 0, limit);
        const std::size_t n = z ? static_cast<std::size_t>(static_cast<const char*>(z) - p) : limit;
        // Characters beyond keep are dropped but still consumed, so the next field starts in the
        // right place: a To name of 60 characters keeps 55 and uses up 61 bytes.
        if (out.size() < keep) out.append(p, std::min(n, keep - out.size()));
        if (z) {
            BufPos += n + 1;
            return PktStatus::Ok;
        }
        BufPos += n;
        taken += n;
        if (taken >= kNameFieldMax) return PktStatus::BadName;
    }
}

PktStatus TPKTReader::ReadText() {
    Text.clear();
    for (;;) {
        if (BufPos == BufLen && !Fill()) return IoErr ? PktStatus::ReadError : PktStatus::Truncated;
        const char* p = Buf.data() + BufPos;
        const std::size_t avail = BufLen - BufPos;
        const void* z = std::memchr(p, 0, avail);
        if (z) {
            const auto n = static_cast<std::size_t>(static_cast<const char*>(z) - p);
            Text.append(p, n);
            BufPos += n + 1;
            return PktStatus::Ok;
        }
        // No zero byte in the buffer yet: all of it is text, and the next round refills.
        Text.append(p, avail);
        BufPos += avail;
    }
}

// ---- Opening -------------------------------------------------------------------------

PktStatus TPKTReader::OpenPacket(const std::string& fileName) {
    // Leaves Sticky at NotOpen, so after a failed open ReadMessage cannot go on with the earlier
    // packet.
    ClosePacket();
    IoErr = 0;
    FsInfo info;
    std::uint16_t r = FsStat(fileName, info, false);
    if (r != IoOk || !info.IsPlainFile) {
        IoErr = r != IoOk ? r : IoAccessDenied;
        LastIoError = IoErr;
        return PktStatus::OpenFailed;
    }
    if (!ResetRetry(File, fileName, 1, AccessReadShared)) {
        IoErr = static_cast<std::uint16_t>(LastIoError);
        return PktStatus::OpenFailed;
    }
    // An unknown size does not stop the packet from being read.
    if (FsSize(File, FileSize) != IoOk) FileSize = 0;
    Buf.resize(kBufferSize);
    BufPos = BufLen = 0;
    BufStart = 0;
    AtEof = false;
    RecPktHeader h{};
    std::size_t got = 0;
    PktStatus status = PktStatus::Ok;
    if (!ReadExact(&h, sizeof h, got))
        status = IoErr ? PktStatus::ReadError : PktStatus::ShortHeader;
    else if (h.PacketType != kPktType)
        status = PktStatus::NotType2;
    // The file is closed on a bad header, so a caller has nothing to clean up after a failed open.
    if (status != PktStatus::Ok) {
        if (status == PktStatus::ReadError) LastIoError = IoErr;
        FsClose(File);
        return status;
    }
    // Taken over only once the header has passed its checks; after a failed open the header
    // members still hold their earlier values.
    PacketHeader = h;
    DecodePacketAddresses(PacketHeader, PacketOrig, PacketDest);
    HeaderPassword = CharArrayToStr(PacketHeader.Password, sizeof PacketHeader.Password);
    Sticky = PktStatus::Ok;
    return PktStatus::Ok;
}

void TPKTReader::ClosePacket() {
    ClearLines();
    PathList.Clear();
    if (File.IsOpen()) FsClose(File);
    Sticky = PktStatus::NotOpen;
}

// ---- Reading a message -----------------------------------------------------------------

PktStatus TPKTReader::ReadMessage() {
    if (!IsOpen()) return PktStatus::NotOpen;
    if (Sticky != PktStatus::Ok) return Sticky;
    ClearLines();
    PathList.Clear();

    std::size_t got = 0;
    std::uint16_t type = 0;
    // A file that stops where the next message type should be lacks its closing zero bytes and
    // gives NoTerminator; a type of 0 is the regular end.
    if (!ReadExact(&type, sizeof type, got)) return Fail(IoErr ? PktStatus::ReadError : PktStatus::NoTerminator);
    if (type == 0) return Fail(PktStatus::End);
    if (type != kPktType) return Fail(PktStatus::BadMessageType);
    MsgHeader = RecPackedMsgHeader{};
    MsgHeader.MsgType = type;
    // The two type bytes are read already, so the other 32 go in right behind them.
    if (!ReadExact(reinterpret_cast<char*>(&MsgHeader) + sizeof type, sizeof MsgHeader - sizeof type, got))
        return Fail(IoErr ? PktStatus::ReadError : PktStatus::Truncated);

    MsgDate = CharArrayToStr(MsgHeader.DateTime, sizeof MsgHeader.DateTime);
    if (std::memchr(MsgHeader.DateTime, 0, sizeof MsgHeader.DateTime) == nullptr) {
        // A date that fills its field may only have its zero byte right after it.
        if (BufPos == BufLen && !Fill()) return Fail(IoErr ? PktStatus::ReadError : PktStatus::Truncated);
        if (Buf[BufPos] != 0) return Fail(PktStatus::BadDate);
        ++BufPos;
    }
    // The fields have no length or tag, so they can only be read in the order they are stored: to,
    // from, subject, text.
    PktStatus s = ReadName(MsgTo, kToMax);
    if (s == PktStatus::Ok) s = ReadName(MsgFrom, kFromMax);
    if (s == PktStatus::Ok) s = ReadName(MsgSubject, kSubjectMax);
    if (s == PktStatus::Ok) s = ReadText();
    if (s != PktStatus::Ok) return Fail(s);

    // The packed header has neither zone nor point. The packet's zones serve as defaults, which
    // ParseText replaces when the kludges name better addresses.
    MsgOrig = RecNetAddress{PacketOrig.Zone, MsgHeader.OrigNet, MsgHeader.OrigNode, 0};
    MsgDest = RecNetAddress{PacketDest.Zone, MsgHeader.DestNet, MsgHeader.DestNode, 0};
    // ComputeDupeKey has to come last: it hashes the normalised date and the area and lines that
    // ParseText sets.
    NormaliseDate();
    ParseText();
    ComputeDupeKey();
    return PktStatus::Ok;
}

void TPKTReader::NormaliseDate() {
    std::string d = MsgDate;
    // With three blanks before the time everything after them sits one place too far; without one
    // of them the time starts at index 11 as usual.
    if (d.size() >= 12 && d[11] == ' ') d.erase(11, 1);
    MsgTime = std::string(Sub(d, 11, 8));
    std::string month = UpperStr(Sub(d, 3, 3));
    // "Mar" becomes "03". A month that is not in the table stays as its upper-case text.
    for (int m = 0; m < 12; ++m)
        if (month == kMonthsUpper[m]) {
            month = ZeroPad2(m + 1);
            break;
        }
    // Three characters are taken because some dates carry the years since 1900: "24 " loses its
    // blank, and "124" loses its first digit below, so both give "24".
    std::string_view year = Sub(d, 7, 3);
    if (std::size_t blank = year.find(' '); blank != std::string_view::npos) year = year.substr(0, blank);
    if (year.size() == 3) year.remove_prefix(1);
    // "05 Mar 24  12:34:56" ends as MsgDate "03/05/24" and MsgTime "12:34:56".
    MsgDate = month + "/" + std::string(Sub(d, 0, 2)) + "/" + std::string(year);
    if (MsgDate.size() > 20) MsgDate.resize(20);
}

void TPKTReader::ParseText() {
    // Reset for each message, or one without kludges would take over the addresses of the message
    // before.
    HaveIntlDest = HaveIntlOrig = HaveMsgIdOrig = HaveFmpt = HaveTopt = false;
    FmptPoint = ToptPoint = 0;
    PathNet.clear();
    Area.clear();

    const std::string_view t = Text;
    std::size_t pos = 0;
    // Stays true until a line ended by a CR has been seen, as only that line can name the area.
    // Text without any CR counts as netmail, even if it begins with "AREA:".
    bool first = true;
    while (pos < t.size()) {
        const void* crp = std::memchr(t.data() + pos, '\r', t.size() - pos);
        const bool ended = crp != nullptr;
        const std::size_t end = ended ? static_cast<std::size_t>(static_cast<const char*>(crp) - t.data()) : t.size();
        std::string_view raw = t.substr(pos, end - pos);
        // Line feeds and soft returns are removed through the Raw buffer; a line with neither is
        // used straight from Text, without a copy.
        if (std::memchr(raw.data(), '\n', raw.size()) || std::memchr(raw.data(), kSoftReturn, raw.size())) {
            Raw.resize(raw.size());
            char* out = Raw.data();
            for (char ch : raw) {
                const auto c = static_cast<unsigned char>(ch);
                if (c != 10 && c != kSoftReturn) *out++ = ch;
            }
            Raw.resize(static_cast<std::size_t>(out - Raw.data()));
            raw = Raw;
        }
        pos = ended ? end + 1 : t.size();
        StoreRawLine(raw, first && ended, ended);
        if (ended) first = false;
    }
    if (first) Area = "NETMAIL";

    // Applied after the whole text, so a TOPT or FMPT before the INTL or
    // MSGID line counts as well as one after it.
    if (HaveIntlDest) MsgDest = IntlDest;
    if (HaveTopt) MsgDest.Point = ToptPoint;
    // INTL goes before MSGID for the origin. An INTL origin of 1:2/3 with an FMPT of 4 gives
    // 1:2/3.4.
    if (HaveIntlOrig)
        MsgOrig = IntlOrig;
    else if (HaveMsgIdOrig)
        MsgOrig = MsgIdOrig;
    if (HaveFmpt) MsgOrig.Point = FmptPoint;
}

void TPKTReader::StoreRawLine(std::string_view raw, bool firstCr, bool ended) {
    // An area line is consumed here and not stored, so it does not appear among the message's
    // lines. Any other first line marks a netmail and goes on to be stored like the rest.
    if (firstCr) {
        if (StartsWith(raw, "AREA:")) {
            Area = TrimChar(UpperStr(raw.substr(5)), ' ');
            if (Area.size() > kAreaMax) Area.resize(kAreaMax);
            return;
        }
        Area = "NETMAIL";
    }
    // The empty line after the last CR is no line.
    if (!ended && raw.empty()) return;
    if (KeptWhole(raw)) {
        std::string& line = NewLine();
        line.assign(raw);
        Examine(line);
        return;
    }
    WrapLine(raw, [this](std::string_view piece, bool last) {
        std::string& line = NewLine();
        line.assign(piece);
        if (last) Examine(line);
    });
}

void TPKTReader::Examine(const std::string& line) {
    if (!IsKludge(line)) return;
    const std::string_view key = Sub(line, 1, 5);
    // INTL names the destination first, then the origin. Each is checked on its own, so a bad one
    // does not spoil the other. Points are cleared because TOPT and FMPT supply them.
    if (key == "INTL ") {
        RecNetAddress a{};
        if (ParseKludgeAddress(NthWord(2, line, ' '), a)) {
            a.Point = 0;
            IntlDest = a;
            HaveIntlDest = true;
        }
        if (ParseKludgeAddress(NthWord(3, line, ' '), a)) {
            a.Point = 0;
            IntlOrig = a;
            HaveIntlOrig = true;
        }
    } else if (key == "MSGID") {
        // This address keeps its point, which counts when there is neither an INTL origin nor an
        // FMPT line.
        RecNetAddress a{};
        if (ParseKludgeAddress(NthWord(2, line, ' '), a)) {
            MsgIdOrig = a;
            HaveMsgIdOrig = true;
        }
    } else if (key == "FMPT ") {
        // A word that is no valid number leaves the flag as it was, so a broken line changes no
        // address.
        if (ParseKludgeNumber(NthWord(2, line, ' '), FmptPoint)) HaveFmpt = true;
    } else if (key == "TOPT ") {
        if (ParseKludgeNumber(NthWord(2, line, ' '), ToptPoint)) HaveTopt = true;
    } else if (Sub(line, 1, 4) == "PATH") {
        // The colon after PATH is optional. PathNet carries over from one PATH line to the next,
        // so a line may open with a bare node: after "5020/1 2", a line "3" adds 5020/3. Repeated
        // entries are kept.
        std::string_view run = Sub(line, 5, std::string_view::npos);
        if (!run.empty() && run[0] == ':') run.remove_prefix(1);
        ParseAddressRun(PathList, run, PathNet, false);
    }
}

void TPKTReader::ComputeDupeKey() {
    std::string head;
    head.reserve(MsgDate.size() + MsgTime.size() + Area.size() + MsgFrom.size() + MsgTo.size() + MsgSubject.size());
    head += MsgDate;
    head += MsgTime;
    head += Area;
    head += MsgFrom;
    head += MsgTo;
    head += MsgSubject;
    // The fields are joined without separators in this order; another order or form of any field
    // would give a different key for the same message.
    DupeKey.HeaderCrc = Crc32String(head);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::int32_t i = 0; i < Count; ++i) {
        const std::string& line = LineStore[static_cast<std::size_t>(i)];
        // SEEN-BY and PATH lines change on the way, so a copy that came by another route must not
        // differ in its key because of them. Empty lines are left out too.
        if (line.empty() || IsKludge(line) || StartsWith(line, "SEEN-BY")) continue;
        // Runs over the stored lines, without their CRs and without blanks dropped in wrapping, so
        // a change to WrapLine also changes the keys of messages with long lines.
        crc = Crc32Buffer(crc, line.data(), line.size());
    }
    // A message without any counted text keeps the start value 0xFFFFFFFF.
    DupeKey.TextCrc = crc;
}
