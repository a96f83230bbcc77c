/*
 * Converts addresses between struct, text and 64-bit form, matches them against route masks, and
 * derives the directory, file stem and bundle names of outbound mail. FindRouteNode hands the
 * route text of active link records to CheckRouteList, which cuts it up with NextRouteToken and
 * tests the pieces with RouteMaskMatches. NodeOutboundDirectory lets IsNodeDefaultZone choose
 * between two directory layouts. The global Config is read at the time of the call and must be
 * loaded before own addresses, links or directories are asked for. GetTimeSerial also depends on
 * the clock, and NextBundleName on which files exist.
 */
#include "bbs/fido/fido.h"

#include <memory>

#include "bbs/data/config.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/clock.h"
#include "lib/text/strings.h"

namespace {

// Bounds the loops over NetAddress, NetDomain and NetDefaultZone, which are indexed in parallel,
// so it must not exceed the length of any of them.
constexpr int kOwnAddressCount = 30;

// A part of an address text: a number in 0..65535, anything else 0 (a
// wrapped value would name some other, real node).
std::uint16_t AddrPart(std::string_view text) {
    std::int64_t v = StrToNum(text);
    // Checked while still 64 bits wide: 65537 cast directly would become 1, here it gives 0.
    if (v < 0 || v > 0xFFFF) return 0;
    return static_cast<std::uint16_t>(v);
}

// The half-open range from..to, cut to the text. Unlike substr it cannot throw when from lies past
// the end, so a missing part just comes out empty.
std::string_view Slice(std::string_view s, std::size_t from, std::size_t to) {
    if (from >= s.size() || to <= from) return {};
    if (to > s.size()) to = s.size();
    return s.substr(from, to - from);
}

// Next token of a route list; see CheckRouteList.
std::string NextRouteToken(std::string& list) {
    std::size_t bang = list.find('!');
    if (bang != std::string::npos) {
        std::string token = list.substr(0, bang);
        // The '!' stays at the head of the list; CheckRouteList looks for it there to know that an
        // exclusion follows.
        list.erase(0, bang);
        return token;
    }
    std::size_t sp = list.find(' ');
    if (sp == std::string::npos) {
        std::string token;
        token.swap(list);
        return token;
    }
    std::string token = list.substr(0, sp);
    list.erase(0, sp + 1);
    return token;
}

bool MaskPartMatches(std::string_view part, std::uint16_t value) {
    if (part.empty() || part == "*") return true;
    // Compared in 64 bits, so a mask part of 65537 does not match 1.
    return StrToNum(part) == static_cast<std::int64_t>(value);
}

// Parts that the mask leaves out stay empty and match anything: "2:280" covers 2:280/5 and
// 2:280/5.1 alike. A mask without ':', such as "*", leaves all four empty and matches every
// address.
bool RouteMaskMatches(std::string_view mask, const RecNetAddress& addr) {
    std::string_view zone, net, node, point;
    std::size_t colon = mask.find(':');
    if (colon != std::string_view::npos) {
        zone = mask.substr(0, colon);
        std::size_t slash = mask.find('/', colon + 1);
        if (slash == std::string_view::npos) {
            net = mask.substr(colon + 1);
        } else {
            net = Slice(mask, colon + 1, slash);
            std::size_t dot = mask.find('.', slash + 1);
            if (dot == std::string_view::npos) {
                node = mask.substr(slash + 1);
            } else {
                node = Slice(mask, slash + 1, dot);
                point = mask.substr(dot + 1);
            }
        }
    }
    return MaskPartMatches(zone, addr.Zone) && MaskPartMatches(net, addr.Net) &&
           MaskPartMatches(node, addr.Node) && MaskPartMatches(point, addr.Point);
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperChar(a[i]) != UpperChar(b[i])) return false;
    return true;
}

// The directory above the outbound. A relative outbound of one component
// has the current directory above it, never the root.
std::string OutboundParent(const std::string& outbound) {
    std::string p = outbound;
    // The trailing slash has to go first, or the loop below would stop at once. "/mail/out/"
    // becomes "/mail/", keeping the slash that NodeOutboundDirectory appends to.
    if (!p.empty() && p.back() == '/') p.pop_back();
    while (!p.empty() && p.back() != '/') p.pop_back();
    return p;
}

bool IsBundleChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

}  // namespace

// The parts are widened before shifting, since a shift by 32 or 48 is undefined in a 32-bit int.
// 2:280/5.1 gives 0x0001000501180002, so numeric order sorts by point first.
std::uint64_t AddrToNum(const RecNetAddress& addr) {
    return static_cast<std::uint64_t>(addr.Zone) | (static_cast<std::uint64_t>(addr.Net) << 16) |
           (static_cast<std::uint64_t>(addr.Node) << 32) | (static_cast<std::uint64_t>(addr.Point) << 48);
}

