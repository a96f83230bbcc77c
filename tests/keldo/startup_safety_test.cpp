// Start-up of keldo on files and directories that are not what they should
// be: a FIFO for an INI file, a semaphore or logs directory nobody may
// write, a terminal that takes no escape sequences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/platform/process.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::KeldoTree;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

// chattr(1) +i on a directory: nothing can be created in it, not even by root.
class Immutable {
public:
    explicit Immutable(const std::string& path) : path_(path) {
        EXPECT_EQ(std::system(("chattr +i " + ShellQuote(path_)).c_str()), 0) << "chattr is required";
    }
    ~Immutable() { std::system(("chattr -i " + ShellQuote(path_)).c_str()); }

private:
    std::string path_;
};

class StartupSafety : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE")); }
    // Runs a script line with keldo's command in it as @KELDO@; its exit code.
    int Run(const std::string& line) {
        std::string cmd = line;
        cmd.replace(cmd.find("@KELDO@"), 7, keldotest::KeldoCommand());
        std::remove((dir / "rc.txt").c_str());
        EXPECT_EQ(keldotest::RunScript(dir.Path(), cmd + "\necho $? > rc.txt\n"), 0);
        return std::atoi(ReadFileBytes(dir / "rc.txt").c_str());
    }

    TempDir dir;
    KeldoTree t{dir.Path()};
};

TEST_F(StartupSafety, AFifoInPlaceOfTheIniFileIsAMissingFile) {
    std::filesystem::remove(t.IniPath());
    ASSERT_EQ(std::system(("mkfifo " + ShellQuote(t.IniPath())).c_str()), 0);
    // A run that blocked on the FIFO would end by the time-out (124).
    EXPECT_EQ(Run("timeout 20 sh -c '@KELDO@ -NOSCREEN' >/dev/null 2>&1"), 1);
    const std::string errors = ReadFileBytes(t.ErrorsLogPath());
    EXPECT_NE(errors.find(" KELDO 000 Invalid INI file: keldo.ini\r\n"), std::string::npos) << errors;
}

TEST_F(StartupSafety, ASemaphoreDirectoryThatCannotBeWrittenIsNotAnotherRun) {
    int rc = 0;
    {
        Immutable imm(t.Tree.Config.SemaphorePath.Str());
        rc = Run("@KELDO@ -NOSCREEN >/dev/null 2>&1");
    }
    EXPECT_EQ(rc, 1);
    const std::string errors = ReadFileBytes(t.ErrorsLogPath());
    EXPECT_NE(errors.find(" KELDO 000 Cannot create busy flag keldo.bsy: Operation not permitted\r\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("Already running"), std::string::npos);
    EXPECT_FALSE(FileExists(t.FlagPath()));
}

TEST_F(StartupSafety, AFatalLineThatCannotReachErrorsLogGoesToStandardError) {
    std::filesystem::remove_all(t.Tree.Config.SemaphorePath.Str());
    std::string err;
    {
        Immutable imm(t.Tree.Config.LogsPath.Str());
        EXPECT_EQ(Run("@KELDO@ -NOSCREEN >/dev/null 2>err.txt"), 1);
    }
    err = ReadFileBytes(dir / "err.txt");
    EXPECT_NE(err.find(" KELDO 000 Missing Semaphore directory\n"), std::string::npos) << err;
    EXPECT_FALSE(FileExists(t.ErrorsLogPath()));
    // Written to errors.log, the line does not go to standard error too.
    std::filesystem::create_directories(t.Tree.Config.SemaphorePath.Str());
    EXPECT_EQ(Run("@KELDO@ -NOSCREEN >/dev/null 2>err.txt"), 0);
    EXPECT_EQ(ReadFileBytes(dir / "err.txt"), "");
}

TEST_F(StartupSafety, ADumbTerminalGetsNoEscapeSequence) {
    ASSERT_EQ(std::system("command -v script >/dev/null"), 0) << "script(1) is required";
    // script(1) runs keldo on a pseudo terminal and copies what it wrote.
    auto inTerminal = [&](const std::string& termSetting) {
        std::remove((dir / "out.txt").c_str());
        const std::string inner = termSetting + keldotest::KeldoCommand();
        keldotest::RunScript(dir.Path(), "script -qec " + ShellQuote(inner) + " /dev/null > out.txt 2>&1\n");
        return ReadFileBytes(dir / "out.txt");
    };
    for (const char* setting : {"export TERM=dumb; ", "unset TERM; "}) {
        SCOPED_TRACE(setting);
        const std::string out = inTerminal(setting);
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        EXPECT_FALSE(FileExists(t.FlagPath()));
    }
    // A terminal that can draw gets the screen.
    EXPECT_NE(inTerminal("export TERM=xterm; ").find("\x1b["), std::string::npos);
}

// What a fatal start-up condition shows on a terminal: the pseudo-process,
// its status text (in its 35 cells) and FATAL.
TEST(StartupScreen, FatalConditionsShowTheirStatusTexts) {
    struct Case {
        const char* status;
        void (*breakTree)(KeldoTree& t);
    } cases[] = {
        {"Missing file", [](KeldoTree& t) { std::filesystem::remove(t.IniPath()); }},
        {"Missing TAVRIN.DAT", [](KeldoTree& t) { std::filesystem::remove(t.Root + "tavrin.dat"); }},
        {"Version mismatch",
         [](KeldoTree& t) {
             std::string bytes = ReadFileBytes(t.Root + "tavrin.dat");
             bytes[8] = '3';
             testsupport::WriteFileBytes(t.Root + "tavrin.dat", bytes);
         }},
        {"Missing Semaphore directory",
         [](KeldoTree& t) { std::filesystem::remove_all(t.Tree.Config.SemaphorePath.Str()); }},
        {"KELDO already running (keldo.bsy i", [](KeldoTree& t) { testsupport::WriteFileBytes(t.FlagPath(), "\r\n"); }},
        {"Cannot access logfile",
         [](KeldoTree& t) { std::filesystem::create_directories(t.LogPath()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TempDir dir;
        KeldoTree t{dir.Path()};
        ASSERT_TRUE(t.Write("PurgeMessageBases=TRUE"));
        ASSERT_TRUE(FileExists(t.Root + "tavrin.dat")) << "the tree keeps its configuration beside keldo.ini";
        c.breakTree(t);
        // The flag of a running instance is fresh (the run's clock is fixed).
        const std::string inner = "export TERM=xterm; " + keldotest::KeldoCommand(-1);
        keldotest::RunScript(dir.Path(), "script -qec " + ShellQuote(inner) + " /dev/null > out.txt 2>&1\n");
        const std::string out = ReadFileBytes(dir / "out.txt");
        EXPECT_NE(out.find("Load configuration"), std::string::npos) << out;
        EXPECT_NE(out.find(c.status), std::string::npos) << out;
        EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
    }
}

}  // namespace
