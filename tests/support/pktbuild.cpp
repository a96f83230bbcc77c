/*
 * Packs FidoNet packet headers and messages into byte strings and takes such strings apart again,
 * with 16-bit fields stored low byte first. The header is filled in place by offset, while a
 * message grows by appending, so the order of its statements is its layout. PktBytes joins the
 * two, and ParsePktBytes walks a packet with one running offset and sets Ok only on reaching the
 * closing zero pair.
 */
#include "tests/support/pktbuild.h"

namespace testsupport {

namespace {

void Put16(std::string& b, std::uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}

// Overwrites two bytes in place, so b must already reach at + 2; unlike Put16 it never grows the
// string.
void PutAt16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Only a negative value takes the fallback, so a test can store an explicit 0.
std::uint16_t Pick(int stored, std::uint16_t fallback) {
    return stored < 0 ? fallback : static_cast<std::uint16_t>(stored);
}

// Up to and without the next zero byte from at; false when there is none.
bool TakeString(const std::string& b, std::size_t& at, std::string& out) {
    std::size_t z = b.find('\0', at);
    if (z == std::string::npos) return false;
    out = b.substr(at, z - at);
    at = z + 1;
    return true;
}

}  // namespace

// Yields 0 when fewer than two bytes remain, so callers that must tell that from a stored 0 check
// the length first.
std::uint16_t GetU16(const std::string& bytes, std::size_t offset) {
    if (offset + 2 > bytes.size()) return 0;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

std::string PktHeaderBytes(const PktHeaderSpec& h) {
    std::string b(58, '\0');
    PutAt16(b, 0, h.OrigNode);
    PutAt16(b, 2, h.DestNode);
    PutAt16(b, 4, h.Year);
    PutAt16(b, 6, h.Month);
    PutAt16(b, 8, h.Day);
    PutAt16(b, 10, h.Hour);
    PutAt16(b, 12, h.Minute);
    PutAt16(b, 14, h.Second);
    PutAt16(b, 18, h.Type);
    // PointNet wins over Net20 here, and over AuxNet at 38, where the real origin net then goes.
    PutAt16(b, 20, h.PointNet ? 65535 : Pick(h.Net20, h.OrigNet));
    PutAt16(b, 22, h.DestNet);
    b[24] = static_cast<char>(0xFE);
    for (std::size_t i = 0; i < h.Password.size() && i < 8; ++i) b[26 + i] = h.Password[i];
    PutAt16(b, 34, Pick(h.Zone34, h.OrigZone));
    PutAt16(b, 36, Pick(h.Zone36, h.DestZone));
    PutAt16(b, 38, h.PointNet ? h.OrigNet : h.AuxNet);
    PutAt16(b, 40, h.CapWordCopy);
    PutAt16(b, 44, h.CapWord);
    PutAt16(b, 46, Pick(h.Zone46, h.OrigZone));
    PutAt16(b, 48, Pick(h.Zone48, h.DestZone));
    PutAt16(b, 50, h.OrigPoint);
    PutAt16(b, 52, h.DestPoint);
    return b;
}

std::string PktMessageBytes(const PktMessageSpec& m) {
    std::string b;
    Put16(b, m.Type);
    Put16(b, m.OrigNode);
    Put16(b, m.DestNode);
    Put16(b, m.OrigNet);
    Put16(b, m.DestNet);
    Put16(b, m.Attribute);
    Put16(b, m.Cost);
    std::string date = m.Date.substr(0, 20);
    // Zero-fills a short date: the 19-character default gets one zero byte.
    date.resize(20, '\0');
    b += date;
    b += m.To + '\0' + m.From + '\0' + m.Subject + '\0';
    b += m.Text;
    if (m.TextTerminator) b += '\0';
    return b;
}

std::string PktBytes(const PktHeaderSpec& h, const std::vector<PktMessageSpec>& messages, bool terminator) {
    std::string b = PktHeaderBytes(h);
    for (const auto& m : messages) b += PktMessageBytes(m);
    // Built by count, because a "\0\0" literal would convert to an empty string.
    if (terminator) b += std::string(2, '\0');
    return b;
}

std::string EchoText(const std::string& tag, const std::vector<std::string>& body,
                     const std::vector<std::string>& seenBy, const std::vector<std::string>& path) {
    std::string t = "AREA:" + tag + "\r";
    for (const auto& l : body) t += l + "\r";
    for (const auto& l : seenBy) t += "SEEN-BY: " + l + "\r";
    for (const auto& l : path) t += "\x01PATH: " + l + "\r";
    return t;
}

std::uint16_t ParsedPkt::U16(std::size_t offset) const { return GetU16(HeaderBytes, offset); }

ParsedPkt ParsePktBytes(const std::string& bytes) {
    ParsedPkt p;
    if (bytes.size() < 58) return p;
    p.HeaderBytes = bytes.substr(0, 58);
    std::size_t at = 58;
    for (;;) {
        // Running out of bytes before the zero pair leaves Ok false, but the messages read so far
        // stay in the result.
        if (at + 2 > bytes.size()) return p;
        std::uint16_t type = GetU16(bytes, at);
        if (type != 2) {
            if (type != 0) return p;
            p.TrailingBytes = bytes.size() - at - 2;
            p.Ok = true;
            return p;
        }
        // 34 is the fixed part, 14 bytes of numbers and the 20-byte date; the four zero-ended
        // strings follow.
        if (at + 34 > bytes.size()) return p;
        ParsedPktMessage m;
        m.Type = type;
        m.OrigNode = GetU16(bytes, at + 2);
        m.DestNode = GetU16(bytes, at + 4);
        m.OrigNet = GetU16(bytes, at + 6);
        m.DestNet = GetU16(bytes, at + 8);
        m.Attribute = GetU16(bytes, at + 10);
        m.Cost = GetU16(bytes, at + 12);
        m.DateField = bytes.substr(at + 14, 20);
        at += 34;
        // The strings are read in stored order, each call moving at past its zero. If the last
        // text lacks its own zero, the first closing zero ends it, and the single byte left then
        // fails the length check above.
        if (!TakeString(bytes, at, m.To) || !TakeString(bytes, at, m.From) || !TakeString(bytes, at, m.Subject) ||
            !TakeString(bytes, at, m.Text))
            return p;
        p.Messages.push_back(std::move(m));
    }
}

}  // namespace testsupport
