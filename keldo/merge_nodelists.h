#pragma once
// The MergeNodeLists process: for every nodelist named in its section, the
// newest issue, plain or inside the archives of a file echo, appended
// without comments to the data directory's nodelist.txt.
#include <cstdint>
#include <string>
#include <string_view>

void MergeNodeLists();

// What the merge does with one line of an issue.
enum class NodelistLineAction : std::uint8_t { Keep, Drop };

struct NodelistFilter {
    bool StripDown = false;     // lines beginning with "Down"
    bool StripPrivate = false;  // lines beginning with "Pvt"
};

// Drops empty lines, comments (";"), a line holding only the end-of-file
// character 26 and, when the filter asks, down and private nodes (compared
// case-sensitively); keeps every other line. Looks at the line's first
// bytes only.
NodelistLineAction FilterNodelistLine(std::string_view line, const NodelistFilter& filter);

// The day number of an issue's extension ("123", "012"): decimal digits
// only, above 0; 0 when the extension names no issue.
std::int32_t NodelistDayNumber(std::string_view ext);

// The archiver type of a nodelist archive's extension, a letter for the
// archiver (A, L, R, Z in either case) and two digits: "ARJ", "LZH", "RAR"
// or "ZIP"; empty for any other extension.
std::string NodelistArchiveType(std::string_view ext);
