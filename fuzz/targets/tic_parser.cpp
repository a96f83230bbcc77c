// TIC files from outside, through the TIC parser, the line list, the
// writer and the bad-TIC handler.
//
// Parts: the TIC file and a control part. Checked:
// - the lines are the file's lines (CR LF, LF or CR), each cut to 255
//   characters and trimmed, the empty ones left out; the file parser (4 KB
//   reads) gives the same lines and fields as the text parser;
// - every field within its capacity, the tag and password upper-cased;
//   FILE, REPLACES and AREA come from the last line of their keyword;
// - a FILE value IsTicFileNameUsable accepts is a plain name: not empty,
//   at most 70 characters, not "." or "..", no '/', '\', ':' or control
//   character, and CheckedJoin puts it right inside its directory; a
//   REPLACES pattern IsSafeReplacePattern accepts is such a name with a
//   character other than '*', '?' and '.';
// - SetTicLine leaves one line of its keyword, where the first was, and
//   every other line in order; WriteTicFile writes one file in its
//   directory (named after the FILE value when that is a plain name) that
//   parses back to the same lines and fields;
// - a bad TIC, deleted or moved to the bad directory, takes away only the
//   TIC and the inbound file its FILE value names (case ignored, as the
//   file system layer finds names), moved files arrive byte for byte, and
//   nothing else anywhere changes.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bbs/fido/fido.h"
#include "bbs/tic/badtic.h"
#include "bbs/tic/tic.h"
#include "fuzz/support/fuzz.h"
#include "lib/platform/clock.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"

namespace {

constexpr std::int64_t kNow = 1700000000;
enum Part { kTic, kControl, kParts };

std::string In() { return zfuzz::Root() + "in/"; }
std::string Bad() { return zfuzz::Root() + "bad/"; }
std::string Out() { return zfuzz::Root() + "out/"; }

// The file's lines as the parser promises them.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : zfuzz::TextLines(text, kTicLineMax)) {
        std::string t = TrimChar(l, ' ');
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

std::vector<std::string> Entries(const TZBLStringList& l) {
    std::vector<std::string> v;
    for (std::int32_t i = 0; i < l.Count(); ++i) v.push_back(l.Get(i));
    return v;
}

std::string AddrText(const RecNetAddress& a) { return AddrToStr(a, true); }

bool SameInfo(const TicInfo& a, const TicInfo& b) {
    return a.Area == b.Area && a.AreaDesc == b.AreaDesc && a.Crc == b.Crc && a.Desc == b.Desc &&
           a.FileName == b.FileName && AddrText(a.From) == AddrText(b.From) && a.Pw == b.Pw &&
           a.Replaces == b.Replaces && a.Size == b.Size && AddrText(a.To) == AddrText(b.To);
}

bool NoLower(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The last line of the keyword; empty when none has it.
std::string LastOf(const std::vector<std::string>& lines, const char* keyword) {
    std::string last;
    for (const std::string& l : lines)
        if (TicKeyword(l) == keyword) last = l;
    return last;
}

void CheckPlainName(const std::string& name, const std::string& what) {
    FUZZ_CHECK(!name.empty() && name.size() <= kTicFileNameMax && name != "." && name != "..",
               what + " " + zfuzz::Show(name));
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        FUZZ_CHECK(c >= 32 && c != 127 && c != '/' && c != '\\' && c != ':', what + " " + zfuzz::Show(name));
    }
    std::string joined;
    FUZZ_CHECK(CheckedJoin(In(), name, joined) && joined == In() + name, what + " joined " + zfuzz::Show(joined));
}

// Every plain file below the root with its bytes.
std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> all;
    for (const std::string& n : zfuzz::ListTree(zfuzz::Root()))
        if (n.back() != '/') all[n] = zfuzz::ReadFileBytes(zfuzz::Root() + n);
    return all;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) { return UpperStr(a) == UpperStr(b); }

struct SetCase {
    const char* keyword;
    const char* value;
};
constexpr SetCase kSetCases[] = {
    {"Pw", "DOWNLINK"}, {"To", "2:250/2"}, {"Area", "FUZZ.AREA"}, {"Path", "2:250/1 1700000000 UTC"}};

}  // namespace

