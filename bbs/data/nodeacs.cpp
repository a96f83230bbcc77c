/*
 * Rewrites an access condition as a string of truth values and operators, which EvalTruthExpr then
 * decides. CheckNodeACS scans the text once, gathers a letter and its value, and puts '^' for a
 * true condition or '%' for a false one in their place. For a node of level 60 without group 3,
 * "S50&G3" becomes "^&%".
 */
#include "bbs/data/nodeacs.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/text/strings.h"

namespace {

bool IsOperator(char c) {
    return c == '!' || c == '^' || c == '|' || c == '%' || c == '&' || c == '(' || c == ')';
}

bool IsConditionLetter(char c) { return c == 'F' || c == 'G' || c == 'S' || c == 'U'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool TestCondition(const RecEchoNode& node, char letter, const std::string& value) {
    switch (letter) {
        case 'F': {
            if (value.empty()) return false;
            // Only the first character counts: '@' is 64 and tests bit 0, 'B' tests bit 2.
            unsigned char c = static_cast<unsigned char>(value[0]);
            if (c < 64 || c > 'Z') return false;
            return (node.AccessFlags >> (c - 64)) & 1u;
        }
        case 'G': {
            std::int64_t n = StrToNum(value);
            // by index: a reference into the packed record would be misaligned
            for (std::size_t i = 0; i < sizeof(node.Groups) / sizeof(std::uint16_t); ++i)
                if (node.Groups[i] == n) return true;
            return false;
        }
        case 'S': return node.AccessLevel >= StrToNum(value);
        case 'U': return node.Index == StrToNum(value);
        default: return false;
    }
}

}  // namespace

bool CheckNodeACS(const RecEchoNode& node, std::string_view acs) {
    std::string text = UpperStr(acs);
    TruthExpression expr;
    std::string value;
    bool pending = false;
    // False between a condition letter and its value, where F, G, S or U is taken as the value: in
    // "FG&S20" the G is the flag to test.
    bool letterExpected = true;
    char letter = '\0';

    auto evaluate = [&] {
        expr += TestCondition(node, letter, value) ? '^' : '%';
        value.clear();
        pending = false;
        letterExpected = true;
    };

    for (char c : text) {
        // A blank would otherwise become a value of its own and turn the
        // condition around it into a different test.
        if (IsBlank(c)) continue;
        if (IsOperator(c)) {
            if (pending) evaluate();
            expr += c;
        } else if (IsConditionLetter(c) && (letterExpected || pending)) {
            if (pending) evaluate();
            letter = c;
            letterExpected = false;
        } else {
            value += c;
            pending = true;
        }
    }
    // The last condition has no operator behind it to trigger its test.
    if (pending) evaluate();
    return EvalTruthExpr(expr);
}
