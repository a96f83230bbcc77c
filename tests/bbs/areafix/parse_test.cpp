/*
 * Feeds single strings to the two steps that turn message text into commands, with no files or
 * tree involved. ParseAreaFixLine decides whether a line is skipped, ends the request or holds a
 * command, and splits a command into an upper-case word and its options. ClassifyAreaFixWord then
 * takes such a word and yields the command and, for area commands, the tag.
 */
#include <gtest/gtest.h>

#include <string>

#include "bbs/areafix/areafix.h"

namespace {

// A comma takes precedence over a blank as the split point: "+ECHO.ONE R=5, D=3" keeps "R=5" in
// the word and leaves "D=3" as options. Without a comma the first blank splits. Options lose their
// outer blanks but keep inner ones, as in "ECHO | NET". A line that starts with a blank or comma
// is skipped, and three dashes end the request where two are a command.
TEST(AreaFixParse, Lines) {
    struct Case {
        std::string line;
        AreaFixLineKind kind;
        std::string word, options;
    } cases[] = {
        {"", AreaFixLineKind::Skip, "", ""},
        {"\x01MSGID: 2:250/10 1234", AreaFixLineKind::Skip, "", ""},
        {"SEEN-BY: 250/1", AreaFixLineKind::Skip, "", ""},
        {"--- tear line", AreaFixLineKind::End, "", ""},
        {"---", AreaFixLineKind::End, "", ""},
        {"+echo.one", AreaFixLineKind::Command, "+ECHO.ONE", ""},
        {"%list  echo | net ", AreaFixLineKind::Command, "%LIST", "ECHO | NET"},
        // An area command, a blank and R= with a number: the R= text is its options.
        {"+Echo.One R=10", AreaFixLineKind::Command, "+ECHO.ONE", "R=10"},
        // Two commands with a comma: the first, with the second as its options.
        {"+ECHO.ONE,+ECHO.TWO", AreaFixLineKind::Command, "+ECHO.ONE", "+ECHO.TWO"},
        {"+ECHO.ONE R=5, D=3", AreaFixLineKind::Command, "+ECHO.ONE R=5", "D=3"},
        {" +ECHO.ONE", AreaFixLineKind::Skip, "", ""},
        {", +ECHO.ONE", AreaFixLineKind::Skip, "", ""},
        {"%PWD newpass", AreaFixLineKind::Command, "%PWD", "NEWPASS"},
        {"%HELP%", AreaFixLineKind::Command, "%HELP%", ""},
        {"-- not a tear line", AreaFixLineKind::Command, "--", "NOT A TEAR LINE"},
    };
    for (const auto& c : cases) {
        const TAreaFixLine l = ParseAreaFixLine(c.line);
        EXPECT_EQ(l.Kind, c.kind) << c.line;
        EXPECT_EQ(l.Word, c.word) << c.line;
        EXPECT_EQ(l.Options, c.options) << c.line;
    }
}

// The word has 401 characters before the blank and is cut to 255, yet R=1 is still found, so the
// split must come before the cut.
TEST(AreaFixParse, LongWordIsCut) {
    const TAreaFixLine l = ParseAreaFixLine("+" + std::string(400, 'A') + " R=1");
    EXPECT_EQ(l.Word.size(), 255u);
    EXPECT_EQ(l.Options, "R=1");
    // With a comma a word may hold blanks: the cut leaves none at its end.
    const TAreaFixLine b = ParseAreaFixLine(std::string(254, 'B') + "  C,D");
    // The part before the comma is 254 letters, two blanks and a C, 257 characters in all. The cut
    // to 255 leaves one blank at the end, and removing it gives 254.
    EXPECT_EQ(b.Word, std::string(254, 'B'));
    EXPECT_EQ(b.Options, "D");
}

// A word that is not a known command falls through to Link with the text as its tag, so "%UNKNOWN"
// and "%" become tags and are left for the area lookup to refuse. A lone "+" gives Link with an
// empty tag. The fileFix flag alone turns "=FILES" from a rescan into a tag.
TEST(AreaFixParse, Words) {
    struct Case {
        std::string word;
        bool fileFix;
        AreaFixCommand command;
        std::string tag;
    } cases[] = {
        {"%ALL", false, AreaFixCommand::LinkAll, ""},
        {"%+ALL", true, AreaFixCommand::LinkAll, ""},
        {"%-ALL", false, AreaFixCommand::UnlinkAll, ""},
        {"%LIST", false, AreaFixCommand::List, ""},
        {"%LIST%", false, AreaFixCommand::List, ""},
        {"%LINKED", true, AreaFixCommand::Linked, ""},
        {"%UNLINKED", false, AreaFixCommand::Unlinked, ""},
        {"%HELP", true, AreaFixCommand::Help, ""},
        {"%PWD", false, AreaFixCommand::Password, ""},
        {"%COMPRESS", false, AreaFixCommand::Compress, ""},
        {"%RESCAN", false, AreaFixCommand::RescanAll, ""},
        {"-ECHO", false, AreaFixCommand::Unlink, "ECHO"},
        {"=ECHO", false, AreaFixCommand::RescanArea, "ECHO"},
        {"+ECHO", false, AreaFixCommand::Link, "ECHO"},
        {"ECHO", false, AreaFixCommand::Link, "ECHO"},
        {"%UNKNOWN", false, AreaFixCommand::Link, "%UNKNOWN"},
        {"+", false, AreaFixCommand::Link, ""},
        {"%", false, AreaFixCommand::Link, "%"},
        // FILEFIX has no archiver, no rescans: these are tags there.
        {"%COMPRESS", true, AreaFixCommand::Link, "%COMPRESS"},
        {"%RESCAN", true, AreaFixCommand::Link, "%RESCAN"},
        {"=FILES", true, AreaFixCommand::Link, "=FILES"},
        {"-FILES", true, AreaFixCommand::Unlink, "FILES"},
    };
    for (const auto& c : cases) {
        // The tag starts out filled so that the test notices if a command without a tag leaves the
        // caller's old value in place.
        std::string tag = "junk";
        EXPECT_EQ(ClassifyAreaFixWord(c.word, c.fileFix, tag), c.command) << c.word;
        EXPECT_EQ(tag, c.tag) << c.word;
    }
}

}  // namespace
