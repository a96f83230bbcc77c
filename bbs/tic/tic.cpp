/*
 * Parses TIC text into a line list and a TicInfo, edits that list, and writes it out as a new TIC
 * file. Both parse functions drive one parser class, fed whole or in chunks, which keeps the
 * non-empty lines and copies known values into their fields. SetTicLine, HasTicLine and
 * WriteTicFile work on the list alone, so a change to a TicInfo does not reach a written TIC. The
 * remaining functions format the route and CRC texts and judge names and patterns that come from
 * outside.
 */
#include "bbs/tic/tic.h"

#include <vector>

#include "bbs/fido/fido.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/hash/crc.h"
#include "lib/platform/busyfile.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"

namespace {

constexpr std::int32_t kTicReadBuffer = 4096;
// A fresh random name is found at once; this only bounds a broken file system.
constexpr int kTicNameTries = 100;

std::string Cut(std::string text, std::size_t n) {
    if (text.size() > n) text.resize(n);
    return text;
}

// The value after a keyword of `skip` characters, trimmed.
std::string Rest(const std::string& line, std::size_t skip) {
    return line.size() <= skip ? std::string() : TrimChar(std::string_view(line).substr(skip), ' ');
}

// Splits bytes into lines (CR LF, LF or CR), each cut to 255 characters,
// and stores each as the keyword table says.
class TTicParser {
public:
    // Keeps references only, so lines, info and log must outlive the parser. Resetting info also
    // clears TicDate, so the stamp has to be set after the parser is built.
    TTicParser(TZBLStringList& lines, TicInfo& info, const TicLog& log) : Lines(lines), Info(info), Log(log) {
        Lines.Clear();
        Info = TicInfo{};
    }

    void Feed(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = data[i];
            // AfterCR outlives the call, so a CR that ends one chunk and an LF that starts the
            // next still make one line end.
            if (c == '\n' && AfterCR) {
                AfterCR = false;
                continue;
            }
            AfterCR = false;
            if (c == '\r' || c == '\n') {
                EndLine();
                AfterCR = c == '\r';
                continue;
            }
            Started = true;
            // Bytes past the limit are dropped, so a huge line costs no memory and its tail does
            // not become a line of its own.
            if (Current.size() < kTicLineMax) Current += c;
        }
    }

    void Finish() {
        // A last line without a line end is still pending here; after "FILE a.zip" with its CR LF,
        // Started is false and no empty line is stored.
        if (Started) EndLine();
    }

private:
    void EndLine() {
        // Rest skips a fixed number of characters, which is right only when the keyword stands at
        // the very start, hence the trim.
        Store(TrimChar(Current, ' '));
        Current.clear();
        Started = false;
    }

    void Store(const std::string& line) {
        const std::string keyword = TicKeyword(line);
        if (!line.empty()) Lines.Add(line);
        // One-word values use this: "AREA games old" gives GAMES. AreaDesc, Desc and FileName use
        // Rest, so "FILE my file.zip" gives "my file.zip" with its blank.
        const std::string second = NthWord(2, line, ' ');
        if (keyword == "AREA")
            Info.Area = Cut(UpperStr(second), 40);
        else if (keyword == "AREADESC")
            Info.AreaDesc = Cut(Rest(line, 8), 40);
        else if (keyword == "CRC")
            Info.Crc = Cut(second, 8);
        else if (keyword == "DESC")
            Info.Desc = Cut(Rest(line, 4), 50);
        else if (keyword == "FILE")
            Info.FileName = Cut(Rest(line, 4), 255);
        else if (keyword == "FROM")
            StrToAddr(second, Info.From);
        else if (keyword == "PW")
            Info.Pw = Cut(UpperStr(second), 20);
        else if (keyword == "REPLACES")
            Info.Replaces = Cut(second, 255);
        else if (keyword == "SIZE")
            Info.Size = Cut(second, 20);
        else if (keyword == "TO")
            StrToAddr(second, Info.To);
        else if (Log)
            Log(3, '-', "     Unused Key (" + keyword + ") Value (" + line + ")");
    }

    TZBLStringList& Lines;
    TicInfo& Info;
    const TicLog& Log;
    std::string Current;
    bool Started = false;
    bool AfterCR = false;
};

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Writes bytes into a file this call has just created; false (and the
// file removed) when any write or the close failed.
bool FillClaimedFile(const std::string& path, const std::string& bytes, DosDateTime date) {
    FileHandle h;
    std::uint16_t r = FsOpen(h, path, 1, AccessShared, FsOpenHow::Existing);
    if (r == IoOk && !bytes.empty()) {
        std::size_t put = 0;
        r = FsWrite(h, bytes.data(), bytes.size(), put);
        if (r == IoOk && put != bytes.size()) r = IoWriteError;
    }
    if (h.IsOpen()) {
        const std::uint16_t c = FsClose(h);
        if (r == IoOk) r = c;
    }
    // Stamped after the close, since a write would move the file's time on. The fallback code
    // keeps r from being IoOk when LastIoError is 0.
    if (r == IoOk && !SetFileDosTime(path, date)) r = static_cast<std::uint16_t>(LastIoError ? LastIoError : IoWriteError);
    if (r != IoOk) {
        FsRemoveFile(path);
        LastIoError = r;
        return false;
    }
    return true;
}

}  // namespace

std::string TicKeyword(std::string_view line) { return UpperStr(NthWord(1, line, ' ')); }

void ParseTicText(std::string_view text, TZBLStringList& lines, TicInfo& info, const TicLog& log) {
    TTicParser parser(lines, info, log);
    parser.Feed(text.data(), text.size());
    parser.Finish();
}

