#pragma once
// TIC files: the text control file that travels beside a file of a file
// echo. It names the file, its area, the sending and receiving systems,
// the file's size and CRC-32, its description, a file it replaces and the
// route it took. This is the parser, the line list the forwarded and
// hatched TIC files are built from, and the writer.
//
// What it promises:
// - A TIC is outside input. Lines are cut to 255 characters and every
//   value to its field; nothing a TIC says is used as a path here. Callers
//   check FileName with IsTicFileNameUsable and join it through
//   CheckedJoin, and a Replaces pattern with IsSafeReplacePattern.
// - SetTicLine leaves exactly one line of its keyword, so a value that
//   came with the received TIC (an uplink's password) never travels on.
// - WriteTicFile creates its file exclusively under a name no file has;
//   an existing TIC file is never written over. A file it could not write
//   whole is removed again.
//
// Log lines go to the caller's TicLog; this code never writes to the log
// or the screen itself.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bbs/data/records.h"
#include "lib/lists/stringlist.h"
#include "lib/time/datetime.h"

// A log line: level (1 results and problems, 2 per item, 3 detail),
// marker ('+', '-', '!') and text. An empty function drops it.
using TicLog = std::function<void(std::uint8_t level, char marker, const std::string& text)>;

// A line of a TIC file is read as its first 255 characters.
inline constexpr std::size_t kTicLineMax = 255;
// Longest usable FILE name: what a file list entry holds.
inline constexpr std::size_t kTicFileNameMax = 70;

inline constexpr const char* kTicCreatedLine = "Created By Tavrin BBS v1.12 A45";
inline constexpr const char* kTicProgramVersion = "1.12 A45";

// The fields a TIC file fills; every text is cut to its capacity.
struct TicInfo {
    std::string Area;      // 40, upper-cased
    std::string AreaDesc;  // 40
    std::string Crc;       // 8, as written
    std::string Desc;      // 50
    std::string FileName;  // 255, blanks inside kept
    RecNetAddress From{};
    std::string Pw;        // 20, upper-cased
    std::string Replaces;  // 255, a name or a wildcard pattern
    std::string Size;      // 20, decimal text as written
    RecNetAddress To{};
    DosDateTime TicDate = 0;  // stamp of the TIC file itself
};

// Parses the bytes of a TIC file (lines end in CR LF, LF or CR). info is
// reset first (TicDate too); lines is emptied and receives every line that
// is not empty after trimming, trimmed, in file order. When a keyword
// occurs more than once the last line wins. Lines of other keywords stay
// only in the list and are logged at level 3.
void ParseTicText(std::string_view text, TZBLStringList& lines, TicInfo& info, const TicLog& log);

// Reads the TIC file at path through ParseTicText and sets TicDate to the
// file's stamp. False, with lines empty and a level-1 line logged, when
// the file cannot be opened; a failed close is logged and ignored.
bool ParseTicFile(const std::string& path, std::unique_ptr<TZBLStringList>& lines, TicInfo& info, const TicLog& log);

// The first blank-separated word of a line, upper-cased.
std::string TicKeyword(std::string_view line);

// Replaces the first line whose keyword equals keyword (ignoring case) by
// keyword + " " + value and removes every further line of that keyword;
// appends the line when none has it.
void SetTicLine(TZBLStringList& lines, std::string_view keyword, std::string_view value);

// True when some line is exactly text.
bool HasTicLine(const TZBLStringList& lines, std::string_view text);

// Writes the lines, each ended by CR LF, to dir + baseName + ".tic", or,
// when a file of that name exists (or baseName is empty), to dir + 8
// random lower-case letters + ".tic"; the file's stamp becomes date. True when written whole; written
// (when given) receives the path.
bool WriteTicFile(const TZBLStringList& lines, const std::string& dir, const std::string& baseName, DosDateTime date,
                  std::string* written = nullptr);

// "Path " + own address + " " + UTC seconds now + " " + that moment as
// "DDD NNN DD HH:II:SS YYYY" + " UTC Tavrin/1.12 A45".
std::string TicPathLine(const RecNetAddress& own);

// The standard CRC-32 of a file (the register over its bytes, inverted).
std::uint32_t TicFileCrc(const std::string& path);
// 8 lower-case hexadecimal digits.
std::string TicCrcText(std::uint32_t crc);

// A FILE value that may name a file in a directory: a plain name (no
// '/', '\', ':', control character, not "." or ".."), at most 70 characters.
bool IsTicFileNameUsable(std::string_view name);

// A Replaces pattern that may retire files of a base: a usable name that
// holds at least one character other than '*', '?' and '.', so that it
// never matches every file.
bool IsSafeReplacePattern(std::string_view pattern);
