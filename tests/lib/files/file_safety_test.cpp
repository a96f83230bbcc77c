// Files that must never block or stall a run, and files replaced by a new
// one that keep what the BBS and the mailer rely on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/hash/crc.h"
#include "lib/lists/stringlist.h"
#include "lib/platform/clock.h"
#include "lib/platform/fs.h"
#include "tests/support/tempdir.h"

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// stat follows links, so a link yields its target's mode. The mask drops the file type and keeps
// the permission, setuid, setgid and sticky bits.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// chattr(1) makes a file immutable: even root then gets EPERM.
struct Immutable {
    // The path goes into a shell command in single quotes, so it must not contain one itself.
    // Setting the flag needs root rights and a file system that supports it.
    explicit Immutable(std::string p) : path(std::move(p)) {
        EXPECT_EQ(std::system(("chattr +i '" + path + "'").c_str()), 0) << "chattr is required";
    }
    ~Immutable() { std::system(("chattr -i '" + path + "'").c_str()); }
    std::string path;
};

}  // namespace

// A plain read-only open of a FIFO without a writer blocks, and /dev/zero never ends, so that this
// test finishes at all is part of what it checks.
TEST(FileSafety, AFifoOrDeviceOpensAsMissingWithoutBlocking) {
    TempDir t;
    ASSERT_EQ(mkfifo((t / "fifo.dat").c_str(), 0666), 0);
    ASSERT_EQ(symlink("/dev/zero", (t / "dev.dat").c_str()), 0);
    // The upper-case name reaches the same FIFO through the lookup that ignores case, which must
    // refuse it too.
    for (const char* name : {"fifo.dat", "FIFO.DAT", "dev.dat"}) {
        SCOPED_TRACE(name);
        for (FileAccessMode mode : {AccessReadShared, AccessShared}) {
            FileHandle h;
            EXPECT_EQ(FsOpen(h, t / name, 1, mode, FsOpenHow::Existing), IoFileNotFound);
            // Even the creating mode reports a missing file, although the name is taken: it
            // neither opens the FIFO nor puts a regular file in its place.
            EXPECT_EQ(FsOpen(h, t / name, 1, mode, FsOpenHow::CreateKeep), IoFileNotFound);
            EXPECT_FALSE(h.IsOpen());
        }
        TFileBuffer fb(64);
        EXPECT_FALSE(fb.Open(t / name, 1, FileOpenMode::OpenExisting, AccessShared));
        // All bits set is what Crc32File returns for a file it cannot open.
        EXPECT_EQ(Crc32File(t / name), 0xFFFFFFFFu);
    }
    // A link to a regular file is a regular file.
    ASSERT_TRUE(WriteFileBytes(t / "real.dat", "123456789"));
    ASSERT_EQ(symlink((t / "real.dat").c_str(), (t / "link.dat").c_str()), 0);
    FileHandle h;
    EXPECT_EQ(FsOpen(h, t / "link.dat", 1, AccessReadShared, FsOpenHow::Existing), IoOk);
}

TEST(FileSafety, Crc32FileFindsTheNameRegardlessOfCase) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "n.txt", "123456789"));
    // The usual CRC-32 of "123456789" is 0xCBF43926. The value here is its complement, so the
    // function leaves out the final inversion.
    EXPECT_EQ(Crc32File(t / "N.TXT"), 0x340BC6D9u);
    EXPECT_EQ(Crc32File(t / "n.txt"), 0x340BC6D9u);
}

TEST(FileSafety, OnlyALockConflictIsRetried) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "a.dat", "x"));
    // Declared after the directory and therefore destroyed before it: the flag must be off again
    // before the file can be deleted.
    Immutable imm(t / "a.dat");
    // With the clock fixed, the tick differences below can be compared as exact numbers: 0 for a
    // denied file, 2000 for a locked one.
    ClockFixNow(1000000);
    const std::uint32_t before = ClockTickMs();
    FileHandle h;
    EXPECT_FALSE(ResetRetry(h, t / "a.dat", 1, AccessShared));
    EXPECT_EQ(LastIoError, IoAccessDenied);
    // No pause: a permission does not come back by waiting.
    EXPECT_EQ(ClockTickMs() - before, 0u);

    // A lock another open holds is waited for.
    FileHandle holder, other;
    ASSERT_TRUE(WriteFileBytes(t / "b.dat", "y"));
    ASSERT_EQ(FsOpen(holder, t / "b.dat", 1, AccessExclusive, FsOpenHow::Existing), IoOk);
    const std::uint32_t start = ClockTickMs();
    // The holder stays open throughout, so the retries run out. Both handles belong to this
    // process, so the lock must work between two opens and not just between processes.
    EXPECT_FALSE(ResetRetry(other, t / "b.dat", 1, AccessShared));
    EXPECT_EQ(ClockTickMs() - start, 2000u);
    ClockReleaseNow();
}

