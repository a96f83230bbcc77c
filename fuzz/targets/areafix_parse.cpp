// AREAFIX/FILEFIX request lines: the split of a line into command word and
// options, the command a word asks for, and the rescan options.
//
// Each line of the input (split at CR or LF, as a request's text is):
// - a command's word is non-empty, at most 255 characters, upper-case, has
//   no blank at either end and no separator; its options have no blank at
//   either end; both are pieces of the upper-cased line; a skipped line or
//   a tear line has neither;
// - the word and options written back with the line's separator parse to
//   the same word and options (unless the word itself reads as a kludge,
//   SEEN-BY or tear line, which a leading blank of the line hid);
// - the command's tag is a piece of the word; an area command's word is
//   its prefix and tag, and that spelling classifies the same again; the
//   other commands have no tag; FILEFIX never gives %COMPRESS, %RESCAN or
//   =TAG;
// - valid rescan options ask for at least one message or zero days.
#include <string>
#include <string_view>

#include "bbs/areafix/areafix.h"
#include "bbs/areafix/rescan.h"
#include "fuzz/support/fuzz.h"
#include "lib/text/strings.h"

namespace {

bool IsPieceOf(const std::string& part, const std::string& whole) { return whole.find(part) != std::string::npos; }

bool HasBlankAtAnEnd(const std::string& s) { return !s.empty() && (s.front() == ' ' || s.back() == ' '); }

const char* Name(AreaFixCommand c) {
    switch (c) {
        case AreaFixCommand::LinkAll: return "LinkAll";
        case AreaFixCommand::UnlinkAll: return "UnlinkAll";
        case AreaFixCommand::List: return "List";
        case AreaFixCommand::Linked: return "Linked";
        case AreaFixCommand::Unlinked: return "Unlinked";
        case AreaFixCommand::Help: return "Help";
        case AreaFixCommand::Password: return "Password";
        case AreaFixCommand::Compress: return "Compress";
        case AreaFixCommand::RescanAll: return "RescanAll";
        case AreaFixCommand::Unlink: return "Unlink";
        case AreaFixCommand::RescanArea: return "RescanArea";
        case AreaFixCommand::Link: return "Link";
    }
    return "?";
}

void CheckWord(const std::string& word, bool fileFix) {
    std::string tag;
    const AreaFixCommand c = ClassifyAreaFixWord(word, fileFix, tag);
    const std::string what = std::string(Name(c)) + " of [" + zfuzz::Show(word) + "] tag [" + zfuzz::Show(tag) + "]";
    FUZZ_CHECK(IsPieceOf(tag, word), what);
    if (fileFix)
        FUZZ_CHECK(c != AreaFixCommand::Compress && c != AreaFixCommand::RescanAll && c != AreaFixCommand::RescanArea,
                   what);
    char prefix = '\0';
    switch (c) {
        case AreaFixCommand::Unlink: prefix = '-'; break;
        case AreaFixCommand::RescanArea: prefix = '='; break;
        case AreaFixCommand::Link: prefix = '+'; break;
        default: FUZZ_CHECK(tag.empty(), what); return;
    }
    // "%X%" counts as "%X".
    std::string w = word;
    if (w.size() >= 2 && w.front() == '%' && w.back() == '%') w.pop_back();
    FUZZ_CHECK(w == std::string(1, prefix) + tag || (c == AreaFixCommand::Link && w == tag), what);
    std::string again;
    const AreaFixCommand c2 = ClassifyAreaFixWord(std::string(1, prefix) + tag, fileFix, again);
    FUZZ_CHECK(c2 == c && again == tag, what + " but its prefixed spelling is " + Name(c2) + " [" + zfuzz::Show(again) + "]");
}

void CheckRescan(const std::string& options) {
    const TRescanRequest r = ParseRescanOptions(options);
    const std::string what = "[" + zfuzz::Show(options) + "] count " + std::to_string(r.Count);
    switch (r.By) {
        case TRescanRequest::Kind::None: FUZZ_CHECK(r.Valid && r.Count == 0, what); break;
        case TRescanRequest::Kind::Last: FUZZ_CHECK(!r.Valid || r.Count > 0, what); break;
        case TRescanRequest::Kind::Days: FUZZ_CHECK(!r.Valid || r.Count >= 0, what); break;
    }
    if (!r.Valid) FUZZ_CHECK(r.Count == 0, what);
}

void CheckLine(std::string_view line, bool fileFix) {
    const TAreaFixLine l = ParseAreaFixLine(line);
    const std::string upper = UpperStr(line);
    const std::string what = "[" + zfuzz::Show(line) + "] -> [" + zfuzz::Show(l.Word) + "] [" + zfuzz::Show(l.Options) + "]";
    if (l.Kind != AreaFixLineKind::Command) {
        FUZZ_CHECK(l.Word.empty() && l.Options.empty(), what);
        return;
    }
    const char separator = line.find(',') != std::string_view::npos ? ',' : ' ';
    FUZZ_CHECK(!l.Word.empty() && l.Word.size() <= kShortTextMax, what);
    FUZZ_CHECK(UpperStr(l.Word) == l.Word && UpperStr(l.Options) == l.Options, what);
    FUZZ_CHECK(!HasBlankAtAnEnd(l.Word) && !HasBlankAtAnEnd(l.Options), what);
    FUZZ_CHECK(l.Word.find(separator) == std::string::npos, what);
    FUZZ_CHECK(IsPieceOf(l.Word, upper) && IsPieceOf(l.Options, upper), what);

    const bool readsAsOther = l.Word[0] == '\x01' || l.Word.starts_with("SEEN-BY") || l.Word.starts_with("---");
    if (!readsAsOther) {
        const std::string written = separator == ',' ? l.Word + "," + l.Options
                                                     : (l.Options.empty() ? l.Word : l.Word + " " + l.Options);
        const TAreaFixLine again = ParseAreaFixLine(written);
        FUZZ_CHECK(again.Kind == AreaFixLineKind::Command && again.Word == l.Word && again.Options == l.Options,
                   what + " but [" + zfuzz::Show(written) + "] -> [" + zfuzz::Show(again.Word) + "] [" +
                       zfuzz::Show(again.Options) + "]");
    }
    CheckWord(l.Word, fileFix);
    CheckRescan(l.Options);
}

}  // namespace

