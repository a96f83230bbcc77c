/*
 * Turns one theme record into the text of a theme.ini and puts it on disk. The text grows in a
 * single string through chained calls that add one line each, with helpers for the box and bar
 * sections that repeat. Values come from the record where it has them; other keys get fixed or
 * empty values. The file is written only once the whole text exists, so building the text has no
 * effect on the disk.
 */
#include "dataupdate/themeini.h"

#include "dataupdate/datafile.h"
#include "lib/files/files.h"

namespace {

// Collects the text of the file. Each method adds one complete line with its CR LF and returns the
// object, so calls can be chained in the order the lines should appear.
class TIniText {
public:
    // Called without text it adds an empty line.
    TIniText& Line(const std::string& text = {}) {
        Text += text;
        Text += "\r\n";
        return *this;
    }
    // TAB key (tabs as given) "= " value
    TIniText& Number(const std::string& keyAndTabs, std::uint8_t value) {
        // to_string takes the byte as an integer, so a character field appears as its code: a
        // FillChar of 32 is written as 32, not as a blank.
        return Line("\t" + keyAndTabs + "= " + std::to_string(value));
    }
    // Writes the words true and false, not 1 and 0.
    TIniText& Bool(const std::string& keyAndTabs, bool value) {
        return Line("\t" + keyAndTabs + "= " + (value ? "true" : "false"));
    }
    std::string Text;
};

// The number is used as given, so the caller turns the index 0 to 3 into 1 to 4. Field1 of the box
// has no key and is left out.
void WriteThemeBox(TIniText& ini, int number, const RecThemeBox& b) {
    ini.Line().Line("[Box" + std::to_string(number) + "]").Line();
    // The tabs in the key strings line up the equals signs. A BarLow of 113 becomes a tab,
    // "BarLow", two tabs and "= 113".
    ini.Number("Frame\t\t", b.Frame)
        .Number("Attr1\t\t", b.Attr1)
        .Number("Attr2\t\t", b.Attr2)
        .Number("Attr3\t\t", b.Attr3)
        .Number("Attr4\t\t", b.Attr4)
        .Bool("Shadow\t\t", b.Shadow != 0)
        .Number("ShadowAttr\t", b.ShadowAttr)
        .Number("HeaderType\t", b.HeaderType)
        .Number("HeaderAttr\t", b.HeaderAttr)
        .Number("OKAttr\t\t", b.OKAttr)
        .Number("TextAttr\t", b.TextAttr)
        .Number("BarLow\t\t", b.BarLow)
        .Number("BarLowKey\t", b.BarLowKey)
        .Number("BarHigh\t\t", b.BarHigh)
        .Number("BarHighKey\t", b.BarHighKey);
}

// Puts the comment above the section header, with an empty line after each of them. The four
// reserved bytes of the bar are not written.
void WriteThemeBar(TIniText& ini, const std::string& section, const RecThemeBar& b, const std::string& comment) {
    ini.Line().Line("; " + comment).Line().Line("[" + section + "]").Line();
    ini.Bool("Active\t\t", b.Active != 0)
        .Number("Format\t\t", b.Format)
        .Number("Size\t\t", b.Size)
        .Number("X\t\t", b.X)
        .Number("Y\t\t", b.Y)
        .Number("LowAttr\t\t", b.LowAttr)
        .Number("LowChar\t\t", b.LowChar)
        .Number("HighAttr\t", b.HighAttr)
        .Number("HighChar\t", b.HighChar);
}

}  // namespace

