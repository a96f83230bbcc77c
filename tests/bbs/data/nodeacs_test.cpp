/*
 * Runs CheckNodeACS over a table of condition strings against one fixed node, and ErrorCodeText
 * over a table of codes and their texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "bbs/data/errortext.h"
#include "bbs/data/nodeacs.h"

namespace {

// The node every condition is tested against: number 12, level 50, and groups 3, 7 and 1. The
// level is a minimum, so S50 holds and S51 does not.
RecEchoNode Link() {
    RecEchoNode n{};
    n.Index = 12;
    n.AccessLevel = 50;
    n.Groups[0] = 3;
    n.Groups[4] = 7;
    for (int i = 0; i < 15; ++i)
        if (n.Groups[i] == 0) n.Groups[i] = 1;  // no group 0, so G0 is false
    // flags '@' (bit 0), A (bit 1) and F (bit 6); bit 27 is '[' and never a flag
    n.AccessFlags = (1u << 0) | (1u << 1) | (1u << 6) | (1u << 27);
    return n;
}

// Conditions that follow each other must all hold, with or without "&" or a blank between them:
// "S60G7" fails on the level although the group fits. "|" needs one side only, "!" turns the next
// condition round, and letters count in either case. For F, the bit is the character's code less
// 64, so A is bit 1; B is bit 2, which this node lacks.
TEST(CheckNodeACS, Conditions) {
    struct Case {
        const char* acs;
        bool expected;
    } cases[] = {
        {"", true},
        {"^", true},
        {"%", false},
        {"S50", true},
        {"S51", false},
        {"S20G7", true},
        {"S60|G7", true},
        {"S60G7", false},
        {"S20&G7", true},
        {"!G3", false},
        {"!G4", true},
        {"G0", false},
        {"fa", true},
        {"FA", true},
        {"FB", false},
        {"FF", true},  // the letter after F is the flag
        {"F@", true},
        {"F[", false},
        {"U12", true},
        {"u13", false},
        {"(S60|G3)&U12", true},
        {"(S60|G9)&U12", false},
        {"S60|G9", false},
        // blanks between conditions and operators change nothing
        {" S20", true},
        {"S20 ", true},
        {"S20 | G7", true},
        {"S60 | G9", false},
        {"S60 |G7", true},
        {"  ( S60 | G3 ) & !U13 ", true},
        {"! G3", false},
        {"S20 G9", false},
        {"FB | S20", true},
        {"FB | ! S60", true},
        {"U12 & ( FA | FB )", true},
    };
    RecEchoNode n = Link();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.acs + "\"");
        EXPECT_EQ(CheckNodeACS(n, c.acs), c.expected);
    }
}

// The code always follows the text in brackets, which keeps 103, 104 and 105 apart although they
// share their words. Codes without a text of their own, negative ones included, become "Runtime
// error".
TEST(ErrorCodeText, Texts) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "Normal (0)"},
        {2, "File not found (2)"},
        {3, "Path not found (3)"},
        {5, "Access denied (5)"},
        {100, "Disk read error (100)"},
        {101, "Disk write error (101)"},
        {102, "File not assigned (102)"},
        {103, "File not open (103)"},
        {104, "File not open (104)"},
        {105, "File not open (105)"},
        {123, "Invalid name (123)"},
        {215, "Math overflow (215)"},
        {216, "Corrupted memory (216)"},
        {1, "Runtime error (1)"},
        {217, "Runtime error (217)"},
        {-2, "Runtime error (-2)"},
        {-32768, "Runtime error (-32768)"},
    };
    // The table holds plain ints; all of them fit the 16-bit parameter, down to its lowest value,
    // -32768.
    for (const Case& c : cases) EXPECT_EQ(ErrorCodeText(static_cast<std::int16_t>(c.code)), c.text);
}

}  // namespace