void FuzzSetUp() {
    ClockSetTimeZone("UTC");
    ClockFixNow(kNow);
}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    const std::string full =
        "area  nodediff extra\r\n"
        "AreaDesc   Node list differences  \r\n"
        "File a.zip\r\n"
        "Size 1234\r\n"
        "CRC 0A1B2C3D4E\r\n"
        "Desc first\r\n"
        "desc second\r\n"
        "LDesc long one\r\n"
        "From 2:250/5.1@fidonet\r\n"
        "To 2:250/1\r\n"
        "Pw secret\r\n"
        "Replaces my*.zip other\r\n"
        "Path 2:250/5 1582061562 Tue Feb 18 21:32:42 2020 UTC\r\n"
        "\r\n"
        "   \r\n"
        "Seenby 2:250/5\r\n";
    seeds.AddParts("full", {full, std::string("\x00", 1)});
    seeds.AddParts("moved-to-bad", {full, "\x01"});
    seeds.AddParts("case-and-suffix", {"Area X\nFile A.ZIP\nReplaces *.*\n", "\x07"});
    seeds.AddParts("cr-only-last-wins", {"Area one\rArea two\rFile b.zip\rFile my file.zip", "\x02"});
    seeds.AddParts("long-values", {"Area " + std::string(60, 'a') + "\r\nFile " + std::string(300, 'f') + "\r\nPw " +
                                       std::string(30, 'p') + "\r\nDesc " + std::string(80, 'd') + "\r\n",
                                   "\x03"});
    seeds.AddParts("hostile-names",
                   {"File ../outside.zip\r\nFile sub/a.zip\r\nFile ..\r\nReplaces ../*\r\nFile -rf\r\nFile c:x\r\n",
                    "\x05"});
    seeds.AddParts("many-keywords", {"Pw a\r\nPath 1\r\nPw b\r\nPath 2\r\npw c\r\nFile x.tic\r\n", "\x06"});
    seeds.AddParts("empty", {"", ""});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = zfuzz::SplitParts(data, size, kParts);
    const std::string& text = parts[kTic];
    const std::uint8_t control = parts[kControl].empty() ? 0 : static_cast<std::uint8_t>(parts[kControl][0]);
    const bool toBad = control & 0x01;
    const SetCase& set = kSetCases[(control >> 1) & 3];
    const bool badTaken = control & 0x08;

    zfuzz::ResetRoot();
    FUZZ_CHECK(zfuzz::MakeDir(In() + "sub") && zfuzz::MakeDir(Bad()) && zfuzz::MakeDir(Out()), "directories");
    FUZZ_CHECK(zfuzz::WriteFileBytes(In() + "x.tic", text), "the TIC");
    for (const char* name : {"a.zip", "A.zip", "b.zip", "sub/a.zip"})
        FUZZ_CHECK(zfuzz::WriteFileBytes(In() + name, std::string("file ") + name), name);
    FUZZ_CHECK(zfuzz::WriteFileBytes(zfuzz::Root() + "outside.zip", "outside"), "outside");
    if (badTaken) FUZZ_CHECK(zfuzz::WriteFileBytes(Bad() + "a.zip", "taken"), "bad a.zip");

    // The parsers.
    TZBLStringList lines;
    TicInfo info;
    int logged = 0;
    ParseTicText(text, lines, info, [&](std::uint8_t, char, const std::string&) { ++logged; });
    const std::vector<std::string> want = Lines(text);
    FUZZ_CHECK(Entries(lines) == want, "the lines");
    std::unique_ptr<TZBLStringList> fileLines;
    TicInfo fileInfo;
    FUZZ_CHECK(ParseTicFile(In() + "x.tic", fileLines, fileInfo, {}) && fileLines, "the file parser");
    FUZZ_CHECK(Entries(*fileLines) == want && SameInfo(info, fileInfo), "the file parser reads otherwise");
    FUZZ_CHECK(info.TicDate == 0, "a date from text");

    FUZZ_CHECK(info.Area.size() <= 40 && info.AreaDesc.size() <= 40 && info.Crc.size() <= 8 &&
                   info.Desc.size() <= 50 && info.FileName.size() <= 255 && info.Pw.size() <= 20 &&
                   info.Replaces.size() <= 255 && info.Size.size() <= 20,
               "a field past its capacity");
    FUZZ_CHECK(NoLower(info.Area) && NoLower(info.Pw), "tag or password not upper-cased");
    const std::string lastFile = LastOf(want, "FILE");
    FUZZ_CHECK(lastFile.empty() ? info.FileName.empty() : lastFile.find(info.FileName) != std::string::npos,
               "FILE " + zfuzz::Show(info.FileName) + " from another line");
    const std::string lastReplaces = LastOf(want, "REPLACES");
    FUZZ_CHECK(lastReplaces.empty() ? info.Replaces.empty() : lastReplaces.find(info.Replaces) != std::string::npos,
               "REPLACES from another line");
    const std::string lastArea = LastOf(want, "AREA");
    FUZZ_CHECK(lastArea.empty() ? info.Area.empty() : UpperStr(lastArea).find(info.Area) != std::string::npos,
               "AREA from another line");

    // The name rules.
    const bool usable = IsTicFileNameUsable(info.FileName);
    if (usable) CheckPlainName(info.FileName, "a usable FILE name");
    if (IsSafeReplacePattern(info.Replaces)) {
        CheckPlainName(info.Replaces, "a safe REPLACES pattern");
        FUZZ_CHECK(info.Replaces.find_first_not_of("*?.") != std::string::npos, "a pattern matching every file");
    }

    // A line set, written and parsed back.
    {
        TZBLStringList edited;
        for (const std::string& l : want) edited.Add(l);
        SetTicLine(edited, set.keyword, set.value);
        const std::string keyword = UpperStr(set.keyword);
        const std::string line = std::string(set.keyword) + " " + set.value;
        std::vector<std::string> expect;
        bool placed = false;
        for (const std::string& l : want) {
            if (TicKeyword(l) != keyword) {
                expect.push_back(l);
            } else if (!placed) {
                expect.push_back(line);
                placed = true;
            }
        }
        if (!placed) expect.push_back(line);
        FUZZ_CHECK(Entries(edited) == expect, std::string("SetTicLine ") + set.keyword);

        std::string written;
        const std::string stem = info.FileName.substr(0, 70);
        FUZZ_CHECK(WriteTicFile(edited, Out(), stem, FsUnixToDosTime(kNow), &written), "WriteTicFile");
        const std::vector<std::string> outFiles = zfuzz::ListTree(Out());
        FUZZ_CHECK(outFiles.size() == 1 && written == Out() + outFiles[0], "the written TIC " + zfuzz::Show(written));
        std::string byName;
        if (!stem.empty() && CheckedJoin(Out(), stem + ".tic", byName))
            FUZZ_CHECK(written == byName, "the TIC not named after its file: " + zfuzz::Show(written));
        std::unique_ptr<TZBLStringList> backLines;
        TicInfo back;
        FUZZ_CHECK(ParseTicFile(written, backLines, back, {}) && backLines, "the written TIC does not parse");
        FUZZ_CHECK(Entries(*backLines) == expect, "the written TIC reads other lines");
        FUZZ_CHECK(back.TicDate == FsUnixToDosTime(kNow), "the written TIC's stamp");
        TicInfo changed = info;
        if (keyword == "PW") changed.Pw = set.value;
        if (keyword == "TO") StrToAddr(set.value, changed.To);
        if (keyword == "AREA") changed.Area = set.value;
        FUZZ_CHECK(SameInfo(back, changed), "the written TIC reads other fields");
        FsRemoveFile(written);
    }

    // The bad TIC.
    const std::map<std::string, std::string> before = Snapshot();
    TTossCounters counters;
    HandleBadTic("filename", In(), info.FileName, "x.tic", toBad ? Bad() : std::string(), counters, {});
    FUZZ_CHECK(counters.Bad == 1, "bad count");
    const std::map<std::string, std::string> after = Snapshot();
    FUZZ_CHECK(!after.count("in/x.tic"), "the bad TIC is still there");
    std::vector<std::string> gone;
    for (const auto& [name, bytes] : before) {
        const auto it = after.find(name);
        if (it == after.end()) {
            gone.push_back(name);
            const bool named = name == "in/x.tic" || (usable && SameIgnoringCase(name, "in/" + info.FileName));
            FUZZ_CHECK(named, "a file the TIC does not name went: " + zfuzz::Show(name));
        } else {
            FUZZ_CHECK(it->second == bytes, "a file changed: " + zfuzz::Show(name));
        }
    }
    FUZZ_CHECK(gone.size() <= 2, "more than the TIC and its file went");
    std::vector<std::string> arrived;
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) arrived.push_back(name);
    if (!toBad) {
        FUZZ_CHECK(arrived.empty(), "a file arrived when deleting: " + zfuzz::Show(arrived.front()));
    } else {
        FUZZ_CHECK(arrived.size() == gone.size(), "moved files do not all arrive");
        std::vector<std::string> goneBytes, arrivedBytes;
        for (const std::string& n : gone) goneBytes.push_back(before.at(n));
        for (const std::string& n : arrived) {
            FUZZ_CHECK(n.compare(0, 4, "bad/") == 0 && n.find('/', 4) == std::string::npos,
                       "moved outside the bad directory: " + zfuzz::Show(n));
            arrivedBytes.push_back(after.at(n));
        }
        std::sort(goneBytes.begin(), goneBytes.end());
        std::sort(arrivedBytes.begin(), arrivedBytes.end());
        FUZZ_CHECK(goneBytes == arrivedBytes, "moved files changed");
    }
    (void)logged;
    return 0;
}
