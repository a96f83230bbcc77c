// Forwarding a tossed file with new TIC files to the base's linked nodes.
#include "bbs/fido/fido.h"
#include "bbs/tic/filebox.h"
#include "keldo/filetoss/toss_state.h"
#include "keldo/status.h"

// One list of lines serves all nodes: the path and seen-by lines are added once, then the lines
// specific to a node are set before each delivery. The caller's list is changed by this, even when
// the base has no linked nodes.
void TFileToss::ForwardTicToLinks(const RecNetAddress& sender, const std::string& fileName, const std::string& source,
                                  const RecFileBase& base, TZBLStringList& lines, DosDateTime ticDate) {
    const RecNetAddress own = FileBaseOwnAddress(base);
    const std::string ownText = AddrToStr(own, true);
    lines.Add(TicPathLine(own));
    if (!HasTicLine(lines, "Seenby " + ownText)) lines.Add("Seenby " + ownText);
    std::vector<RecEchoNode> nodes;
    if (!LoadLinkedNodes(base, nodes)) return;
    // Every receiving node is seen by all of them before any is served.
    AddSeenbyLines(lines, nodes, &sender);
    const std::string senderText = AddrToStr(sender, true);
    for (const RecEchoNode& node : nodes) {
        const std::string addr = AddrToStr(node.Address, true);
        // The node the file came from does not get it back.
        if (addr == senderText) continue;
        if (!NodeTakesFiles(node)) {
            WriteLog(2, '-', "    Skip toss to " + addr + " (inactive/no filebox)");
            continue;
        }
        const std::string box = FileboxDir(node);
        WriteLog(1, '+', "    Export to " + addr + " " + box);
        // These three must be set anew for each node, or its TIC file would carry the password and
        // address of the node served before.
        SetTicLine(lines, "Pw", node.TicPassword.View());
        SetTicLine(lines, "To", addr);
        SetTicLine(lines, "From", ownText);
        switch (DeliverToFilebox(lines, source, fileName, box, ticDate)) {
            case FileboxResult::Delivered: ++Counters.Toss; break;
            // A failed delivery is logged and marks the run, and the loop goes on to the remaining
            // nodes.
            case FileboxResult::CopyFailed: NotWritten("    Unable to copy to filebox for " + addr); break;
            case FileboxResult::TicFailed: NotWritten("    Unable to write TIC file for " + addr); break;
        }
    }
}
