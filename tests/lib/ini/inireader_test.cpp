#include "lib/ini/inireader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/platform/ioresult.h"
#include "tests/support/tempdir.h"

using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Mixed line ends on purpose: CR LF, LF and a lone CR all end a line.
const std::string kIni =
    "; keldo settings\r\n"
    "[General]\r\n"
    "logfile=keldo.log\r\n"
    "path=a\n"
    "path=b\r\n"
    "noequals line\r\n"
    "key = a=b\r\n"
    "  spaced  =   Value With Spaces   \r\n"
    "\x02" "ctlkey=v\x01w\r\n"
    "long=" + std::string(260, 'x') + "hidden=1\r\n"
    "TrueA=true\r"
    "TrueB=TRUE \r\n"
    "TrueC=1\r\n"
    "FalseA=yes\r\n"
    "FalseB=on\r\n"
    "FalseC=TRUE1234\r\n"
    "num1=abc\r\n"
    "num2=$10\r\n"
    "num3=-42\r\n"
    "big=500\r\n"
    "x [OTHER] y\r\n"
    "later=here\r\n"
    "; [Comment]\r\n"
    "k=comment\r\n"
    "\r\n"
    "   [Third]\r\n"
    "only=3\r\n"
    "path=c\r\n";

struct IniFile {
    TempDir dir;
    std::string name = dir / "keldo.ini";
    IniFile() { EXPECT_TRUE(WriteFileBytes(name, kIni)); }
};

}  // namespace

TEST(IniReader, MatchingRules) {
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"General", "log", "keldo.log"},      // a key matches by prefix
        {"general", "LOGFILE", "keldo.log"},  // case-insensitive
        {"General", "path", "a"},             // the first match wins
        {"General", "noequals", "<def>"},     // a line without "=" is passed over
        {"General", "key", "a=b"},            // after the first "=", trimmed
        {"General", "spaced", "Value With Spaces"},
        {"General", "ctlkey", "v\x01w"},      // control characters ignored for matching only
        {"General", "long", std::string(250, 'x')},
        {"General", "hidden", "<def>"},       // beyond 255 characters a line is cut
        {"General", "later", "here"},         // a header inside a line does not end the section
        {"Other", "later", "here"},           // ... but starts one
        {"Other", "logfile", "<def>"},
        {"General", "only", "<def>"},         // a later section's key is not found
        {"Third", "only", "3"},               // an indented header counts
        {"Third", "path", "c"},
        {"Comment", "k", "<def>"},            // a commented header is no header
        {"Missing", "logfile", "<def>"},
        {"General", "", "keldo.log"},         // an empty key matches the first key line
    };
    IniFile f;
    TIniReader ini(f.name);
    ASSERT_TRUE(ini.Opened());
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected) << c.section << "/" << c.key;
}

TEST(IniReader, NumbersAndBooleans) {
    IniFile f;
    TIniReader ini(f.name);
    struct IntCase {
        const char* key;
        std::int32_t def, expected;
    };
    for (const IntCase& c : std::vector<IntCase>{{"num1", 7, 0}, {"missing", 7, 7}, {"num2", 7, 16}, {"num3", 7, -42}})
        EXPECT_EQ(ini.ReadInteger("General", c.key, c.def), c.expected) << c.key;

    struct RangeCase {
        const char* key;
        std::int32_t def, min, max, expected;
    };
    for (const RangeCase& c : std::vector<RangeCase>{{"big", 0, 10, 100, 100},
                                                     {"num3", 0, -10, 10, -10},
                                                     {"missing", 5, 10, 20, 10},
                                                     {"num2", 0, 10, 20, 16}})
        EXPECT_EQ(ini.ReadIntegerRange("General", c.key, c.def, c.min, c.max), c.expected) << c.key;

    struct BoolCase {
        const char* key;
        bool def, expected;
    };
    for (const BoolCase& c : std::vector<BoolCase>{{"TrueA", false, true},
                                                   {"TrueB", false, true},
                                                   {"TrueC", false, true},
                                                   {"FalseA", true, false},
                                                   {"FalseB", true, false},
                                                   {"FalseC", true, false},
                                                   {"missing", true, true},
                                                   {"missing", false, false}})
        EXPECT_EQ(ini.ReadBoolean("General", c.key, c.def), c.expected) << c.key << c.def;
}

TEST(IniReader, SequentialModeReturnsSuccessiveLines) {
    IniFile f;
    TIniReader ini(f.name);
    ini.SetSequential(true);
    EXPECT_TRUE(ini.Sequential());
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i) got.push_back(ini.ReadString("General", "path", "<def>"));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "<def>"}));
    // The search that gave the default read the next header, so going on
    // without rewinding reads the next section's lines.
    EXPECT_EQ(ini.ReadString("General", "path", "<def>"), "c");

    // Switching the mode on again rewinds.
    ini.SetSequential(true);
    EXPECT_EQ(ini.ReadString("General", "path", "<def>"), "a");
    // A new section is searched from where the last lookup stopped, not from the top.
    EXPECT_EQ(ini.ReadString("Third", "path", "<def>"), "c");
    EXPECT_EQ(ini.ReadString("General", "logfile", "<def>"), "<def>");

    ini.SetSequential(false);
    EXPECT_FALSE(ini.Sequential());
    EXPECT_EQ(ini.ReadString("General", "path", "<def>"), "a");
    EXPECT_EQ(ini.ReadString("General", "path", "<def>"), "a");
}

TEST(IniReader, MissingFileGivesDefaults) {
    TempDir dir;
    LastIoError = 0;
    TIniReader ini(dir / "none.ini");
    EXPECT_FALSE(ini.Opened());
    EXPECT_EQ(LastIoError, 2u);
    EXPECT_EQ(ini.ReadString("General", "logfile", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("General", "maxlogsize", 512), 512);
    EXPECT_EQ(ini.ReadIntegerRange("General", "loglevel", 9, 1, 3), 3);
    EXPECT_TRUE(ini.ReadBoolean("General", "logcache", true));
    ini.SetSequential(true);
    EXPECT_EQ(ini.ReadString("General", "forward", ""), "");
}

TEST(IniReader, FoundRegardlessOfCaseAndReadsEmptyFile) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "Keldo.INI", "[GENERAL]\r\nloglevel=3\r\n"));
    LastIoError = 99;
    TIniReader ini(dir / "keldo.ini");
    EXPECT_TRUE(ini.Opened());
    EXPECT_EQ(LastIoError, 0u);
    EXPECT_EQ(ini.ReadInteger("General", "loglevel", 1), 3);

    ASSERT_TRUE(WriteFileBytes(dir / "empty.ini", ""));
    TIniReader empty(dir / "empty.ini");
    EXPECT_TRUE(empty.Opened());
    EXPECT_EQ(empty.ReadString("General", "x", "d"), "d");
}
