/*
 * Pins down the text helpers with tables of inputs and exact results, one group of functions per
 * test. Many cases sit on a boundary: the 255 bytes of a short text, the ends of the 64-bit range,
 * or empty and delimiter-only input. Functions that look alike are set side by side where they
 * differ, as with fields split by a space or by another character. ReplaceAll is also compared
 * with a plain restarting loop and run on long input.
 */
#include "lib/text/strings.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdint>
#include <string>
#include <vector>

TEST(Padding, CutsOrFills) {
    EXPECT_EQ(PadRight("abc", 5, '.'), "abc..");
    EXPECT_EQ(PadRight("abcdef", 3, '.'), "abc");
    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
    // A text that is too long loses its end even when padding goes on the left, so "12345" keeps
    // "123", not "345".
    EXPECT_EQ(PadLeft("12345", 3, '0'), "123");
    EXPECT_EQ(PadRight("x", 0, '.'), "");
    EXPECT_EQ(PadLeft("x", -4, '.'), "");
    // A length above a short text is a short text.
    EXPECT_EQ(PadRight("", 1000, '-').size(), 255u);
    EXPECT_EQ(RepeatChar('=', 4), "====");
    EXPECT_EQ(RepeatChar('=', 300).size(), 255u);
}

TEST(Case, AsciiOnly) {
    // The characters '@', '[', '`' and '{' are the direct neighbours of A to Z and a to z, so a
    // range that is one too wide would change them. The bytes above 0x7F must pass through
    // untouched.
    const std::string mixed = "Az\x80\x8E\xE1[`{@";
    EXPECT_EQ(UpperStr(mixed), "AZ\x80\x8E\xE1[`{@");
    EXPECT_EQ(LowerStr(mixed), "az\x80\x8E\xE1[`{@");
    EXPECT_EQ(LowerChar('Q'), 'q');
    EXPECT_EQ(LowerChar('\x8E'), '\x8E');
    // UpperStr keeps a long text whole; LowerStr is short.
    EXPECT_EQ(UpperStr(std::string(1000, 'a')), std::string(1000, 'A'));
    EXPECT_EQ(LowerStr(std::string(1000, 'A')), std::string(255, 'a'));
}

