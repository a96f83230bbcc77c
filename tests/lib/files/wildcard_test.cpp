/*
 * Checks WildcardMatch in three ways: against a table of fixed answers, against a simple recursive
 * matcher, and against the clock. The table covers the special rule for a trailing ".*", which the
 * recursive matcher does not know, so the comparison of the two uses only patterns without a dot.
 * The timed case guards against a matcher whose work explodes with the number of stars.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lib/files/files.h"

namespace {

// A plain recursive matcher: the oracle for '*' and '?' without the DOS rule.
bool Oracle(const std::string& p, std::size_t i, const std::string& n, std::size_t j) {
    if (i == p.size()) return j == n.size();
    // A star either stands for nothing (move on in the pattern) or takes one more character and
    // stays in force.
    if (p[i] == '*') return Oracle(p, i + 1, n, j) || (j < n.size() && Oracle(p, i, n, j + 1));
    // Must come after the star case: a star at the end of the pattern may still match an empty
    // rest.
    if (j == n.size()) return false;
    return (p[i] == '?' || p[i] == n[j]) && Oracle(p, i + 1, n, j + 1);
}

}  // namespace

TEST(WildcardMatch, Table) {
    // One call and its expected answer. A trailing ".*" also accepts a name without a dot, so
    // "ab.*" matches "ab" but not "abc".
    struct Case {
        const char* pattern;
        const char* name;
        bool ignoreCase;
        bool want;
    } cases[] = {
        {"*.PKT", "0001ABCD.PKT", false, true},
        {"*.PKT", "A.PKTX", false, false},
        {"*a", "aa", false, true},
        {"*.*", "file", false, true},  // a name without a dot
        {"*.*", "file.txt", false, true},
        {"a*", "a", false, true},
        {"??", "a", false, false},
        {"*.tic", "AB.TIC", true, true},
        {"*.tic", "AB.TIC", false, false},
        // Answers the old matcher got wrong.
        {"*a*", "b", false, false},
        {"*_*", "ABC.ZIP", false, false},
        {"*?", "ab", false, true},
        {"*?", "", false, false},
        // Equality, "*" and the empty texts.
        {"", "", false, true},
        {"abc", "abc", false, true},
        {"*", "", false, true},
        {"**", "anything", false, true},
        {"", "x", false, false},
        {"x", "", false, false},
        {"?", "", false, false},
        // The trailing ".*" rule stays with the base name.
        {"ab.*", "ab", false, true},
        {"ab.*", "abc", false, false},
        {"ab.*", "ab.c", false, true},
        {"*.*", ".profile", false, true},
        {"a?.*", "a.", false, false},
        {"0001*.S??", "0001abcd.su0", true, true},
        {"0001*.S??", "0001abcd.pkt", true, false},
        {"*.S?", "x.SU", false, true},
        {"F*LE", "FILE", false, true},
        {"F*LE", "FILES", false, false},
        {"a*b*c", "aXbYbZc", false, true},
        {"a*b*c", "aXbYbZ", false, false},
        {"*1*", "010", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name, c.ignoreCase), c.want)
            << "'" << c.pattern << "' vs '" << c.name << "' ic=" << c.ignoreCase;
}

TEST(WildcardMatch, AgreesWithPlainMatchingWhereTheDosRuleDoesNotApply) {
    // 11 patterns against 11 names, 121 pairs. The upper-case X in aXa must be matched by a
    // wildcard, since case counts here.
    const char* patterns[] = {"*", "?", "a*", "*a", "*a*", "a?b", "*?*", "??*", "*ab*ba*", "a*a*a", "?*?"};
    const char* names[] = {"a", "b", "ab", "ba", "aab", "abba", "abab", "aaa", "abcba", "xyz", "aXa"};
    for (const char* p : patterns)
        for (const char* n : names)
            EXPECT_EQ(WildcardMatch(p, n, false), Oracle(p, 0, n, 0)) << p << " vs " << n;
}

TEST(WildcardMatch, ManyStarsStayFast) {
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "*a";
    // The name holds no b, so the match must fail, and a matcher that tries every way of sharing
    // 5000 letters among the stars would practically never finish.
    pattern += "*b";
    std::string name(5000, 'a');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WildcardMatch(pattern, name, true));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A generous limit: it is meant to catch explosive growth, not a slow machine.
    EXPECT_LT(ms, 1000);
}