TEST(FileSafety, AReplacedFileKeepsModeGroupAndLink) {
    TempDir t;
    // Each way of replacing a file: a list save, a copy over, new contents.
    struct Case {
        const char* name;
        // Gets the path of a link, never that of the real file, and must leave "new" with CR LF
        // behind it.
        void (*replace)(const std::string& path, const std::string& scratch);
    } cases[] = {
        {"list", [](const std::string& path, const std::string&) {
             TZBLStringList l;
             l.Add("new");
             EXPECT_EQ(l.SaveToFile(path, false), 0);
         }},
        {"locked list", [](const std::string& path, const std::string&) {
             TZBLStringList l;
             // The same list object loads and then saves, so whatever the load still holds on the
             // file must not stop its replacement.
             ASSERT_EQ(l.LoadFromFile(path, false, false, true), 0);
             l.Clear();
             l.Add("new");
             EXPECT_EQ(l.SaveToFile(path, false), 0);
         }},
        {"copy", [](const std::string& path, const std::string& scratch) {
             ASSERT_TRUE(WriteFileBytes(scratch, "new\r\n"));
             EXPECT_TRUE(ReplaceFileByCopy(scratch, path, false));
         }},
        {"contents", [](const std::string& path, const std::string&) {
             EXPECT_EQ(ReplaceFileContents(path, "new\r\n"), 0);
         }},
    };
    // A group the file can be given that is not root's own.
    const gid_t group = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string real = t / (std::string(c.name) + ".real");
        const std::string link = t / (std::string(c.name) + ".flo");
        ASSERT_TRUE(WriteFileBytes(real, "old\r\n"));
        // chmod is not subject to the umask, so the mode is exactly 0660 whatever the environment;
        // a newly created file would depend on it.
        ASSERT_EQ(chmod(real.c_str(), 0660), 0);
        // An owner of -1 leaves the owner as it is and changes the group only. This needs root or
        // membership of the group.
        ASSERT_EQ(chown(real.c_str(), static_cast<uid_t>(-1), group), 0);
        ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
        c.replace(link, t / "scratch");
        std::error_code ec;
        // A rename onto the link's own name would turn the link into a regular file and leave
        // "old" in the real one; this check and the next catch both.
        EXPECT_TRUE(std::filesystem::is_symlink(link, ec));
        EXPECT_EQ(ReadFileBytes(real), "new\r\n");
        EXPECT_EQ(ModeOf(real), 0660u);
        struct stat st {};
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, group);
        // No temporary file is left beside the target.
        for (const auto& e : std::filesystem::directory_iterator(t.Path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// A bare rename would bring the new file's mode 0600 and its group along. RenameFileTo has to
// carry over those of the file it replaces, here 0660 and group 12.
TEST(FileSafety, ARenameOverAFileKeepsThatFilesModeAndGroup) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "users.dat", "old"));
    ASSERT_EQ(chmod((t / "users.dat").c_str(), 0660), 0);
    ASSERT_EQ(chown((t / "users.dat").c_str(), static_cast<uid_t>(-1), 12), 0);
    ASSERT_TRUE(WriteFileBytes(t / "users.new", "new"));
    ASSERT_EQ(chmod((t / "users.new").c_str(), 0600), 0);
    EXPECT_EQ(RenameFileTo(t / "users.new", t / "users.dat"), 0);
    EXPECT_EQ(ReadFileBytes(t / "users.dat"), "new");
    EXPECT_EQ(ModeOf(t / "users.dat"), 0660u);
    struct stat st {};
    ASSERT_EQ(stat((t / "users.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 12u);
    // A new name keeps the file's own mode.
    EXPECT_EQ(RenameFileTo(t / "users.dat", t / "other.dat"), 0);
    EXPECT_EQ(ModeOf(t / "other.dat"), 0660u);
}