// Depends on the record alone and cannot report an error. The old directories, FileName and the
// fields named only by offset are left out, so their values do not survive in theme.ini.
std::string ThemeIniText(const RecTheme& t) {
    TIniText ini;
    // The description becomes the Name key. Author, Group, Contact and three of the fallback keys
    // stay empty, and Order and the four input border keys get constants, because the record has
    // no values for them.
    ini.Line("; Tavrin BBS Theme Definition")
        .Line()
        .Line("; These files do not have to be edited with a text editor, they can be edited")
        .Line("; using the Configuration's Theme Editor")
        .Line()
        .Line("[Info]")
        .Line()
        .Line("\t; Theme author details")
        .Line()
        .Line("\tName\t= " + t.Description.Str())
        .Line("\tAuthor\t=")
        .Line("\tGroup\t=")
        .Line("\tContact\t=")
        .Line("\tOrder\t= 1")
        .Line()
        .Line("[Flags]")
        .Line()
        .Line("\t; Miscellaneous settings and flags")
        .Line()
        .Bool("ASCII\t\t", (t.Flags & kThemeAscii) != 0)
        .Bool("ANSI\t\t", (t.Flags & kThemeAnsi) != 0)
        .Bool("LightBarYN\t", (t.Flags & kThemeLightBar) != 0)
        .Line()
        .Number("FileTagChar\t", t.FileTagChar)
        .Number("NewMsgChar\t", t.NewMsgChar)
        .Number("NewVoteChar\t", t.NewVoteChar)
        .Line()
        .Line("[Fallback]")
        .Line()
        .Line("\t; Theme fallback associations: Specify theme directory as its named in root")
        .Line("\t; theme directory. Example: To fallback to theme in /tavrin/themes/mytheme")
        .Line("\t; specify \"mytheme\" (without quotes) as the fallback.")
        .Line()
        .Line("\t; If set to a theme directory name, Tavrin will attempt to load any prompts")
        .Line("\t; that are not defined in this theme from another theme, before ultimately")
        .Line("\t; loading the default prompt if no other is found.")
        .Line()
        .Line("\tPrompt = ")
        .Line()
        .Line("\t; If set to a theme directory, Tavrin will attempt to look at the theme for")
        .Line("\t; display files and template configurations, if they are not found as part")
        .Line("\t; of this theme.")
        .Line()
        .Line("\tText = ")
        .Line()
        .Line("\t; If set to a theme directory, Tavrin will attempt to look at the theme for")
        .Line("\t; menu files if the menu file is not found as part of this theme.")
        .Line()
        .Line("\tMenu = ")
        .Line()
        .Line("\t; If set to a theme directory, Tavrin will attempt to look at the theme for")
        .Line("\t; script files if the script file is not found as part of this theme.")
        .Line()
        .Line("\tScript = ")
        .Line()
        .Line("\t; If set to true Tavrin will fallback to the configured default theme if it")
        .Line("\t; can't find a file in this theme or the configured fallback theme(s) above")
        .Line()
        .Line(std::string("\tDefault = ") + ((t.Flags & kThemeDefault) != 0 ? "true" : "false"))
        .Line()
        .Line("[Input]")
        .Line()
        .Line("\t; User input settings. Characters are specified by their ASCII number and")
        .Line("\t; attributes are specified by DOS attribute number ( (fore + back) * 16 )")
        .Line()
        .Number("FillColor\t", t.FillColor)
        .Number("TextColor\t", t.TextColor)
        .Number("FillChar\t", t.FillChar)
        .Number("PassChar\t", t.PassChar)
        .Line()
        .Line("\t; Characters used to barrier input field (Set to 0 to disable one or both)")
        .Line()
        .Line("\tLeftChar\t= 0")
        .Line("\tLeftAttr\t= 14")
        .Line("\tRightChar\t= 0")
        .Line("\tRightAttr\t= 14")
        .Line()
        .Line("[Colors]")
        .Line()
        .Line("\t; Custom theme colors T# MCI code where # is 0-9 as defined below")
        .Line();
    // The keys are the digits 0 to 9, the same as the index into Colors; a third colour of 14
    // gives "2 = 14".
    for (int n = 0; n < 10; ++n) ini.Line("\t" + std::to_string(n) + " = " + std::to_string(t.Colors[n]));
    ini.Line().Line("; Theme box style attributes");
    // The record counts boxes from 0 and the sections from 1, so Boxes[3] is written as [Box4].
    for (int n = 0; n < 4; ++n) WriteThemeBox(ini, n + 1, t.Boxes[n]);
    ini.Line()
        .Line("; Percentage bar definitions: These are being depreciated and will")
        .Line("; eventually be moved into templates for each specific function");
    // The index ties each bar to its section, and the record itself does not say which bar is
    // which. Swapping two of these calls only moves sections, but swapping two indexes would give
    // a bar the settings of another.
    WriteThemeBar(ini, "Bar_Voting", t.Bars[0], "Bar used in voting booth results");
    WriteThemeBar(ini, "Bar_File", t.Bars[1], "Bar used in file listings");
    WriteThemeBar(ini, "Bar_Msg", t.Bars[2], "Bar used when reading a message");
    WriteThemeBar(ini, "Bar_Gallery", t.Bars[3], "Bar used in ANSI gallery");
    WriteThemeBar(ini, "Bar_Viewer", t.Bars[4], "Bar used in ANSI file viewer");
    return ini.Text;
}

// Returns IoOk only after the rename has gone through, so a caller can take 0 to mean that the
// file is in place.
std::uint16_t WriteThemeIni(const std::string& fileName, const RecTheme& theme) {
    const std::string text = ThemeIniText(theme);
    TTextReplacer out;
    // The calls run in order and stop at the first failure, so Commit, which renames the new file,
    // is not reached after a failed write. If no error code was recorded, IoWriteError stands in,
    // since a plain 0 would look like success.
    if (!out.Begin(fileName, fileName + ".new") || !out.Write(text) || !out.Commit())
        return LastIoError != 0 ? static_cast<std::uint16_t>(LastIoError) : IoWriteError;
    return IoOk;
}
