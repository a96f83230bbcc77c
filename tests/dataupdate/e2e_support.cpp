#include "tests/dataupdate/e2e_support.h"

#include "lib/platform/process.h"
#include "tests/support/tempdir.h"

namespace dutest {

std::string DataUpdatePath() { return testsupport::BuildDir() + "/dataupdate/dataupdate"; }

RunResult RunDataUpdate(const std::string& dir, const std::vector<std::string>& args, const std::string& fault) {
    // The output goes beside the tree, so that the tree holds only what the
    // program left.
    std::string trimmed = dir;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::string out = trimmed + ".dataupdate.out";
    std::string cmd = "(unset tavrinbbs ZBL_FAULT; TZ=UTC ZBL_FIXED_TIME=" + std::to_string(kFixedNow);
    if (!fault.empty()) cmd += " ZBL_FAULT=" + ShellQuote(fault);
    cmd += " " + ShellQuote(DataUpdatePath());
    for (const std::string& a : args) cmd += " " + ShellQuote(a);
    cmd += ") >" + ShellQuote(out) + " 2>&1";
    ChildOptions options;
    options.WorkDir = dir;
    RunResult r;
    r.ExitCode = RunChildShell(cmd, options);
    r.Stdout = testsupport::ReadFileBytes(out);
    RunChildShell("rm -f " + ShellQuote(out), ChildOptions{});
    return r;
}

void FillSampleTree(testsupport::OldTree& tree) {
    using testsupport::OldGroup;
    // 12/31/99 and 06/15/20 as the users' date texts; a DOS stamp of
    // 2019-11-02 10:20:30 for the last call.
    const std::uint32_t lastOn = (39u << 25) | (11u << 21) | (2u << 16) | (10u << 11) | (20u << 5) | 15u;
    auto& a = tree.AddUser(10, "Sysop", "Secret1");
    a.RealName = "Sam Sysop";
    a.FirstDate = "12/31/99";
    a.SecondDate = "06/15/20";
    a.LastOnDos = lastOn;
    a.Calls = 420;
    a.Posts = 17;
    tree.AddUser(20, "Guest", "");
    auto& c = tree.AddUser(30, "Caller", "mIxEd");
    c.FirstDate = "13/01/99";  // no date

    auto& general = tree.AddMessageBase(1, "general");
    general.Name = "General discussion";
    general.EchoTag = "GENERAL";
    general.MaxMsgs = 65535;
    auto& sysop = tree.AddMessageBase(2, "sysop");
    sysop.Name = "Sysop only";
    sysop.NewScan = 2;
    sysop.AcsSysop = "s255";
    sysop.AcsNode = "n1";
    tree.LastReads["general"] = {{0x1111, 1, 5, 9}, {0x2222, 3, 2, 2}, {0x3333, 0, 1, 1}};
    tree.MsgScans["general"] = {{0, 0, 1}, {0, 1, 0}};

    auto& uploads = tree.AddFileBase(1, "uploads");
    uploads.Name = "New uploads";
    uploads.NewScan = 2;
    tree.AddFileBase(2, "utils").Name = "Utilities";
    tree.FileLists["uploads"] = {"README.TXT", "tool.zip"};
    tree.FileLists["utils"] = {};
    tree.FileScans["uploads"] = {{0, 0, (38u << 25) | (1u << 21) | (1u << 16)}};

    tree.GroupsG = {OldGroup{"Main", "All callers", 1}, OldGroup{"Staff", "Co-sysops", 2}};
    tree.GroupsF = {OldGroup{"Files", "All files", 1}};
    tree.Events = {{1, "Nightly maintenance", "keldo keldo.ini", "echo done", {}}, {2, "Weekly", "", "pack", {}}};
    tree.Servers = {{1, "Telnet", "bbs.example.org", "tel23", {}}};

    const std::string old = "oldthemes/";
    testsupport::OldTheme def;
    def.Flags = 0x0B;
    def.FileName = "Default";
    def.Description = "The default look";
    def.TextDir = tree.Root + old + "default/text/";
    def.MenuDir = tree.Root + old + "default/menus/";
    def.ScriptDir = tree.Root + old + "default/scripts/";
    def.TextColor = 7;
    def.FillColor = 8;
    def.FillChar = 176;
    def.PassChar = 42;
    def.FileTagChar = 251;
    def.NewMsgChar = 43;
    def.NewVoteChar = 33;
    for (int i = 0; i < 10; ++i) def.Colors[i] = static_cast<std::uint8_t>(i + 6);
    testsupport::OldTheme retro;
    retro.Flags = 0x01;
    retro.FileName = "Retro";
    retro.Description = "Plain ASCII";
    retro.TextDir = tree.Root + old + "retro/text/";
    retro.MenuDir = tree.Root + old + "retro/menus/";
    retro.ScriptDir = tree.Root + old + "retro/scripts/";
    tree.Themes = {def, testsupport::OldTheme{}, retro};  // an unused, nameless record between
    tree.Files[old + "default/text/welcome.ans"] = "\x1b[1;37mWelcome\r\n";
    tree.Files[old + "default/text/goodbye.asc"] = "Bye!\r\n";
    tree.Files[old + "default/menus/main.mnu"] = "[Main]\r\n";
    tree.Files[old + "default/scripts/PRAV.EXE"] = "editor";
    tree.Files[old + "default/scripts/login.mps"] = "script";
    tree.Files[old + "retro/text/welcome.asc"] = "WELCOME\r\n";
    tree.Dirs.insert(old + "retro/menus");
    tree.Dirs.insert(old + "retro/scripts");
    tree.Files["data/prompts.dat"] = "; default prompts\r\n001 Welcome\r\n002 Goodbye\r\n003 Press a key\r\n";
    tree.Files["data/Default.txt"] = "001 Welcome\r\n002 See you\r\n003 Press a key\r\n";
    tree.Files["data/Retro.txt"] = "001 HELLO\r\n";
    tree.Files["data/default.bak"] = "old backup";
}

std::string WithoutRoot(std::string text, const std::string& root) {
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
        text.replace(at, root.size(), "<root>/");
    return text;
}

}  // namespace dutest
