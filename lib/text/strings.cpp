/*
 * Plain functions that format, parse, split, strip and evaluate byte strings, with no state kept
 * between calls. Number parsing runs through TryStrToNum, which StrToNum wraps and
 * RemoveColorCodes uses to recognise a code. Truth expressions run in a chain: MatchKeywordExpr
 * turns keywords into '^' and '%', EvalTruthExpr peels the parentheses from the inside out, and
 * ReduceGroup collapses each flat piece. Some results are cut at kShortTextMax and others left
 * whole, so swapping one function for another can change how long a text may get.
 */
#include "lib/text/strings.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace {

std::string CutShort(std::string s) {
    if (s.size() > kShortTextMax) s.resize(kShortTextMax);
    return s;
}

std::size_t ClampLength(int length) {
    // This test must come before the cast: -1 as a size_t would be huge and end up as 255 instead
    // of 0.
    if (length < 0) return 0;
    if (static_cast<std::size_t>(length) > kShortTextMax) return kShortTextMax;
    return static_cast<std::size_t>(length);
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 lies above every base used here, so one test against the base rejects a non-digit and a
    // too large digit alike, such as '8' in octal.
    return 99;
}

std::string HexDigits(std::uint64_t value, int width) {
    // A 64-bit value has at most 16 hex digits. They land lowest first and are read back from the
    // end; zero still gives one digit, as the loop body runs before its test.
    char buf[17];
    int n = 0;
    do {
        buf[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string out;
    int w = width < 0 ? 0 : width;
    if (w > n) out.assign(static_cast<std::size_t>(w - n), '0');
    while (n > 0) out.push_back(buf[--n]);
    return out;
}

bool IsTerm(char c) { return c == '^' || c == '%'; }

// Reduces one innermost group (no parentheses inside).
std::string ReduceGroup(std::string g) {
    // Negations: a run of '!' flips the term after it once per '!', so two
    // cancel; '!' before anything else just disappears.
    {
        std::string out;
        out.reserve(g.size());
        std::size_t i = 0;
        while (i < g.size()) {
            if (g[i] != '!') {
                out.push_back(g[i++]);
                continue;
            }
            std::size_t run = 0;
            while (i < g.size() && g[i] == '!') {
                ++run;
                ++i;
            }
            // Only an odd run changes the term: "!!!^" gives '%'. After an even run the term isn't
            // consumed here and the next turn copies it as it is.
            if (i < g.size() && IsTerm(g[i]) && (run % 2) == 1) {
                out.push_back(g[i] == '^' ? '%' : '^');
                ++i;
            }
        }
        g.swap(out);
    }
    // Or, first '|' first; without terms on both sides only the '|' goes.
    for (std::size_t p; (p = g.find('|')) != std::string::npos;) {
        // The position tests keep p - 1 and p + 1 inside the text. The result lands where the left
        // term stood, so it can serve the next '|': "%|%|^" becomes "%|^" and then "^".
        if (p > 0 && p + 1 < g.size() && IsTerm(g[p - 1]) && IsTerm(g[p + 1])) {
            char r = (g[p - 1] == '^' || g[p + 1] == '^') ? '^' : '%';
            g.replace(p - 1, 3, 1, r);
        } else {
            g.erase(p, 1);
        }
    }
    // And: each run of adjacent terms becomes one term.
    std::string out;
    out.reserve(g.size());
    for (std::size_t i = 0; i < g.size();) {
        if (!IsTerm(g[i])) {
            out.push_back(g[i++]);
            continue;
        }
        // Or has been settled by now, which is why it binds tighter: "^|%%" is first "^%" and then
        // "%".
        bool anyFalse = false;
        while (i < g.size() && IsTerm(g[i])) {
            if (g[i] == '%') anyFalse = true;
            ++i;
        }
        out.push_back(anyFalse ? '%' : '^');
    }
    return out;
}

// Bound for one group, one keyword and the text MatchKeywordExpr builds. What goes beyond it is
// dropped without telling the caller.
constexpr std::size_t kExprWorkMax = 80;

}  // namespace

// ---- Filling, case and characters -------------------------------------

std::string PadRight(std::string_view text, int length, char fill) {
    std::size_t n = ClampLength(length);
    std::string out(text.substr(0, n));
    if (out.size() < n) out.append(n - out.size(), fill);
    return out;
}

std::string PadLeft(std::string_view text, int length, char fill) {
    std::size_t n = ClampLength(length);
    // Returning here also keeps n - text.size() below from wrapping.
    if (text.size() >= n) return std::string(text.substr(0, n));
    std::string out(n - text.size(), fill);
    out.append(text);
    return out;
}

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string LowerStr(std::string_view text) {
    std::string out(text.substr(0, kShortTextMax));
    for (char& c : out) c = LowerChar(c);
    return out;
}

std::string UpperStr(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = UpperChar(c);
    return out;
}

std::string CharArrayToStr(const char* buffer, std::size_t size) {
    if (buffer == nullptr) return std::string();
    if (size > kShortTextMax) size = kShortTextMax;
    // The search is limited to size, so a buffer that is full to its last byte needs no NUL.
    const void* nul = std::memchr(buffer, 0, size);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : size;
    return std::string(buffer, n);
}

std::string RepeatChar(char c, int count) { return std::string(ClampLength(count), c); }

std::string RemoveControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size() < kShortTextMax ? text.size() : kShortTextMax);
    for (char c : text) {
        // Without the cast, bytes from 128 up would be negative where char is signed and would be
        // dropped as control characters.
        if (static_cast<unsigned char>(c) >= 32) {
            out.push_back(c);
            if (out.size() == kShortTextMax) break;
        }
    }
    return out;
}

