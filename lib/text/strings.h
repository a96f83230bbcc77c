#pragma once
// Text toolkit: filling and case, numbers, fields by delimiter, pipe colour
// codes, replacement, trimming and the "^"/"%" truth expressions.
//
// Text is bytes (CP437) in std::string; case changes touch ASCII only.
// A "short text" result is cut at 255 characters; a "long text" has no limit.
// Lengths and counts are taken wider than a byte so that a caller's int never
// wraps; a length above 255 is treated as 255 where the result is short.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Longest short text.
inline constexpr std::size_t kShortTextMax = 255;

// ---- Filling, case and characters -------------------------------------

// Cut to `length` characters, or filled with `fill` on the right up to it.
std::string PadRight(std::string_view text, int length, char fill = ' ');
// Cut to its first `length` characters, or filled with `fill` on the left.
std::string PadLeft(std::string_view text, int length, char fill = ' ');
// A-Z lowered; short text.
std::string LowerStr(std::string_view text);
// a-z raised; long text.
std::string UpperStr(std::string_view text);
char LowerChar(char c);
char UpperChar(char c);
// First `size` bytes of a fixed buffer, cut before the first NUL; short text.
std::string CharArrayToStr(const char* buffer, std::size_t size);
// `count` copies of c (0..255).
std::string RepeatChar(char c, int count);
// Without the bytes below 32; short text.
std::string RemoveControlChars(std::string_view text);

// ---- Numbers -----------------------------------------------------------

std::string NumToStr(std::int64_t value);
// Two characters: "05" for 5, "12" for 123, "-5" for -5.
std::string ZeroPad2(std::int64_t value);
// 1234567 -> "1,234,567".
std::string NumToCommaStr(std::int64_t value);
// Fixed point with exactly `decimals` decimals, rounded, no leading blanks.
std::string RealToStr(double value, int decimals);
// Trimmed of spaces, then: optional sign; decimal digits, or hex after '$',
// 'x', 'X' or "0x"/"0X", binary after '%', octal after '&'. Anything else,
// an empty text or an overflow gives 0.
std::int64_t StrToNum(std::string_view text);
// Same reading as StrToNum, but tells whether the text was a number.
bool TryStrToNum(std::string_view text, std::int64_t& value);
// A number 0..65535 written as one to five decimal digits and nothing else
// (no sign, blank or base prefix). False (value unchanged) otherwise.
bool ParseDecimalWord(std::string_view text, std::uint16_t& value);
// Optional '$', then hex digits up to the first other character.
std::uint64_t HexToNum(std::string_view text);
// Lower-case hex, padded on the left with '0' to `width` (more digits are
// kept when the value needs them).
std::string NumToHex(std::uint32_t value, int width);
std::string Num64ToHex(std::uint64_t value, int width);

// ---- Fields --------------------------------------------------------------

// Number of fields. With ' ' the text is trimmed and a run of blanks is one
// delimiter; with any other delimiter every one counts (empty fields too).
std::size_t CountWords(std::string_view text, char delimiter);
// Field n (1-based, 0 acts as 1); empty beyond the last; short text.
std::string NthWord(std::size_t n, std::string_view text, char delimiter);
// 1-based start of field n (leading delimiters skipped, runs are one
// separator). Missing field: length+1 when the text holds one field at most,
// else the start of the last field.
std::size_t NthWordPos(std::size_t n, std::string_view text, char delimiter);
// Returns the part before the first delimiter and removes it and the
// delimiter from `text`; without a delimiter returns all and empties `text`.
std::string CutFirstField(std::string& text, char delimiter);
// The lines of a text: each ends at an LF (a CR before it is dropped), a
// last one without an LF counts too; each cut to maxLength characters.
std::vector<std::string> SplitLfLines(std::string_view text, std::size_t maxLength);

// ---- Codes and trimming ----------------------------------------------------

// Drops "|NN" where NN reads as a number 0..32; other '|' stay.
std::string RemoveColorCodes(std::string_view text);
// Drops every '|' with the (up to) two characters after it; short text.
std::string RemovePipeCodes(std::string_view text);
// Length without the "|xx" codes counted from the left.
std::size_t VisibleLength(std::string_view text);
// Replaces the first occurrence of `find` and searches again from the start,
// until none is left. An empty find changes nothing. When the replacement
// itself holds `find`, every occurrence is replaced once, left to right.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);
std::string TrimCharLeft(std::string_view text, char c);
std::string TrimCharRight(std::string_view text, char c);
std::string TrimChar(std::string_view text, char c);

// ---- Truth expressions -----------------------------------------------------

// "^" true, "%" false, "!" not, "|" or (before and), adjacent terms and-ed,
// "&" ignored, parentheses group. Any other byte just separates.
using TruthExpression = std::string;

// Reduces the expression in place; true when no "%" is left. Empty is true.
// Safe on any input: bounded work, no out-of-range access.
bool EvalTruthExpr(TruthExpression& expr);
// Keywords between the operators "!&|()" become "^" when found in `text`
// (case-sensitive), else "%"; the result is evaluated. Empty expression: false.
bool MatchKeywordExpr(std::string_view text, std::string_view expression);
