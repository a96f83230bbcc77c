// FidoNet address texts and netmail route lists.
//
// The input is an address text, then (after a newline) a route list; its
// first eight bytes also give an address to route. An address that reads
// writes back to a text that reads as the same address; a route list
// without exclusions matches when any of its masks does, and the exact
// address always matches itself.
#include <cstring>
#include <string>

#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "fuzz/support/fuzz.h"
#include "lib/text/strings.h"

namespace {

std::string Show(const RecNetAddress& a) { return AddrToStr(a, true) + (a.Point ? "" : ".0"); }

}  // namespace

void FuzzSetUp() {
    Config = RecConfig{};
    Config.NetAddress[0] = RecNetAddress{2, 250, 1, 0};
    Config.NetAddress[1] = RecNetAddress{21, 1, 100, 0};
    Config.NetAddress[2] = RecNetAddress{1, 5, 7, 3};
}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    seeds.Add("plain", "2:250/1\n2:250/*");
    seeds.Add("point-domain", "2:250/1.5@fidonet\n2:*/* !2:250/1 1:*");
    seeds.Add("name-before", "Sysop Name@1:234/56.7\n1:234/56.7");
    seeds.Add("too-large", "70000:1/1\n*:*/*");
    seeds.Add("no-colon", "250/1\n:/.");
    seeds.Add("hex-parts", "$2:x10/&7.%101\n$2:*/*");
    seeds.Add("exclusions", "3:1/1\n3:*/*!3:1/*!3:1/1 4:1/1");
    seeds.Add("empty-parts", ":/\n  2:/  ");
    seeds.Add("binary", std::string("\x02\x00\xfa\x00\x01\x00\x00\x00\n!!!", 13));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string addrText = input.substr(0, nl);
    const std::string routeList = nl == std::string::npos ? std::string() : input.substr(nl + 1);

    RecNetAddress addr{0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD};
    const RecNetAddress untouched = addr;
    if (StrToAddr(addrText, addr)) {
        const std::string text = AddrToStr(addr, true);
        FUZZ_CHECK(text.size() <= kAddrTextMax, text);
        RecNetAddress back{};
        FUZZ_CHECK(StrToAddr(text, back) && AddrEqual(back, addr), text + " reads as " + Show(back));
        FUZZ_CHECK(AddrEqual(NumToAddr(AddrToNum(addr)), addr), text);
        FUZZ_CHECK(CheckRouteList(text + (addr.Point ? "" : ".0"), addr),
                   "an address does not route to itself: " + text);
        FUZZ_CHECK(CheckRouteList("*", addr), "\"*\" does not match " + text);
    } else {
        FUZZ_CHECK(AddrEqual(addr, untouched), "a text that did not read changed the address");
    }

    RecNetAddress target{};
    std::memcpy(&target, data, std::min(size, sizeof target));
    const bool routed = CheckRouteList(routeList, target);
    if (routeList.find('!') == std::string::npos) {
        // Without exclusions the list is its masks, or-ed.
        bool any = false;
        const std::string trimmed = TrimChar(routeList, ' ');
        std::size_t start = 0;
        while (start <= trimmed.size()) {
            std::size_t sp = trimmed.find(' ', start);
            std::string mask = trimmed.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
            // An empty token ends the list.
            if (mask.empty()) break;
            any = any || CheckRouteList(mask, target);
            if (sp == std::string::npos) break;
            start = sp + 1;
        }
        FUZZ_CHECK(routed == any, "list \"" + routeList + "\" and its masks disagree for " + Show(target));
    }

    const RecNetAddress aka = FindAkaForZone(RecNetAddress{9, 9, 9, 9}, target.Zone);
    bool known = AddrEqual(aka, RecNetAddress{9, 9, 9, 9});
    for (const RecNetAddress& own : Config.NetAddress) known = known || (own.Zone != 0 && AddrEqual(aka, own));
    FUZZ_CHECK(known, "FindAkaForZone gave " + Show(aka));
    return 0;
}
