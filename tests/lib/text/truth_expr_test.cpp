#include "lib/text/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool Eval(std::string e) { return EvalTruthExpr(e); }

}  // namespace

TEST(TruthExpr, Table) {
    struct Case {
        const char* expr;
        bool result;
    };
    const Case cases[] = {
        {"^%", false},
        {"^|%", true},
        {"!%", true},
        {"^%|^", true},  // or binds before and
        {"(^%^%)|^", true},
        {"", true},
        {"^", true},
        {"%", false},
        {"!^", false},
        {"!!^", true},  // two negations cancel
        {"!!%", false},
        {"!!!^", false},
        {"^&^", true},
        {"^&%", false},
        {"%|%", false},
        {"%|%|^", true},
        {"!(^%)", true},
        {"!(^|%)", false},
        {"(^)(%)", false},
        {"((^))", true},
        {"^|(%|%)", true},
        {"(%|^)&(^|%)", true},
        {"(%|^)&!(^|%)", false},
        {"^x%", false},  // other characters keep their terms apart
        {"^|x", true},   // an operand that is no term: only the '|' goes
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.result) << '"' << c.expr << '"';
}

TEST(TruthExpr, ReducesTheArgumentInPlace) {
    std::string e = "(^|%)&!%";
    EXPECT_TRUE(EvalTruthExpr(e));
    EXPECT_EQ(e, "^");
    e = "^&%";
    EXPECT_FALSE(EvalTruthExpr(e));
    EXPECT_EQ(e, "%");
}

TEST(TruthExpr, HostileInputsEnd) {
    // Unbalanced parentheses, operators only, long runs: each must finish and
    // give a plain Boolean (the sanitizer build catches any stray access).
    const std::string hostile[] = {
        "(((((", ")))))", ")(", "(^", "^)", "%)(^", "((%)", "(%))", "!", "|", "&", "!!!!!",
        "||||^", "^||||", "(|)", "(!)", "()", std::string(1024, '!'), std::string(1024, '|'),
        std::string(1024, '('), std::string(1024, ')'), std::string(1024, '&') + "%",
        std::string(600, '(') + "%" + std::string(600, ')'), std::string(2000, '^'),
        std::string("\0\xff%", 3),
    };
    for (const std::string& h : hostile) {
        std::string e = h;
        (void)EvalTruthExpr(e);
        EXPECT_LE(e.size(), 257u);
    }
    EXPECT_TRUE(Eval(")))))"));
    EXPECT_FALSE(Eval("((%)"));   // a missing ')' closes at the end
    EXPECT_FALSE(Eval("(%))"));   // a stray ')' does not hide the false term
    EXPECT_TRUE(Eval(std::string(1024, '!')));
    // A short text keeps its last term; beyond 255 characters it is cut.
    EXPECT_FALSE(Eval(std::string(254, '&') + "%"));
    EXPECT_TRUE(Eval(std::string(255, '&') + "%"));
}

TEST(TruthExpr, LongGroupIsCutToItsWorkBuffer) {
    // A group keeps its first 80 characters: a false term after them is lost.
    std::string late(80, '^');
    late += "%";
    EXPECT_TRUE(Eval(late));
    std::string early = "%" + std::string(80, '^');
    EXPECT_FALSE(Eval(early));
    // The whole text is cut at 255 characters.
    std::string beyond = "(" + std::string(10, '^') + ")" + std::string(250, 'x') + "%";
    EXPECT_TRUE(Eval(beyond));
}

