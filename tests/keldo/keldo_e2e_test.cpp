// The built keldo run on data trees, as a sysop's cron would run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/platform/fs.h"
#include "lib/platform/process.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::KeldoTree;
using keldotest::kFixedNow;
using keldotest::kFixedNowErrorsStamp;
using keldotest::LogEntries;
using keldotest::LogTexts;
using keldotest::RunKeldo;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// The switches in the order they are read, and the order the enabled ones run.
const std::vector<std::string> kReadOrder = {
    "Import_FIDONET.NA", "Import_MessageBase", "Import_FILEBONE.NA", "MassUpload",      "GenerateTopLists",
    "Import_FILES.BBS",  "GenerateAllFiles",   "ExportEchoMail",     "ImportEchoMail",  "PurgeMessageBases",
    "PackMessageBases",  "PostTextFiles",      "LinkMessages",       "MergeNodeLists",  "FileToss",
    "PackFileBases",     "FileSort",           "PurgeUserBase",      "PackUserBase",    "Export_FILEBONE.NA",
    "AutoHatch"};
// Holds the same 21 names as kReadOrder. AutoHatch is read last but runs fourth, and
// Import_MessageBase is read second but runs sixteenth. A new switch belongs in both lists and in
// kScreenName, where a missing key makes at() throw.
const std::vector<std::string> kRunOrder = {
    "Import_FIDONET.NA", "Import_FILEBONE.NA", "MassUpload",       "AutoHatch",          "FileToss",
    "Import_FILES.BBS",  "GenerateTopLists",   "ImportEchoMail",   "ExportEchoMail",     "PurgeUserBase",
    "PackUserBase",      "PurgeMessageBases",  "PackMessageBases", "PostTextFiles",      "LinkMessages",
    "Import_MessageBase", "MergeNodeLists",    "PackFileBases",    "FileSort",           "GenerateAllFiles",
    "Export_FILEBONE.NA"};
// From the INI key to the text the log shows after "Process: ".
const std::map<std::string, std::string> kScreenName = {
    {"Import_FIDONET.NA", "Import FIDONET.NA"},   {"Import_MessageBase", "Import Message Bases"},
    {"Import_FILEBONE.NA", "Import FILEBONE.NA"}, {"MassUpload", "Mass Upload Files"},
    {"GenerateTopLists", "Generating Top Lists"}, {"Import_FILES.BBS", "Import FILES.BBS"},
    {"GenerateAllFiles", "Generating AllFiles List"}, {"ExportEchoMail", "Exporting EchoMail"},
    {"ImportEchoMail", "Importing EchoMail"},     {"PurgeMessageBases", "Purging Message Bases"},
    {"PackMessageBases", "Packing Message Bases"}, {"PostTextFiles", "Post Messages"},
    {"LinkMessages", "Linking Messages"},         {"MergeNodeLists", "Merging Nodelists"},
    {"FileToss", "Toss FDN/TIC Files"},           {"PackFileBases", "Pack File Bases"},
    {"FileSort", "Sort File Bases"},              {"PurgeUserBase", "Purge User Base"},
    {"PackUserBase", "Pack User Base"},           {"Export_FILEBONE.NA", "Export FILEBONE.NA"},
    {"AutoHatch", "Auto Hatch"}};

