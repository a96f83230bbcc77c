#pragma once
// A small QWK/REP message file reader and writer for the tests, written
// from the packet format alone: 128-byte blocks, a first block, then per
// message one header block and its text blocks, lines ended by 0xE3 and
// the last block filled with blanks. It checks what the engine builds and
// makes packets the engine must refuse.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct QwkTestMessage {
    char Status = ' ';
    std::string Number;      // field text, blanks dropped when read
    std::string Date = "02/18/20";
    std::string Time = "21:32";
    std::string To;
    std::string From;
    std::string Subject;
    std::string Reference = "0";
    std::uint16_t Conference = 0;
    std::uint16_t Logical = 0;
    std::vector<std::string> Lines;
    // Writing: when set, the 6-character block count field as given (else
    // the right count); reading: the field as found.
    std::string BlocksField;
    // Reading: the raw 128-byte header and the text blocks' bytes.
    std::string RawHeader;
    std::string RawText;
};

// One message's header and text blocks.
std::string QwkMessageBytes(const QwkTestMessage& message, std::uint16_t logical);
// A whole message file: the first block (text blank-filled to 128 bytes),
// then the messages, numbered 1, 2, ... unless they carry a Logical number.
std::string QwkMessageFile(const std::string& firstBlockText, const std::vector<QwkTestMessage>& messages);

struct QwkTestPacket {
    std::string FirstBlock;
    std::vector<QwkTestMessage> Messages;
    std::string Error;  // empty when the file read cleanly
};
// Reads a message file image; stops at the first message that does not fit.
QwkTestPacket ParseQwkMessageFile(const std::string& bytes);

// Records of qlr.dat: base position and number.
std::vector<std::pair<std::uint16_t, std::int32_t>> ParseQlr(const std::string& bytes);

// A hub's message to All in the conference: from Carol, dated 02/16/20
// 13:07, three lines ("Line one", "", "Line three").
QwkTestMessage QwkHubMessage(std::uint16_t conference, const std::string& subject = "From the hub");

}  // namespace testsupport