RecNetAddress NumToAddr(std::uint64_t value) {
    RecNetAddress a{};
    a.Zone = static_cast<std::uint16_t>(value & 0xFFFF);
    a.Net = static_cast<std::uint16_t>((value >> 16) & 0xFFFF);
    a.Node = static_cast<std::uint16_t>((value >> 32) & 0xFFFF);
    a.Point = static_cast<std::uint16_t>((value >> 48) & 0xFFFF);
    return a;
}

std::string AddrToStr(const RecNetAddress& addr, bool withPoint) {
    std::string s;
    s.reserve(kAddrTextMax);
    s += NumToStr(addr.Zone);
    s += ':';
    s += NumToStr(addr.Net);
    s += '/';
    s += NumToStr(addr.Node);
    // Point 0 is the node itself and is left out; StrToAddr reads the missing point back as 0.
    // Without withPoint, a point's text is the same as its node's.
    if (withPoint && addr.Point != 0) {
        s += '.';
        s += NumToStr(addr.Point);
    }
    return s;
}

bool StrToAddr(std::string_view text, RecNetAddress& addr) {
    std::string_view t = text;
    // Drops what stands before an "@" until the text before one holds a ':', then cuts there.
    // "Sysop@2:280/5@fidonet" first loses "Sysop@", then "@fidonet", and leaves "2:280/5".
    for (;;) {
        std::size_t at = t.find('@');
        if (at == std::string_view::npos) break;
        std::string_view before = t.substr(0, at);
        if (before.find(':') != std::string_view::npos) {
            t = before;
            break;
        }
        t.remove_prefix(at + 1);
    }
    std::size_t colon = t.find(':');
    std::size_t slash = t.find('/');
    if (colon == std::string_view::npos || slash == std::string_view::npos || colon > slash) return false;
    std::size_t dot = t.find('.');
    RecNetAddress a{};
    a.Zone = AddrPart(t.substr(0, colon));
    a.Net = AddrPart(Slice(t, colon + 1, slash));
    std::size_t nodeEnd = (dot != std::string_view::npos && dot > slash) ? dot : t.size();
    a.Node = AddrPart(Slice(t, slash + 1, nodeEnd));
    a.Point = dot == std::string_view::npos ? 0 : AddrPart(t.substr(dot + 1));
    addr = a;
    return true;
}

bool AddrEqual(const RecNetAddress& a, const RecNetAddress& b) {
    return a.Zone == b.Zone && a.Net == b.Net && a.Node == b.Node && a.Point == b.Point;
}

bool IsZeroAddress(const RecNetAddress& addr) { return AddrEqual(addr, RecNetAddress{}); }

RecNetAddress FindAkaForZone(const RecNetAddress& defaultAddr, std::uint16_t zone) {
    // Unused entries are zone 0; they are no address to send from.
    if (zone == 0) return defaultAddr;
    for (int i = 0; i < kOwnAddressCount; ++i)
        if (Config.NetAddress[i].Zone == zone) return Config.NetAddress[i];
    // With own addresses 21:1/5 and 2:280/5, zone 3 finds no exact match above; this pass skips
    // zone 21 and returns 2:280/5. Table order decides between several candidates.
    if (zone >= 1 && zone <= 6)
        for (int i = 0; i < kOwnAddressCount; ++i)
            if (Config.NetAddress[i].Zone >= 1 && Config.NetAddress[i].Zone <= 6) return Config.NetAddress[i];
    return defaultAddr;
}

bool FindRouteNode(const RecNetAddress& addr, RecEchoNode& node) {
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, NativeDir(Config.DataPath) + "echonode.dat", 16384, sizeof(RecEchoNode),
                          FileOpenMode::OpenExisting, AccessShared, 0))
        return false;
    RecEchoNode rec;
    bool found = false;
    while (f->ReadRecord(&rec)) {
        // File order is the priority between links whose masks overlap, and node is written only
        // on a match.
        if (rec.Active != 0 && CheckRouteList(rec.RouteList.View(), addr)) {
            node = rec;
            found = true;
            break;
        }
    }
    f->Close();
    return found;
}