// The stamp is that of the fixed clock, which lets tests compare the whole errors.log at once.
// Runs on the real clock have to look for the part after the stamp instead.
std::string ErrorsLine(const std::string& message) {
    return std::string(kFixedNowErrorsStamp) + " KELDO 000 " + message + "\r\n";
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Gives -1 when the file cannot be examined, which no time set by these tests equals.
std::int64_t MTime(const std::string& path) {
    FsInfo info;
    if (FsStat(path, info, false) != IoOk) return -1;
    return info.MTime;
}

std::vector<std::string> ProcessLines(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    // rfind from position 0 can match only at the start, so this is a prefix test; the prefix is 9
    // characters long.
    for (const std::string& t : texts)
        if (t.rfind("Process: ", 0) == 0) out.push_back(t.substr(9));
    return out;
}

// Either function may be null. The first alters what t.Write puts on disk, such as the paths; the
// second damages the result.
struct FatalCase {
    const char* name;
    std::function<void(KeldoTree&)> before;  // changes to the tree before it is written
    std::function<void(KeldoTree&)> after;   // changes on disk after it is written
    const char* message;
    bool freshFlag;  // a running instance's flag is there
};

TEST(KeldoStartup, FatalConditionsEndWithCodeOneAndErrorsLogLine) {
    const FatalCase cases[] = {
        {"no INI file", nullptr, [](KeldoTree& t) { std::remove(t.IniPath().c_str()); }, "Invalid INI file: keldo.ini",
         false},
        {"configuration shorter than its record",
         [](KeldoTree& t) { t.TavrinFile = t.Root + "short/tavrin.dat"; },
         [](KeldoTree& t) {
             // A torn record whose paths point elsewhere must not be used.
             RecConfig other = t.Tree.Config;
             // Should keldo take the log path from the torn record, its errors.log would land in
             // short/, which is checked after the run.
             other.LogsPath.SetClean(t.Root + "short/");
             std::string bytes(reinterpret_cast<const char*>(&other), sizeof other);
             ASSERT_TRUE(WriteFileBytes(t.TavrinFile, bytes.substr(0, 3000)));
         },
         "Cannot read TAVRIN.DAT", false},
        {"configuration missing", [](KeldoTree& t) { t.TavrinFile = t.Root + "nothere.dat"; }, nullptr,
         "Cannot read TAVRIN.DAT", false},
        {"wrong version", [](KeldoTree& t) { t.TavrinFile = t.Root + "old/tavrin.dat"; },
         [](KeldoTree& t) {
             // A copy of the tree that differs in its version alone, so nothing else can be the
             // cause of the refusal. The .keep file is there to make the directory before the
             // configuration goes in.
             testsupport::DataTree old = t.Tree;
             old.Config.Version.SetClean("1.12 A43");
             ASSERT_TRUE(testsupport::WriteFileBytes(t.Root + "old/.keep", ""));
             ASSERT_TRUE(old.WriteConfig(t.Root + "old/"));
         },
         "Version mismatch", false},
        {"no semaphore directory", nullptr,
         [](KeldoTree& t) { ASSERT_EQ(FsRemoveDir(t.Tree.Config.SemaphorePath.Str()), IoOk); },
         "Missing Semaphore directory", false},
        {"a fresh keldo.bsy", nullptr, nullptr, "Already running", true},
        {"log file in a missing directory", [](KeldoTree& t) { t.LogFile = t.Root + "nolog/keldo.log"; }, nullptr,
         "Cannot access log file", false},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        KeldoTree t(dir.Path());
        if (c.before) c.before(t);
        ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
        if (c.after) c.after(t);
        if (c.freshFlag) {
            // Ten minutes old counts as a running instance, whereas the 7201 seconds of the next
            // test count as stale. The age is set after writing, since writing renews it.
            ASSERT_TRUE(WriteFileBytes(t.FlagPath(), "other run\r\n"));
            ASSERT_EQ(FsSetFileTime(t.FlagPath(), kFixedNow - 600), IoOk);
        }
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 1);
        // Equality, not a search: one line and nothing more, even where the configuration could
        // not be read.
        EXPECT_EQ(ReadFileBytes(t.ErrorsLogPath()), ErrorsLine(c.message));
        // The refused run must leave the other instance's flag as it is, in content and in time,
        // or it would prolong or end a claim that is not its own.
        if (c.freshFlag) {
            EXPECT_EQ(ReadFileBytes(t.FlagPath()), "other run\r\n");
            EXPECT_EQ(MTime(t.FlagPath()), kFixedNow - 600);
        } else {
            EXPECT_FALSE(FileExists(t.FlagPath()));
        }
        EXPECT_FALSE(FileExists(t.Root + "short/errors.log"));
        EXPECT_EQ(r.Stdout, "");
    }
}

TEST(KeldoStartup, StaleFlagIsReplacedAndRemovedAtTheEnd) {
    TempDir dir;
    KeldoTree t(dir.Path());
    ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
    ASSERT_TRUE(WriteFileBytes(t.FlagPath(), "crashed run\r\n"));
    ASSERT_EQ(FsSetFileTime(t.FlagPath(), kFixedNow - 7201), IoOk);
    auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_FALSE(FileExists(t.FlagPath()));
    EXPECT_FALSE(FileExists(t.ErrorsLogPath()));
}

