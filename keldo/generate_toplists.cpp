#include "keldo/generate_toplists.h"

#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>

#include "bbs/access/access.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/files/textfile.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"
#include "lib/sort/sort.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "GenerateTopLists";

struct TopListKind {
    const char* Switch;  // also the stem of the list's keys
    const char* Status;
};

const TopListKind kKinds[] = {
    {"top_call", "Top Callers"},
    {"top_post", "Top Posts"},
    {"top_dl", "Top Downloaders"},
    {"top_ul", "Top Uploaders"},
    {"top_pcr", "Top Post/Call Ratio"},
};
constexpr std::uint8_t kKindCount = 5;

// A list names at most this many users (positions 01 to 99).
constexpr std::uint16_t kRankLimit = 99;
constexpr std::size_t kNoUserLength = 30;
constexpr std::size_t kExcludeLineLength = 255;
constexpr char kCodeChar = '@';
constexpr char kTemplateEnd = 26;

// Lists whose template was found, over the whole run.
std::int32_t ListsCreated = 0;
// A list of this run could not be written, or its exclude file read.
bool ListFailed = false;

std::string Key(std::uint8_t kind, const char* suffix) { return std::string(kKinds[kind].Switch) + "_" + suffix; }

// Upper-cased names of the exclude file, read once per list. False when
// it was found but could not be read whole: who is left out is unknown.
bool LoadExcludeList(const std::string& fileName, std::unordered_set<std::string>& names) {
    names.clear();
    TTextReader reader;
    if (!reader.Open(fileName)) return true;  // nobody is excluded
    std::string line;
    TextRead got;
    while ((got = reader.ReadLine(line, kExcludeLineLength)) == TextRead::Line) {
        std::string name = UpperStr(TrimChar(line, ' '));
        if (name.empty() || name[0] == ';') continue;
        names.insert(std::move(name));
    }
    if (got == TextRead::End) return true;
    WriteLog(1, '!', "  Cannot read " + reader.OpenedPath() + " (" + std::to_string(LastIoError) + ")");
    return false;
}

// A name as a displayed file shows it: no control bytes, which would let
// a handle carry terminal sequences into every caller's screen.
std::string DisplayName(std::string_view name, int width) { return PadRight(RemoveControlChars(name), width); }

class TTopListWriter {
public:
    TTopListWriter(std::uint8_t kind, const TQuickSort& ranking, TFileBuffer& users)
        : Kind(kind), Ranking(ranking), Users(users) {}

    void Write() {
        const std::string templ = FixSlashes(Ini->ReadString(kSection, Key(Kind, "template"), "template.txt"));
        const std::string output = FixSlashes(Ini->ReadString(kSection, Key(Kind, "output"), "top.asc"));
        Desc = Ini->ReadString(kSection, Key(Kind, "desc"), "None");
        NameLen = static_cast<std::uint8_t>(Ini->ReadInteger(kSection, Key(Kind, "namelen"), 30));
        DataLen = static_cast<std::uint8_t>(Ini->ReadInteger(kSection, Key(Kind, "datalen"), 10));
        NoUser = Ini->ReadString(kSection, "no_user", "No one").substr(0, kNoUserLength);

        if (!IsFile(templ)) {
            ShowProcessStatus("Template not found", true);
            return;
        }
        ++ListsCreated;
        std::unique_ptr<TFileBuffer> in;
        if (!OpenBufferedFile(in, templ, 2048, 1, FileOpenMode::OpenExisting, AccessReadShared)) return;
        // The list the BBS shows is replaced whole, never seen half written.
        TTextReplacer out;
        bool written = out.Begin(output, output + ".new");
        if (written) Expand(*in, out);
        in->Close();
        written = written && out.Commit();
        if (!written) {
            WriteLog(1, '!', "  Cannot write " + output + " (" + std::to_string(LastIoError) + ")");
            ListFailed = true;
            return;
        }
        StopTestUnitDone();
    }

private:
    // Next template byte; false at the end of the template (its end or a
    // byte 26).
    bool Next(TFileBuffer& in, char& c) {
        if (Ended || in.AtEnd()) {
            Ended = true;
            return false;
        }
        c = static_cast<char>(in.ReadChar());
        if (c == kTemplateEnd) Ended = true;
        return !Ended;
    }

    // A failed write is kept by the file and reported by its Commit.
    static void Put(TTextReplacer& out, std::string_view text) { out.Write(text); }

