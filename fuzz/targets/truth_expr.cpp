// Truth expressions, keyword expressions and node access conditions.
//
// Any text must reduce in bounded work to a short result whose truth is
// what the call returns, and reducing that result again changes nothing.
// Beyond that, a well-formed expression (and a well-formed node access
// condition) is built from the input and its value compared with a plain
// recursive evaluation: "!" before a term, then "|" between neighbours,
// then adjacent terms and-ed.
#include <algorithm>
#include <cstring>
#include <string>

#include "bbs/data/nodeacs.h"
#include "fuzz/support/fuzz.h"
#include "lib/text/strings.h"

namespace {

// The input, read a byte at a time for choices.
class Bytes {
public:
    Bytes(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
    std::uint8_t Next() { return pos < size ? data[pos++] : 0; }
    bool Left() const { return pos < size; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

// A generated expression in two spellings: the text given to the code
// under test and the truth-expression form the reference reads.
struct Built {
    std::string text;
    bool value = false;
};

// Terms: "^", "%" or, for access conditions, one condition of the node.
class Generator {
public:
    Generator(Bytes& in, const RecEchoNode* node, std::size_t budget) : in(in), node(node), budget(budget) {}

    Built AndList(int depth) {
        Built a = OrList(depth);
        int n = in.Next() % 3;
        for (int i = 0; i < n && Room(4); ++i) {
            Built b = OrList(depth);
            a.text += (in.Next() & 1) ? "&" : "";
            a.text += b.text;
            a.value = a.value && b.value;
        }
        return a;
    }

private:
    bool Room(std::size_t n) const { return used + n <= budget; }

    Built OrList(int depth) {
        Built a = Unary(depth);
        int n = in.Next() % 3;
        for (int i = 0; i < n && Room(4); ++i) {
            Built b = Unary(depth);
            a.text += "|" + b.text;
            a.value = a.value || b.value;
        }
        return a;
    }

    Built Unary(int depth) {
        int nots = in.Next() % 4;
        if (!Room(static_cast<std::size_t>(nots) + 4)) nots = 0;
        Built a = Atom(depth);
        used += static_cast<std::size_t>(nots);
        a.text = std::string(static_cast<std::size_t>(nots), '!') + a.text;
        if (nots % 2) a.value = !a.value;
        return a;
    }

    Built Atom(int depth) {
        const std::uint8_t c = in.Next();
        if (depth < 4 && (c % 5) == 0 && Room(8)) {
            used += 2;
            Built inner = AndList(depth + 1);
            return Built{"(" + inner.text + ")", inner.value};
        }
        if (node && (c % 5) >= 3) return Condition();
        used += 1;
        return (c & 0x10) ? Built{"^", true} : Built{"%", false};
    }

    // S<level>, G<group>, F<flag letter>, U<index>, in either case, with a
    // blank now and then.
    Built Condition() {
        static const char kLetters[] = {'S', 'G', 'F', 'U'};
        const std::uint8_t pick = in.Next();
        char letter = kLetters[pick % 4];
        std::string value;
        bool holds = false;
        switch (letter) {
            case 'S': {
                int level = in.Next();
                value = std::to_string(level);
                holds = node->AccessLevel >= level;
                break;
            }
            case 'G': {
                int group = in.Next() % 20;
                value = std::to_string(group);
                std::uint16_t groups[15];
                std::memcpy(groups, node->Groups, sizeof groups);
                holds = std::find(std::begin(groups), std::end(groups), group) != std::end(groups);
                break;
            }
            case 'F': {
                char flag = static_cast<char>('@' + in.Next() % 27);
                value = std::string(1, flag);
                holds = (node->AccessFlags >> (flag - 64)) & 1u;
                break;
            }
            default: {
                int index = in.Next() % 8;
                value = std::to_string(index);
                holds = node->Index == index;
                break;
            }
        }
        std::string text(1, letter);
        if (pick & 0x40) text = LowerStr(text);
        if (pick & 0x80) text += ' ';
        text += value;
        // The reference form: one term for the whole condition.
        used += 1;
        return Built{text, holds};
    }

    Bytes& in;
    const RecEchoNode* node;
    std::size_t budget;
    std::size_t used = 0;
};

}  // namespace

void FuzzSetUp() {}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    seeds.Add("and-or", "^%|^");
    seeds.Add("groups", "(%|^)&!(^|%)");
    seeds.Add("negations", "!!!^");
    seeds.Add("unbalanced-open", "(((((");
    seeds.Add("unbalanced-close", "%)(^");
    seeds.Add("stray-close", "(%))");
    seeds.Add("long-group", std::string(80, '^') + "%");
    seeds.Add("long-text", std::string(600, '(') + "%" + std::string(600, ')'));
    seeds.Add("long-ands", std::string(1024, '&') + "%");
    seeds.Add("binary", std::string("\0\xff%", 3));
    seeds.Add("node-acs", std::string("S10&G5|FA!U3") + std::string(20, '\x07'));
    seeds.Add("node-acs-blanks", "s 10 & ( g 1 | f z ) & !u 0");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Any text: bounded, short, consistent and stable.
    TruthExpression expr = text;
    const bool result = EvalTruthExpr(expr);
    FUZZ_CHECK(expr.size() <= kShortTextMax + 2, "reduced to " + std::to_string(expr.size()) + " bytes");
    FUZZ_CHECK(result == (expr.find('%') == std::string::npos),
               "result and reduced text disagree: " + zfuzz::Show(expr));
    FUZZ_CHECK(expr.find('(') == std::string::npos, "a group is left: " + zfuzz::Show(expr));
    // A group is worked on in its first 80 characters, and what follows a
    // stray ")" is left as it stands; otherwise the result reduces to
    // itself.
    int depth = 0;
    bool balanced = true;
    for (char ch : text.substr(0, kShortTextMax)) {
        depth += ch == '(' ? 1 : ch == ')' ? -1 : 0;
        balanced = balanced && depth >= 0;
    }
    TruthExpression again = expr;
    if (balanced && expr.size() <= 80)
        FUZZ_CHECK(EvalTruthExpr(again) == result, "reducing the result again changes it: " + zfuzz::Show(expr));

    // Keywords: the text before the first newline is searched, the rest is the expression.
    const std::size_t nl = text.find('\n');
    const std::string haystack = nl == std::string::npos ? std::string() : text.substr(0, nl);
    const std::string keywords = nl == std::string::npos ? text : text.substr(nl + 1);
    (void)MatchKeywordExpr(haystack, keywords);

    // Node access conditions over a node made of the input's first bytes.
    RecEchoNode node{};
    std::memcpy(&node, data, std::min(size, sizeof node));
    (void)CheckNodeACS(node, text);

    // Well-formed expressions against the reference. A group is worked on
    // in 80 characters, so the whole expression stays below that.
    Bytes in(data, size);
    {
        Generator g(in, nullptr, 70);
        Built b = g.AndList(0);
        TruthExpression e = b.text;
        FUZZ_CHECK(EvalTruthExpr(e) == b.value,
                   "\"" + zfuzz::Show(b.text) + "\" should be " + (b.value ? "true" : "false"));
    }
    {
        // Conditions turn into one term each, so their text may run longer.
        Generator g(in, &node, 60);
        Built b = g.AndList(0);
        FUZZ_CHECK(CheckNodeACS(node, b.text) == b.value,
                   "condition \"" + zfuzz::Show(b.text) + "\" should be " + (b.value ? "true" : "false"));
    }
    return 0;
}