TEST(KeldoStartup, IniNameGetsIniExtensionWhenMissing) {
    TempDir dir;
    KeldoTree t(dir.Path());
    ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
    // The argument lacks its extension and the file has it, so the run succeeds only if ".ini" is
    // added.
    ASSERT_EQ(FsRename(t.IniPath(), dir / "nightly.ini"), IoOk);
    auto r = RunKeldo(dir.Path(), {"nightly", "-NOSCREEN"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(Contains(LogTexts(ReadFileBytes(t.LogPath())), "Startup using nightly.ini"));

    // The switch now comes first and in lower case, so neither its position nor its case may
    // matter. The error names the argument as given, without the extension.
    auto missing = RunKeldo(dir.Path(), {"-noscreen", "weekly"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_EQ(ReadFileBytes(t.ErrorsLogPath()), ErrorsLine("Invalid INI file: weekly"));
}

TEST(KeldoStartup, VersionArgumentPrintsOnlyTheVersionLine) {
    for (const char* arg : {"-vERSION", "-VER", "-ver"}) {
        SCOPED_TRACE(arg);
        TempDir dir;
        KeldoTree t(dir.Path());
        ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
        auto r = RunKeldo(dir.Path(), {"keldo.ini", arg, "-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0);
        // Takes off the line end, whichever form it has, before the text is compared. The
        // inequality below then proves there was one.
        std::string out = r.Stdout;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        EXPECT_EQ(out, "KELDO v1.12 A45 Linux/64 Compiled 2020/02/18 21:32:42");
        EXPECT_NE(r.Stdout, out);  // the line is ended
        // Printing the version must end the program before it opens a log, sets its flag or makes
        // the work directory.
        EXPECT_FALSE(FileExists(t.LogPath()));
        EXPECT_FALSE(FileExists(t.FlagPath()));
        EXPECT_FALSE(FileExists(t.ErrorsLogPath()));
        EXPECT_FALSE(FileExists(dir / "temputil"));
    }
}

// Exit code 1 as for the startup failures, but the reason goes to the normal log and errors.log is
// not made. Every switch still has to be reported as skipped.
TEST(KeldoRun, NoProcessEnabledEndsWithCodeOneWithoutErrorsLog) {
    TempDir dir;
    KeldoTree t(dir.Path());
    ASSERT_TRUE(t.Write("PurgeMessageBases=FALSE"));
    auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_FALSE(FileExists(t.ErrorsLogPath()));
    EXPECT_FALSE(FileExists(t.FlagPath()));
    auto entries = LogEntries(ReadFileBytes(t.LogPath()));
    auto texts = LogTexts(ReadFileBytes(t.LogPath()));
    for (const std::string& key : kReadOrder) EXPECT_TRUE(Contains(texts, "SKIP " + key)) << key;
    // Both stay false when their line is absent, so one check covers the presence of the text and
    // its marker character.
    bool result = false, fatal = false;
    for (auto& [marker, text] : entries) {
        if (keldotest::MaskSeconds(text) == "Results: No processes configured in #")
            result = marker == '+';
        if (text == "Status: FATAL") fatal = marker == '!';
    }
    EXPECT_TRUE(result);
    EXPECT_TRUE(fatal);
    EXPECT_TRUE(ProcessLines(texts).empty());
}

TEST(KeldoRun, NormalRunLogsItsWholeStory) {
    TempDir dir;
    KeldoTree t(dir.Path());
    // A remnant in the work directory must be gone after the run.
    ASSERT_TRUE(WriteFileBytes(dir / "temputil/left.over", "x"));
    ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
    auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_FALSE(FileExists(t.ErrorsLogPath()));
    EXPECT_FALSE(FileExists(t.FlagPath()));
    EXPECT_FALSE(FileExists(dir / "temputil/left.over"));

    const std::string log = ReadFileBytes(t.LogPath());
    EXPECT_NE(log.find("  KELDO v1.12 A45 2020/02/18 "), std::string::npos) << log;
    // The complete log in order, so an extra line fails the test as surely as a missing one.
    // Elapsed seconds vary and are masked on the actual side before comparing.
    std::vector<std::string> want = {"Startup using keldo.ini"};
    for (const std::string& key : kReadOrder) want.push_back((key == "PurgeMessageBases" ? "EXEC " : "SKIP ") + key);
    want.push_back("Process: Purging Message Bases");
    want.push_back("Results: Purged 0 messages in #");
    want.push_back("Shutdown Normal (0)");
    auto texts = LogTexts(log);
    for (std::string& s : texts) s = keldotest::MaskSeconds(s);
    EXPECT_EQ(texts, want) << log;
}

struct OrderCase {
    const char* name;
    std::vector<std::string> keys;  // "Key=value"
};

TEST(KeldoRun, SwitchesAreReadInTheirOrderAndRunInTheRunOrder) {
    std::vector<std::string> all;
    for (const std::string& k : kReadOrder) all.push_back(k + "=TRUE");
    // In "spellings" four keys are on: "yes", "0" and "FALSE" do not enable a process. They run as
    // GenerateTopLists, PurgeUserBase, PurgeMessageBases, Export_FILEBONE.NA, although the INI
    // file gives them in another order.
    const OrderCase cases[] = {
        {"two", {"AutoHatch=TRUE", "Import_FIDONET.NA=1"}},
        {"spellings", {"Export_FILEBONE.NA=true", "PurgeMessageBases=True", "PurgeUserBase=1",
                       "GenerateTopLists=TRUE", "PackUserBase=yes", "FileSort=0", "LinkMessages=FALSE"}},
        {"all", all},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        KeldoTree t(dir.Path());
        std::string keys;
        std::vector<std::string> on;
        for (const std::string& kv : c.keys) {
            keys += kv + "\r\n";
            std::string value = kv.substr(kv.find('=') + 1);
            // The detour through unsigned char is needed because toupper is undefined for negative
            // values.
            for (char& ch : value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (value == "TRUE" || value == "1") on.push_back(kv.substr(0, kv.find('=')));
        }
        ASSERT_TRUE(t.Write(keys));
        auto r = RunKeldo(dir.Path(), {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0);
        auto texts = LogTexts(ReadFileBytes(t.LogPath()));
        std::vector<std::string> switches, wantSwitches;
        for (const std::string& s : texts)
            if (s.rfind("EXEC ", 0) == 0 || s.rfind("SKIP ", 0) == 0) switches.push_back(s);
        // The expected lines come from walking the fixed tables and picking what is on, so the
        // order of keys in the INI file has no influence.
        for (const std::string& k : kReadOrder) wantSwitches.push_back((Contains(on, k) ? "EXEC " : "SKIP ") + k);
        EXPECT_EQ(switches, wantSwitches);
        std::vector<std::string> wantRun;
        for (const std::string& k : kRunOrder)
            if (Contains(on, k)) wantRun.push_back(kScreenName.at(k));
        EXPECT_EQ(ProcessLines(texts), wantRun);
        EXPECT_FALSE(FileExists(t.FlagPath()));
    }
}

// While the test holds mbases.dat locked, a run spends its open retries
// (two seconds of real time) inside PurgeMessageBases: the clock is not
// fixed for these runs, so the retry pauses are real.
class HeldBaseList {
public:
    // The list must exist already, so build this after t.Write. EXPECT is used because an ASSERT
    // cannot return from a constructor.
    explicit HeldBaseList(const KeldoTree& t) {
        EXPECT_EQ(FsOpen(handle, t.Tree.DataDir() + "mbases.dat", 1, AccessExclusive, FsOpenHow::Existing), IoOk);
    }

private:
    FileHandle handle;
};

TEST(KeldoRun, TerminateSignalMidRunRemovesTheFlag) {
    TempDir dir;
    KeldoTree t(dir.Path());
    // The script waits for a line to appear in the log, so lines must reach the file while keldo
    // is still running.
    t.LogCache = false;
    ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
    HeldBaseList held(t);
    // Starts keldo in the background and polls until the purge has begun, giving up after 1000
    // pauses of 10 ms, about ten seconds. It then notes whether the flag is there, sends TERM and
    // stores the exit code. A signal sent sooner could arrive before the flag exists.
    const std::string script = keldotest::KeldoCommand(-1) + " -NOSCREEN >/dev/null 2>&1 &\n"
        "pid=$!\n"
        "i=0\n"
        "while ! grep -q 'Process: Purging Message Bases' " + ShellQuote(t.LogPath()) + " 2>/dev/null; do\n"
        "  i=$((i+1)); [ $i -gt 1000 ] && break; sleep 0.01\n"
        "done\n"
        "[ -e " + ShellQuote(t.FlagPath()) + " ] && echo held > flag.seen\n"
        "kill -TERM $pid\n"
        "wait $pid\n"
        "echo $? > rc.txt\n";
    ASSERT_EQ(keldotest::RunScript(dir.Path(), script), 0);
    EXPECT_EQ(ReadFileBytes(dir / "flag.seen"), "held\n");
    // 128 plus 15, the number of the TERM signal.
    EXPECT_EQ(ReadFileBytes(dir / "rc.txt"), "143\n");
    EXPECT_FALSE(FileExists(t.FlagPath()));
    auto texts = LogTexts(ReadFileBytes(t.LogPath()));
    ASSERT_FALSE(texts.empty());
    // The stop ends the wait for the held file; the purge says why it ends
    // early, returns with its result and a warning, and the run ends
    // through its normal shutdown.
    EXPECT_EQ(texts.back(), "Shutdown Runtime error (143)");
    // Without this the unsigned subtraction below would wrap on a short log.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[texts.size() - 4], "  Stop requested by signal 15; the rest is left for the next run");
    EXPECT_EQ(texts[texts.size() - 3].rfind("Results: Purged 0 messages in ", 0), 0u) << texts[texts.size() - 3];
    EXPECT_EQ(texts[texts.size() - 2], "Status: WARNING");
    // Searched for without its stamp, because this run uses the real clock.
    EXPECT_NE(ReadFileBytes(t.ErrorsLogPath()).find(" KELDO 000 Runtime error 143\r\n"), std::string::npos);
}

TEST(KeldoRun, OfTwoStartedAtOnceExactlyOneRuns) {
    TempDir dir;
    KeldoTree t(dir.Path());
    t.LogFile = "";  // two runs must not share a log here
    ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
    const std::string k = keldotest::KeldoCommand(-1) + " -NOSCREEN >/dev/null 2>&1";
    const std::string script = "(" + k + "; echo $? > rc1.txt) &\n"
                               "(" + k + "; echo $? > rc2.txt) &\n"
                               "wait\n";
    // Keeps the winner inside its purge for about two seconds, so the other one meets the flag.
    // Without it the first could finish before the second looks, and both would return 0.
    HeldBaseList held(t);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Results of the round before must go, or a run that wrote nothing would pass on old
        // files; errors.log would also hold more than one line.
        std::remove((dir / "rc1.txt").c_str());
        std::remove((dir / "rc2.txt").c_str());
        std::remove(t.ErrorsLogPath().c_str());
        ASSERT_EQ(keldotest::RunScript(dir.Path(), script), 0);
        std::vector<std::string> rcs = {ReadFileBytes(dir / "rc1.txt"), ReadFileBytes(dir / "rc2.txt")};
        // Either of the two may win, so the codes are compared without regard to which run
        // returned them.
        std::sort(rcs.begin(), rcs.end());
        EXPECT_EQ(rcs, (std::vector<std::string>{"0\n", "1\n"}));
        const std::string errors = ReadFileBytes(t.ErrorsLogPath());
        const std::string line = " KELDO 000 Already running\r\n";
        // The stamp takes 19 characters and its value is unknown here. substr throws on a shorter
        // text, hence the ASSERT; the equality after it proves that only the loser wrote a line.
        ASSERT_GE(errors.size(), 19 + line.size());
        EXPECT_EQ(errors.size(), 19 + line.size()) << errors;
        EXPECT_EQ(errors.substr(19), line);
        EXPECT_FALSE(FileExists(t.FlagPath()));
    }
}

}  // namespace
