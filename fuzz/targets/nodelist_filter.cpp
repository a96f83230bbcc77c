// Nodelist issues from outside, through the MergeNodeLists process (its
// line reader, the merge filter and the list it writes) and the names
// that make a file an issue.
//
// Parts: an issue, a second file and a control part (filter switches, the
// issue's day number and year, what the second file is called, bytes for
// the extension rules). The process runs in this process over a data
// tree, plain issues only (no archive, so no archiver is started).
//
// Checked: nodelist.txt is the lines of one issue (CR LF, CR or LF ends
// them; at most 255 characters of each), in order, each ended by CR LF,
// without the empty lines, comments, end-of-file lines and, when asked,
// down and private nodes: and so every line it holds is a line of its
// input. With one issue it is that one's; a second file that is no issue
// (no day number, another base name) is never merged. The list it
// replaced is gone, no work file stays, and nothing else changes.
// NodelistDayNumber and NodelistArchiveType keep to their rules.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "fuzz/support/fuzz.h"
#include "keldo/merge_nodelists.h"
#include "keldo/program.h"
#include "lib/ini/inireader.h"
#include "lib/platform/clock.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"
#include "tests/support/datatree.h"

namespace {

constexpr std::int64_t kNow = 1700000000;
constexpr std::size_t kLineMax = 255;
enum Part { kIssue, kSecond, kControl, kParts };

std::unique_ptr<testsupport::DataTree> g_tree;

std::string Nl() { return g_tree->Root + "nl/"; }

// The lines as the merge reads them.
std::vector<std::string> Lines(const std::string& text) { return zfuzz::TextLines(text, kLineMax); }

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool Kept(const std::string& line, bool down, bool pvt) {
    if (line.empty() || line[0] == ';' || line == "\x1a") return false;
    if (down && StartsWith(line, "Down")) return false;
    if (pvt && StartsWith(line, "Pvt")) return false;
    return true;
}

std::string Merged(const std::string& text, bool down, bool pvt) {
    std::string out;
    for (const std::string& l : Lines(text))
        if (Kept(l, down, pvt)) out += l + "\r\n";
    return out;
}

std::string Day(std::uint8_t b) {
    std::string d = std::to_string(1 + b % 365);
    return std::string(3 - d.size(), '0') + d;
}

bool Digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

void CheckExtensionRules(const std::string& ext) {
    const std::int32_t day = NodelistDayNumber(ext);
    const bool issue = Digits(ext) && ext.size() <= 9 && std::stol(ext) > 0;
    FUZZ_CHECK(issue ? day == std::stol(ext) : day == 0, "day number of " + zfuzz::Show(ext));
    const std::string type = NodelistArchiveType(ext);
    std::string want;
    if (ext.size() == 3 && Digits(ext.substr(1))) {
        switch (ext[0]) {
            case 'A': case 'a': want = "ARJ"; break;
            case 'L': case 'l': want = "LZH"; break;
            case 'R': case 'r': want = "RAR"; break;
            case 'Z': case 'z': want = "ZIP"; break;
            default: break;
        }
    }
    FUZZ_CHECK(type == want, "archive type of " + zfuzz::Show(ext) + ": " + type);
}

}  // namespace