    void Expand(TFileBuffer& in, TTextReplacer& out) {
        char c = 0;
        while (Next(in, c)) {
            if (c != kCodeChar) {
                Put(out, std::string_view(&c, 1));
                continue;
            }
            // A code cut short by the end of the template is copied as far as it went.
            std::string code(1, kCodeChar);
            char a = 0, b = 0;
            if (!Next(in, a)) break;
            code += a;
            if (!Next(in, b)) {
                Put(out, code);
                break;
            }
            code += b;
            const bool name = a == 'N' && b == 'A';
            const bool value = a == 'D' && b == 'A';
            if (a == 'D' && b == 'E') {
                Put(out, Desc);
                continue;
            }
            if (!name && !value) {
                Put(out, code);
                continue;
            }
            char d1 = 0, d2 = 0;
            if (!Next(in, d1)) {
                Put(out, code);
                break;
            }
            code += d1;
            if (!Next(in, d2)) {
                Put(out, code);
                break;
            }
            code += d2;
            if (!IsDigit(d1) || !IsDigit(d2)) {
                Put(out, code);
                continue;
            }
            LoadPosition(static_cast<std::uint16_t>((d1 - '0') * 10 + (d2 - '0')));
            if (name)
                Put(out, DisplayName(Current.Handle.View(), NameLen));
            else
                Put(out, PadLeft(NumToCommaStr(TopListValue(Kind, Current)), DataLen));
        }
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // The user at position p of the sorted list; the empty user (named by
    // no_user) for a position no user fills, position 00 included.
    void LoadPosition(std::uint16_t p) {
        Current = RecUser{};
        if (p >= 1 && p <= Ranking.Count) {
            const auto record = Ranking.Item(p).Value - 1;
            if (record >= 0 && Users.SeekToRecord(static_cast<std::int32_t>(record)) && Users.ReadRecord(&Current))
                return;
            Current = RecUser{};
        }
        Current.Handle.Set(NoUser);
    }

    std::uint8_t Kind;
    const TQuickSort& Ranking;
    TFileBuffer& Users;
    std::string Desc;
    std::string NoUser;
    std::uint8_t NameLen = 30;
    std::uint8_t DataLen = 10;
    RecUser Current{};
    bool Ended = false;
};

void GenerateTopList(std::uint8_t kind) {
    ShowProcessStatus(kKinds[kind].Status, false);
    std::unordered_set<std::string> excluded;
    // A list that might show someone who asked to be left out is not written.
    if (!LoadExcludeList(FixSlashes(Ini->ReadString(kSection, "exclude_list", "exclude.txt")), excluded)) {
        ListFailed = true;
        return;
    }
    const std::uint8_t mode = Ini->ReadInteger(kSection, "sort_top", 1) == 1 ? SortTextDescending : SortTextAscending;
    if (ProcessBar) ProcessBar->Reset();

    TQuickSort ranking;
    std::unique_ptr<TFileBuffer> users;
    if (OpenUsersDat(users, FileOpenMode::OpenExisting)) {
        const std::int32_t count = users->GetRecordCount();
        RecUser user{};
        std::int32_t i = 0;
        for (; i < count && !StopRequested() && users->ReadRecord(&user); ++i) {
            if ((user.Flags & (kUserDeleted | kUserNoTopList)) != 0) continue;
            if (ProcessBar) ProcessBar->Update(i + 1, count);
            if (excluded.count(UpperStr(user.Handle.View())) != 0 || excluded.count(UpperStr(user.RealName.View())) != 0)
                continue;
            // Zero-padded, so that text order is numeric order.
            ranking.AddLimited(PadLeft(NumToStr(TopListValue(kind, user)), 10, '0'), i + 1, kRankLimit, mode);
        }
        // A ranking of part of the users is no list: a stop or a read error
        // leaves the old one.
        if (i == count) {
            ranking.Sort(1, ranking.Count, mode);
            TTopListWriter(kind, ranking, *users).Write();
        } else if (!StopRequested()) {
            WriteLog(1, '!', "  Cannot read users.dat (" + std::to_string(LastIoError) + ")");
            ListFailed = true;
        }
        users->Close();
    }
    if (ProcessBar) ProcessBar->Update(100, 100);
}

}  // namespace

std::uint32_t TopListValue(std::uint8_t kind, const RecUser& user) {
    switch (kind) {
        case 0: return static_cast<std::uint32_t>(user.Calls);
        case 1: return static_cast<std::uint32_t>(user.Posts);
        case 2: return user.Downloads;
        case 3: return static_cast<std::uint32_t>(user.Uploads);
        case 4: {
            if (user.Calls <= 0) return 0;
            // Rounded to the nearest, halves to even (the default rounding mode).
            const double ratio = std::nearbyint(static_cast<double>(user.Posts) / user.Calls * 100.0);
            return static_cast<std::uint32_t>(static_cast<std::int64_t>(ratio));
        }
        default: return 0;
    }
}

void GenerateTopLists() {
    ShowProcess("Generating Top Lists", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);
    ListFailed = false;
    for (std::uint8_t kind = 0; kind < kKindCount && !StopRequested(); ++kind)
        if (Ini->ReadString(kSection, kKinds[kind].Switch, "0") == "1") GenerateTopList(kind);
    ShowProcessEnd("Created |15" + std::to_string(ListsCreated) + " |07list(s)", !ListFailed);
}