bool ParseTicFile(const std::string& path, std::unique_ptr<TZBLStringList>& lines, TicInfo& info, const TicLog& log) {
    lines.reset();
    std::unique_ptr<TFileBuffer> f;
    // When the open fails, info keeps its old contents, because the parser that resets it is only
    // built further down.
    if (!OpenBufferedFile(f, path, kTicReadBuffer, 1, FileOpenMode::OpenExisting, AccessReadShared)) {
        if (log) log(1, '!', "    Cannot open " + Quoted(path) + " (" + NumToStr(LastIoError) + ")");
        return false;
    }
    auto list = std::make_unique<TZBLStringList>();
    {
        TTicParser parser(*list, info, log);
        std::vector<char> buf(kTicReadBuffer);
        for (;;) {
            const std::int32_t got = f->ReadBytes(buf.data(), kTicReadBuffer);
            if (got <= 0) break;
            parser.Feed(buf.data(), static_cast<std::size_t>(got));
        }
        parser.Finish();
    }
    std::uint32_t stamp = 0;
    // Has to follow the parser's construction, which zeroes TicDate; with no stamp to read it
    // stays 0.
    if (GetFileDosTime(path, stamp)) info.TicDate = stamp;
    if (!f->Close() && log) log(1, '!', "    Cannot close " + Quoted(path) + " (" + NumToStr(LastIoError) + ")");
    lines = std::move(list);
    return true;
}

void SetTicLine(TZBLStringList& lines, std::string_view keyword, std::string_view value) {
    const std::string wanted = UpperStr(keyword);
    const std::string line = std::string(keyword) + " " + std::string(value);
    std::int32_t first = -1, matches = 0;
    for (std::int32_t i = 0; i < lines.Count(); ++i) {
        if (TicKeyword(lines.Get(i)) != wanted) continue;
        if (first < 0) first = i;
        ++matches;
    }
    if (first < 0) {
        lines.Add(line);
        return;
    }
    lines.Set(first, line);
    if (matches == 1) return;
    // The list is built again in one pass: deleting the further lines one
    // by one would cost the square of their number, and a TIC may hold any.
    std::vector<std::string> kept;
    // For "Pw A", "File x", "Pw B" set to C, matches is 2 and 3 - 2 + 1 = 2 lines stay: "Pw C" and
    // "File x".
    kept.reserve(static_cast<std::size_t>(lines.Count() - matches + 1));
    for (std::int32_t i = 0; i < lines.Count(); ++i) {
        std::string text = lines.Get(i);
        // The first line holds the new value but still matches the keyword, so its index is what
        // saves it.
        if (i == first || TicKeyword(text) != wanted) kept.push_back(std::move(text));
    }
    lines.Clear();
    for (const std::string& text : kept) lines.Add(text);
}

bool HasTicLine(const TZBLStringList& lines, std::string_view text) {
    for (std::int32_t i = 0; i < lines.Count(); ++i)
        if (lines.Get(i) == text) return true;
    return false;
}

bool WriteTicFile(const TZBLStringList& lines, const std::string& dir, const std::string& baseName, DosDateTime date,
                  std::string* written) {
    std::string bytes;
    for (std::int32_t i = 0; i < lines.Count(); ++i) bytes += lines.Get(i) + "\r\n";
    // A name without a stem would be hidden, and mailers do not send those.
    std::string stem = baseName.empty() ? RandomFileName() : baseName;
    for (int i = 0; i < kTicNameTries; ++i) {
        std::string path;
        if (!CheckedJoin(dir, stem + ".tic", path)) {
            stem = RandomFileName();
            continue;
        }
        // Exclusive creation claims the name in one step, so two writers cannot both choose it.
        // Only a taken name is worth another try; other errors end the search.
        const std::uint16_t r = FsCreateExclusive(path, "");
        if (r == IoFileExists) {
            stem = RandomFileName();
            continue;
        }
        if (r != IoOk) {
            LastIoError = r;
            return false;
        }
        if (!FillClaimedFile(path, bytes, date)) return false;
        if (written) *written = path;
        return true;
    }
    LastIoError = IoFileExists;
    return false;
}

std::string TicPathLine(const RecNetAddress& own) {
    // The number and the date text come from this one value, so they name the same second.
    const UnixTime utc = NowUnix() + static_cast<UnixTime>(LocalToUtcSeconds());
    return "Path " + AddrToStr(own, true) + " " + NumToStr(utc) + " " +
           FormatDatePattern(UnixToDateTime(utc), "DDD NNN DD HH:II:SS YYYY") + " UTC Tavrin/" + kTicProgramVersion;
}

std::uint32_t TicFileCrc(const std::string& path) { return ~Crc32File(path); }

// Small values are padded: 0x1a2b gives "00001a2b".
std::string TicCrcText(std::uint32_t crc) { return NumToHex(crc, 8); }

bool IsTicFileNameUsable(std::string_view name) {
    // The parser keeps up to 255 characters, so a name of 71 arrives whole and is refused here,
    // not shortened into some other file's name.
    if (name.empty() || name.size() > kTicFileNameMax) return false;
    for (char ch : name) {
        // Where char is signed, bytes from 128 up are negative and would count as below 32; the
        // cast lets them pass.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) return false;
    }
    return IsSafeOutsideName(name);
}

bool IsSafeReplacePattern(std::string_view pattern) {
    if (!IsTicFileNameUsable(pattern)) return false;
    for (char c : pattern)
        if (c != '*' && c != '?' && c != '.') return true;
    return false;
}