// ---- Numbers -----------------------------------------------------------

std::string NumToStr(std::int64_t value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string ZeroPad2(std::int64_t value) {
    std::string s = NumToStr(value);
    if (s.size() == 1) return "0" + s;
    return s.substr(0, 2);
}

std::string NumToCommaStr(std::int64_t value) {
    std::string digits = NumToStr(value);
    std::string sign;
    // The sign is taken off first so that it isn't counted as a digit; otherwise -123456 would get
    // a comma right after the minus.
    if (!digits.empty() && digits[0] == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: in 1234567
        // before index 1 and index 4.
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return sign + out;
}

std::string RealToStr(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 255) decimals = 255;
    // Room for the largest double (309 digits), sign, point and 255 decimals.
    char buf[640];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return std::string();
    return std::string(buf, r.ptr);
}

bool ParseDecimalWord(std::string_view text, std::uint16_t& value) {
    // Five digits reach 99999 at most, so v can't overflow before the range test. Leading zeros
    // count towards the five.
    if (text.empty() || text.size() > 5) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v > 0xFFFF) return false;
    value = static_cast<std::uint16_t>(v);
    return true;
}

bool TryStrToNum(std::string_view text, std::int64_t& value) {
    // Cleared at once, so a failed call leaves 0 behind, whereas ParseDecimalWord leaves value
    // alone.
    value = 0;
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    std::string_view s = text.substr(b, e - b);
    if (s.empty()) return false;
    std::size_t i = 0;
    bool negative = false;
    // The sign stands before the base prefix: "-$10" is -16, while "$-10" fails because '-' is no
    // digit.
    if (s[i] == '-' || s[i] == '+') {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size()) {
        char c = s[i];
        if (c == '$' || c == 'x' || c == 'X') {
            base = 16;
            ++i;
        } else if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            base = 16;
            i += 2;
        } else if (c == '%') {
            base = 2;
            ++i;
        } else if (c == '&') {
            base = 8;
            ++i;
        }
    }
    if (i >= s.size()) return false;
    std::uint64_t acc = 0;
    const std::uint64_t limit = (base == 10)
                                    ? (negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                                : std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                                    : std::numeric_limits<std::uint64_t>::max();
    for (; i < s.size(); ++i) {
        int d = DigitValue(s[i]);
        if (d >= base) return false;
        // Tests acc * base + d > limit without computing it, as the product could wrap. With acc
        // 922337203685477580 and d 8, a positive decimal has the quotient 922337203685477579 and
        // is refused; a negative one has 922337203685477580 and goes through.
        if (acc > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
        acc = acc * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    // Hex, binary and octal may use all 64 bits (two's complement).
    std::uint64_t bits = negative ? (~acc + 1) : acc;
    value = static_cast<std::int64_t>(bits);
    return true;
}

std::int64_t StrToNum(std::string_view text) {
    std::int64_t v = 0;
    return TryStrToNum(text, v) ? v : 0;
}

// Has no failure result: "1Fz" is 31, and "0x1F" is 0 because reading stops at the 'x'. Beyond 16
// digits the highest ones are shifted out.
std::uint64_t HexToNum(std::string_view text) {
    std::size_t i = 0;
    if (!text.empty() && text[0] == '$') i = 1;
    std::uint64_t acc = 0;
    for (; i < text.size(); ++i) {
        int d = DigitValue(text[i]);
        if (d >= 16) break;
        acc = (acc << 4) | static_cast<std::uint64_t>(d);
    }
    return acc;
}

std::string NumToHex(std::uint32_t value, int width) { return HexDigits(value, width); }
std::string Num64ToHex(std::uint64_t value, int width) { return HexDigits(value, width); }

// ---- Fields --------------------------------------------------------------

std::size_t CountWords(std::string_view text, char delimiter) {
    if (delimiter == ' ') {
        std::size_t b = text.find_first_not_of(' ');
        if (b == std::string_view::npos) return 0;
        std::size_t e = text.find_last_not_of(' ');
        std::size_t count = 1;
        for (std::size_t i = b; i <= e; ++i) {
            // text[i - 1] stays in range because text[b] is no blank, so i is above b when it is
            // read. Counting only the first blank of a run makes one gap of it.
            if (text[i] == ' ' && text[i - 1] != ' ') ++count;
        }
        return count;
    }
    if (text.empty()) return 0;
    std::size_t count = 1;
    for (char c : text)
        if (c == delimiter) ++count;
    return count;
}

std::string NthWord(std::size_t n, std::string_view text, char delimiter) {
    if (n == 0) n = 1;
    std::size_t i = 0;
    if (delimiter == ' ') {
        for (std::size_t field = 1;; ++field) {
            while (i < text.size() && text[i] == ' ') ++i;
            if (i >= text.size()) return std::string();
            std::size_t start = i;
            while (i < text.size() && text[i] != ' ') ++i;
            if (field == n) return CutShort(std::string(text.substr(start, i - start)));
        }
    }
    for (std::size_t field = 1;; ++field) {
        std::size_t end = text.find(delimiter, i);
        if (field == n) {
            std::size_t len = (end == std::string_view::npos) ? text.size() - i : end - i;
            return CutShort(std::string(text.substr(i, len)));
        }
        if (end == std::string_view::npos) return std::string();
        // After a final delimiter i equals text.size(); find and substr accept that, which gives
        // an empty last field.
        i = end + 1;
    }
}

// Runs are one separator for any delimiter, so the numbering can differ from NthWord: in ",a,,b"
// field 2 starts at position 5 here, while NthWord returns "a" for field 2.
std::size_t NthWordPos(std::size_t n, std::string_view text, char delimiter) {
    if (n == 0) n = 1;
    std::size_t i = 0, fields = 0, lastStart = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == delimiter) ++i;
        if (i >= text.size()) break;
        ++fields;
        if (fields == n) return i + 1;
        lastStart = i;
        while (i < text.size() && text[i] != delimiter) ++i;
    }
    // Reached when field n is missing: for n = 5, "ab cd" gives 4, the start of "cd", and "ab"
    // gives 3.
    if (fields <= 1) return text.size() + 1;
    return lastStart + 1;
}

