/*
 * Derives names used in the outbound and adds entries to flow files. A node's flow file and busy
 * flag share one stem, since FlowFileName builds on NodeBusyFlagBase. AddToFlowFile loads the
 * whole list, looks for the file name and writes the list back only when it has added a line.
 */
#include "bbs/outbound/outbound.h"

#include "bbs/data/config.h"
#include "lib/lists/stringlist.h"
#include "lib/text/strings.h"

std::string ArcmailBundleName(const RecNetAddress& origin, const RecNetAddress& destination) {
    if (destination.Point != 0) return NumToHex(destination.Point, 8);
    // The casts wrap a negative difference into 16 bits: from 100/5 to 100/7 the net part is 0 and
    // the node part 65534, which gives 0000fffe.
    const auto netDiff = static_cast<std::uint16_t>(origin.Net - destination.Net);
    const auto nodeDiff = static_cast<std::uint16_t>(origin.Node - destination.Node);
    return NumToHex((static_cast<std::uint32_t>(netDiff) << 16) | nodeDiff, 8);
}

std::int16_t FindOwnAddress(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
    for (int i = 0; i < kNetAddressCount; ++i) {
        const RecNetAddress& a = Config.NetAddress[i];
        if (a.Zone == zone && a.Net == net && a.Node == node && a.Point == point)
            return static_cast<std::int16_t>(i + 1);
    }
    return -1;
}

const char* FlowFileExtension(std::uint8_t flavour) {
    switch (flavour) {
        case kFlavourCrash: return ".clo";
        case kFlavourDirect: return ".dlo";
        case kFlavourHold: return ".hlo";
        default: return ".flo";
    }
}

std::string FlowFileName(const RecEchoNode& node) {
    return NodeBusyFlagBase(node) + FlowFileExtension(node.Flavour);
}

std::string NodeBusyFlagBase(const RecEchoNode& node) {
    return OutboundDirectory(node) + OutboundBaseName(node.Address);
}

const char* BundleDayLetters(int weekday) {
    static const char* const kDays[7] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
    // A day out of range counts as Sunday, which keeps the table index valid.
    if (weekday < 0 || weekday > 6) weekday = 0;
    return kDays[weekday];
}

FlowResult AddToFlowFile(const RecNetAddress& address, const std::string& flowFile, const std::string& fileName,
                         const OutboundLog& log) {
    if (log)
        log(3, '+',
            "  Adding PKT to FLO (addr=" + AddrToStr(address, true) + " pkt=" + fileName + " flo=" + flowFile + ")");
    TZBLStringList lines;
    if (lines.LoadFromFile(flowFile, false, false, true) != IoOk) return FlowResult::Failed;
    const std::string wanted = UpperStr(fileName);
    for (std::int32_t i = 0; i < lines.Count(); ++i) {
        const std::string line = UpperStr(lines.Get(i));
        // Position 1 skips one prefix character, so ^a.pkt matches A.PKT. The empty test comes
        // first because compare throws when its start lies past the end.
        if (line == wanted || (!line.empty() && line.compare(1, std::string::npos, wanted) == 0))
            return FlowResult::Listed;  // the held file is released with the list
    }
    lines.Add("^" + fileName);
    if (lines.SaveToFile(flowFile, false) != IoOk) return FlowResult::Failed;
    return FlowResult::Added;
}
