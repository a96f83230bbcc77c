/*
 * Checks the text ThemeIniText builds from a theme record and the file WriteThemeIni leaves on
 * disk. Sample fills one record, giving the attributes within a box different values so that
 * swapped fields show. The golden file pins the whole text, while the other tests cut it up with
 * Lines and look for exact lines with Has.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataupdate/themeini.h"
#include "tests/dataupdate/step_fixture.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
        // EXPECT_NE does not stop the test, and npos + 2 would wrap to 1 and send the loop back to
        // the start of the text.
        if (end == std::string::npos) break;
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

RecTheme Sample() {
    RecTheme t{};
    t.Flags = 0;
    t.Description.SetClean("Blue sky");
    t.TextColor = 7;
    t.FillColor = 8;
    t.FillChar = 176;
    t.PassChar = 42;
    t.FileTagChar = 251;
    t.NewMsgChar = 43;
    t.NewVoteChar = 33;
    for (int i = 0; i < 10; ++i) t.Colors[i] = static_cast<std::uint8_t>(i * 3);
    // Replaces the 27 the loop stored (9 * 3); the test of values looks for "9 = 15".
    t.Colors[9] = 15;
    for (int b = 0; b < 4; ++b) {
        RecThemeBox& x = t.Boxes[b];
        x.Frame = static_cast<std::uint8_t>(b + 1);
        // Only the first box has a shadow, so both "Shadow = true" and "Shadow = false" occur in
        // the text.
        x.Attr1 = 10, x.Attr2 = 11, x.Attr3 = 12, x.Attr4 = 13, x.Shadow = b == 0 ? 1 : 0, x.ShadowAttr = 14;
        x.HeaderAttr = 15, x.HeaderType = 16, x.OKAttr = 17, x.TextAttr = 18;
        x.BarLow = 19, x.BarLowKey = 20, x.BarHigh = 21, x.BarHighKey = 22;
    }
    for (int b = 0; b < 5; ++b) {
        RecThemeBar& x = t.Bars[b];
        x.Size = static_cast<std::uint8_t>(30 + b), x.LowChar = 176, x.LowAttr = 8, x.HighChar = 219, x.HighAttr = 15;
        x.Format = 1, x.Y = 20, x.Active = b % 2 == 0 ? 1 : 0, x.X = 5;
    }
    return t;
}

TEST(ThemeIni, MatchesTheGoldenFile) {
    EXPECT_EQ(ThemeIniText(Sample()), ReadFileBytes(dutest::TestData("theme.ini")));
}

TEST(ThemeIni, FlagsGiveTheBooleans) {
    RecTheme t = Sample();
    auto none = Lines(ThemeIniText(t));
    for (const char* l : {"\tASCII\t\t= false", "\tANSI\t\t= false", "\tLightBarYN\t= false", "\tDefault = false"})
        EXPECT_TRUE(Has(none, l)) << l;
    // 15 sets the four lowest bits, which turns all four booleans on at once.
    t.Flags = 15;
    auto all = Lines(ThemeIniText(t));
    for (const char* l : {"\tASCII\t\t= true", "\tANSI\t\t= true", "\tLightBarYN\t= true", "\tDefault = true"})
        EXPECT_TRUE(Has(all, l)) << l;
}

TEST(ThemeIni, ValuesAndTheirOrder) {
    RecTheme t = Sample();
    // An empty description must still give its key, with the space after the equals sign.
    t.Description.SetClean("");
    auto lines = Lines(ThemeIniText(t));
    EXPECT_TRUE(Has(lines, "\tName\t= "));
    EXPECT_TRUE(Has(lines, "\t9 = 15"));
    EXPECT_TRUE(Has(lines, "\t0 = 0"));
    EXPECT_TRUE(Has(lines, "\tShadow\t\t= true"));
    EXPECT_TRUE(Has(lines, "\tShadow\t\t= false"));
    // HeaderType (byte 9) comes before HeaderAttr (byte 8).
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].rfind("\tHeaderType", 0) == 0) {
            EXPECT_EQ(lines[i], "\tHeaderType\t= 16");
            EXPECT_EQ(lines[i + 1], "\tHeaderAttr\t= 15");
        }
    EXPECT_EQ(lines.front(), "; Tavrin BBS Theme Definition");
    EXPECT_EQ(lines.back(), "\tHighChar\t= 219");
    // Counted from the end, the last section is its heading followed by ten lines, the last of
    // them HighChar.
    EXPECT_EQ(lines[lines.size() - 11], "[Bar_Viewer]");
}

TEST(ThemeIni, WritingReplacesAnOldFileWhole) {
    TempDir dir;
    // Long old content, so that writing over it without cutting the file would leave x bytes at
    // the end.
    ASSERT_TRUE(WriteFileBytes(dir / "theme.ini", std::string(100000, 'x')));
    ASSERT_EQ(WriteThemeIni(dir / "theme.ini", Sample()), 0);
    EXPECT_EQ(ReadFileBytes(dir / "theme.ini"), ThemeIniText(Sample()));
    EXPECT_FALSE(testsupport::FileExists(dir / "theme.ini.new"));
}

}  // namespace
