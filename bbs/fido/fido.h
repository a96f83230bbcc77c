#pragma once
// FidoNet addresses: text form and parser, the own address for a zone,
// netmail route masks, Binkley-style outbound directories and name stems,
// packet serials and the ARCmail bundle extension sequence.
//
// Own addresses, domains, default zones and the outbound directory come
// from the loaded configuration record `Config`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/data/records.h"

// Longest address text: "65535:65535/65535.65535".
inline constexpr std::size_t kAddrTextMax = 23;

// The 64-bit form of an address: Zone in the low 16 bits, Point in the top.
std::uint64_t AddrToNum(const RecNetAddress& addr);
RecNetAddress NumToAddr(std::uint64_t value);

// "zone:net/node", plus ".point" when withPoint and the point is not 0.
std::string AddrToStr(const RecNetAddress& addr, bool withPoint);

// Reads "zone:net/node[.point]", also with "@domain" after it or a name and
// "@" before it. False (addr unchanged) without ":" before "/". A part that
// is not a number in 0..65535 reads as 0.
bool StrToAddr(std::string_view text, RecNetAddress& addr);

bool AddrEqual(const RecNetAddress& a, const RecNetAddress& b);
// 0:0/0.0, which names no system.
bool IsZeroAddress(const RecNetAddress& addr);

// The first own address in `zone`; else, for zones 1 to 6, the first own
// address in zones 1 to 6; else defaultAddr. Zone 0 (an unused entry) is
// never chosen: it gives defaultAddr.
RecNetAddress FindAkaForZone(const RecNetAddress& defaultAddr, std::uint16_t zone);

// The first active link of "echonode.dat" whose RouteList matches addr.
// False when none matches or the file cannot be opened.
bool FindRouteNode(const RecNetAddress& addr, RecEchoNode& node);

// Route masks separated by blanks, "zone:net/node.point" with "*" or an
// empty part matching anything, each optionally followed directly by
// "!mask" exclusions.
bool CheckRouteList(std::string_view routeList, const RecNetAddress& addr);

// The node's zone is the default zone of its domain among the own addresses.
bool IsNodeDefaultZone(const RecEchoNode& node);

// The outbound directory that holds mail for the node, ending in '/':
// OutboundPath for a default-zone node, else "<domain>.<zzz>/" beside it,
// plus "<netnode>.pnt/" for a point.
std::string NodeOutboundDirectory(const RecEchoNode& node);

// Eight lower-case hex digits: the point, or net and node for a node.
std::string BsoHexName(const RecNetAddress& addr);

// Eight lower-case hex digits of the number DD SSSSS CC (day of month,
// seconds since midnight, hundredths) of the time 10 ms from now, or the
// hundredth after the last one given when that is not later, so that two
// calls of one program never give the same value; nothing sleeps.
// Repeats after a month.
std::string GetTimeSerial();

// The next character of the bundle sequence "0".."9","a".."y","0"; "z" and
// any other character step to "0".
char NextBundleChar(char current);

// current is a bundle file name whose extension ends in its sequence
// character. stepOnly: name is current with the next character. Otherwise
// name is the first of current, then the following characters of the
// cycle, that names no existing file; "z" when they all exist.
void NextBundleName(std::string& name, bool stepOnly, std::string_view current);
