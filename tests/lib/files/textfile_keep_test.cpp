// A file rewritten through TTextReplacer keeps the old file's mode, group
// and symbolic link.
#include "lib/files/textfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

TEST(TextReplacer, ACommitKeepsModeGroupAndLink) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "real/users.dat", "old"));
    ASSERT_EQ(chmod((t / "real/users.dat").c_str(), 0660), 0);
    // An owner of -1 leaves the owner alone. Changing the group needs a privileged process or
    // membership in group 12.
    ASSERT_EQ(chown((t / "real/users.dat").c_str(), static_cast<uid_t>(-1), 12), 0);
    ASSERT_EQ(symlink((t / "real/users.dat").c_str(), (t / "users.dat").c_str()), 0);
    TTextReplacer out;
    // The target is named through the link, so Commit has to replace the file behind it.
    ASSERT_TRUE(out.Begin(t / "users.dat", t / "users.new"));
    ASSERT_TRUE(out.Write("new"));
    ASSERT_TRUE(out.Commit());
    struct stat st {};
    // lstat examines the link itself; a rename onto its path would have left a regular file there.
    ASSERT_EQ(lstat((t / "users.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(t / "real/users.dat"), "new");
    ASSERT_EQ(stat((t / "real/users.dat").c_str(), &st), 0);
    // The mask removes the file type and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, 12u);
}

}  // namespace
