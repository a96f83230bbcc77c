// The outbound: flow files read back before a file is listed, packet
// headers read while bundling, busy flags found in the outbound.
//
// Parts: a node's existing flow file, the header bytes of the packets of
// this run, and a control part. A name already listed (bare, or after any
// prefix character, case ignored) leaves the flow file byte for byte as it
// was; otherwise the file becomes its lines, each ended by CR LF, then
// "^" + the name. Bundling accounts for every packet exactly once (listed,
// bundled or kept), leaves only kept packets in the temporary directory,
// lists every packet it moved, and writes nothing outside the tree. Busy
// flags held by someone else stay; those this run took are gone after.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/outbound/outbound.h"
#include "fuzz/support/fuzz.h"
#include "lib/files/files.h"
#include "lib/platform/clock.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"
#include "tests/support/datatree.h"

namespace {

constexpr std::int64_t kNow = 1700000000;
enum Part { kFlow, kPacket, kControl, kParts };

std::unique_ptr<testsupport::DataTree> g_tree;

std::string Temp() { return g_tree->Root + "temputil/"; }

// The flow file's lines as the list reads them.
std::vector<std::string> Lines(const std::string& text) { return zfuzz::TextLines(text); }

bool Listed(const std::vector<std::string>& lines, const std::string& name) {
    const std::string want = UpperStr(name);
    for (const std::string& l : lines) {
        const std::string u = UpperStr(l);
        if (u == want || (!u.empty() && u.compare(1, std::string::npos, want) == 0)) return true;
    }
    return false;
}

std::string PacketHeader(std::uint16_t node, std::uint16_t net, std::uint16_t zone) {
    std::string h(58, '\0');
    auto put = [&](std::size_t at, std::uint16_t v) { std::memcpy(h.data() + at, &v, 2); };
    put(0, node);
    put(20, net);
    put(34, zone);
    put(44, 1);
    put(40, 256);
    put(46, zone);
    return h;
}

}  // namespace