// Each mask and its exclusions form one group, and one matching group is enough. For "2:*!2:280",
// address 2:281/5 matches; 2:280/5 matches the mask but also the exclusion, so the result is
// false.
bool CheckRouteList(std::string_view routeList, const RecNetAddress& addr) {
    std::string list = TrimChar(routeList, ' ');
    bool result = false;
    while (!list.empty()) {
        std::string token = NextRouteToken(list);
        // A list that starts with '!' yields an empty token and does not get shorter; without this
        // exit the loop would never end.
        if (token.empty()) break;
        bool m = RouteMaskMatches(token, addr);
        std::string last = token;
        while (!list.empty() && list[0] == '!' && !last.empty()) {
            list.erase(0, 1);
            last = NextRouteToken(list);
            // The exclusion is taken off the list even when m is already false, or it would be
            // read as a mask of its own in the next round.
            m = m && !RouteMaskMatches(last, addr);
        }
        if (m) result = true;
    }
    return result;
}

bool IsNodeDefaultZone(const RecEchoNode& node) {
    for (int i = 0; i < kOwnAddressCount; ++i) {
        // Flag, zone and domain must agree at the same index: the same zone number under another
        // domain does not count.
        if (Config.NetDefaultZone[i] != 0 && Config.NetAddress[i].Zone == node.Address.Zone &&
            SameTextIgnoringCase(Config.NetDomain[i].View(), node.Domain.View()))
            return true;
    }
    return false;
}

std::string NodeOutboundDirectory(const RecEchoNode& node) {
    std::string dir;
    if (IsNodeDefaultZone(node)) {
        dir = NativeDir(Config.OutboundPath);
    } else {
        dir = OutboundParent(NativeDir(Config.OutboundPath));
        // Domain "fidonet" and zone 21 beside "/mail/out/" give "/mail/fidonet.015/", the zone
        // being hex. Only this added name is lower-cased, not the configured path.
        dir += LowerStr(node.Domain.Str() + "." + NumToHex(node.Address.Zone, 3));
        dir += '/';
    }
    if (node.Address.Point != 0) {
        std::uint32_t netNode = (static_cast<std::uint32_t>(node.Address.Net) << 16) | node.Address.Node;
        dir += NumToHex(netNode, 8) + ".pnt/";
    }
    return dir;
}

std::string BsoHexName(const RecNetAddress& addr) {
    // The point number alone is enough, because NodeOutboundDirectory already puts net and node in
    // the ".pnt" directory. Node 280/5 gives "01180005".
    if (addr.Point != 0) return NumToHex(addr.Point, 8);
    return NumToHex((static_cast<std::uint32_t>(addr.Net) << 16) | addr.Node, 8);
}

std::string GetTimeSerial() {
    // The time after a 10 ms pause, without pausing: a run of links or
    // packets would sleep 10 ms for each. Two calls still never share a
    // hundredth.
    const std::int64_t tick = ClockSerialHundredth();
    // Rounds down for negative ticks too: -1 gives second -1 and hundredth 99, where plain
    // division would give second 0 and hundredth -1.
    const std::int64_t now = tick >= 0 ? tick / 100 : (tick - 99) / 100;
    const auto hundredths = static_cast<std::uint32_t>(tick - now * 100);
    LocalClockTime lt;
    if (!ClockToLocal(now, lt)) lt = LocalClockTime{};
    // Seconds and hundredths stay below 10000000, so they never run into the day. Day 15 at
    // 12:00:00.50 gives 150000000 + 4320000 + 50 = 154320050; day 31 still fits 32 bits.
    std::uint32_t value = static_cast<std::uint32_t>(lt.day) * 10000000u +
                          static_cast<std::uint32_t>(lt.hour * 3600 + lt.min * 60 + lt.sec) * 100u + hundredths;
    return NumToHex(value, 8);
}

char NextBundleChar(char current) {
    if (current >= '0' && current <= '8') return static_cast<char>(current + 1);
    if (current == '9') return 'a';
    if (current >= 'a' && current <= 'x') return static_cast<char>(current + 1);
    return '0';
}

void NextBundleName(std::string& name, bool stepOnly, std::string_view current) {
    // A copy, so current may be a view of name itself.
    std::string cur(current);
    std::string stem = RemoveExt(cur);
    std::string ext = LowerStr(ExtractExt(cur));
    if (ext.empty()) ext = "0";  // no sequence character yet
    char c = ext.back();
    if (!IsBundleChar(c)) c = '0';
    auto candidate = [&](char seq) {
        std::string e = ext;
        e.back() = seq;
        return stem + "." + e;
    };
    if (stepOnly) {
        name = candidate(NextBundleChar(c));
        return;
    }
    char seq = c;
    // At most every character of the cycle once, plus a current "z".
    for (int tries = 0; tries <= 36; ++tries) {
        std::string n = candidate(seq);
        if (!IsFile(n)) {
            name = n;
            return;
        }
        seq = NextBundleChar(seq);
        // From '3' the cycle returns to '3' after 35 names and stops here. 'z' is not part of the
        // cycle, so a start at 'z' is ended by the try count instead.
        if (seq == c) break;
    }
    name = candidate('z');
}