void FuzzSetUp() {}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    seeds.Add("link-rescan", "+ECHO.ONE R=10\r=echo.two d=3\r-ECHO.THREE\r");
    seeds.Add("keywords", "%LIST echo & !net\r%ALL\r%+ALL (a|b)\r%-ALL\r%LINKED\r%UNLINKED\r%HELP%\r");
    seeds.Add("password-compress", "%PWD newpass\r%COMPRESS ZIP\r%RESCAN R=250\r");
    seeds.Add("comma", "+ECHO.ONE,+ECHO.TWO\r+ECHO R=5, D=3\r, +X\r");
    seeds.Add("kludges-tear", "\x01MSGID: 2:250/10 1\rSEEN-BY: 250/1\r\r--- tear\r+AFTER\r");
    seeds.Add("blanks", " +ECHO\r  \r+ECHO    R=  7  \r-- not a tear line\r");
    seeds.Add("bad-counts", "=A R=0\r=A R=-1\r=A R=many\r=A D=\r=A R=99999999999999999999\r");
    seeds.Add("prefixes", "+\r-\r=\r%\r%%\r+%LIST%\r%+X%\r=-A\r-=A\r");
    seeds.Add("long-word", "+" + std::string(300, 'A') + " R=1\r" + std::string(254, 'B') + "  C,D\r");
    seeds.Add("binary", std::string("\0+\xff\x01,\n%R\xe4=\t", 12));
    // FILEFIX: the first byte of the input chooses.
    seeds.Add("filefix", "F%COMPRESS\r=FILES\r%RESCAN\r");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool fileFix = size > 0 && (data[0] & 1) == 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        CheckLine(text.substr(start, end - start), fileFix);
        start = end + 1;
    }
    return 0;
}