TEST(KeywordExpr, Table) {
    struct Case {
        const char* text;
        const char* expr;
        bool result;
    };
    const Case cases[] = {
        {"hello world", "hello&!bye", true},
        {"hello world", "bye|world", true},
        {"hello world", "Hello", false},
        {"hello world", "", false},
        {"hello world", "hello&world", true},
        {"hello world", "hello&bye", false},
        {"hello world", "!hello", false},
        {"hello world", "!!hello", true},
        {"hello world", "(bye|hello)&!(moon)", true},
        {"hello world", "(bye|moon)&hello", false},
        {"hello world", "lo wo", true},   // spaces belong to the keyword
        {"hello world", "hello |x", true},
        {"", "a", false},
        {"", "!a", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchKeywordExpr(c.text, c.expr), c.result) << c.text << " ~ " << c.expr;
}

TEST(KeywordExpr, HostileInputsEnd) {
    const std::string text = "FIDO echomail areas";
    const std::string hostile[] = {
        std::string(1024, '('), std::string(1024, ')'), std::string(1024, '!'),
        std::string(1024, '|'), std::string(1024, 'x'), "((((FIDO", "FIDO))))",
        std::string(300, '&') + "FIDO", "|", "!", "()", ")(FIDO",
    };
    for (const std::string& h : hostile) (void)MatchKeywordExpr(text, h);
    EXPECT_TRUE(MatchKeywordExpr(text, "((((FIDO"));
    EXPECT_FALSE(MatchKeywordExpr(text, "FIDO&(((nothing"));
    // A keyword longer than its buffer is cut to 80 characters before the search.
    std::string longKey = "FIDO" + std::string(76, ' ') + "tail";
    EXPECT_FALSE(MatchKeywordExpr("FIDO", longKey));
    EXPECT_TRUE(MatchKeywordExpr("FIDO" + std::string(76, ' '), longKey));
    // The output buffer keeps 80 characters: terms after it are lost.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "FIDO&";
    many += "nothing";
    EXPECT_TRUE(MatchKeywordExpr(text, many));
}

namespace {

// Independent reference: a recursive evaluator of well-formed expressions.
// and := or+ ; or := unary ('|' unary)* ; unary := '!'* primary ;
// primary := '^' | '%' | '(' and ')'.
struct Ref {
    const std::string& s;
    std::size_t i = 0;
    bool And() {
        bool v = true;
        while (i < s.size() && s[i] != ')') {
            if (s[i] == '&') {
                ++i;
                continue;
            }
            v = Or() && v;
        }
        return v;
    }
    bool Or() {
        bool v = Unary();
        while (i < s.size() && s[i] == '|') {
            ++i;
            v = Unary() || v;
        }
        return v;
    }
    bool Unary() {
        if (s[i] == '!') {
            ++i;
            return !Unary();
        }
        if (s[i] == '(') {
            ++i;
            bool v = And();
            ++i;  // ')'
            return v;
        }
        return s[i++] == '^';
    }
};

struct Gen {
    unsigned x;
    unsigned Next(unsigned n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    }
    std::string And(int depth) {
        std::string out;
        int n = 1 + static_cast<int>(Next(3));
        for (int k = 0; k < n; ++k) {
            if (k && Next(2)) out += "&";
            out += Or(depth);
        }
        return out;
    }
    std::string Or(int depth) {
        std::string out = Unary(depth);
        while (Next(3) == 0) out += "|" + Unary(depth);
        return out;
    }
    std::string Unary(int depth) {
        std::string bangs(Next(3), '!');
        if (depth > 0 && Next(3) == 0) return bangs + "(" + And(depth - 1) + ")";
        return bangs + (Next(2) ? "^" : "%");
    }
};

}  // namespace

TEST(TruthExpr, AgreesWithReferenceEvaluator) {
    Gen g{12345};
    int checked = 0;
    while (checked < 3000) {
        std::string e = g.And(3);
        if (e.size() > 78) continue;  // within the work buffer
        Ref ref{e};
        const bool expected = ref.And();
        std::string copy = e;
        ASSERT_EQ(EvalTruthExpr(copy), expected) << e;
        ++checked;
    }
}

TEST(TruthExpr, RandomBytesAlwaysEnd) {
    Gen g{777};
    const char alphabet[] = "^%!|&()x";
    for (int round = 0; round < 2000; ++round) {
        std::string e;
        std::size_t len = g.Next(400);
        for (std::size_t k = 0; k < len; ++k) e.push_back(alphabet[g.Next(8)]);
        std::string copy = e;
        (void)EvalTruthExpr(copy);
        (void)MatchKeywordExpr("x^%", e);
    }
}