void FuzzSetUp() {
    ClockSetTimeZone("UTC");
    ClockFixNow(kNow);
    g_tree = std::make_unique<testsupport::DataTree>(zfuzz::Root() + "bbs/");
    Config = g_tree->Config;
    NativeConfigPaths(Config);
}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    const std::string issue =
        ";S Nodelist for Friday, June 7, 2024 -- Day number 159 : 12345\r\n"
        ";\r\n"
        "Zone,2,Europe,Somewhere,Someone,-Unpublished-,300,CM\r\n"
        ",1,Node_One,Town,Sysop_One,-Unpublished-,300,CM\r\n"
        "Down,5,Gone,Town,Sysop,-Unpublished-,300\r\n"
        "Pvt,6,Hidden,Town,Sysop,-Unpublished-,300\r\n"
        "down,7,lower case stays\r\n"
        "Downtown,9,starts with Down\r\n"
        " ;indented\r\n"
        "\r\n"
        "\x1a\x1a\r\n"
        "\x1a";
    seeds.AddParts("plain", {issue, "", std::string("\x00\x9f\x00\x00Z12", 7)});
    seeds.AddParts("stripped", {issue, "", std::string("\x03\x9f\x00\x00" "a20", 7)});
    seeds.AddParts("line-ends", {"a\rb\nc\r\n\r\nd", ";x\r\n", std::string("\x05\x01\x02\x10" "012", 7)});
    seeds.AddParts("long-line", {std::string(300, 'x') + "\r\n,2,next\r\n", "", std::string("\x01\x02\x03\x20" "1", 5)});
    seeds.AddParts("second-issue", {"Zone,1\r\n", "Zone,2\r\n;c\r\n", std::string("\x00\x10\x11\x04" "000", 7)});
    seeds.AddParts("decoys", {"Zone,1\r\n", "Zone,3\r\n", std::string("\x00\x10\x11\x0b" "R99", 7)});
    seeds.AddParts("empty", {"", "", ""});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = zfuzz::SplitParts(data, size, kParts);
    const std::string& control = parts[kControl];
    auto at = [&](std::size_t i) { return i < control.size() ? static_cast<std::uint8_t>(control[i]) : 0; };
    const bool down = at(0) & 0x01;
    const bool pvt = at(0) & 0x02;
    const bool old = at(0) & 0x04;
    const std::string day = Day(at(1));
    // The second file: another issue, or a file that is none.
    const char* const kSecondNames[] = {"", "NODELIST.TXT", "NODELIST.000", "NODELISTX.", "nodelist.1234567890"};
    const std::uint8_t second = at(3) % 5;
    CheckExtensionRules(control.size() > 4 ? control.substr(4) : std::string());

    zfuzz::ResetRoot();
    FUZZ_CHECK(g_tree->Write() && zfuzz::MakeDir(Nl()) && zfuzz::MakeDir(g_tree->Root + "temputil/"), "data tree");
    const std::string list = g_tree->DataDir() + "nodelist.txt";
    if (old) FUZZ_CHECK(zfuzz::WriteFileBytes(list, "old list\r\n"), "old list");
    const std::string first = Nl() + "NODELIST." + day;
    FUZZ_CHECK(zfuzz::WriteFileBytes(first, parts[kIssue]), "issue");
    FUZZ_CHECK(FsSetFileTime(first, kNow - 86400 * 400 * (at(2) & 3)) == IoOk, "issue time");
    std::string secondName = kSecondNames[second];
    if (second == 0) {
        secondName = "nodelist." + Day(at(2));
        if (secondName == "nodelist." + day) secondName.clear();
    } else if (second == 3) {
        secondName += day;
    }
    if (!secondName.empty()) {
        FUZZ_CHECK(zfuzz::WriteFileBytes(Nl() + secondName, parts[kSecond]), "second file");
        FUZZ_CHECK(FsSetFileTime(Nl() + secondName, kNow - 86400 * 400 * ((at(2) >> 2) & 3)) == IoOk, "second time");
    }
    std::string ini = "[MergeNodeLists]\r\nnodefile=" + Nl() + "NODELIST\r\n";
    if (down) ini += "strip_down=TRUE\r\n";
    if (pvt) ini += "strip_private=1\r\n";
    FUZZ_CHECK(zfuzz::WriteFileBytes(g_tree->Root + "keldo.ini", ini), "ini");
    const std::vector<std::string> before = zfuzz::ListTree(zfuzz::Root());

    Ini = std::make_unique<TIniReader>(g_tree->Root + "keldo.ini");
    ::TempDir = g_tree->Root + "temputil/";
    MergeNodeLists();
    Ini.reset();

    FUZZ_CHECK(zfuzz::FileExists(list), "no nodelist.txt");
    const std::string merged = zfuzz::ReadFileBytes(list);
    const std::string fromFirst = Merged(parts[kIssue], down, pvt);
    if (second == 0 && !secondName.empty()) {
        const std::string fromSecond = Merged(parts[kSecond], down, pvt);
        FUZZ_CHECK(merged == fromFirst || merged == fromSecond, "nodelist.txt is neither issue");
    } else {
        FUZZ_CHECK(merged == fromFirst, "nodelist.txt: " + zfuzz::Show(merged.substr(0, 200)));
    }
    std::vector<std::string> expect = before;
    if (!old) {
        expect.push_back("bbs/data/nodelist.txt");
        std::sort(expect.begin(), expect.end());
    }
    FUZZ_CHECK(zfuzz::ListTree(zfuzz::Root()) == expect, "files other than nodelist.txt came or went");
    FUZZ_CHECK(zfuzz::ReadFileBytes(first) == parts[kIssue], "the issue changed");
    return 0;
}