std::string CutFirstField(std::string& text, char delimiter) {
    std::size_t p = text.find(delimiter);
    std::string first;
    if (p == std::string::npos) {
        // The swap empties text, so a caller that loops until text is empty comes to an end. "a"
        // and "a," both leave it empty, so a final empty field can't be told apart.
        first.swap(text);
        return first;
    }
    first = text.substr(0, p);
    text.erase(0, p + 1);
    return first;
}

std::vector<std::string> SplitLfLines(std::string_view text, std::size_t maxLength) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        // The CR goes before the length cut, so it doesn't take up one of the maxLength
        // characters.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line.substr(0, maxLength));
        start = end + 1;
    }
    return lines;
}

// ---- Codes and trimming ----------------------------------------------------

std::string RemoveColorCodes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '|' && i + 2 < text.size()) {
            std::int64_t v = 0;
            // The two characters follow TryStrToNum's rules, so "| 7" and "|$F" count as codes
            // just like "|07", while "|33" and "|-5" stay.
            if (TryStrToNum(text.substr(i + 1, 2), v) && v >= 0 && v <= 32) {
                i += 3;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

std::string RemovePipeCodes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '|') {
            // This may step past the end when a code is cut short; the loop condition then stops.
            i += 3;
            continue;
        }
        out.push_back(text[i++]);
        if (out.size() == kShortTextMax) break;
    }
    return out;
}

