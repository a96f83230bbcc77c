#include "lib/ini/inireader.h"

#include <algorithm>

#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"
#include "lib/text/strings.h"

namespace {

constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kReadBuffer = 8192;

std::string TrimSpaces(std::string_view s) { return TrimChar(s, ' '); }

}  // namespace

// The INI file, read line by line through a small buffer.
class TIniFileReader {
public:
    void Open(const std::string& name) {
        LastIoError = FsOpen(File, name, 1, AccessReadShared, FsOpenHow::Existing);
    }
    bool IsOpen() const { return File.IsOpen(); }

    void Rewind() {
        Pos = Valid = 0;
        AtEof = false;
        SkipLf = false;
        if (FsSeek(File, 0) != IoOk) AtEof = true;
    }

    // Next line without its end (CR LF, CR or LF), at most `max` bytes kept;
    // false at the end of the file. A read error counts as the end.
    bool ReadLine(std::string& line, std::size_t max) {
        line.clear();
        int c = Next();
        if (c < 0) return false;
        if (SkipLf) {
            SkipLf = false;
            if (c == '\n') {
                c = Next();
                if (c < 0) return false;
            }
        }
        while (c >= 0) {
            if (c == '\n') return true;
            if (c == '\r') {
                SkipLf = true;
                return true;
            }
            if (line.size() < max) line.push_back(static_cast<char>(c));
            c = Next();
        }
        return true;
    }

private:
    int Next() {
        if (Pos == Valid) {
            if (AtEof) return -1;
            std::size_t got = 0;
            if (FsRead(File, Buf, sizeof Buf, got) != IoOk || got == 0) {
                AtEof = true;
                return -1;
            }
            Pos = 0;
            Valid = got;
        }
        return static_cast<unsigned char>(Buf[Pos++]);
    }

    FileHandle File;
    char Buf[kReadBuffer];
    std::size_t Pos = 0, Valid = 0;
    bool AtEof = false;
    bool SkipLf = false;  // a CR ended the last line; an LF right after it belongs to it
};

TIniReader::TIniReader(const std::string& fileName) : Name(fileName), File(std::make_unique<TIniFileReader>()) {
    File->Open(fileName);
}

TIniReader::~TIniReader() = default;

bool TIniReader::Opened() const { return File && File->IsOpen(); }

void TIniReader::SetSequential(bool on) {
    SequentialMode = on;
    LastSection.clear();
    if (Opened()) File->Rewind();
}

// Next line that is neither empty nor a comment: `trimmed` as written (cut
// to 255 characters, spaces trimmed), `match` without control characters
// and upper-cased. False at the end of the file.
bool TIniReader::ReadMatchLine(std::string& trimmed, std::string& match) {
    std::string raw;
    while (File->ReadLine(raw, kMaxLine)) {
        trimmed = TrimSpaces(raw);
        if (trimmed.empty() || trimmed[0] == ';') continue;
        match = UpperStr(RemoveControlChars(trimmed));
        return true;
    }
    return false;
}

std::string TIniReader::ReadString(std::string_view section, std::string_view key, std::string_view def) {
    std::string result(def);
    if (!Opened()) return result;
    const std::string sec = UpperStr(section);
    const std::string k = UpperStr(key);
    if (!SequentialMode) File->Rewind();

    std::string trimmed, match;
    bool found = false;
    if (SequentialMode && sec == LastSection) {
        found = true;
    } else {
        const std::string header = "[" + sec + "]";
        while (ReadMatchLine(trimmed, match)) {
            if (match.find(header) != std::string::npos) {
                found = true;
                break;
            }
        }
    }
    if (!found) return result;

    LastSection = sec;
    while (ReadMatchLine(trimmed, match)) {
        if (trimmed[0] == '[') break;
        if (match.compare(0, k.size(), k) == 0 && match.size() >= k.size() &&
            match.find('=') != std::string::npos) {
            const std::size_t eq = trimmed.find('=');
            // The '=' of the matching form is also one of the trimmed line.
            result = TrimSpaces(std::string_view(trimmed).substr(eq + 1));
            break;
        }
    }
    return result;
}

std::int32_t TIniReader::ReadInteger(std::string_view section, std::string_view key, std::int32_t def) {
    const std::string value = ReadString(section, key, NumToStr(def));
    return static_cast<std::int32_t>(StrToNum(value));
}

std::int32_t TIniReader::ReadIntegerRange(std::string_view section, std::string_view key, std::int32_t def,
                                          std::int32_t min, std::int32_t max) {
    std::int32_t v = ReadInteger(section, key, def);
    if (v < min) v = min;
    if (v > max) v = max;
    return v;
}

bool TIniReader::ReadBoolean(std::string_view section, std::string_view key, bool def) {
    std::string value = UpperStr(ReadString(section, key, def ? "TRUE" : "FALSE"));
    if (value.size() > 6) value.resize(6);
    return value == "TRUE" || value == "1";
}
