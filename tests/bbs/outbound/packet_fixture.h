#pragma once
// Raw type-2+ packets for the outbound tests: a 58-byte header, packed
// messages, two zero bytes.
#include <cstdint>
#include <string>

#include "bbs/data/records.h"

namespace outboundtest {

// Header from origin to destination, with the point fields of type 2+
// (a point origin writes net 65535 and its net as the auxiliary net).
std::string PacketHeader(const RecNetAddress& origin, const RecNetAddress& dest, const std::string& password = "");
// One packed message (type 2) with its texts, lines ended by CR.
std::string PackedMessage(const RecNetAddress& origin, const RecNetAddress& dest, const std::string& to,
                          const std::string& from, const std::string& subject, const std::string& text);
// Header, an echomail message naming the area and the body, end bytes.
std::string EchoPacket(const RecNetAddress& origin, const RecNetAddress& dest, const std::string& area,
                       const std::string& body);
// The packed message alone: what follows a header, before the end bytes.
std::string PacketBody(const RecNetAddress& origin, const RecNetAddress& dest, const std::string& area,
                       const std::string& body);

}  // namespace outboundtest