std::size_t VisibleLength(std::string_view text) {
    std::size_t removed = 0, i = 0;
    while (i < text.size()) {
        if (text[i] == '|') {
            // An incomplete code at the end counts in full, so "ab|0" has length 4, although
            // RemovePipeCodes would leave two characters of it.
            if (i + 2 >= text.size()) break;
            removed += 3;
            i += 3;
        } else {
            ++i;
        }
    }
    return text.size() - removed;
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
    if (find.empty()) return std::string(text);
    const std::size_t f = find.size();
    std::string out;
    out.reserve(text.size());
    if (replacement.find(find) != std::string_view::npos) {
        // Searching again from the start would never end.
        std::size_t i = 0;
        for (std::size_t k; (k = text.find(find, i)) != std::string_view::npos; i = k + f) {
            out.append(text, i, k - i);
            out.append(replacement);
        }
        out.append(text.substr(i));
        return out;
    }
    // The text is always out + reverse(rest). No occurrence lies inside out;
    // after a replacement the next first occurrence starts at most f-1 bytes
    // before it, so those bytes go back onto rest instead of rescanning
    // from the start. Each byte moved costs one compare of f bytes.
    std::string rest(text.rbegin(), text.rend());
    // Rewriting can grow without end, or exponentially ("ba" -> "aabb"):
    // past this many moves the rest is taken as it stands.
    std::size_t budget = 4000000 + 64 * text.size();
    while (!rest.empty()) {
        if (budget-- == 0) {
            out.append(rest.rbegin(), rest.rend());
            break;
        }
        out.push_back(rest.back());
        rest.pop_back();
        // Looking at the end of out is enough, as a new match must end with the byte just moved.
        if (out.size() < f || out.compare(out.size() - f, f, find.data(), f) != 0) continue;
        out.resize(out.size() - f);
        // rest is reversed, so what is appended last is read first: the tail of out comes before
        // the replacement. Removing "ab" from "aabb" leaves out = "a" after the first match; that
        // 'a' goes back, meets the last 'b', and the result is empty.
        rest.append(replacement.rbegin(), replacement.rend());
        const std::size_t back = out.size() < f - 1 ? out.size() : f - 1;
        rest.append(out.rbegin(), out.rbegin() + static_cast<std::ptrdiff_t>(back));
        out.resize(out.size() - back);
    }
    return out;
}

