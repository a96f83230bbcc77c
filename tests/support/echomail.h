#pragma once
// Echomail fixtures: JAM messages of networked bases written with every
// field a test needs (mail type, Local and Sent, addresses, kludges), read
// back with their subfields apart from their text, and the packed messages
// of packet files read back through the library's reader.
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "lib/time/datetime.h"

namespace testsupport {

struct JamMessageSpec {
    std::string From = "Sysop";
    std::string To = "All";
    std::string Subject = "Test";
    DateTime Date{2020, 2, 18, 12, 0, 0};
    std::uint8_t MailType = 1;           // 0 local, 1 echo, 2 net
    std::uint32_t Attribute = 0x1;       // JAM attribute bits; Local by default
    RecNetAddress Orig{2, 250, 1, 0};
    RecNetAddress Dest{};
    std::vector<std::string> Kludges;    // "\x01MSGID: ..." and the like
    std::vector<std::string> Lines{"Hello."};
};

// Appends the messages to the base at basePath (created when missing);
// false on any failure.
bool WriteJamMessages(const std::string& basePath, const std::vector<JamMessageSpec>& messages,
                      const std::string& tempDir);

struct JamStored {
    std::uint32_t Number = 0;
    std::string From, To, Subject;
    std::uint32_t Attribute = 0;
    RecNetAddress Orig{}, Dest{};
    std::uint32_t DateWritten = 0;
    std::vector<std::pair<std::uint16_t, std::string>> Subfields;  // id, value; names and addresses too
    std::vector<std::string> Kludges;  // the kludge lines as the base reads them
    std::vector<std::string> Text;     // the text lines
};

// The live messages in number order; `ok` false when the base cannot be opened.
std::vector<JamStored> ReadJamMessages(const std::string& basePath, bool* ok = nullptr);

struct PacketMessage {
    std::uint16_t OrigNode = 0, DestNode = 0, OrigNet = 0, DestNet = 0, Attribute = 0;
    std::string DateField;  // the 20 bytes as stored
    std::string To, From, Subject, Area;
    std::vector<std::string> Lines;  // the text after the AREA line
};

struct PacketFile {
    std::string Status;  // the reader's last status text: "end of packet" for a whole packet
    RecNetAddress Orig{}, Dest{};
    std::string Password;
    std::vector<PacketMessage> Messages;
};

// A packet file read with the library's reader.
PacketFile ReadPacketFile(const std::string& path);

}  // namespace testsupport