TEST(Characters, ArrayAndControlChars) {
    const char buf[6] = {'a', 'b', 0, 'c', 'd', 'e'};
    // Reading stops at the first NUL or at the given size, whichever comes first, so the bytes
    // after the NUL are ignored.
    EXPECT_EQ(CharArrayToStr(buf, 6), "ab");
    const char full[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(CharArrayToStr(full, 4), "wxyz");  // no NUL: exactly size bytes
    EXPECT_EQ(CharArrayToStr(full, 2), "wx");
    // Bytes below 0x20 are dropped, while 0x7F stays. The explicit length 9 covers the whole
    // literal.
    EXPECT_EQ(RemoveControlChars(std::string("a\tb\r\n\x1F\x7F c", 9)), "ab\x7F c");
}

TEST(Numbers, Formatting) {
    struct Case {
        std::int64_t v;
        const char* str;
        const char* pad2;
        const char* comma;
    };
    // ZeroPad2 pads and also cuts to two characters, so 123 gives "12" and INT64_MIN gives "-9".
    // INT64_MIN is worth a row because its magnitude does not fit in a signed 64-bit number, so
    // simply negating it would overflow.
    const Case cases[] = {
        {0, "0", "00", "0"},
        {5, "5", "05", "5"},
        {-5, "-5", "-5", "-5"},
        {123, "123", "12", "123"},
        {1234, "1234", "12", "1,234"},
        {1234567, "1234567", "12", "1,234,567"},
        {100000, "100000", "10", "100,000"},
        {INT64_MAX, "9223372036854775807", "92", "9,223,372,036,854,775,807"},
        {INT64_MIN, "-9223372036854775808", "-9", "-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumToStr(c.v), c.str);
        EXPECT_EQ(ZeroPad2(c.v), c.pad2) << c.v;
        EXPECT_EQ(NumToCommaStr(c.v), c.comma);
    }
    EXPECT_EQ(RealToStr(3.14159, 2), "3.14");
    EXPECT_EQ(RealToStr(2.4, 0), "2");
    // Rounding must carry into the whole part: 0.996 becomes 1.00, not 0.100 or 0.99.
    EXPECT_EQ(RealToStr(0.996, 2), "1.00");
    EXPECT_EQ(RealToStr(2.675, 1), "2.7");
    EXPECT_EQ(RealToStr(-0.5, 3), "-0.500");
    EXPECT_EQ(RealToStr(1234567.0, 1), "1234567.0");
    // Exactly the decimals asked for, however many (digits from Python's '.40f').
    EXPECT_EQ(RealToStr(1.0 / 3.0, 40), "0.3333333333333333148296162562473909929395");
    const std::string huge = RealToStr(-1e308, 255);
    // The length is one sign, 309 digits before the point, the point and 255 decimals: 1 + 309 + 1
    // + 255 = 566. The result is thus not held to the 255 bytes of a short text.
    EXPECT_EQ(huge.size(), 566u);
    EXPECT_EQ(huge.substr(0, 3), "-10");
    EXPECT_EQ(huge.substr(huge.size() - 256), "." + std::string(255, '0'));
    EXPECT_EQ(NumToHex(255, 8), "000000ff");
    EXPECT_EQ(NumToHex(0, 2), "00");
    EXPECT_EQ(NumToHex(0xABCDEF, 2), "abcdef");  // never loses digits
    EXPECT_EQ(Num64ToHex(0xFEDCBA9876543210ull, 16), "fedcba9876543210");
    EXPECT_EQ(Num64ToHex(1, 4), "0001");
}

TEST(Numbers, StrToNumForms) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // "$", "x" and "0x" introduce hexadecimal, "%" binary and "&" octal, so "%101" is 4 + 1 = 5
    // and "&17" is 8 + 7 = 15. Spaces around the number are dropped, a tab is not. Decimals must
    // fit the signed range, but hexadecimal may fill all 64 bits, so sixteen F digits give -1 and
    // a seventeenth digit is refused.
    const Case cases[] = {
        {" 42 ", 42},
        {"$1F", 31},
        {"12a", 0},
        {"", 0},
        {"   ", 0},
        {"-17", -17},
        {"+17", 17},
        {"x1f", 31},
        {"X1F", 31},
        {"0x10", 16},
        {"0X10", 16},
        {"%101", 5},
        {"&17", 15},
        {"-$10", -16},
        {"$", 0},
        {"-", 0},
        {"0x", 0},
        {"%102", 0},
        {"&8", 0},
        {"1 2", 0},
        {"\t5", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
        {"99999999999999999999", 0},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"$10000000000000000", 0},
        {"007", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(StrToNum(c.text), c.value) << '"' << c.text << '"';

    // Starting from 99 proves that a real 0 is written. The return value tells a valid "0" from
    // bad text, which StrToNum cannot do, as it gives 0 for both.
    std::int64_t v = 99;
    EXPECT_TRUE(TryStrToNum("0", v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(TryStrToNum("zz", v));
}

TEST(Numbers, HexToNum) {
    EXPECT_EQ(HexToNum("$ff"), 255u);
    // Reading ends at the first character that is no hex digit and keeps what came before, unlike
    // StrToNum, which turns "12a" into 0.
    EXPECT_EQ(HexToNum("1g"), 1u);
    EXPECT_EQ(HexToNum(""), 0u);
    EXPECT_EQ(HexToNum("$"), 0u);
    EXPECT_EQ(HexToNum("DeadBeef"), 0xDEADBEEFu);
    EXPECT_EQ(HexToNum("ffffffffffffffff"), UINT64_MAX);
}

TEST(Fields, CountWords) {
    struct Case {
        const char* text;
        char delim;
        std::size_t count;
    };
    // A run of spaces separates once and spaces at the ends do not count. With another delimiter
    // each occurrence separates, so "a,,b" has three fields and "," has two empty ones. An empty
    // text has none either way.
    const Case cases[] = {
        {"  a  b ", ' ', 2}, {"a,,b", ',', 3}, {"", ' ', 0},  {"", ',', 0},   {"    ", ' ', 0},
        {"abc", ' ', 1},     {"abc", ',', 1},  {",", ',', 2}, {" , ", ',', 2}, {"a b c", ' ', 3},
    };
    for (const Case& c : cases) EXPECT_EQ(CountWords(c.text, c.delim), c.count) << '"' << c.text << '"';
}

TEST(Fields, NthWord) {
    struct Case {
        std::size_t n;
        const char* text;
        char delim;
        const char* field;
    };
    // Field 0 is treated as field 1, and a field past the end is empty. An empty result can
    // therefore also mean a field that exists but is empty, as with field 2 of "a,,b".
    const Case cases[] = {
        {2, "a  b", ' ', "b"},       {2, "a,,b", ',', ""},      {5, "a b", ' ', ""},
        {0, "first second", ' ', "first"}, {1, "  lead", ' ', "lead"}, {3, "a,,b", ',', "b"},
        {1, ",x", ',', ""},          {2, "a b ", ' ', "b"},     {3, "a b ", ' ', ""},
        {4, "a,,b", ',', ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NthWord(c.n, c.text, c.delim), c.field) << c.n << " of \"" << c.text << '"';
    EXPECT_EQ(NthWord(1, std::string(300, 'x'), ' ').size(), 255u);
}

TEST(Fields, NthWordPos) {
    struct Case {
        std::size_t n;
        const char* text;
        char delim;
        std::size_t pos;
    };
    // Positions count from 1. Runs of any delimiter are skipped here, so word 2 of ",,a,,b" is at
    // 6, although NthWord sees empty fields between commas. Asking past the last word has two
    // outcomes: "ab cd" gives 4, where its last word starts, but "ab" gives 3, one past its end.
    const Case cases[] = {
        {3, "ab cd", ' ', 4}, {2, "ab", ' ', 3},     {1, "ab cd", ' ', 1}, {2, "ab cd", ' ', 4},
        {2, "  ab   cd", ' ', 8}, {2, ",,a,,b", ',', 6}, {9, "a b c", ' ', 5}, {1, "", ' ', 1},
        {1, "   ", ' ', 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NthWordPos(c.n, c.text, c.delim), c.pos) << c.n << " of \"" << c.text << '"';
}

TEST(Fields, CutFirstField) {
    std::string s = "one two  three";
    EXPECT_EQ(CutFirstField(s, ' '), "one");
    EXPECT_EQ(s, "two  three");
    EXPECT_EQ(CutFirstField(s, ' '), "two");
    // A cut removes a single delimiter, so the second of two spaces stays at the front of the rest
    // and the next call returns an empty field before "three" is reached.
    EXPECT_EQ(CutFirstField(s, ' '), "");
    EXPECT_EQ(s, "three");
    EXPECT_EQ(CutFirstField(s, ' '), "three");
    EXPECT_EQ(s, "");
    EXPECT_EQ(CutFirstField(s, ' '), "");
}

TEST(Codes, ColourAndPipeCodes) {
    struct Case {
        const char* text;
        const char* colourless;
        const char* pipeless;
        std::size_t visible;
    };
    // RemoveColorCodes drops a '|' and two characters when those read as a number in range: 32
    // goes, 33 and -1 stay. RemovePipeCodes drops them whatever they are, even when the text ends
    // early. VisibleLength skips complete codes but counts an incomplete one.
    const Case cases[] = {
        {"|07Hi|99", "Hi|99", "Hi", 2},
        {"|07Hi|9", "Hi|9", "Hi", 4},  // "|9" has one character after it: counted
        {"|32x|33y", "x|33y", "xy", 2},
        {"|00|1F", "|1F", "", 0},   // "1F" is no number
        {"||07", "|", "7", 1},       // the first '|' is kept, the second starts a code
        {"a|", "a|", "a", 2},
        {"|$1z", "z", "z", 1},      // the number forms of StrToNum
        {"", "", "", 0},
        {"|-1a", "|-1a", "a", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoveColorCodes(c.text), c.colourless) << c.text;
        EXPECT_EQ(RemovePipeCodes(c.text), c.pipeless) << c.text;
        EXPECT_EQ(VisibleLength(c.text), c.visible) << c.text;
    }
}

TEST(Replace, RestartsFromTheBeginning) {
    struct Case {
        const char* text;
        const char* find;
        const char* repl;
        const char* result;
    };
    // The search starts over after each replacement, so matches formed by earlier ones are
    // replaced too. "aaaab" shrinks through "aaab", "aab" and "ab" to "b", and "aabb" goes through
    // "abab", "baab" and "baba" to "bbaa". An empty search text changes nothing.
    const Case cases[] = {
        {"aab", "ab", "b", "b"},
        {"aaaab", "ab", "b", "b"},
        {"hello world", "o", "0", "hell0 w0rld"},
        {"abc", "", "x", "abc"},
        {"abc", "abc", "", ""},
        {"xAAy", "AA", "A", "xAy"},
        {"a\r\nb\r\nc", "\r\n", "\r", "a\rb\rc"},
        {"aabb", "ab", "ba", "bbaa"},       // the new occurrence lies before the last one
        {"xabcbc", "abc", "a", "xa"},
        // The replacement holds what is searched for: each one once, so it ends.
        {"aXa", "a", "aa", "aaXaa"},
        {"ab", "b", "bb", "abb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAll(c.text, c.find, c.repl), c.result) << c.text << " / " << c.find;
}

TEST(Replace, MatchesNaiveRestartingSearch) {
    // The plain restart-at-0 loop is the oracle for a batch of small texts.
    const char* finds[] = {"ab", "aba", "aa", "b", "bab"};
    const char* repls[] = {"", "a", "b", "ba", "bba", "x"};
    for (int seed = 0; seed < 300; ++seed) {
        std::string text;
        unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
        for (int i = 0; i < 12; ++i) {
            // A small fixed generator gives the same texts on each run. The upper bits are used
            // because the low bits of such a generator repeat after a short period.
            x = x * 1103515245u + 12345u;
            text.push_back("abx"[(x >> 16) % 3]);
        }
        for (const char* f : finds)
            for (const char* r : repls) {
                // The loop below would never end for these pairs, since each replacement puts back
                // what is searched for.
                if (std::string(r).find(f) != std::string::npos) continue;
                std::string s = text;
                for (std::size_t p; (p = s.find(f)) != std::string::npos;) s.replace(p, std::string(f).size(), r);
                ASSERT_EQ(ReplaceAll(text, f, r), s) << text << " / " << f << " -> " << r;
            }
    }
}

TEST(Replace, LongTextStaysFast) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "line\r\n";
    std::string out = ReplaceAll(text, "\r\n", "\n");
    // Each line shrinks from 6 bytes to 5. With 200000 matches, really searching from the start
    // after each one would take time quadratic in the length.
    EXPECT_EQ(out.size(), 200000u * 5);
    EXPECT_EQ(out.substr(0, 10), "line\nline\n");
}

TEST(Replace, ARewriteThatGrowsAtTheJoinStaysBounded) {
    // Each "ba" turns into "aabb", which makes a new "ba" one place to the
    // left: the restarting loop would double the text at every step.
    for (std::size_t n : {200u, 20000u}) {
        const std::string text = std::string(n, 'b') + "a";
        const auto start = std::chrono::steady_clock::now();
        // "bba" becomes "baabb" and then "aabbabb": each b to the left is met by more a's than the
        // one before. No full result is compared, as it would be too large to build; time, size
        // and the ending are checked instead.
        const std::string out = ReplaceAll(text, "ba", "aabb");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 5.0) << n;
        EXPECT_LT(out.size(), 64 * 1024 * 1024u) << n;
        // The part that was rewritten is the loop's own: a's before b's.
        EXPECT_EQ(out.substr(out.size() - 2), "bb") << n;
    }
}

TEST(Trim, Characters) {
    EXPECT_EQ(TrimCharLeft("..a.b..", '.'), "a.b..");
    EXPECT_EQ(TrimCharRight("..a.b..", '.'), "..a.b");
    EXPECT_EQ(TrimChar("..a.b..", '.'), "a.b");
    // A text made up of the trimmed character alone becomes empty, so the trims from both ends
    // must not run past each other.
    EXPECT_EQ(TrimChar("....", '.'), "");
    EXPECT_EQ(TrimChar("", ' '), "");
    EXPECT_EQ(TrimChar("  x y  ", ' '), "x y");
}

TEST(ParseDecimalWord, DigitsOnlyUpTo65535) {
    struct Case {
        const char* text;
        bool ok;
        std::uint16_t value;  // 7 stays when refused
    };
    // The limit is five characters as well as 65535: "00042" is accepted, but "000001" is refused
    // although its value is 1. Signs, spaces and prefixes that StrToNum accepts are refused here.
    const Case cases[] = {{"0", true, 0},       {"65535", true, 65535}, {"00042", true, 42}, {"65536", false, 7},
                          {"000001", false, 7}, {"", false, 7},         {" 1", false, 7},    {"1 ", false, 7},
                          {"+1", false, 7},     {"-1", false, 7},       {"$1", false, 7},    {"1a", false, 7}};
    for (const Case& c : cases) {
        // Set again for each case, so that a refused text can be seen to leave the output variable
        // alone.
        std::uint16_t v = 7;
        EXPECT_EQ(ParseDecimalWord(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(SplitLfLines, LfEndsALineAndACrBeforeItGoes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitLfLines("", 255), V{});
    EXPECT_EQ(SplitLfLines("a\r\nb\nc", 255), (V{"a", "b", "c"}));
    // A final LF ends its line without starting another, so two LFs after "a" give one empty line,
    // not two.
    EXPECT_EQ(SplitLfLines("a\n\n", 255), (V{"a", ""}));
    // A CR elsewhere is text; a line is cut after its CR is dropped.
    EXPECT_EQ(SplitLfLines("a\rb\r\n", 255), (V{"a\rb"}));
    // The second argument is the longest line kept. "abcd" with its CR has five bytes, yet it
    // comes through whole at a limit of 4 because the CR goes first; "abcdef" loses its last two.
    EXPECT_EQ(SplitLfLines("abcd\r\nabcdef\n", 4), (V{"abcd", "abcd"}));
}
