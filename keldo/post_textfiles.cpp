#include "keldo/post_textfiles.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/data/records.h"
#include "bbs/fido/fido.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "keldo/support.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/platform/signals.h"

namespace {

constexpr const char* kSection = "PostTextFiles";
// Lines taken from one file, and characters kept of each.
constexpr std::size_t kMaxFileLines = 10000;
constexpr std::size_t kMaxLineLength = 79;
// Lines of one message; a networked base leaves room for the kludges,
// tear and origin lines the posting adds.
constexpr std::size_t kLocalPartLines = 1000;
constexpr std::size_t kNetPartLines = 997;
constexpr std::size_t kReadBuffer = 4096;

// A part could not be posted or a posted file not deleted: the process ends
// with a warning.
bool PostFailed = false;

struct TTextFile {
    std::vector<std::string> Lines;
    std::size_t CutLines = 0;  // longer than kMaxLineLength
    bool MoreLines = false;    // text after the last line taken
};

// Lines end with CR LF, CR or LF; a last line without an end counts too.
std::uint16_t ReadTextFile(const std::string& name, TTextFile& out) {
    FileHandle h;
    if (!ResetRetry(h, name, 1, AccessReadShared))
        return LastIoError != 0 ? static_cast<std::uint16_t>(LastIoError) : IoFileNotOpen;
    std::vector<char> buf(kReadBuffer);
    std::string line;
    bool inLine = false, skipLf = false, cut = false;
    std::uint16_t r = IoOk;
    while (!out.MoreLines) {
        std::size_t got = 0;
        r = FsRead(h, buf.data(), buf.size(), got);
        if (r != IoOk || got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = buf[i];
            if (skipLf) {
                skipLf = false;
                if (c == '\n') continue;
            }
            if (out.Lines.size() == kMaxFileLines) {
                out.MoreLines = true;
                break;
            }
            if (c == '\r' || c == '\n') {
                out.Lines.push_back(std::move(line));
                line.clear();
                if (cut) ++out.CutLines;
                inLine = cut = false;
                skipLf = c == '\r';
            } else if (line.size() < kMaxLineLength) {
                line.push_back(c);
                inLine = true;
            } else {
                cut = inLine = true;
            }
        }
    }
    FsClose(h);
    if (r != IoOk) return r;
    if (inLine) {
        if (out.Lines.size() == kMaxFileLines) {
            out.MoreLines = true;
        } else {
            out.Lines.push_back(std::move(line));
            if (cut) ++out.CutLines;
        }
    }
    return IoOk;
}

// Posts file n of the section; the messages posted.
std::int32_t PostFile(std::int32_t n) {
    const std::string key = "file" + std::to_string(n);
    const std::string name = Ini->ReadString(kSection, key + "_name", "");
    const std::string path = NativePath(name);
    if (name.empty() || !IsFile(path)) {
        WriteLog(2, '!', "   File " + name + " not found");
        return 0;
    }
    const std::int32_t index = Ini->ReadInteger(kSection, key + "_baseidx", -1);
    RecMessageBase base{};
    // Base numbers are 16 bits: a larger value must not name another base.
    if (index < 0 || index > 0xFFFF || GetMBaseByIndex(static_cast<std::uint16_t>(index), base) < 0) {
        WriteLog(2, '!', "   Invalid BaseIdx: " + std::to_string(index));
        return 0;
    }
    const std::string from = Ini->ReadString(kSection, key + "_from", "");
    const std::string to = Ini->ReadString(kSection, key + "_to", "");
    const std::string subject = Ini->ReadString(kSection, key + "_subj", "");
    const bool deleteFile = Ini->ReadBoolean(kSection, key + "_delfile", false);
    const std::string addrText = Ini->ReadString(kSection, key + "_addr", "0:0/0");
    if (from.empty() || to.empty()) {
        WriteLog(2, '!', "   Invalid From to To: " + from + "/" + to);
        return 0;
    }
    RecNetAddress dest{};
    // Netmail needs a real destination; no other base uses one.
    if (base.NetType == kNetTypeNetmail && (!StrToAddr(addrText, dest) || IsZeroAddress(dest))) {
        WriteLog(2, '!', "   Invalid address: " + addrText);
        return 0;
    }
    TTextFile text;
    if (std::uint16_t r = ReadTextFile(path, text); r != IoOk) {
        WriteLog(2, '!', "   File " + name + " cannot be read (" + std::to_string(r) + ")");
        return 0;
    }
    if (text.CutLines > 0)
        WriteLog(2, '!', "   File " + name + ": " + std::to_string(text.CutLines) + " lines cut to " +
                             std::to_string(kMaxLineLength) + " characters");
    if (text.MoreLines)
        WriteLog(2, '!', "   File " + name + ": only its first " + std::to_string(kMaxFileLines) + " lines posted");

    const std::size_t perPart = base.NetType != kNetTypeLocal ? kNetPartLines : kLocalPartLines;
    const std::size_t parts = (text.Lines.size() + perPart - 1) / perPart;
    std::int32_t posted = 0;
    bool failed = false;
    for (std::size_t p = 1; p <= parts; ++p) {
        const std::string partSubject =
            parts == 1 ? subject : subject + " (" + std::to_string(p) + "/" + std::to_string(parts) + ")";
        const auto first = text.Lines.begin() + static_cast<std::ptrdiff_t>((p - 1) * perPart);
        const auto last = text.Lines.begin() + static_cast<std::ptrdiff_t>(std::min(p * perPart, text.Lines.size()));
        if (!PostMessageToBase(base, from, to, partSubject, dest, std::vector<std::string>(first, last))) {
            WriteLog(2, '!', "   Error posting");
            failed = true;
            PostFailed = true;
            break;
        }
        WriteLog(1, '+', "   Post: " + std::to_string(index) + " Subj: " + partSubject);
        ++posted;
        StopTestUnitDone();
    }
    // Only a file posted whole goes: one that failed half-way is posted
    // again by the next run rather than its rest lost. A stop waits for the
    // file's last part for the same reason.
    if (deleteFile && !failed && !RemoveFile(path)) {
        // Left there, it is posted again by the next run.
        WriteLog(2, '!', "   Cannot delete " + name + " (" + std::to_string(LastIoError) + ")");
        PostFailed = true;
    }
    return posted;
}

}  // namespace

void PostTextFiles() {
    ShowProcess("Post Messages", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);

    std::int32_t posted = 0;
    PostFailed = false;
    if (Ini) {
        // Only the low 16 bits count, as a signed number.
        const auto total = static_cast<std::int16_t>(Ini->ReadInteger(kSection, "totalfiles", 0) & 0xFFFF);
        for (std::int32_t n = 1; n <= total && !StopRequested(); ++n) posted += PostFile(n);
    }
    ShowProcessEnd("|07Posted |15" + std::to_string(posted) + " |07Msgs", !PostFailed);
}