std::string TrimCharLeft(std::string_view text, char c) {
    std::size_t b = 0;
    while (b < text.size() && text[b] == c) ++b;
    return std::string(text.substr(b));
}

std::string TrimCharRight(std::string_view text, char c) {
    std::size_t e = text.size();
    while (e > 0 && text[e - 1] == c) --e;
    return std::string(text.substr(0, e));
}

// The temporary from TrimCharLeft lives until the whole expression ends, so the view passed on
// stays valid.
std::string TrimChar(std::string_view text, char c) { return TrimCharRight(TrimCharLeft(text, c), c); }

// ---- Truth expressions -----------------------------------------------------

bool EvalTruthExpr(TruthExpression& expr) {
    if (expr.empty()) return true;
    // The text is cut before it is wrapped, so its last term and the
    // closing parenthesis are never lost.
    std::string t = "(" + expr.substr(0, kShortTextMax) + ")";
    // Removing '&' makes the terms around it adjacent, which ReduceGroup takes as an and. The
    // added outer pair makes the loop run at least once: "!(^|%)^" goes from "(!(^|%)^)" to
    // "(!^^)" to "%", which is false.
    std::erase(t, '&');
    // Every round removes at least one parenthesis, so this ends. A ')' with
    // no '(' before it closes a group opened at the start; a '(' with no ')'
    // after it is closed at the end.
    while (t.find('(') != std::string::npos) {
        std::size_t close = t.find(')');
        std::size_t open;
        std::size_t groupBegin, groupEnd, cutEnd;
        if (close == std::string::npos) {
            open = t.rfind('(');
            groupBegin = open + 1;
            groupEnd = t.size();
            cutEnd = t.size();
        } else {
            // Searching backwards from the first ')' finds the innermost '(', so the piece between
            // holds no parentheses, as ReduceGroup requires. The test for 0 keeps close - 1 from
            // wrapping.
            open = close == 0 ? std::string::npos : t.rfind('(', close - 1);
            groupEnd = close;
            cutEnd = close + 1;
            groupBegin = open == std::string::npos ? 0 : open + 1;
        }
        std::size_t cutBegin = open == std::string::npos ? 0 : open;
        std::string group = t.substr(groupBegin, groupEnd - groupBegin);
        if (group.size() > kExprWorkMax) group.resize(kExprWorkMax);
        t.replace(cutBegin, cutEnd - cutBegin, ReduceGroup(group));
    }
    expr = t;
    // A '%' anywhere decides, so terms that other bytes kept apart are still and-ed, and a text
    // without any term is true.
    return t.find('%') == std::string::npos;
}

bool MatchKeywordExpr(std::string_view text, std::string_view expression) {
    if (expression.empty()) return false;
    if (expression.size() > kShortTextMax) expression = expression.substr(0, kShortTextMax);
    std::string out;
    out.reserve(kExprWorkMax);
    auto put = [&out](char c) {
        if (out.size() < kExprWorkMax) out.push_back(c);
    };
    std::string keyword;
    auto flush = [&]() {
        if (keyword.empty()) return;
        put(text.find(keyword) != std::string_view::npos ? '^' : '%');
        keyword.clear();
    };
    for (char c : expression) {
        // Blanks belong to the keyword: "new & old" looks for "new " and " old". '^' and '%' in
        // the expression are searched for as text and don't act as terms.
        if (c == '!' || c == '&' || c == '|' || c == '(' || c == ')') {
            flush();
            put(c);
        } else if (keyword.size() < kExprWorkMax) {
            keyword.push_back(c);  // a longer keyword is cut
        }
    }
    // The last keyword has no operator behind it to flush it. For "news&!sport" on "daily news",
    // out is now "^&!%", which evaluates to true.
    flush();
    return EvalTruthExpr(out);
}
