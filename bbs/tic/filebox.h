#pragma once
// File boxes: the directory from which the suite's mailer sends files to
// one node. A distributed file reaches a node as a copy in its box with a
// TIC file beside it, always in that order: the copy first, then the TIC;
// a TIC that cannot be written takes its copy out of the box again, so the
// mailer never sends a file without its TIC.
//
// Callers hold the node busy flags while they write into file boxes.
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/tic/tic.h"
#include "lib/lists/stringlist.h"

// The node's file box directory ending in '/', or empty when it has none:
// UseFilebox 0, an empty FileboxPath, or one that is the root directory.
std::string FileboxDir(const RecEchoNode& node);

// Active, with a file box that is an existing directory.
bool NodeTakesFiles(const RecEchoNode& node);

// The nodes of the base's .lnk file that "echonode.dat" holds, in link
// order (a link whose Index no record has is left out). False when the
// .lnk file cannot be opened.
bool LoadLinkedNodes(const RecFileBase& base, std::vector<RecEchoNode>& nodes);

// Appends "Seenby " + address for every node that takes files, is not the
// sender (when given) and has no such line yet.
void AddSeenbyLines(TZBLStringList& lines, const std::vector<RecEchoNode>& nodes, const RecNetAddress* sender);

enum class FileboxResult : std::uint8_t {
    Delivered,
    CopyFailed,  // nothing of this delivery is in the box
    TicFailed,   // the copy was removed again
};

// Copies source to boxDir + fileName (keeping its stamp; an older file of
// that name stays as it was when the copy fails), then writes the lines as
// its TIC file, named after fileName without its extension and dated date.
FileboxResult DeliverToFilebox(const TZBLStringList& lines, const std::string& source, const std::string& fileName,
                               const std::string& boxDir, DosDateTime date);
