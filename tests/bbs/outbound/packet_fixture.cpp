/*
 * Builds type 2+ packets byte by byte, without the code under test, so that the tests have
 * independent input. PacketHeader fills fixed offsets in a zeroed block, while PackedMessage
 * appends its fields in order. PacketBody wraps that message as echomail, and EchoPacket joins
 * header, body and end bytes.
 */
#include "tests/bbs/outbound/packet_fixture.h"

namespace outboundtest {

namespace {

// Low byte first; overwrites, so the string must already reach at + 2.
void Put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

void Add16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

}  // namespace

std::string PacketHeader(const RecNetAddress& origin, const RecNetAddress& dest, const std::string& password) {
    std::string h(58, '\0');
    Put16(h, 0, origin.Node);
    Put16(h, 2, dest.Node);
    Put16(h, 4, 2020);
    Put16(h, 6, 1);
    // Months count from zero, so 1 is February, matching the message date below.
    Put16(h, 8, 16);
    Put16(h, 18, 2);
    // For 2:250/2.7 this writes 65535 here and 250 at offset 38.
    Put16(h, 20, origin.Point != 0 ? 65535 : origin.Net);
    Put16(h, 22, dest.Net);
    h[24] = static_cast<char>(254);
    // Longer passwords are cut to eight bytes; shorter ones keep zero padding.
    for (std::size_t i = 0; i < password.size() && i < 8; ++i) h[26 + i] = password[i];
    Put16(h, 34, origin.Zone);
    Put16(h, 36, dest.Zone);
    Put16(h, 38, origin.Point != 0 ? origin.Net : 0);
    // The byte-swapped copy of the capability word 1 at offset 44.
    Put16(h, 40, 256);
    h[42] = static_cast<char>(254);
    Put16(h, 44, 1);
    Put16(h, 46, origin.Zone);
    Put16(h, 48, dest.Zone);
    Put16(h, 50, origin.Point);
    Put16(h, 52, dest.Point);
    return h;
}

std::string PackedMessage(const RecNetAddress& origin, const RecNetAddress& dest, const std::string& to,
                          const std::string& from, const std::string& subject, const std::string& text) {
    std::string m;
    Add16(m, 2);
    Add16(m, origin.Node);
    Add16(m, dest.Node);
    Add16(m, origin.Net);
    Add16(m, dest.Net);
    Add16(m, 256);
    Add16(m, 0);
    std::string date = "16 Feb 20  12:00:00";
    // The date has 19 characters, so this adds its terminating zero.
    date.resize(20, '\0');
    m += date;
    // Adding the character '\0' appends a real zero byte; a "\0" literal would append nothing.
    m += to + '\0' + from + '\0' + subject + '\0' + text + '\0';
    return m;
}

std::string PacketBody(const RecNetAddress& origin, const RecNetAddress& dest, const std::string& area,
                       const std::string& body) {
    return PackedMessage(origin, dest, "All", "Sysop", "Test", "AREA:" + area + "\r" + body + "\r");
}

std::string EchoPacket(const RecNetAddress& origin, const RecNetAddress& dest, const std::string& area,
                       const std::string& body) {
    return PacketHeader(origin, dest) + PacketBody(origin, dest, area, body) + std::string(2, '\0');
}

}  // namespace outboundtest
