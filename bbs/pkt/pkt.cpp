/*
 * Converts between address and date values and the byte layout of FidoNet packets, in memory only.
 * SetPacketAddresses and DecodePacketAddresses are opposites and must agree on how a point's
 * origin is stored. The append functions build a packed message in the caller's string, where the
 * order is fixed: the head, the lines, then the zero byte of AppendMessageEnd.
 */
#include "bbs/pkt/pkt.h"

#include <algorithm>
#include <cstring>

#include "lib/time/datetime.h"

namespace {

// Appends the text without its zero bytes.
void AppendWithoutNul(std::string& out, std::string_view text) {
    // Copies the runs between zero bytes, so "AB", a zero byte and "CD" are added as "ABCD".
    std::size_t from = 0;
    for (;;) {
        std::size_t nul = text.find('\0', from);
        if (nul == std::string_view::npos) {
            out.append(text.substr(from));
            return;
        }
        out.append(text.substr(from, nul - from));
        from = nul + 1;
    }
}

}  // namespace

void DecodePacketAddresses(RecPktHeader& h, RecNetAddress& orig, RecNetAddress& dest) {
    // Only a zone of 0 is filled in; when both zone fields are set and differ, the first pair
    // stands.
    if (h.OrigZone == 0 && h.OrigZone2 != 0) h.OrigZone = h.OrigZone2;
    if (h.DestZone == 0 && h.DestZone2 != 0) h.DestZone = h.DestZone2;
    orig = RecNetAddress{h.OrigZone, h.OrigNet, h.OrigNode, 0};
    dest = RecNetAddress{h.DestZone, h.DestNet, h.DestNode, 0};
    if (h.CapWord == kPktCapWord && h.CapWordCopy == kPktCapWordCopy) {
        // Without both capability values the point fields may hold anything, so the points stay 0.
        orig.Point = h.OrigPoint;
        dest.Point = h.DestPoint;
        if (orig.Point != 0 && orig.Net == kPktPointNet) orig.Net = h.AuxNet;
    }
}

void SetPacketAddresses(RecPktHeader& h, const RecNetAddress& orig, const RecNetAddress& dest,
                        std::string_view password) {
    h.PacketType = kPktType;
    h.ProductLow = kPktProductCode;
    h.CapWord = kPktCapWord;
    h.CapWordCopy = kPktCapWordCopy;
    h.OrigZone = orig.Zone;
    // Origin 2:5020/100.7 is stored as net 65535, AuxNet 5020, node 100 and point 7. For an origin
    // that is no point AuxNet is set to 0, which clears the value of an earlier hop when a header
    // is used again.
    h.OrigNet = orig.Point != 0 ? kPktPointNet : orig.Net;
    h.AuxNet = orig.Point != 0 ? orig.Net : 0;
    h.OrigNode = orig.Node;
    h.OrigPoint = orig.Point;
    h.DestZone = dest.Zone;
    h.DestNet = dest.Net;
    h.DestNode = dest.Node;
    h.DestPoint = dest.Point;
    h.OrigZone2 = orig.Zone;
    h.DestZone2 = dest.Zone;
    // Cleared first, so a shorter password leaves no tail of the one before. A password of 8
    // characters fills the field with no zero byte after it.
    std::memset(h.Password, 0, sizeof h.Password);
    std::memcpy(h.Password, password.data(), std::min(password.size(), sizeof h.Password));
}

RecPktHeader MakePacketHeader(const RecNetAddress& orig, const RecNetAddress& dest, std::string_view password,
                              const DateTime& now) {
    RecPktHeader h{};
    h.Year = now.Year;
    // The field counts from 0, so March (3) is stored as 2; a month of 0 stays 0 instead of
    // wrapping to 65535.
    h.Month = now.Month > 0 ? static_cast<std::uint16_t>(now.Month - 1) : 0;
    h.Day = now.Day;
    h.Hour = now.Hour;
    h.Minute = now.Min;
    h.Second = now.Sec;
    h.ProductHigh = kPktProductCode;
    SetPacketAddresses(h, orig, dest, password);
    return h;
}

std::string PacketDateText(const DateTime& dt) {
    constexpr const char* kPattern = "DD NNN YY  HH:II:SS";
    // Written directly: the pattern formatter cost more than the rest of a
    // packed message. Fields it would cut or leave out go through it.
    if (dt.Year < 1000 || dt.Year > 9999 || dt.Day > 99 || dt.Hour > 99 || dt.Min > 99 || dt.Sec > 99)
        return FormatDatePattern(dt, kPattern);
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // The longest text built here is 19 characters; the range test above keeps each number to two
    // digits.
    char text[20];
    std::size_t n = 0;
    auto two = [&](unsigned v) {
        text[n++] = static_cast<char>('0' + v / 10);
        text[n++] = static_cast<char>('0' + v % 10);
    };
    two(dt.Day);
    text[n++] = ' ';
    // A month outside 1..12 gets no name but keeps the blanks on both sides, which makes the text
    // 16 characters long.
    if (dt.Month >= 1 && dt.Month <= 12) {
        std::memcpy(text + n, kMonths + 3 * (dt.Month - 1), 3);
        n += 3;
    }
    text[n++] = ' ';
    two(dt.Year % 100u);
    text[n++] = ' ';
    text[n++] = ' ';
    two(dt.Hour);
    text[n++] = ':';
    two(dt.Min);
    text[n++] = ':';
    two(dt.Sec);
    return std::string(text, n);
}

void SetPackedDate(RecPackedMsgHeader& h, const DateTime& dt) {
    std::memset(h.DateTime, 0, sizeof h.DateTime);
    const std::string text = PacketDateText(dt);
    // At most 19 bytes are copied into the zeroed field, so its last byte stays zero.
    std::memcpy(h.DateTime, text.data(), std::min(text.size(), sizeof h.DateTime - 1));
}

void AppendMessageHead(std::string& out, const RecPackedMsgHeader& h, std::string_view to, std::string_view from,
                       std::string_view subject) {
    // A copy is changed, so the caller's header keeps its date as it was read.
    RecPackedMsgHeader head = h;
    char* date = head.DateTime;
    // "01 Jan 24   12:34:56" has its third blank at index 11; the time moves down by one and the
    // last byte becomes free.
    if (std::memchr(date, 0, sizeof head.DateTime) == nullptr) {
        // A date that fills its field: the three-blank form loses its third
        // blank, any other its last character, so the zero byte fits.
        if (date[11] == ' ') std::memmove(date + 11, date + 12, sizeof head.DateTime - 12);
        date[sizeof head.DateTime - 1] = 0;
    }
    out.append(reinterpret_cast<const char*>(&head), sizeof head);
    AppendWithoutNul(out, to);
    out += '\0';
    AppendWithoutNul(out, from);
    out += '\0';
    AppendWithoutNul(out, subject);
    out += '\0';
}

void AppendMessageLine(std::string& out, std::string_view line) {
    AppendWithoutNul(out, line);
    out += '\r';
}