void FuzzSetUp() {
    ClockSetTimeZone("UTC");
    ClockFixNow(kNow);
    g_tree = std::make_unique<testsupport::DataTree>(zfuzz::Root() + "bbs/");
    testsupport::DataTree& t = *g_tree;
    t.AddEchoNode(1, RecNetAddress{2, 250, 2, 0});
    RecEchoNode& point = t.AddEchoNode(2, RecNetAddress{2, 250, 3, 4});
    point.Flavour = kFlavourCrash;
    RecEchoNode& zip = t.AddEchoNode(3, RecNetAddress{1, 100, 7, 0});
    zip.ArchiveType.SetClean("ZIP");  // no archiver in archive.dat: packed unpacked
    zip.Domain.SetClean("fidonet");
    t.AddEchoNode(4, RecNetAddress{2, 250, 9, 0}).Active = 0;
    Config = t.Config;
    NativeConfigPaths(Config);
}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    const std::string header = PacketHeader(1, 250, 2);
    seeds.AddParts("empty-flow", {"", header, std::string("\x00\x00", 2)});
    seeds.AddParts("listed",
                   {"^/bbs/outbound/0000fa02.su0\r\n#/bbs/outbound/file.tic\r\n~gone\r\n", header, "\x01\x00"});
    seeds.AddParts("line-ends", {"a\rb\nc\r\n\r\nd", header + "tail", "\x02\x01"});
    seeds.AddParts("held-flag", {"^x\r\n", PacketHeader(7, 65535, 0), "\x03\x02"});
    seeds.AddParts("stale-flag", {"", std::string(20, '\xff'), "\x04\x03"});
    seeds.AddParts("binary", {std::string("\x00\xff\r\r\n\n\x1a", 7), std::string(100, '\0'), "\x05\x07"});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = zfuzz::SplitParts(data, size, kParts);
    const std::string& control = parts[kControl];
    const std::uint8_t pick = control.empty() ? 0 : static_cast<std::uint8_t>(control[0]);
    const std::uint8_t flags = control.size() < 2 ? 0 : static_cast<std::uint8_t>(control[1]);

    zfuzz::ResetRoot();
    FUZZ_CHECK(g_tree->Write() && zfuzz::MakeDir(Temp()), "data tree");
    const RecEchoNode& node = g_tree->EchoNodes[pick % 3];
    const std::string outDir = OutboundDirectory(node);
    FUZZ_CHECK(zfuzz::MakeDir(outDir), outDir);
    const std::string flow = FlowFileName(node);
    FUZZ_CHECK(zfuzz::WriteFileBytes(flow, parts[kFlow]), flow);

    // One name to list: new, or one of the file's own lines.
    const std::vector<std::string> lines = Lines(parts[kFlow]);
    std::string name = outDir + "0000fa02.su" + static_cast<char>('0' + pick % 10);
    if ((pick & 0x10) && !lines.empty()) {
        const std::string& l = lines[pick % lines.size()];
        name = (pick & 0x20) && !l.empty() ? l.substr(1) : l;
    }
    const bool was = Listed(lines, name);
    const FlowResult r = AddToFlowFile(node.Address, flow, name, {});
    const std::string after = zfuzz::ReadFileBytes(flow);
    FUZZ_CHECK(r == (was ? FlowResult::Listed : FlowResult::Added), "AddToFlowFile result for " + name);
    if (r == FlowResult::Added) {
        std::string want;
        for (const std::string& l : lines) want += l + "\r\n";
        want += "^" + name + "\r\n";
        FUZZ_CHECK(after == want, "the flow file after adding " + name);
    } else {
        FUZZ_CHECK(after == parts[kFlow], "a listed name changed the flow file");
    }
    const std::vector<std::string> before = Lines(after);

    // Busy flags: one held by another program, or a stale one.
    const std::string flag = NodeBusyFlagBase(g_tree->EchoNodes[flags % 3]) + ".bsy";
    const bool held = flags & 0x02;
    if (flags & 0x01) {
        FUZZ_CHECK(zfuzz::WriteFileBytes(flag, parts[kPacket].substr(0, 16)), flag);
        FUZZ_CHECK(FsSetFileTime(flag, held ? kNow - 60 : kNow - 7300) == 0, "flag time");
    }
    {
        int waits = 0;
        TNodeBusyFlags flags2([&](std::uint32_t ms) {
            ++waits;
            ClockAdvanceMs(ms);
        });
        const bool got = flags2.Acquire();
        FUZZ_CHECK(got == !((flags & 0x01) && held), "Acquire with the flag " + std::string(held ? "held" : "stale"));
        if (!got) FUZZ_CHECK(flags2.Busy().size() == 1 && flags2.HeldCount() == 0, "what stays busy");
        FUZZ_CHECK(waits <= kNodeBusyPasses, "Acquire waited " + std::to_string(waits) + " times");
    }
    FUZZ_CHECK(zfuzz::FileExists(flag) == ((flags & 0x01) && held), "busy flags after Release");
    ClockFixNow(kNow);

    // Bundling this run's packets, whose headers are the input's.
    TEchoMailLinks links;
    LoadEchoMailLinks(links, "12345678", {});
    FUZZ_CHECK(links.size() == 3, "active links");
    std::int32_t packets = 0;
    for (auto& link : links) {
        for (int i = 0; i <= (flags >> 4) % 3; ++i) {
            FUZZ_CHECK(OpenLinkPacket(link, Temp()), "OpenLinkPacket");
            link.OutPacket->WriteBlock(parts[kPacket].data(), static_cast<std::int32_t>(parts[kPacket].size()));
            FUZZ_CHECK(CloseLinkPacket(link, flags & 0x40), "CloseLinkPacket");
            ++packets;
        }
    }
    if (flags & 0x80) FUZZ_CHECK(zfuzz::WriteFileBytes(Temp() + "stray.pkt", parts[kPacket]), "stray");
    const BundleResult b = BundleOutbound(links, Temp(), {});
    FUZZ_CHECK(b.Listed + b.Bundled + b.Kept == packets,
               "packets " + std::to_string(packets) + ": listed " + std::to_string(b.Listed) + ", bundled " +
                   std::to_string(b.Bundled) + ", kept " + std::to_string(b.Kept));
    FUZZ_CHECK(b.Stray == ((flags & 0x80) ? 1 : 0), "stray files");
    FUZZ_CHECK(b.FlowFailures == 0 && b.Bundled == 0, "flow failures or a bundle without an archiver");
    const std::size_t left = ListPlainFiles(Temp()).size();
    FUZZ_CHECK(left == static_cast<std::size_t>(b.Kept) + ((flags & 0x80) ? 1 : 0),
               "files left in the temporary directory");
    std::int32_t listed = 0;
    for (const RecEchoNode& n : g_tree->EchoNodes) {
        if (!n.Active) continue;
        std::vector<std::string> old;
        if (FlowFileName(n) == flow) old = before;
        for (const std::string& l : Lines(zfuzz::ReadFileBytes(FlowFileName(n)))) {
            if (l.empty() || l[0] != '^' || std::find(old.begin(), old.end(), l) != old.end()) continue;
            const std::string file = l.substr(1);
            if (file.size() > 4 && LowerStr(file.substr(file.size() - 4)) == ".pkt") {
                FUZZ_CHECK(zfuzz::FileExists(file), "a listed packet is not there: " + file);
                ++listed;
            }
        }
    }
    FUZZ_CHECK(listed >= b.Listed, "packets moved but not listed");
    return 0;
}
