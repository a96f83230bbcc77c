#pragma once
// FidoNet packets for tests, built byte by byte from the format's offset
// tables (not from the library's records or writers), and a small parser
// of the same kind, so a test of the writers does not lean on the reader.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The 58-byte packet header, field by field.
struct PktHeaderSpec {
    std::uint16_t OrigZone = 2, OrigNet = 250, OrigNode = 10, OrigPoint = 0;
    std::uint16_t DestZone = 2, DestNet = 250, DestNode = 1, DestPoint = 0;
    std::uint16_t Year = 2024, Month = 0, Day = 1, Hour = 12, Minute = 0, Second = 0;
    std::uint16_t Type = 2;
    std::uint16_t AuxNet = 0;
    std::uint16_t CapWord = 1, CapWordCopy = 256;
    std::string Password;            // up to 8 bytes, zero-filled
    // Zones as stored at 34/36 and 46/48; -1 takes OrigZone/DestZone.
    int Zone34 = -1, Zone36 = -1, Zone46 = -1, Zone48 = -1;
    // Origin net as stored at offset 20; -1 takes OrigNet (65535 for a point
    // origin when PointNet is set).
    int Net20 = -1;
    bool PointNet = false;           // store 65535 at 20 and OrigNet at 38
};

// One packed message, its fields raw.
struct PktMessageSpec {
    std::uint16_t Type = 2;
    std::uint16_t OrigNode = 10, DestNode = 1, OrigNet = 250, DestNet = 250;
    std::uint16_t Attribute = 0, Cost = 0;
    std::string Date = "01 Jan 86  02:34:56";  // 20 bytes stored: a 20-byte date has no zero
    std::string To = "All", From = "Sysop", Subject = "Test";
    std::string Text;                // raw bytes of the text (lines ended by CR)
    bool TextTerminator = true;      // the zero byte after the text
};

std::string PktHeaderBytes(const PktHeaderSpec& h);
std::string PktMessageBytes(const PktMessageSpec& m);
// Header, messages, then the two zero bytes unless terminator is false.
std::string PktBytes(const PktHeaderSpec& h, const std::vector<PktMessageSpec>& messages, bool terminator = true);

// Echomail text: "AREA:" + tag, the body lines, then SEEN-BY and PATH
// lines, each ended by CR.
std::string EchoText(const std::string& tag, const std::vector<std::string>& body,
                     const std::vector<std::string>& seenBy = {}, const std::vector<std::string>& path = {});

// A packet taken apart by offsets. Messages stop at a type other than 2.
struct ParsedPktMessage {
    std::uint16_t Type = 0, OrigNode = 0, DestNode = 0, OrigNet = 0, DestNet = 0, Attribute = 0, Cost = 0;
    std::string DateField;           // the 20 raw bytes
    std::string To, From, Subject, Text;
};
struct ParsedPkt {
    bool Ok = false;                 // header whole, every message whole, 00 00 at the end
    std::uint16_t U16(std::size_t offset) const;
    std::string HeaderBytes;
    std::vector<ParsedPktMessage> Messages;
    std::size_t TrailingBytes = 0;   // bytes after the closing 00 00
};
ParsedPkt ParsePktBytes(const std::string& bytes);

std::uint16_t GetU16(const std::string& bytes, std::size_t offset);

}  // namespace testsupport
